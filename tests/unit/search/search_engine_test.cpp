#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include <fmt/format.h>

#include "search/identifier_splitter.hpp"
#include "search/search_engine.hpp"

namespace vesk {
namespace {

}  // namespace

void PrintTo(const SearchHit& hit, std::ostream* out) {
    *out << fmt::format("{{{}, {}, {}, {}, {}}}", hit.path, hit.name, hit.kind, hit.line, hit.score);
}

namespace {

SearchIndex build(const std::vector<SymbolHit>& rows) {
    SearchIndex engine;
    build_search_index(engine, rows);
    return engine;
}

SymbolHit row(std::string path, std::string name, std::int32_t line = 1, std::string kind = "function") {
    return SymbolHit{std::move(path), std::move(name), std::move(kind), line};
}

std::vector<std::string> hit_paths(const std::vector<SearchHit>& hits) {
    std::vector<std::string> paths;
    for (const auto& hit : hits) paths.push_back(hit.path);
    return paths;
}

TEST(BuildSearchIndexTest, DocumentsKeepSymbolOrderAndCommonWordsWeighZero) {
    const SearchIndex engine = build({row("a.rs", "getUser", 3), row("b.rs", "getOrder", 7, "method"),
                                       row("a.rs", "get_user_get", 9, "struct")});
    EXPECT_EQ(engine.doc_count, 2u);
    EXPECT_EQ(engine.documents.at("a.rs"),
              (std::vector<SearchSymbol>{{"getUser", "function", 3}, {"get_user_get", "struct", 9}}));
    // a.rs: get 3 of 5 words, user 2 of 5; get is in both files, so its idf is ln 1 = 0.
    EXPECT_EQ(engine.index.at("get"), (std::map<std::string, float>{{"a.rs", 0.0f}, {"b.rs", 0.0f}}));
    EXPECT_EQ(engine.index.at("user").at("a.rs"), (2.0f / 5.0f) * std::log(2.0f));
    EXPECT_EQ(engine.index.at("order").at("b.rs"), 0.5f * std::log(2.0f));
    EXPECT_EQ(engine.index.size(), 3u);
}

TEST(BuildSearchIndexTest, FileWithoutWordsCountsButHasNoTerms) {
    const SearchIndex engine = build({row("a.rs", "__"), row("b.rs", "-_-"), row("c.rs", "getUser")});
    EXPECT_EQ(engine.doc_count, 3u);
    EXPECT_EQ(engine.index.at("user"), (std::map<std::string, float>{{"c.rs", 0.5f * std::log(3.0f)}}));
    EXPECT_EQ(engine.index.size(), 2u);
}

TEST(BuildSearchIndexTest, RebuildReplacesEarlierContent) {
    SearchIndex engine = build({row("old.rs", "legacyThing")});
    build_search_index(engine, {row("a.rs", "getUser"), row("b.rs", "getOrder")});
    EXPECT_EQ(engine.doc_count, 2u);
    EXPECT_FALSE(engine.documents.contains("old.rs"));
    EXPECT_FALSE(engine.index.contains("legacy"));
}

// Expected scores were worked out separately in 32-bit arithmetic, step by step in the order the
// engine uses; a computation in double precision misses most of them in the last bits.
TEST(SearchSymbolsTfidfTest, ExactScoresOnASmallCorpus) {
    const SearchIndex engine = build({row("a.rs", "getUserName", 1), row("a.rs", "setUserName", 5),
                                       row("b.rs", "getOrder", 2), row("b.rs", "user_order", 8),
                                       row("c.rs", "parseConfig", 4), row("c.rs", "getConfig", 6)});
    struct Case {
        std::string query;
        std::vector<std::pair<std::string, float>> expected;
    };
    const Case cases[] = {
        {"userName", {{"a.rs", 0x1.c4b69p-1f}, {"b.rs", 0x1.0a1ae6p-4f}}},
        {"getUserOrder", {{"b.rs", 0x1.418324p-1f}, {"a.rs", 0x1.8e95b6p-3f}}},
        {"orderOrderUser", {{"b.rs", 0x1.dd0c18p-1f}, {"a.rs", 0x1.34be12p-3f}}},
        {"name", {{"a.rs", 0x1.d3a40ap-1f}}},
    };
    for (const auto& c : cases) {
        const auto hits = search_symbols_tfidf(engine, c.query);
        ASSERT_EQ(hits.size(), c.expected.size()) << c.query;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].path, c.expected[i].first) << c.query;
            EXPECT_EQ(hits[i].score, c.expected[i].second) << c.query << " " << hits[i].path;
        }
    }
    // A ranked hit shows the file's first symbol, whichever symbol matched.
    const auto order = search_symbols_tfidf(engine, "order");
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0], (SearchHit{"b.rs", "getOrder", "function", 2, order[0].score}));
}

// The score from the stored weights, as a word-to-component map summed in word order: each
// occurrence of a word adds the word's stored weight for the file.
float reference_score(const SearchIndex& engine, const std::string& path, const std::string& query) {
    std::map<std::string, float> tokens;
    for (const auto& token : split_identifier(query)) tokens[token] += 1.0f;
    float query_squares = 0.0f;
    for (const auto& [token, weight] : tokens) query_squares += weight * weight;
    for (auto& [token, weight] : tokens) weight /= std::sqrt(query_squares);
    std::map<std::string, float> components;
    for (const auto& symbol : engine.documents.at(path)) {
        for (const auto& word : split_identifier(symbol.name)) components[word] += engine.index.at(word).at(path);
    }
    float dot = 0.0f;
    float squares = 0.0f;
    for (const auto& [word, component] : components) {
        if (tokens.contains(word)) dot += tokens.at(word) * component;
        squares += component * component;
    }
    return dot / std::sqrt(squares);
}

// Files whose words recur up to a few dozen times, so that adding a weight once per occurrence,
// multiplying it by the count or summing the components in another order lands on other bits.
std::vector<SymbolHit> recurring_word_rows() {
    const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    std::vector<SymbolHit> rows;
    unsigned state = 12345;
    for (int file = 0; file < 24; ++file) {
        const std::string path = fmt::format("f{:02}.go", file);
        for (int symbol = 0; symbol < 3 + file % 7; ++symbol) {
            std::string name;
            for (int part = 0; part < 1 + (file + symbol) % 9; ++part) {
                state = state * 1103515245u + 12345u;
                name += (part == 0 ? "" : "_") + words[(state >> 16) % (1u + static_cast<unsigned>(file) % words.size())];
            }
            rows.push_back(row(path, name, symbol + 1));
        }
    }
    return rows;
}

TEST(SearchSymbolsTfidfTest, ScoresMatchTheStoredWeightsToTheLastBit) {
    const SearchIndex engine = build(recurring_word_rows());
    for (const std::string query : {"alpha", "betaGamma", "delta_delta_alpha", "thetaEtaZeta", "epsilonAlphaBeta"}) {
        const auto hits = search_symbols_tfidf(engine, query);
        ASSERT_FALSE(hits.empty()) << query;
        for (const auto& hit : hits) {
            EXPECT_EQ(hit.score, reference_score(engine, hit.path, query)) << query << " " << hit.path;
        }
    }
}

TEST(SearchSymbolsTfidfTest, TwoFilesSharingAWord) {
    const SearchIndex engine = build({row("a.rs", "getUser", 3), row("b.rs", "getOrder", 4)});
    const auto ranked = search_symbols_tfidf(engine, "user");
    ASSERT_EQ(ranked.size(), 1u);
    EXPECT_EQ(ranked[0].path, "a.rs");
    EXPECT_FLOAT_EQ(ranked[0].score, 1.0f);
    // get weighs 0 everywhere, so nothing ranks and each file gives one substring hit.
    EXPECT_EQ(search_symbols_tfidf(engine, "get"),
              (std::vector<SearchHit>{{"a.rs", "getUser", "function", 3, 0.3f}, {"b.rs", "getOrder", "function", 4, 0.3f}}));
}

TEST(SearchSymbolsTfidfTest, EqualScoresKeepPathOrder) {
    const SearchIndex engine = build({row("c.rs", "getUser"), row("a.rs", "getUser"), row("b.rs", "getOrder")});
    const auto hits = search_symbols_tfidf(engine, "user");
    EXPECT_EQ(hit_paths(hits), (std::vector<std::string>{"a.rs", "c.rs"}));
    EXPECT_EQ(hits[0].score, hits[1].score);
}

TEST(SearchSymbolsTfidfTest, OneFileOnlyAlwaysFallsBack) {
    const SearchIndex engine = build({row("only.rs", "readConfig", 2), row("only.rs", "getUser", 5)});
    EXPECT_EQ(search_symbols_tfidf(engine, "user"), (std::vector<SearchHit>{{"only.rs", "getUser", "function", 5, 0.3f}}));
}

TEST(SearchSymbolsTfidfTest, FallbackMatchesLowerCasedNamesAndTakesTheFirstMatchPerFile) {
    const SearchIndex engine = build({row("a.rs", "init"), row("a.rs", "getUserName", 4), row("a.rs", "userNameOf", 9),
                                       row("b.ts", "StraßeÜbersicht", 2), row("c.go", "unrelated")});
    // username and straßeübersicht are no terms: the names are split apart, but their lower-cased
    // forms contain the query words.
    EXPECT_EQ(search_symbols_tfidf(engine, "username"),
              (std::vector<SearchHit>{{"a.rs", "getUserName", "function", 4, 0.3f}}));
    EXPECT_EQ(search_symbols_tfidf(engine, "zzz straßeübersicht"), std::vector<SearchHit>{});
    EXPECT_EQ(search_symbols_tfidf(engine, "zzz_straßeübersicht"),
              (std::vector<SearchHit>{{"b.ts", "StraßeÜbersicht", "function", 2, 0.3f}}));
}

// One document ranks nothing, so every query goes to the substring test of the lower-cased names.
TEST(SearchSymbolsTfidfTest, FallbackLowerCasesEachNameFully) {
    struct Case {
        const char* name;
        const char* query;
        bool matches;
    };
    const Case cases[] = {
        {"HTTPServer", "pserv", true},
        {"getX", "getx", true},
        {"ab", "abc", false},         // an ASCII name shorter than the token
        {"İD", "i̇d", true},           // lower-casing makes the name longer than it was
        {"ΟΔΟΣ", "οδος", true},       // final sigma
        {"ΟΔΟΣ", "οδοσ", false},
        {"ÉCOLE", "école", true},
        {"École", "ecole", false},
    };
    for (const Case& c : cases) {
        const SearchIndex engine = build({row("a.rs", "zzz"), row("a.rs", c.name, 7)});
        const std::vector<SearchHit> expected =
            c.matches ? std::vector<SearchHit>{{"a.rs", c.name, "function", 7, 0.3f}} : std::vector<SearchHit>{};
        EXPECT_EQ(search_symbols_tfidf(engine, c.query), expected) << c.name << " / " << c.query;
    }
}

TEST(SearchSymbolsTfidfTest, PlainSentenceIsOneWord) {
    const SearchIndex engine = build({row("notes.md", "Fix the login form", 1, "module"), row("a.rs", "fixLogin"),
                                       row("b.rs", "handle_fix the login form_now", 1)});
    const auto ranked = search_symbols_tfidf(engine, "fix the login form");
    EXPECT_EQ(hit_paths(ranked), (std::vector<std::string>{"notes.md", "b.rs"}));

    const SearchIndex other = build({row("a.rs", "fixLogin"), row("b.rs", "please fix the login form today")});
    EXPECT_EQ(search_symbols_tfidf(other, "fix the login form"),
              (std::vector<SearchHit>{{"b.rs", "please fix the login form today", "function", 1, 0.3f}}));
}

TEST(SearchSymbolsTfidfTest, NothingForEmptyOrUnmatchedQueries) {
    const SearchIndex engine = build({row("a.rs", "getUser"), row("b.rs", "getOrder")});
    for (const std::string query : {"", "__--", "zebra", "user order"}) {
        EXPECT_TRUE(search_symbols_tfidf(engine, query).empty()) << query;
    }
    EXPECT_TRUE(search_symbols_tfidf(SearchIndex{}, "user").empty());
    // Names without words leave the index empty, so even a substring would find nothing.
    EXPECT_TRUE(search_symbols_tfidf(build({row("a.rs", "__"), row("b.rs", "_-")}), "_").empty());
}

TEST(SearchSymbolsTfidfTest, AtMostTwentyHits) {
    std::vector<SymbolHit> ranked_rows{row("z.rs", "omega")};
    std::vector<SymbolHit> substring_rows;
    for (int i = 0; i < 25; ++i) {
        const std::string path = fmt::format("d{:02}.rs", i);
        ranked_rows.push_back(row(path, "alpha"));
        // Each extra word of its own lowers the file's score below the one before.
        for (int j = 0; j < i; ++j) ranked_rows.push_back(row(path, fmt::format("u{}x{}", i, j)));
        substring_rows.push_back(row(path, "something"));
    }
    substring_rows.push_back(row("z.rs", "omega"));

    const auto ranked = search_symbols_tfidf(build(ranked_rows), "alpha");
    ASSERT_EQ(ranked.size(), 20u);
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        EXPECT_EQ(ranked[i].path, fmt::format("d{:02}.rs", i));
        if (i > 0) {
            EXPECT_LT(ranked[i].score, ranked[i - 1].score);
        }
    }

    const auto fallback = search_symbols_tfidf(build(substring_rows), "thing");
    ASSERT_EQ(fallback.size(), 20u);
    EXPECT_EQ(fallback.back().path, "d19.rs");
    EXPECT_EQ(fallback.back().score, 0.3f);
}

}  // namespace
}  // namespace vesk
