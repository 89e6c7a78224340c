#include "search/search_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/hash_slots.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "search/identifier_splitter.hpp"

namespace vesk {

namespace {

using TermWeights = std::map<std::string, float>;
using Postings = std::map<std::string, std::map<std::string, float>>;  // word -> path -> tf

// Stored lines are 1-based; a negative value can only come from a damaged row.
std::uint32_t search_line(std::int32_t line) {
    return static_cast<std::uint32_t>(std::max(line, 0));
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
        slots_.make_room(words_.size(), [&](std::size_t number) { return words_[number].hash; });
        const std::uint64_t first_bytes = first_eight_bytes(word);
        const std::uint64_t hash = hash_text(word, first_bytes);
        // Equal first eight bytes and length settle a word of up to eight bytes.
        const auto same = [&](std::uint32_t number) {
            const Word& known = words_[number];
            return known.hash == hash && known.key_size == word.size() && known.first_bytes == first_bytes &&
                   (word.size() <= 8 || text_of(known) == word);
        };
        if (const std::optional<std::uint32_t> known = slots_.find(hash, same)) return *known;
        const auto number = static_cast<std::uint32_t>(words_.size());
        words_.push_back(Word{hash, first_bytes, keys_.size(), word.size()});
        keys_.append(word);
        slots_.insert(hash, number);
        return number;
    }

    std::size_t size() const { return words_.size(); }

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
        std::uint64_t first_bytes = 0;  // as loaded from memory, padded with zero bytes
        std::size_t key_at = 0;
        std::size_t key_size = 0;
        std::uint32_t rank = 0;
        bool in_index = false;
        float idf = 0.0f;
        const float* query_weight = nullptr;
    };

    std::string_view text_of(const Word& word) const {
        return std::string_view(keys_).substr(word.key_at, word.key_size);
    }

    std::vector<Word> words_;
    HashSlots slots_;
    std::string keys_;
    std::vector<std::uint32_t> by_rank_;
};

// The candidate documents split into word numbers, one document after another.
struct SplitDocuments {
    std::vector<const std::string*> paths;
    std::vector<std::size_t> ends;         // where each document's words end in `words`
    std::vector<std::uint32_t> words;
};

// The document's cosine score against the query, from the ranks of its distinct words in
// ascending order and each rank's number of occurrences. A word's weight in the document is
// worked out from its count the way the index build stored it, in the same float steps, which
// spares a lookup among the word's paths. Each word's component is that weight added once per
// occurrence, and the components are summed in word order, so the score comes out the same to
// the last bit as from a word-to-weight map filled with the stored weights.
float score_document(const QueryWords& words, const std::vector<std::uint32_t>& ranks,
                     const std::vector<std::uint32_t>& occurrences_at_rank) {
    float total = 0.0f;
    for (std::uint32_t rank : ranks) total += static_cast<float>(occurrences_at_rank[rank]);
    float dot = 0.0f;
    float squares = 0.0f;
    for (std::uint32_t rank : ranks) {
        const QueryWords::Facts facts = words.facts_at_rank(rank);
        if (!facts.in_index) continue;
        const std::uint32_t occurrences = occurrences_at_rank[rank];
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

// Splits the candidates, met in one walk along `documents` so that they come in its order; a gap
// of many documents is jumped with a search.
SplitDocuments split_candidates(const SearchIndex& engine, const TermWeights& query, QueryWords& words) {
    SplitDocuments split;
    WordBuffer buffer;
    constexpr int kMostSteps = 8;
    auto document = engine.documents.begin();
    for (const std::string* candidate : documents_with_any(engine, query)) {
        for (int step = 0; step < kMostSteps && document != engine.documents.end() && document->first < *candidate;
             ++step) {
            ++document;
        }
        if (document != engine.documents.end() && document->first < *candidate) {
            document = engine.documents.lower_bound(*candidate);
        }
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
    // Counted per rank, so that only a document's distinct words are sorted; reset after each.
    std::vector<std::uint32_t> occurrences_at_rank(words.size(), 0);
    std::vector<std::uint32_t> ranks;
    std::size_t start = 0;
    for (std::size_t d = 0; d < split.paths.size(); ++d) {
        ranks.clear();
        for (std::size_t at = start; at < split.ends[d]; ++at) {
            const std::uint32_t rank = words.rank_of(split.words[at]);
            if (occurrences_at_rank[rank]++ == 0) ranks.push_back(rank);
        }
        start = split.ends[d];
        std::sort(ranks.begin(), ranks.end());
        const float score = score_document(words, ranks, occurrences_at_rank);
        for (std::uint32_t rank : ranks) occurrences_at_rank[rank] = 0;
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

void SearchIndexBuilder::add(const SymbolHit& row) {
    index_.documents[row.path].push_back(SearchSymbol{row.name, row.kind, search_line(row.line)});
}

SearchIndex SearchIndexBuilder::finish() && {
    index_.doc_count = index_.documents.size();
    Postings postings;
    for (const auto& [path, symbols] : index_.documents) add_term_frequencies(path, symbols, postings);
    for (auto& [word, paths] : postings) {
        const float idf = inverse_document_frequency(index_.doc_count, paths.size());
        for (auto& [path, tf] : paths) tf *= idf;
        index_.index.emplace(word, std::move(paths));
    }
    return std::move(index_);
}

void build_search_index(SearchIndex& engine, const std::vector<SymbolHit>& rows) {
    SearchIndexBuilder builder;
    for (const auto& row : rows) builder.add(row);
    engine = std::move(builder).finish();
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
