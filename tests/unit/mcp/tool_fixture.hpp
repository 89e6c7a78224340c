/*
 * Shared fixture for the tool handler tests. ToolTest builds a real AppState on a TempWorkspace
 * and offers helpers to write files, nodes and edges into its store, run raw SQL, read the token
 * counters and unwrap handler results. SetUp must run before any helper, since each one goes
 * through state. NodeSpec carries only the fields a test sets, given with designated initialisers
 * in declaration order.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "base/json.hpp"
#include "graph/counters.hpp"
#include "graph/indexing_queries.hpp"
#include "graph/symbol.hpp"
#include "support/store_sql.hpp"
#include "support/temp_workspace.hpp"

namespace vesk::testing {

// What a test says about one stored node; the rest of the Symbol stays at its defaults.
struct NodeSpec {
    std::string name;
    SymbolKind kind = SymbolKind::Function;
    std::uint32_t line = 1;
    std::uint32_t col = 1;
    bool is_exported = false;
    std::optional<std::string> scope = std::nullopt;
    std::optional<std::string> signature = std::nullopt;
};

// A real AppState on a temporary workspace, with helpers to fill the store and read the counters.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = AppState::create(workspace.str());
        // A failed ASSERT here returns only from SetUp, leaving state empty.
        ASSERT_TRUE(created) << created.error().message();
        state = std::move(*created);
    }

    GraphDB& db() { return *state->db; }

    std::int64_t add_file(std::string_view path, std::string_view language = "rust") {
        // Every file gets the same placeholder hash.
        auto id = upsert_file(db(), path, "hash", language, 0);
        EXPECT_TRUE(id) << id.error().message();
        // -1 on failure, after the failure has been recorded.
        return id.value_or(-1);
    }

    // Stores the node and returns its id.
    std::int64_t add_node(std::int64_t file_id, const NodeSpec& spec) {
        Symbol symbol;
        symbol.name = spec.name;
        symbol.kind = spec.kind;
        symbol.line = spec.line;
        symbol.col = spec.col;
        symbol.is_exported = spec.is_exported;
        symbol.scope = spec.scope;
        symbol.signature = spec.signature;
        auto inserted = insert_node(db(), file_id, symbol);
        EXPECT_TRUE(inserted) << inserted.error().message();
        // Returns the largest node id, which is the new row only while ids grow with each insert.
        return query_integer("SELECT MAX(id) FROM nodes");
    }

    void add_edge(std::int64_t from_id, std::int64_t to_id, std::string_view kind) {
        // The kind is placed inside SQL quotes as raw text.
        exec("INSERT INTO edges (from_id, to_id, kind) VALUES (" + std::to_string(from_id) + ", " +
             std::to_string(to_id) + ", '" + std::string(kind) + "')");
    }

    void exec(const std::string& sql) { exec_sql(db(), sql); }

    std::int64_t query_integer(std::string_view sql) { return testing::query_integer(db(), sql); }

    // {-1, -1, -1} on failure, so a failed read never looks like real zero counters.
    TokenStats token_stats() { return get_token_stats(db()).value_or(TokenStats{-1, -1, -1}); }

    // The text of a handler's successful string answer; records a failure otherwise.
    static std::string text_of(const Result<Json>& result) {
        EXPECT_TRUE(result) << result.error().message();
        // "<error>" makes any string comparison against it fail, while the message is already
        // recorded.
        if (!result) return "<error>";
        EXPECT_TRUE(result->is_string()) << dump_json(*result);
        // A non-string answer is dumped so the mismatch shows its value.
        return result->is_string() ? result->get<std::string>() : dump_json(*result);
    }

    static std::string error_of(const Result<Json>& result) {
        // A success becomes "<success: ...>", so comparing it with an expected error message fails
        // and shows the answer.
        return result ? "<success: " + dump_json(*result) + ">" : result.error().message();
    }

    // Declared before state, so state is destroyed first while the workspace still exists.
    TempWorkspace workspace;
    std::shared_ptr<AppState> state;
};

}  // namespace vesk::testing
