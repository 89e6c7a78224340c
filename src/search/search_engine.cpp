#include "search/search_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "search/identifier_splitter.hpp"
#include "base/unicode.hpp"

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

// What a document's score needs of one word, looked up in the index once per query rather than
// once per document: its idf, worked out as the build did, and its weight in the query.
struct WordFacts {
    float idf = 0.0f;
    const float* query_weight = nullptr;  // nullptr when the query lacks the word
};

class IndexLookups {
public:
    IndexLookups(const SearchIndex& engine, const TermWeights& query) : engine_(engine), query_(query) {}

    // nullptr when the index lacks the word.
    const WordFacts* find(std::string_view word) {
        if (auto known = known_.find(word); known != known_.end()) return &known->second;
        key_.assign(word);
        auto term = engine_.index.find(key_);
        if (term == engine_.index.end()) return nullptr;
        WordFacts facts{inverse_document_frequency(engine_.doc_count, term->second.size()), nullptr};
        if (auto token = query_.find(key_); token != query_.end()) facts.query_weight = &token->second;
        // The key views the index's own copy of the word, which outlives the query.
        return &known_.emplace(std::string_view(term->first), facts).first->second;
    }

private:
    const SearchIndex& engine_;
    const TermWeights& query_;
    std::unordered_map<std::string_view, WordFacts> known_;
    std::string key_;
};

// One word of a document's vector with the number of times it occurs in the document's names.
struct DocumentTerm {
    std::string_view word;
    std::uint32_t occurrences = 0;
};

// Scores documents one after another, keeping its buffers from one to the next.
class DocumentScorer {
public:
    DocumentScorer(const SearchIndex& engine, const TermWeights& query) : lookups_(engine, query) {}

    // The document's cosine score against the query. A word's weight in the document is worked
    // out from its count the way the index build stored it, in the same float steps, which spares
    // a lookup among the word's paths. Each word's component is that weight added once per
    // occurrence, and the components are summed in word order, so the score comes out the same to
    // the last bit as from a word-to-weight map filled with the stored weights.
    float score(const std::vector<SearchSymbol>& symbols) {
        collect_terms(symbols);
        float total = 0.0f;
        for (const auto& term : terms_) total += static_cast<float>(term.occurrences);
        float dot = 0.0f;
        float squares = 0.0f;
        for (const auto& [word, occurrences] : terms_) {
            const WordFacts* facts = lookups_.find(word);
            if (facts == nullptr) continue;
            float weight = static_cast<float>(occurrences) / total;
            weight *= facts->idf;
            float component = 0.0f;
            for (std::uint32_t i = 0; i < occurrences; ++i) component += weight;
            if (facts->query_weight != nullptr) dot += *facts->query_weight * component;
            squares += component * component;
        }
        return squares > 0.0f ? dot / std::sqrt(squares) : 0.0f;
    }

private:
    // The distinct words of the document's names in word order, each with its occurrence count.
    void collect_terms(const std::vector<SearchSymbol>& symbols) {
        words_.clear();
        for (const auto& symbol : symbols) words_.add_identifier_words(symbol.name);
        sorted_.clear();
        for (std::size_t i = 0; i < words_.size(); ++i) sorted_.push_back(SortedWord::of(words_.word(i)));
        std::sort(sorted_.begin(), sorted_.end());
        terms_.clear();
        for (const SortedWord& sorted : sorted_) {
            if (terms_.empty() || terms_.back().word != sorted.word) terms_.push_back(DocumentTerm{sorted.word, 0});
            ++terms_.back().occurrences;
        }
    }

    // A word with its first eight bytes as one number, padded with zero bytes, so that most
    // comparisons of the sort are one comparison of numbers; the order is the words' byte order.
    struct SortedWord {
        std::uint64_t prefix = 0;
        std::string_view word;

        static SortedWord of(std::string_view word) {
            std::uint64_t prefix = 0;
            for (std::size_t i = 0; i < 8; ++i) {
                prefix = (prefix << 8) | (i < word.size() ? static_cast<unsigned char>(word[i]) : 0u);
            }
            return SortedWord{prefix, word};
        }

        bool operator<(const SortedWord& other) const {
            return prefix != other.prefix ? prefix < other.prefix : word < other.word;
        }
    };

    IndexLookups lookups_;
    WordBuffer words_;
    std::vector<SortedWord> sorted_;
    std::vector<DocumentTerm> terms_;
};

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

std::vector<SearchHit> rank_documents(const SearchIndex& engine, const TermWeights& query) {
    std::vector<std::pair<const std::string*, float>> scored;
    DocumentScorer scorer(engine, query);
    auto document = engine.documents.begin();
    for (const std::string* candidate : documents_with_any(engine, query)) {
        while (document != engine.documents.end() && document->first < *candidate) ++document;
        if (document == engine.documents.end()) break;
        if (document->first != *candidate) continue;
        const auto& [path, symbols] = *document;
        const float score = scorer.score(symbols);
        if (score > 0.0f) scored.emplace_back(&path, score);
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
    // Every byte looked at, without an early way out, which lets the compiler take many at once.
    static bool is_ascii(std::string_view text) {
        unsigned char high = 0;
        for (char c : text) high |= static_cast<unsigned char>(c);
        return (high & 0x80) == 0;
    }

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
