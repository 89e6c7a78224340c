#include "graph/node_name_search.hpp"

#include <bitset>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/utf8.hpp"
#include "graph/bound_statement.hpp"
#include "graph/node_queries.hpp"
#include "graph/row_readers.hpp"

namespace vesk {

namespace {

// search_symbols scans nodes in rowid order and looks each row's file up by id; these two
// statements give the same rows in the same order, the second only for the nodes that match.
constexpr std::string_view kScanNodeNames = "SELECT file_id, name, kind, line FROM nodes";
constexpr std::string_view kSelectFilePath = "SELECT id, path FROM files WHERE id = ?";

// What LOWER(name) and LIKE compare: only ASCII letters fold.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The bytes a text holds, for a quick test that a word cannot occur in a name.
using ByteSet = std::bitset<256>;

// One node name as LIKE compares it. The buffer is reused from row to row, so the scan copies
// each name once and allocates only for the longest.
struct FoldedName {
    std::string text;
    ByteSet bytes;
    bool ascii = true;

    void assign(std::string_view name) {
        text.assign(name);
        bytes.reset();
        unsigned char high = 0;
        for (char& c : text) {
            c = fold_ascii(c);
            const auto byte = static_cast<unsigned char>(c);
            bytes[byte] = true;
            high |= byte;
        }
        ascii = (high & 0x80) == 0;
    }
};

// A folded query word with the bytes every match must contain ('_' stands for any character).
struct LikeWord {
    std::string text;
    ByteSet required;
};

LikeWord make_like_word(std::string_view word) {
    FoldedName folded;
    folded.assign(word);
    LikeWord like{std::move(folded.text), folded.bytes};
    like.required.reset(static_cast<unsigned char>('_'));
    return like;
}

// A character as the LIKE operator steps over it: a lead byte and the continuation bytes after it.
std::size_t like_character_length(std::string_view text, std::size_t at) {
    if (static_cast<unsigned char>(text[at]) < 0xC0) return 1;
    std::size_t length = 1;
    while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) ++length;
    return length;
}

bool matches_at(std::string_view name, std::size_t at, std::string_view word) {
    for (std::size_t w = 0; w < word.size();) {
        if (at >= name.size()) return false;
        const std::size_t name_length = like_character_length(name, at);
        if (word[w] == '_') {
            at += name_length;
            ++w;
            continue;
        }
        const std::size_t word_length = like_character_length(word, w);
        if (name.substr(at, name_length) != word.substr(w, word_length)) return false;
        at += name_length;
        w += word_length;
    }
    return true;
}

// LOWER(name) LIKE LOWER('%' || word || '%'), both already folded. A word's first byte always
// starts a character, so only the places holding it need a full comparison. LIKE reads the name
// as a C string, so it ends at a NUL byte.
bool like_contains(std::string_view folded_name, std::string_view folded_word) {
    const std::string_view name = folded_name.substr(0, folded_name.find('\0'));
    if (folded_word.front() == '_') {
        for (std::size_t at = 0; at < name.size(); at += like_character_length(name, at)) {
            if (matches_at(name, at, folded_word)) return true;
        }
        return false;
    }
    for (std::size_t at = name.find(folded_word.front()); at != std::string_view::npos;
         at = name.find(folded_word.front(), at + 1)) {
        if (matches_at(name, at, folded_word)) return true;
    }
    return false;
}

// The paths of the files that matching nodes belong to, looked up as matches turn up: a node
// that matches no word needs no path, and a node whose file has no row is dropped as the join
// drops it. Each file is looked up once.
class FilePaths {
public:
    explicit FilePaths(sqlite3* c) : c_(c) {}

    // The file's path, or nullptr when the file has no row.
    Result<const std::string*> find(std::int64_t file_id) {
        auto known = paths_.find(file_id);
        if (known == paths_.end()) {
            auto path = read_path(file_id);
            if (!path) return fail(path.error());
            known = paths_.emplace(file_id, std::move(*path)).first;
        }
        return known->second ? &*known->second : nullptr;
    }

private:
    Result<std::optional<std::string>> read_path(std::int64_t file_id) {
        auto statement = prepare_bound(c_, kSelectFilePath, file_id);
        if (!statement) return fail(statement.error());
        auto has_row = statement->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) return std::optional<std::string>();
        auto path = statement->read_text(1);
        if (!path) return fail(path.error());
        return std::optional<std::string>(std::move(*path));
    }

    sqlite3* c_;
    std::unordered_map<std::int64_t, std::optional<std::string>> paths_;
};

// Nodes per file id, counted in scan order, where the nodes of one file lie next to each other.
class NodeCounter {
public:
    void add(std::int64_t file_id) {
        if (run_length_ > 0 && file_id != run_id_) flush();
        run_id_ = file_id;
        ++run_length_;
    }

    SymbolCounts take() {
        flush();
        return std::move(counts_);
    }

private:
    void flush() {
        if (run_length_ > 0) counts_[run_id_] += run_length_;
        run_length_ = 0;
    }

    SymbolCounts counts_;
    std::int64_t run_id_ = 0;
    std::int64_t run_length_ = 0;
};

struct ScanResult {
    std::vector<std::vector<SymbolHit>> hits;  // one list per word
    std::optional<SymbolCounts> node_counts;
};

// Gives nullopt when a node's name or file id is not readable, since only the database can then
// tell whether the node matches. The scan stops once every word has its hits; node counts come
// only from a scan that read every node.
Result<std::optional<ScanResult>> scan_symbols_for_words(sqlite3* c, const std::vector<LikeWord>& words,
                                                         std::size_t limit) {
    ScanResult scan{std::vector<std::vector<SymbolHit>>(words.size()), std::nullopt};
    std::size_t open_words = limit == 0 ? 0 : words.size();
    if (open_words == 0) return std::optional(std::move(scan));
    auto statement = Statement::prepare(c, kScanNodeNames);
    if (!statement) return fail(statement.error());
    FilePaths paths(c);
    NodeCounter counter;
    FoldedName folded;
    while (open_words > 0) {
        auto has_row = statement->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) {
            scan.node_counts = counter.take();
            break;
        }
        auto file_id = statement->read_i64(0);
        const std::optional<std::string_view> name = statement->peek_text(1);
        if (!file_id || !name) return std::nullopt;
        counter.add(*file_id);
        folded.assign(*name);
        if (!folded.ascii && !is_valid_utf8(*name)) return std::nullopt;
        for (std::size_t w = 0; w < words.size(); ++w) {
            auto& word_hits = scan.hits[w];
            if (word_hits.size() >= limit || (words[w].required & ~folded.bytes).any()) continue;
            if (!like_contains(folded.text, words[w].text)) continue;
            auto path = paths.find(*file_id);
            if (!path) return fail(path.error());
            if (*path == nullptr) break;
            auto hit = read_symbol_hit_with_path(*statement, **path);
            if (!hit) return fail(hit.error());
            word_hits.push_back(std::move(*hit));
            if (word_hits.size() == limit) --open_words;
        }
    }
    return std::optional(std::move(scan));
}

}  // namespace

Result<WordSearch> search_symbols_by_words(GraphDB& db, const std::vector<std::string_view>& words, std::int64_t limit) {
    std::vector<LikeWord> folded_words;
    for (std::string_view word : words) folded_words.push_back(make_like_word(word));
    const std::size_t row_limit =
        limit < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(limit);
    auto scanned = db.with_connection([&](sqlite3* c) { return scan_symbols_for_words(c, folded_words, row_limit); });
    if (!scanned) return fail(scanned.error());
    WordSearch search;
    if (*scanned) {
        for (auto& word_hits : (*scanned)->hits) {
            std::move(word_hits.begin(), word_hits.end(), std::back_inserter(search.hits));
        }
        search.node_counts = std::move((*scanned)->node_counts);
        return search;
    }
    for (std::string_view word : words) {
        auto rows = search_symbols(db, word, limit);
        if (!rows) return fail(rows.error());
        std::move(rows->begin(), rows->end(), std::back_inserter(search.hits));
    }
    return search;
}

}  // namespace vesk
