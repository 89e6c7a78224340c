/*
 * Tests how references found in a source file become edges in the graph store. Each case stores
 * files and their symbols as nodes, either parsed from real source or placed by hand. It builds
 * EdgeTargets from the store's symbol index, calls resolve_edges for one path, and reads every
 * edge back as sorted text. The cases pin the rules: the source is the first symbol on the last
 * line at or above the reference, and a same-file definition other than the source wins. Otherwise
 * the target is the single exported node in another file, or the single node there when none is
 * exported. Resolving a path again replaces only that path's outgoing edges.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "graph/admin_queries.hpp"
#include "graph/edge_writes.hpp"
#include "graph/file_queries.hpp"
#include "graph/graph_db.hpp"
#include "graph/indexing_queries.hpp"
#include "graph/node_change_listener.hpp"
#include "graph/node_queries.hpp"
#include "graph/statement.hpp"
#include "indexer/code_symbols.hpp"
#include "indexer/dependency_extraction.hpp"
#include "indexer/edge_resolution.hpp"
#include "support/case_names.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

// A symbol as the tests place it: name, start line and column, exported flag.
struct Placed {
    std::string_view name;
    std::uint32_t line;
    std::uint32_t col = 1;
    bool exported = false;
};

class EdgeResolution : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = GraphDB::open((workspace_.path() / "index.db").string());
        ASSERT_TRUE(opened) << opened.error().message();
        db_ = std::move(*opened);
    }

    GraphDB& db() { return *db_; }

    std::int64_t store_file(std::string_view path, const std::vector<Symbol>& symbols) {
        auto id = upsert_file(db(), path, "hash", "typescript", 0);
        EXPECT_TRUE(id) << id.error().message();
        for (const Symbol& symbol : symbols) {
            auto inserted = insert_node(db(), *id, symbol);
            EXPECT_TRUE(inserted) << inserted.error().message();
        }
        // A failed upsert has already been reported by the EXPECT above; file id 0 then lets the
        // test continue.
        return id.value_or(0);
    }

    std::int64_t store_placed(std::string_view path, const std::vector<Placed>& placed) {
        std::vector<Symbol> symbols;
        for (const Placed& p : placed) {
            Symbol symbol;
            symbol.name = p.name;
            symbol.line = p.line;
            symbol.col = p.col;
            symbol.is_exported = p.exported;
            // Every placed symbol is stored as a function. Only name, position and exported flag
            // vary between cases.
            symbol.kind = SymbolKind::Function;
            symbols.push_back(std::move(symbol));
        }
        return store_file(path, symbols);
    }

    // The store's own walk of one file: symbols from the syntax tree, then its references.
    std::vector<DependencyRef> index_source(std::string_view path, std::string_view language, std::string_view text) {
        SyntaxParser parser;
        auto symbols = parse_code(parser, text, language);
        EXPECT_TRUE(symbols) << symbols.error().message();
        // Symbols are stored but the references are only returned, so a caller can store every
        // file first and resolve afterwards.
        store_file(path, symbols.value_or(std::vector<Symbol>{}));
        auto refs = extract_dependencies(language, text);
        EXPECT_TRUE(refs) << refs.error().message();
        return refs.value_or(std::vector<DependencyRef>{});
    }

    SymbolIndex symbol_index() {
        auto index = get_symbol_index(db());
        EXPECT_TRUE(index) << index.error().message();
        return index.value_or(SymbolIndex{});
    }

    void resolve(std::string_view path, const std::vector<DependencyRef>& refs) {
        // Builds fresh targets from the current index on every call, so nodes stored since an
        // earlier resolve count.
        EdgeTargets targets(symbol_index());
        auto resolved = resolve_edges(db(), path, refs, targets);
        EXPECT_TRUE(resolved) << resolved.error().message();
    }

    // Every stored edge as "path:name@line -> path:name@line kind", sorted.
    std::vector<std::string> edges() {
        // Joins each edge's two endpoints to their nodes and files. Ordering by all seven columns
        // makes the list independent of insertion order.
        constexpr std::string_view kSql =
            "SELECT fa.path, f.name, f.line, ta.path, t.name, t.line, e.kind FROM edges e "
            "JOIN nodes f ON f.id = e.from_id JOIN files fa ON fa.id = f.file_id "
            "JOIN nodes t ON t.id = e.to_id JOIN files ta ON ta.id = t.file_id ORDER BY 1, 2, 3, 4, 5, 6, 7";
        auto rows = db().with_connection([&](sqlite3* c) -> Result<std::vector<std::string>> {
            auto statement = Statement::prepare(c, kSql);
            if (!statement) return fail(statement.error());
            std::vector<std::string> lines;
            while (true) {
                auto row = statement->step();
                if (!row) return fail(row.error());
                // A successful step that holds no row marks the end of the results.
                if (!*row) return lines;
                lines.push_back(fmt::format("{}:{}@{} -> {}:{}@{} {}", *statement->read_text(0),
                                            *statement->read_text(1), *statement->read_i64(2),
                                            *statement->read_text(3), *statement->read_text(4),
                                            *statement->read_i64(5), *statement->read_text(6)));
            }
        });
        EXPECT_TRUE(rows) << rows.error().message();
        return rows.value_or(std::vector<std::string>{});
    }

    testing::TempWorkspace workspace_;
    std::shared_ptr<GraphDB> db_;
};

DependencyRef call(std::string_view target, std::uint32_t line) {
    return {std::string(target), line, EdgeKind::FunctionCall};
}

TEST_F(EdgeResolution, TwoFileWorkspaceGetsImportAndCallEdges) {
    const auto app_refs = index_source("app.py", "python", R"(import os
from util import helper

def main():
    from util import Config
    cfg = Config()
    return helper(cfg)
)");
    const auto util_refs = index_source("util.py", "python", R"(def helper(cfg):
    return normalize(cfg)

def normalize(cfg):
    return cfg

class Config:
    pass
)");
    EdgeTargets targets(symbol_index());
    // Both paths resolve against one target snapshot taken after both files were stored, so app.py
    // can reach util.py's symbols.
    ASSERT_TRUE(resolve_edges(db(), "app.py", app_refs, targets));
    ASSERT_TRUE(resolve_edges(db(), "util.py", util_refs, targets));

    // The import on line 2 lies above the first symbol and makes no edge.
    const std::vector<std::string> all = {
        "app.py:main@4 -> util.py:Config@7 function_call",
        "app.py:main@4 -> util.py:Config@7 import",
        "app.py:main@4 -> util.py:helper@1 function_call",
        "util.py:helper@1 -> util.py:normalize@4 function_call",
    };
    EXPECT_EQ(edges(), all);

    // Indexing util.py again replaces its nodes: app.py's edges into it are gone until app.py
    // is resolved again, util.py's own edges come back.
    resolve("util.py", index_source("util.py", "python", "def helper(cfg):\n    return normalize(cfg)\n\n"
                                                         "def normalize(cfg):\n    return cfg\n\nclass Config:\n    pass\n"));
    EXPECT_EQ(edges(), std::vector<std::string>{"util.py:helper@1 -> util.py:normalize@4 function_call"});
    // Resolving app.py's old references again against the new util.py nodes restores every edge.
    resolve("app.py", app_refs);
    EXPECT_EQ(edges(), all);
}

TEST_F(EdgeResolution, ConstructorsGiveTypeReferenceAndCallEdges) {
    const auto main_refs = index_source("main.ts", "typescript", R"(import { Widget } from './widget'
export function start() {
  const w = new Widget()
  w.render()
}
)");
    index_source("widget.ts", "typescript", "export class Widget {\n  render() {}\n}\nfunction render() {}\n");
    resolve("main.ts", main_refs);
    // render has two candidates in widget.ts; only the method of the exported class is exported.
    EXPECT_EQ(edges(), (std::vector<std::string>{
                           "main.ts:start@2 -> widget.ts:Widget@1 function_call",
                           "main.ts:start@2 -> widget.ts:Widget@1 type_reference",
                           "main.ts:start@2 -> widget.ts:render@2 function_call",
                       }));
}

TEST_F(EdgeResolution, SourceIsTheFirstSymbolOnTheLastLineAtOrAboveTheReference) {
    store_placed("a.ts", {{"top", 3}, {"right", 5, 20}, {"left", 5, 4}, {"bottom", 9}, {"target", 20}});
    resolve("a.ts", {call("target", 1), call("target", 4), call("target", 5), call("target", 7), call("target", 9)});
    EXPECT_EQ(edges(), (std::vector<std::string>{
                           "a.ts:bottom@9 -> a.ts:target@20 function_call",
                           "a.ts:left@5 -> a.ts:target@20 function_call",
                           "a.ts:top@3 -> a.ts:target@20 function_call",
                       }));
}

TEST_F(EdgeResolution, SameFileTargetIsTheFirstDefinitionOtherThanTheSource) {
    store_placed("a.ts", {{"dup", 1}, {"caller", 3}, {"dup", 5}});
    store_placed("b.ts", {{"dup", 1, 1, true}});
    resolve("a.ts", {call("dup", 2), call("dup", 4), call("dup", 6)});
    // From the first dup the first other dup is the second one; the same-file match always wins.
    EXPECT_EQ(edges(), (std::vector<std::string>{
                           "a.ts:caller@3 -> a.ts:dup@1 function_call",
                           "a.ts:dup@1 -> a.ts:dup@5 function_call",
                           "a.ts:dup@5 -> a.ts:dup@1 function_call",
                       }));
}

// Which symbol of other files a name resolves to, when the referring file has none besides
// the source itself.
struct CandidateCase {
    std::string_view name;
    std::vector<std::pair<std::string_view, bool>> others;  // file path and exported flag of each "f"
    std::optional<std::string_view> target_file;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const CandidateCase& c, std::ostream* out) { *out << c.name; }

class EdgeCandidates : public EdgeResolution, public ::testing::WithParamInterface<CandidateCase> {};

TEST_P(EdgeCandidates, ChooseTheSingleExportedElseTheSingleCandidate) {
    const CandidateCase& c = GetParam();
    // self.ts holds only f, and a source never targets itself, so the other-file rule alone
    // decides.
    store_placed("self.ts", {{"f", 1}});
    for (const auto& [path, exported] : c.others) store_placed(path, {{"f", 1, 1, exported}});
    resolve("self.ts", {call("f", 2)});  // a recursive call inside f
    std::vector<std::string> expected;
    if (c.target_file) expected.push_back(fmt::format("self.ts:f@1 -> {}:f@1 function_call", *c.target_file));
    EXPECT_EQ(edges(), expected);
}

// Two exported candidates, or two unexported with none exported, are ambiguous and give no edge.
// One exported candidate among unexported ones wins.
INSTANTIATE_TEST_SUITE_P(
    Rules, EdgeCandidates,
    ::testing::Values(CandidateCase{"NoOtherFile", {}, std::nullopt},
                      CandidateCase{"OnlyUnexportedCandidate", {{"b.ts", false}}, "b.ts"},
                      CandidateCase{"OnlyExportedCandidate", {{"b.ts", true}}, "b.ts"},
                      CandidateCase{"TwoUnexported", {{"b.ts", false}, {"c.ts", false}}, std::nullopt},
                      CandidateCase{"TwoExported", {{"b.ts", true}, {"c.ts", true}}, std::nullopt},
                      CandidateCase{"OneExportedAmongUnexported", {{"b.ts", false}, {"c.ts", true}, {"d.ts", false}},
                                    "c.ts"}),
    testing::NamedCase());

// The rule written out plainly: the single exported node of the name outside the file, else the
// single node outside it when none is exported.
std::optional<std::int64_t> plain_target(const std::vector<SymbolRef>& refs, std::int64_t file_id) {
    std::vector<std::int64_t> outside, exported;
    for (const SymbolRef& ref : refs) {
        if (ref.file_id == file_id) continue;
        outside.push_back(ref.id);
        if (ref.is_exported) exported.push_back(ref.id);
    }
    // Example: b unexported, c exported, d unexported leaves one exported node, c. With b and c
    // both unexported, exported is empty but outside holds two, so there is no target.
    if (exported.size() == 1) return exported.front();
    if (exported.empty() && outside.size() == 1) return outside.front();
    return std::nullopt;
}

TEST(EdgeTargetsTest, AnswersAsThePlainRuleForEveryFileAndMix) {
    // Every list of up to four nodes over files 1-3, exported or not, in any order of files;
    // asked from each of files 0-4, so the asking file's nodes lie first, last, between or nowhere.
    SymbolIndex index;
    std::int64_t next_id = 1;
    // 6^4 = 1296 mixes, each read as up to four base-6 digits, lowest first. Leading zero digits
    // end the loop early.
    for (int mix = 0; mix < 6 * 6 * 6 * 6; ++mix) {
        std::vector<SymbolRef> refs;
        for (int code = mix; code > 0; code /= 6) {
            // Digit 0 adds no node. Digits 1 to 5 give slots 0 to 4: file 1 unexported, file 1
            // exported, file 2 unexported, file 2 exported, file 3 unexported. Example: mix 8 has
            // digits 2 then 1, so a file-1 exported node, then a file-1 unexported one.
            const int slot = code % 6 - 1;
            if (slot < 0) continue;
            // next_id runs across all mixes, so every node id in the index is unique.
            refs.push_back({next_id++, slot / 2 + 1, slot % 2 == 1});
        }
        index.emplace(fmt::format("n{}", mix), std::move(refs));
    }
    // Copied before the index is moved into EdgeTargets, so the plain rule sees the same lists.
    const SymbolIndex plain = index;
    const EdgeTargets targets(std::move(index));
    for (const auto& [name, refs] : plain) {
        // Files 0 and 4 own no nodes, so from them every node counts as outside.
        for (std::int64_t file_id = 0; file_id <= 4; ++file_id) {
            EXPECT_EQ(targets.other_file_target(name, file_id), plain_target(refs, file_id)) << name << " from " << file_id;
        }
    }
    EXPECT_EQ(targets.other_file_target("missing", 1), std::nullopt);
}

TEST_F(EdgeResolution, ReferencesWithoutSourceOrTargetAreSkipped) {
    store_placed("a.ts", {{"first", 5}});
    resolve("a.ts", {call("missing", 6), call("first", 6), {"first", 1, EdgeKind::Import}});
    EXPECT_TRUE(edges().empty());
}

TEST_F(EdgeResolution, EmptyTargetResolvesOnlyToAnEmptyName) {
    store_placed("a.ts", {{"user", 1}});
    // No node is named by the empty string yet, so nothing resolves.
    resolve("a.ts", {{"", 2, EdgeKind::Import}});
    EXPECT_TRUE(edges().empty());
    store_placed("b.ts", {{"", 1}});
    resolve("a.ts", {{"", 2, EdgeKind::Import}});
    // Once b.ts holds an unexported node with an empty name, it is the single candidate.
    EXPECT_EQ(edges(), std::vector<std::string>{"a.ts:user@1 -> b.ts:@1 import"});
}

TEST_F(EdgeResolution, ResolvingAgainMakesNoDuplicatesAndReplacesOnlyOutgoingEdges) {
    store_placed("a.ts", {{"caller", 1}});
    store_placed("b.ts", {{"callee", 1, 1, true}, {"back", 5}});
    resolve("b.ts", {call("caller", 6)});
    resolve("a.ts", {call("callee", 2), call("callee", 3)});
    // Both earlier calls came from caller to callee and made one edge. Resolving a.ts again with
    // one call replaces that edge without duplicating it.
    resolve("a.ts", {call("callee", 2)});
    EXPECT_EQ(edges(), (std::vector<std::string>{
                           "a.ts:caller@1 -> b.ts:callee@1 function_call",
                           "b.ts:back@5 -> a.ts:caller@1 function_call",
                       }));
    // Empty references remove a.ts's outgoing edges but keep b.ts's edge into a.ts.
    resolve("a.ts", {});
    EXPECT_EQ(edges(), std::vector<std::string>{"b.ts:back@5 -> a.ts:caller@1 function_call"});
}

TEST_F(EdgeResolution, PathWithoutRowIsSuccessWithoutChange) {
    store_placed("a.ts", {{"caller", 1}, {"callee", 3}});
    resolve("a.ts", {call("callee", 2)});
    EdgeTargets targets(symbol_index());
    // elsewhere.ts has no files row, so resolution succeeds and changes nothing.
    EXPECT_TRUE(resolve_edges(db(), "elsewhere.ts", {call("callee", 2)}, targets));
    EXPECT_EQ(edges(), std::vector<std::string>{"a.ts:caller@1 -> a.ts:callee@3 function_call"});
}

TEST_F(EdgeResolution, AnEdgeThatCannotBeStoredDoesNotStopTheOthers) {
    store_placed("a.ts", {{"caller", 1}});
    store_placed("b.ts", {{"callee", 1}});
    SymbolIndex stale = symbol_index();
    // The ghost node id and file id exist in no table, so inserting an edge to it fails.
    stale["ghost"].push_back(SymbolRef{.id = 999999, .file_id = 999, .is_exported = true});
    EdgeTargets targets(stale);
    // callee is unexported but the single candidate. Its edge is stored although the ghost edge
    // fails, and the whole call still succeeds.
    EXPECT_TRUE(resolve_edges(db(), "a.ts", {call("ghost", 2), call("callee", 3)}, targets));
    EXPECT_EQ(edges(), std::vector<std::string>{"a.ts:caller@1 -> b.ts:callee@1 function_call"});
}

Symbol exported_function(std::string_view name, std::uint32_t line) {
    Symbol symbol;
    symbol.name = name;
    symbol.line = line;
    symbol.col = 1;
    symbol.is_exported = true;
    symbol.kind = SymbolKind::Function;
    return symbol;
}

// Targets read before another writer changed the nodes of other files choose as a fresh read
// would: never a node that went (its insert would fail on the foreign key), and new nodes count.
TEST_F(EdgeResolution, TargetsReadEarlierFollowTheNodeChangesMadeSince) {
    struct Case {
        std::string name;
        std::function<void(GraphDB&)> change;
        std::vector<std::string> edges;
    };
    const std::vector<Case> cases = {
        {"CalleeFileReplaced",
         [](GraphDB& db) {
             ASSERT_TRUE(store_file_rows(db, {"b.ts", "", "typescript"}, 0, {exported_function("callee", 3)}));
         },
         {"a.ts:caller@1 -> b.ts:callee@3 function_call"}},
        {"SecondExportedCalleeStored",
         [](GraphDB& db) {
             ASSERT_TRUE(store_file_rows(db, {"c.ts", "", "typescript"}, 0, {exported_function("callee", 5)}));
         },
         {}},
        {"CalleeFileRemoved", [](GraphDB& db) { ASSERT_TRUE(remove_file(db, "b.ts")); }, {}},
        {"IndexCleared", [](GraphDB& db) { ASSERT_TRUE(clear_index(db)); }, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts from the same rows: a.ts with caller, and b.ts with exported callee.
        ASSERT_TRUE(clear_index(db()));
        store_placed("a.ts", {{"caller", 1}});
        store_placed("b.ts", {{"callee", 1, 1, true}});
        const NodeChangeListener listener(db());
        // The targets take the listener's start, so node changes made after this point reach them.
        EdgeTargets targets(symbol_index(), listener.start());
        test.change(db());
        // IndexCleared drops a.ts too, so caller is stored again for every case before resolving.
        store_placed("a.ts", {{"caller", 1}});
        ASSERT_TRUE(resolve_edges(db(), "a.ts", {call("callee", 2)}, targets));
        // A replaced callee file yields the new callee@3. A second exported callee makes the name
        // ambiguous. A removed file or cleared index leaves no target.
        EXPECT_EQ(edges(), test.edges);
    }
}

TEST_F(EdgeResolution, PoisonedLockFailsTheResolution) {
    store_placed("a.ts", {{"caller", 1}});
    // An exception thrown inside with_connection propagates to the caller and leaves the
    // connection lock poisoned for later calls.
    EXPECT_THROW((void)db().with_connection([](sqlite3*) -> Status { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    // Empty targets suffice, since the failure comes from the lock, not from lookup.
    EdgeTargets targets(SymbolIndex{});
    auto resolved = resolve_edges(db(), "a.ts", {call("caller", 2)}, targets);
    ASSERT_FALSE(resolved);
    EXPECT_TRUE(resolved.error().message().starts_with("DB mutex poisoned: ")) << resolved.error().message();
}

}  // namespace
}  // namespace vesk
