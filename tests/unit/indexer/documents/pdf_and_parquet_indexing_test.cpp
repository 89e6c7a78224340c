/*
 * Indexes PDF and Parquet files end to end against a fresh on-disk GraphDB. Each test writes bytes
 * into a temporary workspace and runs parse_and_store_file on them. It then reads the stored node
 * rows back and compares them with expected rows. SetUp must run first, because index,
 * stored_nodes and has_file_row all dereference the database and indexer it creates.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/file_queries.hpp"
#include "graph/graph_db.hpp"
#include "graph/node_queries.hpp"
#include "indexer/file_indexing.hpp"
#include "indexer/indexer.hpp"
#include "support/parquet_builder.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using namespace testing::parquet_code;

// Projection of a stored node row onto the four columns these tests check, so whole vectors of
// rows compare with one ==.
struct IndexedNode {
    std::string name;
    std::string kind;
    std::int32_t line;
    std::optional<std::string> signature;
    bool operator==(const IndexedNode&) const = default;
};

class DocumentIndexing : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = GraphDB::open((workspace_.path() / "index.db").string());
        ASSERT_TRUE(db.has_value()) << db.error().message();
        db_ = *db;
        indexer_ = std::make_unique<Indexer>(create_indexer(workspace_.str()));
    }

    // Writes the bytes to path under the workspace, then parses and stores them under that same
    // path; the entry's second field is the same 64-character value on every call.
    Result<StoredFile> index(const std::string& path, const std::string& bytes, const std::string& language) {
        workspace_.write(path, bytes);
        return parse_and_store_file(*indexer_, FileEntry{path, std::string(64, 'a'), language}, *db_);
    }

    std::vector<IndexedNode> stored_nodes(const std::string& path) {
        auto id = get_file_id(*db_, path);
        // A failed lookup and a path with no file row both give an empty vector, so a missing file
        // reads as having no nodes.
        if (!id || !*id) return {};
        auto nodes = get_file_nodes(*db_, **id);
        std::vector<IndexedNode> out;
        for (const NodeRow& node : nodes.value()) out.push_back({node.name, node.kind, node.line, node.signature});
        return out;
    }

    // True only when the lookup succeeds and finds a row; a failed lookup counts as no row.
    bool has_file_row(const std::string& path) {
        auto id = get_file_id(*db_, path);
        return id && id->has_value();
    }

    testing::TempWorkspace workspace_;
    std::shared_ptr<GraphDB> db_;
    std::unique_ptr<Indexer> indexer_;
};

TEST_F(DocumentIndexing, PdfPagesBecomeModuleRows) {
    testing::PdfBuilder builder;
    builder.add_text_page("BT (Quarterly report) Tj ET");
    builder.add_text_page("BT (Appendix) Tj ET");
    auto stored = index("docs/report.pdf", builder.build(), "pdf");
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    // Two pages give two module symbols. The whole document text, trimmed at its end, becomes the
    // signature of page 1 only, and page 2 carries none.
    EXPECT_EQ(stored->symbol_count, 2u);
    EXPECT_EQ(stored_nodes("docs/report.pdf"), (std::vector<IndexedNode>{
                                                   {"Page 1", "module", 1, "Quarterly report \nAppendix"},
                                                   {"Page 2", "module", 2, std::nullopt},
                                               }));
}

TEST_F(DocumentIndexing, ParquetSchemaAndFieldsBecomeRows) {
    const std::vector<testing::SchemaElementSpec> schema = {testing::schema_root(1),
                                                            testing::primitive_element("id", kRequired, kInt64)};
    // build_parquet_file(3, schema) declares 3 rows; the expected field text must match exactly
    // what the indexer stores for the column.
    auto stored = index("data/ids.parquet", testing::build_parquet_file(3, schema), "parquet");
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    const std::string id_text =
        "PrimitiveType(PrimitiveType { field_info: FieldInfo { name: \"id\", repetition: Required, id: None }, "
        "logical_type: None, converted_type: None, physical_type: Int64 })";
    const std::string summary = "Parquet File. Rows: 3, Columns: 1. Schema: id: " + id_text;
    EXPECT_EQ(stored_nodes("data/ids.parquet"), (std::vector<IndexedNode>{
                                                    {"Parquet Schema", "module", 1, summary.substr(0, 200) + "..."},
                                                    {"id", "property", 1, id_text},
                                                }));
}

TEST_F(DocumentIndexing, BrokenDocumentsFailWithoutARow) {
    const std::string valid = testing::build_parquet_file(3, {testing::schema_root(0)});
    // Dropping the last 3 bytes of a valid Parquet file, or following a PDF header with garbage,
    // must fail the parse, and a failed parse must leave no file row behind.
    EXPECT_FALSE(index("truncated.parquet", valid.substr(0, valid.size() - 3), "parquet").has_value());
    EXPECT_FALSE(index("broken.pdf", "%PDF-1.7\ngarbage", "pdf").has_value());
    EXPECT_FALSE(has_file_row("truncated.parquet"));
    EXPECT_FALSE(has_file_row("broken.pdf"));
}

}  // namespace
}  // namespace vesk
