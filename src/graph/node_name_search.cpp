#include "graph/node_name_search.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/utf8.hpp"
#include "graph/node_queries.hpp"
#include "graph/row_filter.hpp"
#include "graph/row_readers.hpp"

namespace vesk {

namespace {

// search_symbols scans nodes in rowid order and looks each row's file up by id; these two
// statements give the same rows in the same order, the second only for the nodes that match.
// Handing every node to the caller costs far more than looking at its name inside the scan, so
// the filter function sees each node, counts it and lets through only the nodes whose name holds
// a word still short of its hits. The scan may be cut into ranges of ids, read at once; the one
// range of every id is the scan of all nodes.
constexpr std::string_view kScanWantedNodes =
    "SELECT file_id, name, kind, line FROM nodes WHERE id BETWEEN ? AND ? AND vesk_row_filter(file_id, name)";
// Each of MIN and MAX alone reads one end of the table; together in one SELECT they scan it.
constexpr std::string_view kSelectIdRange = "SELECT (SELECT MIN(id) FROM nodes), (SELECT MAX(id) FROM nodes)";
constexpr std::string_view kSelectFilePath = "SELECT id, path FROM files WHERE id = ?";

// What LOWER(name) and LIKE compare: only ASCII letters fold.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A quick test that a word cannot occur in a name: one bit for each byte value modulo 64 that
// the folded text holds. Holding a word's bits is necessary for holding the word; folding moves
// the bits of 'A' to 'Z' (and of the bytes that share them) onto those of 'a' to 'z', for names
// and words alike, so a capital in the name still covers the small letter in the word.
class ByteSet {
public:
    ByteSet() = default;

    // The set of `text`, and whether the text is ASCII.
    static ByteSet of_folded(std::string_view text, bool& ascii) {
        std::uint64_t bits = 0;
        unsigned char high = 0;
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            bits |= std::uint64_t{1} << (byte & 63);
            high |= byte;
        }
        constexpr std::uint64_t kCapitals = ((std::uint64_t{1} << 26) - 1) << 1;  // 'A' to 'Z' modulo 64
        ascii = (high & 0x80) == 0;
        return ByteSet((bits & ~kCapitals) | ((bits & kCapitals) << 32));
    }

    bool holds_all(const ByteSet& other) const { return (other.bits_ & ~bits_) == 0; }

private:
    explicit ByteSet(std::uint64_t bits) : bits_(bits) {}

    std::uint64_t bits_ = 0;
};

// One node name as LIKE compares it. Its folded bytes are looked at first; the folded text is
// written out only when a word may occur in it, into a buffer reused from name to name, so the
// scan allocates only for the longest. The name's bytes must stay valid while it is looked at.
class FoldedName {
public:
    void assign(std::string_view name) {
        name_ = name;
        folded_ = false;
        bytes_ = ByteSet::of_folded(name, ascii_);
    }

    std::size_t size() const { return name_.size(); }
    const ByteSet& bytes() const { return bytes_; }
    bool ascii() const { return ascii_; }

    std::string_view text() {
        if (!folded_) {
            text_.assign(name_);
            for (char& c : text_) c = fold_ascii(c);
            folded_ = true;
        }
        return text_;
    }

private:
    std::string_view name_;
    std::string text_;
    ByteSet bytes_;
    bool ascii_ = true;
    bool folded_ = false;
};

}  // namespace

// A folded query word with the bytes every match must contain ('_' stands for any character).
struct LikeWord {
    std::string text;
    ByteSet required;
};

namespace {

// The '_' of a word stands for any character, so it requires nothing.
LikeWord make_like_word(std::string_view word) {
    std::string folded(word);
    for (char& c : folded) c = fold_ascii(c);
    std::string literal = folded;
    std::erase(literal, '_');
    bool ascii = true;
    const ByteSet required = ByteSet::of_folded(literal, ascii);
    return LikeWord{std::move(folded), required};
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
// drops it. Each file is looked up once, all through one statement.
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
        if (!statement_) {
            auto prepared = Statement::prepare(c_, kSelectFilePath);
            if (!prepared) return fail(prepared.error());
            statement_.emplace(std::move(*prepared));
        }
        statement_->reset();
        if (auto bound = statement_->bind(1, file_id); !bound) return fail(bound.error());
        auto has_row = statement_->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) return std::optional<std::string>();
        auto path = statement_->read_text(1);
        if (!path) return fail(path.error());
        return std::optional<std::string>(std::move(*path));
    }

    sqlite3* c_;
    std::optional<Statement> statement_;
    std::unordered_map<std::int64_t, std::optional<std::string>> paths_;
};

// Nodes per file id, counted in scan order, where the nodes of one file lie next to each other.
class NodeCounter {
public:
    void add(std::int64_t file_id) {
        if (runs_.empty() || runs_.back().first != file_id) runs_.emplace_back(file_id, 0);
        ++runs_.back().second;
    }

    std::vector<std::pair<std::int64_t, std::int64_t>> take() { return std::move(runs_); }

private:
    std::vector<std::pair<std::int64_t, std::int64_t>> runs_;
};

// Whether the name can hold the word at all: each byte of a word takes at least one byte of the
// name ('_' takes one whole character), and the name holds every byte the word requires.
bool may_hold(const FoldedName& name, const LikeWord& word) {
    return name.size() >= word.text.size() && name.bytes().holds_all(word.required);
}

bool name_holds(FoldedName& name, const LikeWord& word) {
    return may_hold(name, word) && like_contains(name.text(), word.text);
}

// What the filter function and the stepping loop share while one scan runs: the hits so far
// (one list per word) and the node counts.
class NodeScan : public RowFilter {
public:
    NodeScan(const std::vector<LikeWord>& words, std::size_t limit)
        : words_(words), limit_(limit), hits_(words.size()) {
        if (limit > 0) {
            for (std::size_t w = 0; w < words.size(); ++w) open_.push_back(w);
        }
        note_open_words();
    }

    std::vector<std::pair<std::int64_t, std::int64_t>> take_counts() { return counter_.take(); }
    std::vector<std::vector<SymbolHit>> take_hits() { return std::move(hits_); }

    // Counts the node and passes it when its name holds a word that still wants hits. Stops the
    // scan when the file id or the name is no readable value, since only the database can then
    // tell whether the node matches.
    Verdict judge(sqlite3_value** values, int) override {
        if (sqlite3_value_type(values[0]) != SQLITE_INTEGER) return Verdict::stop;
        counter_.add(sqlite3_value_int64(values[0]));
        // Once every word has its hits, the rest of the scan only counts: the queries per word
        // would have stopped before these names, so what they hold cannot matter.
        if (open_.empty()) return Verdict::skip;
        const std::optional<std::string_view> name = stored_text(values[1]);
        if (!name) return Verdict::stop;
        // Most names are ASCII and too short for any word still open.
        if (name->size() < shortest_open_ && is_ascii(*name)) return Verdict::skip;
        folded_.assign(*name);
        if (!folded_.ascii() && !is_valid_utf8(*name)) return Verdict::stop;
        for (std::size_t w : open_) {
            if (may_hold(folded_, words_[w]) && like_contains(folded_.text(), words_[w].text)) return Verdict::pass;
        }
        return Verdict::skip;
    }

    // Takes the hits of one row that the filter let through.
    Status take_row(const Statement& row, FilePaths& paths) {
        auto file_id = row.read_i64(0);
        if (!file_id) return fail(file_id.error());
        folded_.assign(row.peek_text(1).value_or(std::string_view()));
        for (std::size_t at = 0; at < open_.size();) {
            const std::size_t w = open_[at];
            if (!name_holds(folded_, words_[w])) {
                ++at;
                continue;
            }
            auto path = paths.find(*file_id);
            if (!path) return fail(path.error());
            if (*path == nullptr) break;
            auto hit = read_symbol_hit_with_path(row, **path);
            if (!hit) return fail(hit.error());
            hits_[w].push_back(std::move(*hit));
            if (hits_[w].size() < limit_) {
                ++at;
            } else {
                open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(at));
                note_open_words();
            }
        }
        return {};
    }

private:
    void note_open_words() {
        shortest_open_ = std::numeric_limits<std::size_t>::max();
        for (std::size_t w : open_) shortest_open_ = std::min(shortest_open_, words_[w].text.size());
    }

    const std::vector<LikeWord>& words_;
    std::size_t limit_;
    std::vector<std::vector<SymbolHit>> hits_;
    std::vector<std::size_t> open_;  // the words still short of hits, in word order
    std::size_t shortest_open_ = 0;  // bytes of the shortest of them
    NodeCounter counter_;
    FoldedName folded_;
};

// Gives nullopt when the scan cannot stand for the database's own queries: a node's file id, or
// the name of a node met while a word still wanted hits, is not readable, or the scan statement
// cannot be prepared. The scan reads every node of its id range, so it counts them all.
Result<std::optional<WordScan::Part>> scan_id_range(sqlite3* c, const std::vector<LikeWord>& words, std::size_t limit,
                                                    std::int64_t first_id, std::int64_t last_id) {
    NodeScan scan(words, limit);
    auto statement = prepare_filtered(c, kScanWantedNodes);
    if (!statement) return std::nullopt;
    if (auto bound = statement->bind(1, first_id); !bound) return fail(bound.error());
    if (auto bound = statement->bind(2, last_id); !bound) return fail(bound.error());
    FilePaths paths(c);
    while (true) {
        auto step = step_filtered(*statement, scan);
        if (!step) return fail(step.error());
        if (*step == FilteredStep::stopped) return std::nullopt;
        if (*step == FilteredStep::done) break;
        if (auto taken = scan.take_row(*statement, paths); !taken) return fail(taken.error());
    }
    return std::optional(WordScan::Part{scan.take_hits(), scan.take_counts()});
}

}  // namespace

NodeCounts::NodeCounts(std::vector<std::pair<std::int64_t, std::int64_t>> runs) : counts_(std::move(runs)) {
    // Files are stored in id order and their nodes after them, so the runs nearly always come sorted.
    const auto by_id = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(counts_.begin(), counts_.end(), by_id)) std::sort(counts_.begin(), counts_.end(), by_id);
    std::size_t kept = 0;
    for (std::size_t at = 0; at < counts_.size(); ++at) {
        if (kept > 0 && counts_[kept - 1].first == counts_[at].first) {
            counts_[kept - 1].second += counts_[at].second;
        } else {
            counts_[kept++] = counts_[at];
        }
    }
    counts_.resize(kept);
}

std::int64_t NodeCounts::of(std::int64_t file_id) const {
    const auto found = std::lower_bound(counts_.begin(), counts_.end(), file_id,
                                        [](const auto& count, std::int64_t id) { return count.first < id; });
    return found != counts_.end() && found->first == file_id ? found->second : 0;
}

WordScan::WordScan(const std::vector<std::string_view>& words, std::int64_t limit)
    : limit_(limit), row_limit_(limit < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(limit)) {
    for (std::string_view word : words) {
        words_.push_back(word);
        folded_words_.push_back(make_like_word(word));
    }
}

WordScan::~WordScan() = default;

bool WordScan::needed() const { return !words_.empty() && row_limit_ > 0; }

Status WordScan::split(GraphDB& db, std::size_t parts) {
    auto range = db.with_connection([](sqlite3* c) -> Result<std::pair<std::int64_t, std::int64_t>> {
        auto statement = Statement::prepare(c, kSelectIdRange);
        if (!statement) return fail(statement.error());
        auto has_row = statement->step();
        if (!has_row) return fail(has_row.error());
        // No node: one part finds that out.
        return std::pair(statement->read_i64(0).value_or(0), statement->read_i64(1).value_or(0));
    });
    if (!range) return fail(range.error());
    const auto [lowest, highest] = *range;
    const std::size_t count = highest > lowest ? std::max<std::size_t>(parts, 1) : 1;
    const auto span = static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest) + 1;
    starts_.assign(1, std::numeric_limits<std::int64_t>::min());
    // Ids outside the range seen here, stored meanwhile, still fall into the first or last part.
    for (std::size_t part = 1; part < count; ++part) {
        starts_.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(lowest) + span / count * part));
    }
    parts_.assign(count, std::nullopt);
    return {};
}

std::size_t WordScan::parts() const { return parts_.size(); }

Status WordScan::scan(sqlite3* c, std::size_t part) {
    const std::int64_t last_id =
        part + 1 < starts_.size() ? starts_[part + 1] - 1 : std::numeric_limits<std::int64_t>::max();
    auto scanned = scan_id_range(c, folded_words_, row_limit_, starts_[part], last_id);
    if (!scanned) return fail(scanned.error());
    parts_[part] = std::move(*scanned);
    return {};
}

Result<WordSearch> WordScan::finish(GraphDB& db) {
    WordSearch search;
    if (!needed()) return search;
    const bool every_part_scanned =
        std::all_of(parts_.begin(), parts_.end(), [](const auto& part) { return part.has_value(); });
    if (!every_part_scanned) {
        for (std::string_view word : words_) {
            auto rows = search_symbols(db, word, limit_);
            if (!rows) return fail(rows.error());
            std::move(rows->begin(), rows->end(), std::back_inserter(search.hits));
        }
        return search;
    }
    // The first hits of the whole scan are the first of the parts' hits taken in part order.
    for (std::size_t word = 0; word < words_.size(); ++word) {
        std::size_t taken = 0;
        for (auto& part : parts_) {
            for (auto& hit : part->hits[word]) {
                if (taken == row_limit_) break;
                search.hits.push_back(std::move(hit));
                ++taken;
            }
        }
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (auto& part : parts_) std::move(part->node_runs.begin(), part->node_runs.end(), std::back_inserter(runs));
    search.node_counts = NodeCounts(std::move(runs));
    return search;
}

Result<WordSearch> search_symbols_by_words(GraphDB& db, const std::vector<std::string_view>& words, std::int64_t limit,
                                           std::size_t parts, std::size_t readers) {
    WordScan scan(words, limit);
    if (!scan.needed()) return scan.finish(db);
    if (auto split = scan.split(db, parts); !split) return fail(split.error());
    auto scanned =
        db.read_in_parallel(scan.parts(), readers, [&](sqlite3* c, std::size_t part) { return scan.scan(c, part); });
    if (!scanned) return fail(scanned.error());
    return scan.finish(db);
}

}  // namespace vesk
