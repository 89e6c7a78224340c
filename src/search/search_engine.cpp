#include "search/search_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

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

// One word of a document's vector with the number of times it occurs in the document's names.
struct DocumentTerm {
    std::string word;
    std::uint32_t occurrences = 0;
};

// The distinct words of the document's names in word order, each with its occurrence count.
std::vector<DocumentTerm> document_terms(const std::vector<SearchSymbol>& symbols) {
    std::vector<std::string> words;
    for (const auto& symbol : symbols) {
        for (auto& word : split_identifier(symbol.name)) words.push_back(std::move(word));
    }
    std::sort(words.begin(), words.end());
    std::vector<DocumentTerm> terms;
    for (auto& word : words) {
        if (terms.empty() || terms.back().word != word) terms.push_back(DocumentTerm{std::move(word), 0});
        ++terms.back().occurrences;
    }
    return terms;
}

// The document's cosine score against the query. A word's weight in the document is worked out
// from its count the way the index build stored it, in the same float steps, which spares a
// lookup among the word's paths. Each word's component is that weight added once per
// occurrence, and the components are summed in word order, so the score comes out the same to
// the last bit as from a word-to-weight map filled with the stored weights.
float document_score(const SearchIndex& engine, const TermWeights& query, const std::vector<SearchSymbol>& symbols) {
    const std::vector<DocumentTerm> terms = document_terms(symbols);
    float total = 0.0f;
    for (const auto& term : terms) total += static_cast<float>(term.occurrences);
    float dot = 0.0f;
    float squares = 0.0f;
    for (const auto& [word, occurrences] : terms) {
        auto term = engine.index.find(word);
        if (term == engine.index.end()) continue;
        float weight = static_cast<float>(occurrences) / total;
        weight *= inverse_document_frequency(engine.doc_count, term->second.size());
        float component = 0.0f;
        for (std::uint32_t i = 0; i < occurrences; ++i) component += weight;
        if (auto token = query.find(word); token != query.end()) dot += token->second * component;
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
// query word can score; they are taken in the order of `documents`.
std::set<std::string_view> documents_with_any(const SearchIndex& engine, const TermWeights& query) {
    std::set<std::string_view> paths;
    for (const auto& [token, weight] : query) {
        auto term = engine.index.find(token);
        if (term == engine.index.end()) continue;
        for (const auto& [path, document_weight] : term->second) paths.insert(path);
    }
    return paths;
}

std::vector<SearchHit> rank_documents(const SearchIndex& engine, const TermWeights& query) {
    std::vector<std::pair<const std::string*, float>> scored;
    for (std::string_view candidate : documents_with_any(engine, query)) {
        auto document = engine.documents.find(std::string(candidate));
        if (document == engine.documents.end()) continue;
        const auto& [path, symbols] = *document;
        const float score = document_score(engine, query, symbols);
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
    static bool is_ascii(std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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
