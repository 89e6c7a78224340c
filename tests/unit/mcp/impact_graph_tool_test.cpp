/*
 * Exercises handle_get_impact_graph, which starts at one node and follows edges backwards to
 * collect every node that depends on it, grouping the dependents' names by file path. Tests build
 * a small graph in the fixture's store with add_file, add_node and add_edge, call the handler
 * directly or through dispatch_method and dispatch_tool, and compare the compact JSON dump. They
 * cover the depth limit, nodes reached more than once through diamonds and cycles, result
 * ordering, the severity bands, bad arguments, store failures and token accounting. One test also
 * checks the order in which the handler reads the store and takes the search engine's lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "mcp/method_table.hpp"
#include "mcp/handlers/impact_graph_tool.hpp"
#include "search/search_engine.hpp"
#include "tool_fixture.hpp"

namespace vesk {
namespace {

class ImpactGraphToolTest : public testing::ToolTest {
protected:
    // The compact result text, or the error message.
    std::string impact(const Json& arguments) {
        // A failed call becomes a marked string, so error and success cases compare with one
        // EXPECT_EQ.
        auto result = handle_get_impact_graph(*state, arguments);
        return result ? dump_json(*result) : "<error: " + result.error().message() + ">";
    }

    std::string impact_of(std::int64_t id, std::optional<std::int64_t> max_depth = std::nullopt) {
        // symbol_name is echoed back as the result's symbol field, which is why the expected
        // strings below say start.
        Json arguments = {{"symbol_id", id}, {"symbol_name", "start"}};
        if (max_depth) arguments["max_depth"] = *max_depth;
        return impact(arguments);
    }

    // `caller` calls `callee`: the edge runs from the caller to the callee.
    void add_call(std::int64_t caller, std::int64_t callee) { add_edge(caller, callee, "function_call"); }

    // A call chain across three files: main (a.rs) -> handle (b.rs) -> parse (b.rs) -> save (c.rs).
    struct Chain {
        std::int64_t main_id, handle_id, parse_id, save_id;
    };
    // Walking from save reaches parse at one step, handle at two and main at three. parse and
    // handle share b.rs, so the order inside that file's list shows which one was reached first.
    Chain add_chain() {
        const std::int64_t a = add_file("src/a.rs");
        const std::int64_t b = add_file("src/b.rs");
        const std::int64_t c = add_file("src/c.rs");
        Chain chain{add_node(a, {.name = "main"}), add_node(b, {.name = "handle"}), add_node(b, {.name = "parse", .line = 9}),
                    add_node(c, {.name = "save"})};
        add_call(chain.main_id, chain.handle_id);
        add_call(chain.handle_id, chain.parse_id);
        add_call(chain.parse_id, chain.save_id);
        return chain;
    }
};

TEST_F(ImpactGraphToolTest, ChainFromItsLastFunctionIsGroupedByFileAndAccounted) {
    const Chain chain = add_chain();
    // parse is listed before handle because it is reached first, and impact_count counts the three
    // dependents without save itself.
    const std::string expected =
        "{\"affected_files\":{\"src/a.rs\":[\"main\"],\"src/b.rs\":[\"parse\",\"handle\"]},\"impact_count\":3,"
        "\"severity\":\"low\",\"symbol\":\"save\",\"symbol_id\":" +
        std::to_string(chain.save_id) + "}";
    EXPECT_EQ(impact({{"symbol_id", chain.save_id}, {"symbol_name", "save"}}), expected);
    // Accounting records the reply's byte length divided by four as the first field and one call
    // as the last.
    EXPECT_EQ(token_stats(), (TokenStats{static_cast<std::int64_t>(expected.size() / 4), 0, 1}));

    // The tool name is also a method; both reach the same handler.
    auto by_method = dispatch_method(*state, "get_impact_graph", Json{{"symbol_id", chain.save_id}, {"symbol_name", "save"}});
    ASSERT_TRUE(by_method) << by_method.error().message();
    EXPECT_EQ(dump_json(*by_method), expected);
    EXPECT_TRUE(dispatch_tool(*state, "get_impact_graph", Json{{"symbol_id", chain.save_id}}));
}

TEST_F(ImpactGraphToolTest, DepthLimitsTheWalk) {
    const Chain chain = add_chain();
    const std::string all = "{\"src/a.rs\":[\"main\"],\"src/b.rs\":[\"parse\",\"handle\"]}";
    struct Case {
        Json max_depth;
        std::string affected;
    };
    // Only positive integers limit the walk. Depth 1 stops at the direct caller, 2 adds handle,
    // and 3 or more reaches the whole chain. Zero, negatives, fractions, 1.0 sent as a float,
    // strings, null and a value beyond int64 all give the walk that reaches the whole chain.
    const std::vector<Case> cases = {
        {1, "{\"src/b.rs\":[\"parse\"]}"},
        {2, "{\"src/b.rs\":[\"parse\",\"handle\"]}"},
        {3, all},
        {4, all},
        {0, all},
        {-1, all},
        {2.5, all},
        {1.0, all},
        {"1", all},
        {Json(), all},
        {Json(std::uint64_t{18446744073709551615ULL}), all},
    };
    for (const Case& c : cases) {
        Json arguments = {{"symbol_id", chain.save_id}, {"max_depth", c.max_depth}};
        auto result = handle_get_impact_graph(*state, arguments);
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(dump_json((*result)["affected_files"]), c.affected) << "max_depth " << dump_json(c.max_depth);
    }
}

TEST_F(ImpactGraphToolTest, DiamondsCyclesAndRepeatedEdgesCountEachNodeOnce) {
    const std::int64_t f = add_file("lib.rs");
    const std::int64_t top = add_node(f, {.name = "top"});
    const std::int64_t left = add_node(f, {.name = "left"});
    const std::int64_t right = add_node(f, {.name = "right"});
    const std::int64_t bottom = add_node(f, {.name = "bottom"});
    // top reaches bottom by three paths of two lengths, and left reaches bottom by two edges of
    // different kinds.
    add_call(top, left);
    add_call(top, right);
    add_call(left, bottom);
    add_edge(left, bottom, "import");
    add_call(right, bottom);
    // This direct edge puts top one step from bottom, so the longer paths through left and right
    // do not add it again.
    add_edge(top, bottom, "type_reference");
    // Each of the three dependents appears once and impact_count is three, despite five edges into
    // bottom.
    EXPECT_EQ(impact_of(bottom),
              "{\"affected_files\":{\"lib.rs\":[\"left\",\"right\",\"top\"]},\"impact_count\":3,"
              "\"severity\":\"low\",\"symbol\":\"start\",\"symbol_id\":" + std::to_string(bottom) + "}");

    // A cycle leading back to the start node never counts the start node.
    const std::int64_t g = add_file("cycle.rs");
    const std::int64_t a = add_node(g, {.name = "a"});
    const std::int64_t b = add_node(g, {.name = "b"});
    add_call(a, b);
    add_call(b, a);
    EXPECT_EQ(impact_of(a), "{\"affected_files\":{\"cycle.rs\":[\"b\"]},\"impact_count\":1,\"severity\":\"low\","
                            "\"symbol\":\"start\",\"symbol_id\":" + std::to_string(a) + "}");
    const std::int64_t self = add_node(g, {.name = "self"});
    // A node that only calls itself has no other dependents: leaving out the start gives an empty
    // map and severity none.
    add_call(self, self);
    EXPECT_EQ(impact_of(self), "{\"affected_files\":{},\"impact_count\":0,\"severity\":\"none\",\"symbol\":\"start\","
                               "\"symbol_id\":" + std::to_string(self) + "}");
}

TEST_F(ImpactGraphToolTest, SameNamesInOneFileAreListedTwiceAndFilesComeInPathOrder) {
    // Files are added in the order z, B, a, so the output order cannot come from insertion order
    // or ids.
    const std::int64_t target = add_node(add_file("target.rs"), {.name = "target"});
    const std::int64_t z = add_file("z.rs");
    const std::int64_t b = add_file("B.rs");
    const std::int64_t a = add_file("a.rs");
    add_call(add_node(z, {.name = "run", .line = 1}), target);
    add_call(add_node(z, {.name = "run", .line = 5}), target);
    add_call(add_node(a, {.name = "go"}), target);
    add_call(add_node(b, {.name = "Go"}), target);
    // Files sort by byte value, so uppercase B.rs comes before a.rs. z.rs lists run twice because
    // the two nodes are distinct dependents that share a name.
    EXPECT_EQ(impact_of(target),
              "{\"affected_files\":{\"B.rs\":[\"Go\"],\"a.rs\":[\"go\"],\"z.rs\":[\"run\",\"run\"]},\"impact_count\":4,"
              "\"severity\":\"low\",\"symbol\":\"start\",\"symbol_id\":" + std::to_string(target) + "}");
}

TEST_F(ImpactGraphToolTest, SeverityFollowsTheNumberOfAffectedNodes) {
    const std::int64_t f = add_file("hub.rs");
    const std::int64_t hub = add_node(f, {.name = "hub"});
    struct Case {
        int dependents;
        std::string severity;
    };
    // Band edges: zero is none, one to five is low, six to twenty is medium, and twenty-one and up
    // is high.
    const std::vector<Case> cases = {{0, "none"}, {1, "low"}, {5, "low"}, {6, "medium"}, {20, "medium"}, {21, "high"}};
    int added = 0;
    for (const Case& c : cases) {
        // added carries over between cases, so each case only tops the hub's callers up to the
        // next count.
        for (; added < c.dependents; ++added) add_call(add_node(f, {.name = "user" + std::to_string(added)}), hub);
        auto result = handle_get_impact_graph(*state, Json{{"symbol_id", hub}});
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ((*result)["impact_count"], c.dependents);
        EXPECT_EQ((*result)["severity"], c.severity) << c.dependents << " dependents";
    }
}

TEST_F(ImpactGraphToolTest, UnusableSymbolIdFailsAndRecordsNothing) {
    add_chain();
    // None of these gives an integer symbol_id within int64: it is missing, the arguments are not
    // an object, it is a string, it is a float even when whole, it is one past the int64 maximum,
    // or it is null. All give the same missing-parameter error.
    const std::vector<Json> cases = {
        Json::object(),
        Json(),
        Json::array({1}),
        Json{{"symbol_id", "42"}},
        Json{{"symbol_id", 42.0}},
        Json{{"symbol_id", 4.2e1}},
        Json{{"symbol_id", std::uint64_t{9223372036854775808ULL}}},
        Json{{"symbol_id", nullptr}},
        Json{{"symbol_name", "save"}},
    };
    for (const Json& arguments : cases) {
        EXPECT_EQ(impact(arguments), "<error: Missing 'symbol_id' parameter>") << dump_json(arguments);
    }
    // Rejected calls are not accounted.
    EXPECT_EQ(token_stats(), (TokenStats{0, 0, 0}));
}

TEST_F(ImpactGraphToolTest, UnknownStartNodeGivesAnEmptyResultThatIsRecorded) {
    add_chain();
    const std::string expected =
        "{\"affected_files\":{},\"impact_count\":0,\"severity\":\"none\",\"symbol\":\"unknown\",\"symbol_id\":-7}";
    // An id with no node is not an error; the result is empty. symbol falls back to unknown when
    // symbol_name is missing or not a string.
    EXPECT_EQ(impact({{"symbol_id", -7}}), expected);
    EXPECT_EQ(impact({{"symbol_id", -7}, {"symbol_name", 5}}), expected);
    // Both calls are accounted, each at the reply length divided by four.
    EXPECT_EQ(token_stats(), (TokenStats{2 * static_cast<std::int64_t>(expected.size() / 4), 0, 2}));
}

TEST_F(ImpactGraphToolTest, StoreErrorFailsTheCallAndRecordsNothing) {
    const Chain chain = add_chain();
    struct Case {
        std::string sql;
        std::string error;
    };
    // A blob name fails while the rows are read, and a dropped edges table fails the query itself;
    // in both cases the store's message is returned unchanged.
    const std::vector<Case> cases = {
        {"UPDATE nodes SET name = X'00' WHERE name = 'main'", "Invalid column type Blob at index: 1, name: name"},
        {"DROP TABLE edges", "no such table: edges"},
    };
    for (const Case& c : cases) {
        exec(c.sql);
        EXPECT_EQ(impact_of(chain.save_id), "<error: " + c.error + ">") << c.sql;
    }
    // Neither failed call is accounted.
    EXPECT_EQ(token_stats(), (TokenStats{0, 0, 0}));
}

// The edges and names are read before the engine's lock is requested, so a call that waits for
// the start-up build neither holds the store nor sees what changes in the store meanwhile.
TEST_F(ImpactGraphToolTest, WaitsForTheSearchEngineAfterReadingTheStore) {
    const Chain chain = add_chain();
    std::promise<void> building;
    std::promise<void> built;
    // This thread holds the search engine's index lock, as a start-up build would, until built is
    // set.
    auto build = std::async(std::launch::async, [&] {
        state->search->with_index([&](SearchIndex&) {
            building.set_value();
            built.get_future().wait();
        });
    });
    // Waiting on building makes sure the lock is held before the impact call starts.
    building.get_future().wait();
    auto answer = std::async(std::launch::async, [&] { return impact_of(chain.handle_id); });
    // Half a second with no answer shows the call is blocked behind the lock.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    // This caller is added while the call waits. The store was already read before the lock was
    // requested, so late must not appear in the answer.
    add_call(add_node(add_file("late.rs"), {.name = "late"}), chain.handle_id);
    built.set_value();
    build.get();
    // Only main, handle's direct caller in the original chain, is in the result.
    EXPECT_EQ(answer.get(), "{\"affected_files\":{\"src/a.rs\":[\"main\"]},\"impact_count\":1,\"severity\":\"low\","
                            "\"symbol\":\"start\",\"symbol_id\":" + std::to_string(chain.handle_id) + "}");
}

}  // namespace
}  // namespace vesk
