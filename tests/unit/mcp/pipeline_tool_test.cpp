/*
 * Runs the run_pipeline tool end to end over a store seeded with files of given character counts
 * and symbols. Each test then checks the JSON reply, the token counters or the session memory file
 * it leaves. Most files are sized at four characters a token, with a per-symbol size for the tiny
 * db.rs. Budgets, compression levels and per-file rules decide which ranked files are packed and
 * at what size. A git-backed fixture checks that files changed in the working tree move to the
 * front of the pivot list.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "graph/counters.hpp"
#include "graph/file_queries.hpp"
#include "pipeline_fixture.hpp"
#include "search/search_engine.hpp"
#include "session/session_memory.hpp"
#include "support/git_process.hpp"

namespace vesk {
namespace {

// Keeps only the reply order of the pivot files, for tests that check ranking but not sizes.
std::vector<std::string> pivot_paths(const Json& result) {
    std::vector<std::string> paths;
    for (const auto& file : result.at("pivot_files")) paths.push_back(file.at("path").get<std::string>());
    return paths;
}

// auth.rs (1000 tokens by its char count), guide.md (100), db.rs (2 chars: 50 per symbol) and
// big.rs (1800), one edge from auth.rs into db.rs. The workspace holds 11602 characters.
class RunPipelineTest : public testing::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        // Token counts come from these stored sizes, not from the disk: only guide.md also gets
        // text on disk, and the vanished-file case below still reports its stored 100.
        add_file("src/auth.rs", "rust", 4000, {"validate_token", "refresh_token"});
        add_file("src/db.rs", "rust", 2, {"connect"});
        add_file("docs/guide.md", "markdown", 400, {"Token handling"});
        add_file("big.rs", "rust", 7200, {"unrelated"});
        // The edge makes db.rs a related file of auth.rs, with edge_count 1, although no search
        // finds db.rs itself.
        add_edge("validate_token", "connect");
        workspace.write("docs/guide.md", "# Token handling\nRefresh the token before it expires.\n");
    }

    void write_config(const std::string& text) { workspace.write(".vesk/config.json", text); }
};

TEST_F(RunPipelineTest, RanksPacksAndReportsTheWholeResult) {
    // "refresh token" finds auth.rs and guide.md only. 1100 of 2900 tokens are sent, so savings is
    // 1 - 1100/2900, about 62.07%, shown as 62%.
    const Json result = run({{"task", "refresh token"}});
    EXPECT_EQ(dump_json(result),
              R"({"budget_adjusted":false,"budget_exceeded_by_rules":false,"compression_level_applied":0,)"
              R"("compression_rules_applied":false,"coverage":{"bm25_hits":1,"git_diff_boosted":0,)"
              R"("indexed_doc_files":1,"pivot_file_types":{"md":1,"rs":1}},"estimated_cost":"$0.00",)"
              R"("full_workspace_tokens":2900,"max_tokens":8000,"pivot_files":[)"
              R"({"path":"src/auth.rs","symbols":2,"tokens":1000},{"path":"docs/guide.md","symbols":1,"tokens":100}],)"
              R"("related_files":[{"edge_count":1,"path":"src/db.rs"}],"savings":"62%","task":"refresh token",)"
              R"("total_tokens":1100})");
}

TEST_F(RunPipelineTest, RecordsTheCallInCountersAndSessionMemory) {
    run({{"task", "refresh token"}});
    // The second value is the workspace total less what was sent, 2900 - 1100. The third counts
    // calls.
    EXPECT_EQ(get_token_stats(*state->db).value_or(TokenStats{}), (TokenStats{1100, 1800, 1}));
    auto memory = read_session_memory(workspace.read(".vesk/session-memory.json"));
    ASSERT_TRUE(memory) << memory.error().message();
    ASSERT_EQ(memory->sessions.size(), 1u);
    EXPECT_EQ(memory->sessions[0].id, state->session_id);
    ASSERT_EQ(memory->sessions[0].calls.size(), 1u);
    const SessionCall& call = memory->sessions[0].calls[0];
    EXPECT_EQ(call.query, "refresh token");
    // Symbols and files are kept in byte order, capitals first, not in reply order.
    EXPECT_EQ(call.symbols, (std::vector<std::string>{"Token handling", "refresh_token", "validate_token"}));
    EXPECT_EQ(call.files, (std::vector<std::string>{"docs/guide.md", "src/auth.rs"}));
    EXPECT_EQ(call.tokens, 1100u);
}

TEST_F(RunPipelineTest, MissingTaskFailsAndRecordsNothing) {
    // A null argument, an empty object, a numeric task and an array in place of an object must all
    // be refused alike.
    for (const Json& args : {Json(), Json::object(), Json{{"task", 5}}, Json::array({"task"})}) {
        auto result = handle_run_pipeline(*state, args);
        ASSERT_FALSE(result) << dump_json(args);
        EXPECT_EQ(result.error().message(), "Missing 'task' parameter");
    }
    // The fallback differs from the expected zeros, so a failed read of the counters cannot pass.
    EXPECT_EQ(get_token_stats(*state->db).value_or(TokenStats{1, 1, 1}), (TokenStats{0, 0, 0}));
    EXPECT_EQ(workspace.read(".vesk/session-memory.json"), "");
}

// No word: one store search with the whole (empty) text and limit 10, no document search.
TEST_F(RunPipelineTest, EmptyTaskTakesTheFirstStoredSymbols) {
    const Json result = run({{"task", ""}});
    // With no search hit, the stored files come in store order, including db.rs and big.rs, which
    // match nothing.
    EXPECT_EQ(pivot_paths(result), (std::vector<std::string>{"src/auth.rs", "src/db.rs", "docs/guide.md", "big.rs"}));
    EXPECT_EQ(result.at("coverage").at("bm25_hits"), 0);
    EXPECT_EQ(result.at("coverage").at("indexed_doc_files"), 1);
}

TEST_F(RunPipelineTest, BudgetSources) {
    struct Case {
        const char* name;
        Json args;
        const char* config;
        std::uint64_t max_tokens;
        std::int64_t level;
        bool adjusted;
        std::vector<std::string> paths;
    };
    // Level 2 sizes auth.rs at 250 and guide.md at 25. A budget of 0 holds neither. 1050 holds
    // both only at level 1 (auth.rs 700). 1100 holds both at level 0 exactly. 200 skips auth.rs
    // but keeps guide.md.
    const Case cases[] = {
        {"zero budget: nothing fits even at level 2", {{"max_tokens", 0}}, R"({"default_budget_tokens": 5000})", 0, 2,
         true, {}},
        {"negative budget falls back to the configuration", {{"max_tokens", -5}}, R"({"default_budget_tokens": 1050})",
         1050, 1, true, {"src/auth.rs", "docs/guide.md"}},
        {"fractional budget falls back to the configuration", {{"max_tokens", 100.5}},
         R"({"default_budget_tokens": 1100})", 1100, 0, false, {"src/auth.rs", "docs/guide.md"}},
        {"unusable configuration gives 8000", {{"max_tokens", "300"}}, R"({"default_budget_tokens": -1})", 8000, 0,
         false, {"src/auth.rs", "docs/guide.md"}},
        {"level 2 fits and packing skips the large file", {{"max_tokens", 200}}, "", 200, 2, true,
         {"docs/guide.md"}},
    };
    for (const Case& c : cases) {
        // Each case rewrites the configuration so none carries over; the last writes empty text,
        // leaving the budget to the argument alone.
        write_config(c.config);
        Json args = c.args;
        args["task"] = "refresh token";
        const Json result = run(args);
        EXPECT_EQ(result.at("max_tokens"), c.max_tokens) << c.name;
        EXPECT_EQ(result.at("compression_level_applied"), c.level) << c.name;
        EXPECT_EQ(result.at("budget_adjusted"), c.adjusted) << c.name;
        EXPECT_EQ(pivot_paths(result), c.paths) << c.name;
    }
}

TEST_F(RunPipelineTest, NothingKeptSavesTheWholeWorkspace) {
    const Json result = run({{"task", "refresh token"}, {"max_tokens", 0}});
    EXPECT_EQ(result.at("pivot_files"), Json::array());
    EXPECT_EQ(result.at("related_files"), Json::array());
    EXPECT_EQ(result.at("total_tokens"), 0);
    EXPECT_EQ(result.at("savings"), "100%");
    EXPECT_EQ(result.at("estimated_cost"), "$0.00");
    EXPECT_EQ(result.at("coverage").at("pivot_file_types"), Json::object());
}

// A workspace sum past 64 bits is the sum the store cannot read: the whole workspace counts as
// one token more than was sent.
TEST_F(RunPipelineTest, WorkspaceSumPastSixtyFourBitsSavesOneToken) {
    // This size plus the other 11602 characters passes what the store can sum, so the total falls
    // back to 1100 + 1. Savings is then 1/1101, about 0.09%, shown as 0%.
    add_file("huge.bin", "unknown", std::numeric_limits<std::int64_t>::max() - 100, {});
    const Json result = run({{"task", "refresh token"}});
    EXPECT_EQ(result.at("total_tokens"), 1100);
    EXPECT_EQ(result.at("full_workspace_tokens"), 1101);
    EXPECT_EQ(result.at("savings"), "0%");
    EXPECT_EQ(get_token_stats(*state->db).value_or(TokenStats{}), (TokenStats{1100, 1, 1}));
}

TEST_F(RunPipelineTest, ExplicitLevels) {
    struct Case {
        Json level;
        std::int64_t applied;
        std::uint64_t auth_tokens;
    };
    // Integer levels are applied as given, even 5 and -1, which size auth.rs at its full 1000. The
    // string "1" and the float 1.0 are not integers, so the level is chosen automatically; at a
    // 10-token budget it ends at level 2.
    const Case cases[] = {{1, 1, 700}, {2, 2, 250}, {5, 5, 1000}, {-1, -1, 1000}, {"1", 2, 1000}, {1.0, 2, 1000}};
    for (const Case& c : cases) {
        const Json result = run({{"task", "refresh token"}, {"compression_level", c.level}, {"max_tokens", 10}});
        EXPECT_EQ(result.at("compression_level_applied"), c.applied) << dump_json(c.level);
        const bool automatic = !c.level.is_number_integer();
        EXPECT_EQ(result.at("budget_adjusted"), automatic) << dump_json(c.level);
        // Without max_tokens the budget is 8000, so an automatic level stays at 0 and auth.rs is
        // sent at 1000.
        auto rerun = run({{"task", "refresh token"}, {"compression_level", c.level}});
        EXPECT_EQ(rerun.at("pivot_files").at(0).at("tokens"), c.auth_tokens) << dump_json(c.level);
    }
}

TEST_F(RunPipelineTest, RulesOverrideTheGlobalLevelPerFile) {
    write_config(R"({"compression_rules": {"*.md": 0, "src/auth.rs": "2", "*": 2.5}})");
    // A budget of 300 holds auth.rs at 250 plus guide.md at 25 under the global level 2.
    const Json result = run({{"task", "refresh token"}, {"compression_level", 2}, {"max_tokens", 300}});
    // Packing at level 2 keeps both (250 + 25); the rule then sends guide.md in full.
    EXPECT_EQ(dump_json(result.at("pivot_files")),
              R"([{"path":"src/auth.rs","symbols":2,"tokens":250},{"path":"docs/guide.md","symbols":1,"tokens":100}])");
    EXPECT_EQ(result.at("compression_rules_applied"), true);
    EXPECT_EQ(result.at("budget_exceeded_by_rules"), true);
    // Rules raise guide.md from 25 to 100, so 250 + 100 passes the 300 budget; hence
    // budget_exceeded_by_rules.
    EXPECT_EQ(result.at("total_tokens"), 350);

    // A rule that names the global level changes no file, so neither rule flag is set.
    write_config(R"({"compression_rules": {"*.md": 2}})");
    const Json same = run({{"task", "refresh token"}, {"compression_level", 2}, {"max_tokens", 300}});
    EXPECT_EQ(same.at("compression_rules_applied"), false);
    EXPECT_EQ(same.at("budget_exceeded_by_rules"), false);
}

// A stored file may have vanished since indexing or been replaced by a FIFO: neither blocks nor
// fails the call, the object just carries no content.
TEST_F(RunPipelineTest, ContentAtTheFileLevelOnlyForReadableFiles) {
    workspace.write("src/auth.rs", "// helper\nfn refresh_token() {}\n\n\n\nfn validate_token() {}\n");
    // No db.rs existed on disk, so a FIFO now sits at that path; opening it for reading could
    // block.
    ASSERT_EQ(::mkfifo((workspace.path() / "src/db.rs").c_str(), 0600), 0);
    workspace.write("big.rs", "\xff\xfe");
    // The empty task lists all four files in store order, which the index checks below rely on.
    const Json result = run({{"task", ""}, {"include_content", true}, {"compression_level", 1}});
    ASSERT_EQ(result.at("pivot_files").size(), 4u);
    // At level 1 the comment text goes, the run of blank lines shrinks to one and the final
    // newline is dropped.
    EXPECT_EQ(result.at("pivot_files").at(0).at("content"), "\nfn refresh_token() {}\n\nfn validate_token() {}");
    EXPECT_FALSE(result.at("pivot_files").at(1).contains("content"));  // FIFO
    EXPECT_EQ(result.at("pivot_files").at(2).at("content"), "# Token handling\nRefresh the token before it expires.");
    EXPECT_FALSE(result.at("pivot_files").at(3).contains("content"));  // not UTF-8
    std::filesystem::remove(workspace.path() / "docs/guide.md");
    const Json vanished = run({{"task", ""}, {"include_content", true}});
    EXPECT_FALSE(vanished.at("pivot_files").at(2).contains("content"));
    // Sizes still come from the store, so the missing file keeps its 100 tokens.
    EXPECT_EQ(vanished.at("pivot_files").at(2).at("tokens"), 100);
    // Only the boolean true asks for content; the string "yes" does not.
    const Json without = run({{"task", ""}, {"include_content", "yes"}});
    EXPECT_FALSE(without.at("pivot_files").at(0).contains("content"));
}

// TF-IDF ranks parser/config against ConfigParser although no stored name contains the task;
// a ranked file no longer in the store still becomes a candidate, with nothing to size it by.
TEST_F(RunPipelineTest, SearchEngineHitsFollowStoreHits) {
    add_file("src/config.rs", "rust", 800, {"ConfigParser"});
    add_file("gone.rs", "rust", 800, {"ConfigParserOld"});
    std::vector<SymbolHit> symbols;
    ASSERT_TRUE(for_each_symbol(*state->db, [&](SymbolHit&& row) { symbols.push_back(std::move(row)); }));
    // The search index is built from every stored symbol, including ConfigParserOld, before
    // gone.rs leaves the store.
    state->search->with_index([&](SearchIndex& index) { build_search_index(index, symbols); });
    ASSERT_TRUE(remove_file(*state->db, "gone.rs"));
    // No stored name contains "parserConfig", so both pivots come from the search index. gone.rs
    // has no store row, hence 0 symbols and 0 tokens.
    const Json result = run({{"task", "parserConfig"}});
    EXPECT_EQ(dump_json(result.at("pivot_files")),
              R"([{"path":"src/config.rs","symbols":1,"tokens":200},{"path":"gone.rs","symbols":0,"tokens":0}])");
}

class RunPipelineRoundingTest : public testing::PipelineTest {};

TEST_F(RunPipelineRoundingTest, SavingsRoundHalfToEven) {
    add_file("a.rs", "rust", 28, {"alpha_one"});  // 7 tokens
    add_file("b.rs", "rust", 4, {"beta"});        // 1 token: 32 characters in all, 8 tokens
    // "alpha" finds a.rs only. 7 of 8 tokens are sent, so savings is exactly 12.5%, which rounds
    // to the even 12.
    const Json result = run({{"task", "alpha"}});
    EXPECT_EQ(result.at("total_tokens"), 7);
    EXPECT_EQ(result.at("full_workspace_tokens"), 8);
    EXPECT_EQ(result.at("savings"), "12%");
}

class RunPipelineGitTest : public testing::PipelineTest {
protected:
    // Runs git with the workspace as its working folder.
    void git(const std::vector<std::string>& arguments) {
        testing::git_in(workspace.str(), arguments);
    }
};

// Changed and found files first, then changed files that no search found (by path), then the
// rest; a changed file that is not indexed is ignored.
TEST_F(RunPipelineGitTest, ChangedFilesMoveToTheFront) {
    for (const char* path : {"a.rs", "b.rs", "c.rs", "notes.txt"}) workspace.write(path, "original\n");
    git({"init", "-q"});
    // The identity is passed per command, so add and commit do not depend on any global git
    // configuration.
    git({"-c", "user.name=t", "-c", "user.email=t@example.com", "add", "a.rs", "b.rs", "c.rs", "notes.txt"});
    git({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "base"});
    // c.rs, b.rs and notes.txt now differ from the commit. notes.txt has no store row, so it
    // cannot be boosted.
    for (const char* path : {"c.rs", "b.rs", "notes.txt"}) workspace.write(path, "changed\n");
    add_file("a.rs", "rust", 40, {"alpha_handler"});
    add_file("b.rs", "rust", 40, {"beta_handler"});
    add_file("c.rs", "rust", 40, {"gamma_util"});

    // "handler" finds a.rs and b.rs. b.rs is changed and found, so it leads; c.rs is changed but
    // not found, so it comes next; a.rs comes last.
    const Json result = run({{"task", "handler"}});
    EXPECT_EQ(dump_json(result.at("pivot_files")),
              R"([{"git_diff":true,"path":"b.rs","symbols":1,"tokens":10},)"
              R"({"git_diff":true,"path":"c.rs","symbols":1,"tokens":10},{"path":"a.rs","symbols":1,"tokens":10}])");
    EXPECT_EQ(result.at("coverage").at("git_diff_boosted"), 2);
    auto memory = read_session_memory(workspace.read(".vesk/session-memory.json"));
    ASSERT_TRUE(memory);
    // The session memory keeps the files sorted, including c.rs, which only the git boost brought
    // in.
    EXPECT_EQ(memory->sessions.at(0).calls.at(0).files, (std::vector<std::string>{"a.rs", "b.rs", "c.rs"}));
}

TEST_F(RunPipelineGitTest, OutsideARepositoryTheOrderStays) {
    add_file("a.rs", "rust", 40, {"alpha_handler"});
    add_file("b.rs", "rust", 40, {"beta_handler"});
    const Json result = run({{"task", "handler"}});
    // With no repository, no file is boosted, so the search order stands.
    EXPECT_EQ(pivot_paths(result), (std::vector<std::string>{"a.rs", "b.rs"}));
    EXPECT_EQ(result.at("coverage").at("git_diff_boosted"), 0);
}

}  // namespace
}  // namespace vesk
