/*
 * Checks the two outline entry points on builder-made files: summarize_parquet returns one line of
 * text, and extract_parquet_columns returns symbols derived from that same text. Both read the
 * footer, so a file that is not Parquet or does not exist fails as a whole, not with partial
 * output.
 */
#include "indexer/documents/parquet_outline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/parquet_builder.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using namespace testing::parquet_code;
using testing::SchemaElementSpec;

Symbol outline_symbol(std::string name, std::optional<std::string> signature, SymbolKind kind) {
    Symbol symbol;
    symbol.name = std::move(name);
    symbol.signature = std::move(signature);
    symbol.line = 1;
    symbol.col = 1;
    symbol.end_line = 1;
    symbol.end_col = 1;
    symbol.is_exported = true;
    symbol.kind = kind;
    return symbol;
}

// Expected type texts of the two columns; the second shows that logical and converted annotations
// render side by side.
const std::string kIdText =
    "PrimitiveType(PrimitiveType { field_info: FieldInfo { name: \"id\", repetition: Required, id: None }, "
    "logical_type: None, converted_type: None, physical_type: Int64 })";
const std::string kNameText =
    "PrimitiveType(PrimitiveType { field_info: FieldInfo { name: \"name\", repetition: Optional, id: None }, "
    "logical_type: Some(String), converted_type: Some(Utf8), physical_type: ByteArray })";

std::vector<SchemaElementSpec> id_and_name_schema() {
    SchemaElementSpec name = testing::primitive_element("name", kOptional, kByteArray);
    name.logical = testing::logical_type(1);
    name.converted_type = 0;
    return {testing::schema_root(2), testing::primitive_element("id", kRequired, kInt64), name};
}

TEST(ParquetOutline, SummaryAndSymbolsOfAFlatSchema) {
    testing::TempWorkspace workspace;
    const auto path = workspace.write("people.parquet", testing::build_parquet_file(3, id_and_name_schema())).string();

    auto summary = summarize_parquet(path);
    ASSERT_TRUE(summary.has_value()) << summary.error().message();
    const std::string expected_summary =
        "Parquet File. Rows: 3, Columns: 2. Schema: id: " + kIdText + ", name: " + kNameText;
    EXPECT_EQ(*summary, expected_summary);

    auto symbols = extract_parquet_columns(path);
    ASSERT_TRUE(symbols.has_value()) << symbols.error().message();
    // The module symbol's signature is the summary cut to its first 200 characters plus "...";
    // this assertion makes sure the summary is long enough for the cut to happen.
    ASSERT_GT(expected_summary.size(), 200u);
    EXPECT_EQ(*symbols,
              (std::vector<Symbol>{
                  outline_symbol("Parquet Schema", expected_summary.substr(0, 200) + "...", SymbolKind::Module),
                  outline_symbol("id", kIdText, SymbolKind::Property),
                  outline_symbol("name", kNameText, SymbolKind::Property),
              }));
}

TEST(ParquetOutline, SchemaWithoutFieldsKeepsTheHeaderAlone) {
    testing::TempWorkspace workspace;
    const auto path =
        workspace.write("empty.parquet", testing::build_parquet_file(0, {testing::schema_root(0)})).string();
    auto summary = summarize_parquet(path);
    ASSERT_TRUE(summary.has_value()) << summary.error().message();
    // With no fields the summary keeps its trailing space, but the module signature drops it, so
    // the signature is the trimmed summary.
    EXPECT_EQ(*summary, "Parquet File. Rows: 0, Columns: 0. Schema: ");
    auto symbols = extract_parquet_columns(path);
    ASSERT_TRUE(symbols.has_value());
    EXPECT_EQ(*symbols, (std::vector<Symbol>{outline_symbol(
                            "Parquet Schema", "Parquet File. Rows: 0, Columns: 0. Schema:", SymbolKind::Module)}));
}

TEST(ParquetOutline, NestedGroupCountsAsOneColumn) {
    testing::TempWorkspace workspace;
    const std::vector<SchemaElementSpec> schema = {
        testing::schema_root(2),
        testing::group_element("address", kOptional, 2),
        testing::primitive_element("street", kOptional, kByteArray),
        testing::primitive_element("zip", kOptional, kInt32),
        testing::primitive_element("id", kRequired, kInt64),
    };
    const auto path = workspace.write("nested.parquet", testing::build_parquet_file(10, schema)).string();
    auto summary = summarize_parquet(path);
    ASSERT_TRUE(summary.has_value()) << summary.error().message();
    // Columns counts top-level fields, so address and id make 2 although there are three leaves.
    // The group's children appear only inside its own text, giving 3 symbols in all.
    EXPECT_TRUE(summary->starts_with("Parquet File. Rows: 10, Columns: 2. Schema: address: GroupType {")) << *summary;
    auto symbols = extract_parquet_columns(path);
    ASSERT_TRUE(symbols.has_value());
    ASSERT_EQ(symbols->size(), 3u);
    EXPECT_EQ((*symbols)[1].name, "address");
    EXPECT_NE((*symbols)[1].signature->find("name: \"street\""), std::string::npos);
    EXPECT_NE((*symbols)[1].signature->find("name: \"zip\""), std::string::npos);
    EXPECT_EQ((*symbols)[2].signature, kIdText);
}

TEST(ParquetOutline, FileThatIsNotParquetFailsAsAWhole) {
    testing::TempWorkspace workspace;
    const auto path = workspace.write("fake.parquet", "id,name\n1,alice\n2,bob\n").string();
    EXPECT_FALSE(summarize_parquet(path).has_value());
    EXPECT_FALSE(extract_parquet_columns(path).has_value());
    auto missing = extract_parquet_columns((workspace.path() / "missing.parquet").string());
    ASSERT_FALSE(missing.has_value());
    // The missing-file error uses the operating system's wording with its error number in
    // parentheses.
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vesk
