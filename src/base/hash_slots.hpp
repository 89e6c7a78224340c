#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace vesk {

// The slots of an open-addressing hash table whose entries are kept elsewhere, numbered from 0:
// a slot holds an entry's number plus 1, or 0 when free. The table is a power of two in size and
// never more than half full, so a probe ends at a free slot soon.
class HashSlots {
public:
    // Makes room for `entries` entries in a table that holds none yet.
    void reserve(std::size_t entries) {
        if (2 * entries > slots_.size()) slots_.assign(std::bit_ceil(std::max<std::size_t>(64, 2 * entries)), 0);
    }

    // Makes room for the entry numbered `count` beside the `count` placed so far, placing those
    // again by `hash_of(number)` when the table grows.
    template <typename HashOf>
    void make_room(std::size_t count, HashOf hash_of) {
        if (2 * (count + 1) <= slots_.size()) return;
        slots_.assign(std::bit_ceil(std::max<std::size_t>(64, 4 * (count + 1))), 0);
        for (std::size_t number = 0; number < count; ++number) {
            slots_[free_slot(hash_of(number))] = static_cast<std::uint32_t>(number + 1);
        }
    }

    // The number of an entry with `hash` for which `same(number)` holds, if there is one.
    template <typename Same>
    std::optional<std::uint32_t> find(std::uint64_t hash, Same same) const {
        if (slots_.empty()) return std::nullopt;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
            if (same(slots_[slot] - 1)) return slots_[slot] - 1;
        }
        return std::nullopt;
    }

    // Places the entry `number` under `hash`. REQUIRES: make_room for it.
    void insert(std::uint64_t hash, std::uint32_t number) { slots_[free_slot(hash)] = number + 1; }

private:
    std::size_t free_slot(std::uint64_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hash & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        return slot;
    }

    std::vector<std::uint32_t> slots_;
};

// The first eight bytes of a text as they lie in memory, padded with zero bytes.
inline std::uint64_t first_eight_bytes(std::string_view text) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, text.data(), std::min<std::size_t>(text.size(), 8));
    return bytes;
}

// A hash of a text for HashSlots, eight bytes at a time; `first_bytes` is first_eight_bytes(text).
inline std::uint64_t hash_text(std::string_view text, std::uint64_t first_bytes) {
    constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = (text.size() * kOdd ^ first_bytes) * kOdd;
    for (std::size_t at = 8; at < text.size(); at += 8) {
        hash = (hash ^ first_eight_bytes(text.substr(at))) * kOdd;
    }
    hash ^= hash >> 32;
    hash *= kOdd;
    return hash ^ (hash >> 29);
}

}  // namespace vesk
