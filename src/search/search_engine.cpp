#include "search/search_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "search/identifier_splitter.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vesk {

namespace {

using TermWeights = std::map<std::string, float>;
using Postings = std::map<std::string, std::map<std::string, float>>;  // word -> path -> tf

// Stored lines are 1-based; a negative value can only come from a damaged row.
std::uint32_t search_line(std::int32_t line) {
    return static_cast<std::uint32_t>(std::max(line, 0));
}

void collect_documents(SearchIndex& engine, const std::vector<SymbolHit>& rows) {
    for (const auto& row : rows) {
        engine.documents[row.path].push_back(SearchSymbol{row.name, row.kind, search_line(row.line)});
    }
}

void add_term_frequencies(const std::string& path, const std::vector<SearchSymbol>& symbols, Postings& postings) {
    TermWeights counts;
    for (const auto& symbol : symbols) {
        for (auto& word : split_identifier(symbol.name)) counts[std::move(word)] += 1.0f;
    }
    float total = 0.0f;
    for (const auto& [word, count] : counts) total += count;
    if (total <= 0.0f) return;
    for (const auto& [word, count] : counts) postings[word][path] = count / total;
}

float inverse_document_frequency(std::uint64_t documents, std::size_t containing) {
    return std::log(static_cast<float>(documents) / static_cast<float>(containing));
}

// The words of the candidate documents, each held once per query under a number. Once all
// documents are split, the numbers are put in word order and each word is looked up in the index
// once, so that a document's words are sorted as numbers and its score needs no lookup at all.
class QueryWords {
public:
    // The word's number, the same for every occurrence.
    std::uint32_t intern(std::string_view word) {
        if (2 * (words_.size() + 1) > slots_.size()) grow();
        const std::uint64_t hash = hash_word(word);
        std::size_t at = hash & (slots_.size() - 1);
        for (; slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
            const Word& known = words_[slots_[at] - 1];
            if (known.hash == hash && text_of(known) == word) return slots_[at] - 1;
        }
        const auto number = static_cast<std::uint32_t>(words_.size());
        words_.push_back(Word{hash, keys_.size(), word.size()});
        keys_.append(word);
        slots_[at] = number + 1;
        return number;
    }

    // Ranks the words in byte order and finds each one's idf, as the build works it out, and its
    // weight in the query.
    void look_up(const SearchIndex& engine, const TermWeights& query) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
        keyed.reserve(words_.size());
        for (std::uint32_t number = 0; number < words_.size(); ++number) {
            keyed.emplace_back(leading_bytes(text_of(words_[number])), number);
        }
        std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : text_of(words_[a.second]) < text_of(words_[b.second]);
        });
        by_rank_.clear();
        for (const auto& [leading, number] : keyed) by_rank_.push_back(number);
        // The words come in the index's own order, so the index is walked forward rather than
        // searched from its root for each; a gap of many terms is jumped with a search.
        constexpr int kMostSteps = 8;
        std::string key;
        auto term = engine.index.begin();
        for (std::uint32_t rank = 0; rank < by_rank_.size(); ++rank) {
            Word& word = words_[by_rank_[rank]];
            word.rank = rank;
            key.assign(text_of(word));
            for (int step = 0; step < kMostSteps && term != engine.index.end() && term->first < key; ++step) ++term;
            if (term != engine.index.end() && term->first < key) term = engine.index.lower_bound(key);
            if (term == engine.index.end() || term->first != key) continue;
            word.in_index = true;
            word.idf = inverse_document_frequency(engine.doc_count, term->second.size());
            if (auto token = query.find(key); token != query.end()) word.query_weight = &token->second;
        }
    }

    std::uint32_t rank_of(std::uint32_t number) const { return words_[number].rank; }

    // The word's first eight bytes as one number, padded with zero bytes: comparing these first
    // keeps the words' byte order and settles nearly every comparison without the bytes.
    static std::uint64_t leading_bytes(std::string_view word) {
        std::uint64_t leading = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            leading = (leading << 8) | (i < word.size() ? static_cast<unsigned char>(word[i]) : 0u);
        }
        return leading;
    }

    struct Facts {
        bool in_index;
        float idf;
        const float* query_weight;  // nullptr when the query lacks the word
    };
    Facts facts_at_rank(std::uint32_t rank) const {
        const Word& word = words_[by_rank_[rank]];
        return Facts{word.in_index, word.idf, word.query_weight};
    }

private:
    struct Word {
        std::uint64_t hash = 0;
        std::size_t key_at = 0;
        std::size_t key_size = 0;
        std::uint32_t rank = 0;
        bool in_index = false;
        float idf = 0.0f;
        const float* query_weight = nullptr;
    };

    // Eight bytes at a time, each chunk multiplied in; the last steps spread the high bits down
    // to the low ones the table uses.
    static std::uint64_t hash_word(std::string_view word) {
        constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;
        std::uint64_t hash = word.size() * kOdd;
        std::size_t at = 0;
        for (; at + 8 <= word.size(); at += 8) {
            std::uint64_t chunk = 0;
            std::memcpy(&chunk, word.data() + at, 8);
            hash = (hash ^ chunk) * kOdd;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, word.data() + at, word.size() - at);
        hash = (hash ^ tail) * kOdd;
        hash ^= hash >> 32;
        hash *= kOdd;
        return hash ^ (hash >> 29);
    }

    std::string_view text_of(const Word& word) const {
        return std::string_view(keys_).substr(word.key_at, word.key_size);
    }

    void grow() {
        slots_.assign(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
        for (std::uint32_t number = 0; number < words_.size(); ++number) {
            std::size_t at = words_[number].hash & (slots_.size() - 1);
            while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = number + 1;
        }
    }

    std::vector<Word> words_;
    std::vector<std::uint32_t> slots_;  // word number + 1, or 0; a power of two, at most half full
    std::string keys_;
    std::vector<std::uint32_t> by_rank_;
};

// The candidate documents split into word numbers, one document after another.
struct SplitDocuments {
    std::vector<const std::string*> paths;
    std::vector<std::size_t> ends;         // where each document's words end in `words`
    std::vector<std::uint32_t> words;
};

// The document's cosine score against the query, from the ranks of its words' occurrences. A
// word's weight in the document is worked out from its count the way the index build stored it,
// in the same float steps, which spares a lookup among the word's paths. Each word's component is
// that weight added once per occurrence, and the components are summed in word order, so the
// score comes out the same to the last bit as from a word-to-weight map filled with the stored
// weights. `ranks` is sorted here; `terms` is room for the distinct ranks with their counts.
float score_document(const QueryWords& words, std::vector<std::uint32_t>& ranks,
                     std::vector<std::pair<std::uint32_t, std::uint32_t>>& terms) {
    std::sort(ranks.begin(), ranks.end());
    terms.clear();
    for (std::uint32_t rank : ranks) {
        if (terms.empty() || terms.back().first != rank) terms.emplace_back(rank, 0);
        ++terms.back().second;
    }
    float total = 0.0f;
    for (const auto& term : terms) total += static_cast<float>(term.second);
    float dot = 0.0f;
    float squares = 0.0f;
    for (const auto& [rank, occurrences] : terms) {
        const QueryWords::Facts facts = words.facts_at_rank(rank);
        if (!facts.in_index) continue;
        float weight = static_cast<float>(occurrences) / total;
        weight *= facts.idf;
        float component = 0.0f;
        for (std::uint32_t i = 0; i < occurrences; ++i) component += weight;
        if (facts.query_weight != nullptr) dot += *facts.query_weight * component;
        squares += component * component;
    }
    return squares > 0.0f ? dot / std::sqrt(squares) : 0.0f;
}

TermWeights query_vector(const std::vector<std::string>& tokens) {
    TermWeights vector;
    for (const auto& token : tokens) vector[token] += 1.0f;
    float squares = 0.0f;
    for (const auto& [token, weight] : vector) squares += weight * weight;
    const float length = std::sqrt(squares);
    for (auto& [token, weight] : vector) weight /= length;
    return vector;
}

// A document holding no query word has a dot product of 0, so only the documents listed under a
// query word can score. They are taken in the order of `documents`: the listed paths, sorted and
// each once, are met in one walk along the documents.
std::vector<const std::string*> documents_with_any(const SearchIndex& engine, const TermWeights& query) {
    std::vector<const std::string*> paths;
    for (const auto& [token, weight] : query) {
        auto term = engine.index.find(token);
        if (term == engine.index.end()) continue;
        for (const auto& [path, document_weight] : term->second) paths.push_back(&path);
    }
    const auto by_text = [](const std::string* a, const std::string* b) { return *a < *b; };
    std::sort(paths.begin(), paths.end(), by_text);
    paths.erase(std::unique(paths.begin(), paths.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
                paths.end());
    return paths;
}

// Splits the candidates, met in one walk along `documents` so that they come in its order.
SplitDocuments split_candidates(const SearchIndex& engine, const TermWeights& query, QueryWords& words) {
    SplitDocuments split;
    WordBuffer buffer;
    auto document = engine.documents.begin();
    for (const std::string* candidate : documents_with_any(engine, query)) {
        while (document != engine.documents.end() && document->first < *candidate) ++document;
        if (document == engine.documents.end()) break;
        if (document->first != *candidate) continue;
        buffer.clear();
        for (const SearchSymbol& symbol : document->second) buffer.add_identifier_words(symbol.name);
        for (std::size_t i = 0; i < buffer.size(); ++i) split.words.push_back(words.intern(buffer.word(i)));
        split.paths.push_back(&document->first);
        split.ends.push_back(split.words.size());
    }
    return split;
}

std::vector<SearchHit> rank_documents(const SearchIndex& engine, const TermWeights& query) {
    QueryWords words;
    const SplitDocuments split = split_candidates(engine, query, words);
    words.look_up(engine, query);
    std::vector<std::pair<const std::string*, float>> scored;
    std::vector<std::uint32_t> ranks;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> terms;
    std::size_t start = 0;
    for (std::size_t d = 0; d < split.paths.size(); ++d) {
        ranks.clear();
        for (std::size_t at = start; at < split.ends[d]; ++at) ranks.push_back(words.rank_of(split.words[at]));
        start = split.ends[d];
        const float score = score_document(words, ranks, terms);
        if (score > 0.0f) scored.emplace_back(split.paths[d], score);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (scored.size() > kMaxSearchHits) scored.resize(kMaxSearchHits);
    std::vector<SearchHit> hits;
    for (const auto& [path, score] : scored) {
        const SearchSymbol& first = engine.documents.at(*path).front();
        hits.push_back(SearchHit{*path, first.name, first.kind, first.line, score});
    }
    return hits;
}

// Tells whether a symbol's lower-cased name contains any query token. An ASCII name (nearly
// every one) lowers letter by letter into a buffer kept between names, and cannot hold a token
// longer than itself, so most names of a sentence-like query are turned down unread.
class SubstringMatcher {
public:
    explicit SubstringMatcher(const std::vector<std::string>& tokens) : tokens_(tokens) {
        for (const auto& token : tokens_) shortest_ = std::min(shortest_, token.size());
    }

    bool matches(std::string_view name) {
        if (is_ascii(name)) {
            if (name.size() < shortest_) return false;
            lowered_.assign(name);
            for (char& c : lowered_) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        } else {
            lowered_ = to_lower_case(name);
        }
        return std::any_of(tokens_.begin(), tokens_.end(),
                           [&](const std::string& token) { return lowered_.find(token) != std::string::npos; });
    }

private:
    const std::vector<std::string>& tokens_;
    std::size_t shortest_ = std::numeric_limits<std::size_t>::max();
    std::string lowered_;
};

std::vector<SearchHit> match_substrings(const SearchIndex& engine, const std::vector<std::string>& tokens) {
    SubstringMatcher matcher(tokens);
    std::vector<SearchHit> hits;
    for (const auto& [path, symbols] : engine.documents) {
        if (hits.size() >= kMaxSearchHits) break;
        auto match = std::find_if(symbols.begin(), symbols.end(),
                                  [&](const SearchSymbol& symbol) { return matcher.matches(symbol.name); });
        if (match != symbols.end()) hits.push_back(SearchHit{path, match->name, match->kind, match->line, kFallbackScore});
    }
    return hits;
}

}  // namespace

void build_search_index(SearchIndex& engine, const std::vector<SymbolHit>& rows) {
    engine.documents.clear();
    collect_documents(engine, rows);
    engine.doc_count = engine.documents.size();
    Postings postings;
    for (const auto& [path, symbols] : engine.documents) add_term_frequencies(path, symbols, postings);
    engine.index.clear();
    for (auto& [word, paths] : postings) {
        const float idf = inverse_document_frequency(engine.doc_count, paths.size());
        for (auto& [path, tf] : paths) tf *= idf;
        engine.index.emplace(word, std::move(paths));
    }
}

std::vector<SearchHit> search_symbols_tfidf(const SearchIndex& engine, std::string_view query) {
    if (engine.index.empty()) return {};
    const std::vector<std::string> tokens = split_identifier(query);
    if (tokens.empty()) return {};
    std::vector<SearchHit> hits = rank_documents(engine, query_vector(tokens));
    if (hits.empty()) hits = match_substrings(engine, tokens);
    return hits;
}

}  // namespace vesk
