#include "indexer/parallel_parsing.hpp"

#include <malloc.h>

#include <algorithm>

#include "base/logger.hpp"

namespace vesk {

namespace {

// After a file this large the allocator is asked to hand the freed tree back to the system:
// glibc keeps freed memory in each thread's arena, and eight arenas of large trees add up.
constexpr std::uint64_t kTrimAfterBytes = std::uint64_t{64} << 10;

// The memory a parsed file holds until it is stored. Signatures can repeat a long line for every
// symbol on it, so this can be far more than the file's own size.
std::uint64_t held_bytes(const ParsedFile& parsed) {
    std::uint64_t bytes = parsed.symbols.size() * sizeof(Symbol) + parsed.refs.size() * sizeof(DependencyRef);
    for (const Symbol& symbol : parsed.symbols) {
        bytes += symbol.name.size() + (symbol.signature ? symbol.signature->size() : 0) +
                 (symbol.scope ? symbol.scope->size() : 0);
    }
    for (const DependencyRef& ref : parsed.refs) bytes += ref.target.size();
    return bytes;
}

}  // namespace

ParallelParser::ParallelParser(const std::vector<FileEntry>& files, const std::vector<std::uint64_t>& sizes,
                               std::function<FileSource(const FileEntry&)> source_of, std::size_t workers,
                               ParseBudget budget, std::stop_token stop)
    : files_(files),
      source_of_(std::move(source_of)),
      budget_(budget),
      stop_(std::move(stop)),
      weights_(sizes),
      claimed_(files.size(), false) {
    weights_.resize(files.size(), 0);
    const std::size_t count = std::max<std::size_t>(1, std::min(workers, files.size()));
    workers_ = start_threads(count, [this] { work(); }, "parse workers", log::kTargetIndexer);
    // With no worker at all the files are parsed one by one as they are asked for.
    if (workers_.empty()) own_parser_.emplace();
}

ParallelParser::~ParallelParser() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    budget_freed_.notify_all();
    workers_.clear();
}

bool ParallelParser::fits(std::size_t index) const {
    return bytes_parsing_ == 0 || bytes_parsing_ + weights_[index] <= budget_.parsing;
}

// The file a free worker should claim now, if any. The next file to hand out goes first: while
// it waits for room nothing else is claimed, so it is never starved. Otherwise the first file
// ahead that fits, unless the results waiting already hold their share.
std::optional<std::size_t> ParallelParser::pick() const {
    if (!claimed_[next_to_hand_]) {
        if (fits(next_to_hand_)) return next_to_hand_;
        return std::nullopt;
    }
    if (bytes_waiting_ > budget_.waiting) return std::nullopt;
    const std::size_t end = std::min(files_.size(), next_to_hand_ + budget_.look_ahead);
    for (std::size_t index = first_unclaimed_; index < end; ++index) {
        if (!claimed_[index] && fits(index)) return index;
    }
    return std::nullopt;
}

void ParallelParser::work() {
    SyntaxParser parser;
    std::unique_lock lock(mutex_);
    while (true) {
        std::optional<std::size_t> picked;
        budget_freed_.wait(lock, [&] {
            if (stopping_ || first_unclaimed_ >= files_.size()) return true;
            picked = pick();
            return picked.has_value();
        });
        if (!picked) return;
        const std::size_t index = *picked;
        claimed_[index] = true;
        while (first_unclaimed_ < files_.size() && claimed_[first_unclaimed_]) ++first_unclaimed_;
        const std::uint64_t size = weights_[index];
        bytes_parsing_ += size;
        lock.unlock();
        ParsedFile parsed = parse_at(parser, index, size);
        const std::uint64_t held = held_bytes(parsed);
        lock.lock();
        bytes_parsing_ -= size;
        bytes_waiting_ += held;
        weights_[index] = held;
        parsed_.emplace(index, std::move(parsed));
        if (index == next_to_hand_) file_parsed_.notify_one();
        budget_freed_.notify_all();
    }
}

ParsedFile ParallelParser::parse_at(SyntaxParser& parser, std::size_t index, std::uint64_t size) const {
    ParsedFile parsed = parse_file(parser, files_[index], source_of_(files_[index]), stop_);
    if (size >= kTrimAfterBytes) malloc_trim(0);
    return parsed;
}

bool ParallelParser::ready_by(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (next_to_hand_ >= files_.size()) return true;
    // Without workers next() parses on the caller's thread, which can take as long as any wait.
    if (own_parser_) return false;
    const std::size_t index = next_to_hand_;
    return file_parsed_.wait_until(lock, deadline, [&] { return parsed_.contains(index); });
}

std::optional<ParsedFile> ParallelParser::next() {
    std::unique_lock lock(mutex_);
    if (next_to_hand_ >= files_.size()) return std::nullopt;
    const std::size_t index = next_to_hand_;
    if (own_parser_) {
        ++next_to_hand_;
        lock.unlock();
        return parse_at(*own_parser_, index, weights_[index]);
    }
    file_parsed_.wait(lock, [&] { return parsed_.contains(index); });
    auto entry = parsed_.extract(index);
    ParsedFile parsed = std::move(entry.mapped());
    bytes_waiting_ -= weights_[index];
    ++next_to_hand_;
    lock.unlock();
    budget_freed_.notify_all();
    return parsed;
}

}  // namespace vesk
