/*
 * Pins the exact type text that extract_parquet_columns gives a top-level field, for every
 * physical type, logical and converted annotation, groups and escaped names. Each case builds a
 * one-row file whose root holds the given elements in preorder and reads the symbols back. The
 * first field symbol's signature is compared with text assembled by primitive_text or written out
 * in full. Parameterized suites cover one annotation each, and the plain tests cover combinations
 * and nested groups.
 */
#include "indexer/documents/parquet_outline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_names.hpp"
#include "support/parquet_builder.hpp"
#include "support/temp_workspace.hpp"

namespace vesk {
namespace {

using namespace testing::parquet_code;
using testing::LogicalTypeSpec;
using testing::SchemaElementSpec;

// The type text of a file whose schema is `fields` under the root, its first field's symbol.
std::string type_text_of(const std::vector<SchemaElementSpec>& fields, std::int32_t top_level = 1) {
    // Elements follow the root in preorder, so top_level must equal the number of direct children
    // among them, not their total; a map group with its entries counts as one.
    std::vector<SchemaElementSpec> schema = {testing::schema_root(top_level)};
    schema.insert(schema.end(), fields.begin(), fields.end());
    testing::TempWorkspace workspace;
    const auto path = workspace.write("data.parquet", testing::build_parquet_file(1, schema)).string();
    auto symbols = extract_parquet_columns(path);
    // Errors come back as text, so a rejected schema shows up as a readable mismatch in EXPECT_EQ.
    // Index 0 is the module symbol and index 1 the first top-level field.
    if (!symbols) return "error: " + symbols.error().message();
    return symbols->at(1).signature.value_or("none");
}

// A required primitive named c with optional converted and logical annotations; leaving both empty
// renders as None, None.
SchemaElementSpec column(std::int32_t type, std::optional<std::int32_t> converted = std::nullopt,
                         std::optional<LogicalTypeSpec> logical = std::nullopt) {
    SchemaElementSpec element = testing::primitive_element("c", kRequired, type);
    element.converted_type = converted;
    element.logical = logical;
    return element;
}

LogicalTypeSpec logical(std::int16_t member) { return testing::logical_type(member); }

// Time-like logical type with the given unit and UTC flag. Per the cases below, units 1, 2 and 3
// render as Milliseconds, Microseconds and Nanoseconds.
LogicalTypeSpec time_logical(std::int16_t member, std::int16_t unit, bool utc) {
    LogicalTypeSpec spec = testing::logical_type(member);
    spec.is_adjusted_to_utc = utc;
    spec.unit = unit;
    return spec;
}

// Width and signedness together choose the integer name, e.g. 16 and false render as
// Integer(UInt16).
LogicalTypeSpec integer_logical(std::int8_t bits, bool is_signed) {
    LogicalTypeSpec spec = testing::logical_type(10);
    spec.bit_width = bits;
    spec.is_signed = is_signed;
    return spec;
}

// The text of a required primitive "c" with the given annotations and physical type.
std::string primitive_text(std::string_view logical_text, std::string_view converted_text, std::string_view physical) {
    // Must match a primitive field's text character for character, including the PrimitiveType(
    // wrapper that groups lack.
    return "PrimitiveType(PrimitiveType { field_info: FieldInfo { name: \"c\", repetition: Required, id: None }, "
           "logical_type: " +
           std::string(logical_text) + ", converted_type: " + std::string(converted_text) +
           ", physical_type: " + std::string(physical) + " })";
}

// One primitive case: the element plus the three expected pieces of its text, which primitive_text
// assembles.
struct TypeCase {
    const char* label;
    SchemaElementSpec element;
    std::string logical;
    std::string converted;
    std::string physical;
};

class ParquetPrimitiveTypeText : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ParquetPrimitiveTypeText, RendersAnnotationsAndPhysicalType) {
    const TypeCase& c = GetParam();
    EXPECT_EQ(type_text_of({c.element}), primitive_text(c.logical, c.converted, c.physical));
}

// The length is rendered inside the physical type, as in FixedLenByteArray(16).
SchemaElementSpec fixed(std::int32_t length) {
    SchemaElementSpec element = column(kFixedLenByteArray);
    element.type_length = length;
    return element;
}

// Decimal carried by the converted type, with precision and scale set on the element itself.
SchemaElementSpec converted_decimal(std::int32_t precision, std::int32_t scale) {
    SchemaElementSpec element = column(kInt64, 5);
    element.precision = precision;
    element.scale = scale;
    return element;
}

// Sets scale before precision; decimal_precision_first checks that the text still lists precision
// first, Decimal(10, 2).
LogicalTypeSpec logical_decimal(std::int32_t precision, std::int32_t scale) {
    LogicalTypeSpec spec = testing::logical_type(5);
    spec.scale = scale;
    spec.precision = precision;
    return spec;
}

// Every physical type with no annotations, so both annotation slots render None.
INSTANTIATE_TEST_SUITE_P(PhysicalTypes, ParquetPrimitiveTypeText,
                         ::testing::Values(TypeCase{"boolean", column(kBoolean), "None", "None", "Boolean"},
                                           TypeCase{"int32", column(kInt32), "None", "None", "Int32"},
                                           TypeCase{"int64", column(kInt64), "None", "None", "Int64"},
                                           TypeCase{"int96", column(kInt96), "None", "None", "Int96"},
                                           TypeCase{"float", column(kFloat), "None", "None", "Float"},
                                           TypeCase{"double", column(kDouble), "None", "None", "Double"},
                                           TypeCase{"byte_array", column(kByteArray), "None", "None", "ByteArray"},
                                           TypeCase{"fixed_len_byte_array", fixed(16), "None", "None",
                                                    "FixedLenByteArray(16)"}),
                         testing::LabelledCase());

// Each logical type alone, so the converted slot stays None; the last case sets both annotations
// and shows they render independently.
INSTANTIATE_TEST_SUITE_P(
    LogicalTypes, ParquetPrimitiveTypeText,
    ::testing::Values(
        TypeCase{"string", column(kByteArray, std::nullopt, logical(1)), "Some(String)", "None", "ByteArray"},
        TypeCase{"enum", column(kByteArray, std::nullopt, logical(4)), "Some(Enum)", "None", "ByteArray"},
        TypeCase{"decimal_precision_first", column(kInt64, std::nullopt, logical_decimal(10, 2)),
                 "Some(Decimal(10, 2))", "None", "Int64"},
        TypeCase{"date", column(kInt32, std::nullopt, logical(6)), "Some(Date)", "None", "Int32"},
        TypeCase{"time_micros_local", column(kInt64, std::nullopt, time_logical(7, 2, false)),
                 "Some(Time { unit: Microseconds, is_adjusted_to_utc: false })", "None", "Int64"},
        TypeCase{"timestamp_millis_utc", column(kInt64, std::nullopt, time_logical(8, 1, true)),
                 "Some(Timestamp { unit: Milliseconds, is_adjusted_to_utc: true })", "None", "Int64"},
        TypeCase{"timestamp_nanos", column(kInt64, std::nullopt, time_logical(8, 3, false)),
                 "Some(Timestamp { unit: Nanoseconds, is_adjusted_to_utc: false })", "None", "Int64"},
        TypeCase{"int8", column(kInt32, std::nullopt, integer_logical(8, true)), "Some(Integer(Int8))", "None",
                 "Int32"},
        TypeCase{"int16", column(kInt32, std::nullopt, integer_logical(16, true)), "Some(Integer(Int16))", "None",
                 "Int32"},
        TypeCase{"int32", column(kInt32, std::nullopt, integer_logical(32, true)), "Some(Integer(Int32))", "None",
                 "Int32"},
        TypeCase{"int64", column(kInt64, std::nullopt, integer_logical(64, true)), "Some(Integer(Int64))", "None",
                 "Int64"},
        TypeCase{"uint8", column(kInt32, std::nullopt, integer_logical(8, false)), "Some(Integer(UInt8))", "None",
                 "Int32"},
        TypeCase{"uint16", column(kInt32, std::nullopt, integer_logical(16, false)), "Some(Integer(UInt16))", "None",
                 "Int32"},
        TypeCase{"uint32", column(kInt32, std::nullopt, integer_logical(32, false)), "Some(Integer(UInt32))", "None",
                 "Int32"},
        TypeCase{"uint64", column(kInt64, std::nullopt, integer_logical(64, false)), "Some(Integer(UInt64))", "None",
                 "Int64"},
        TypeCase{"unknown", column(kInt32, std::nullopt, logical(11)), "Some(Unknown)", "None", "Int32"},
        TypeCase{"json", column(kByteArray, std::nullopt, logical(12)), "Some(Json)", "None", "ByteArray"},
        TypeCase{"bson", column(kByteArray, std::nullopt, logical(13)), "Some(Bson)", "None", "ByteArray"},
        TypeCase{"string_and_utf8", column(kByteArray, 0, logical(1)), "Some(String)", "Some(Utf8)", "ByteArray"}),
    testing::LabelledCase());

// Each converted type alone; converted names differ in case and granularity from logical ones,
// e.g. Uint8 against Integer(UInt8), TimeMillis against Time { ... }.
INSTANTIATE_TEST_SUITE_P(
    ConvertedTypes, ParquetPrimitiveTypeText,
    ::testing::Values(TypeCase{"utf8", column(kByteArray, 0), "None", "Some(Utf8)", "ByteArray"},
                      TypeCase{"enum", column(kByteArray, 4), "None", "Some(Enum)", "ByteArray"},
                      TypeCase{"decimal_precision_first", converted_decimal(18, 4), "None", "Some(Decimal(18, 4))",
                               "Int64"},
                      TypeCase{"date", column(kInt32, 6), "None", "Some(Date)", "Int32"},
                      TypeCase{"time_millis", column(kInt32, 7), "None", "Some(TimeMillis)", "Int32"},
                      TypeCase{"time_micros", column(kInt64, 8), "None", "Some(TimeMicros)", "Int64"},
                      TypeCase{"timestamp_millis", column(kInt64, 9), "None", "Some(TimestampMillis)", "Int64"},
                      TypeCase{"timestamp_micros", column(kInt64, 10), "None", "Some(TimestampMicros)", "Int64"},
                      TypeCase{"uint8", column(kInt32, 11), "None", "Some(Uint8)", "Int32"},
                      TypeCase{"uint16", column(kInt32, 12), "None", "Some(Uint16)", "Int32"},
                      TypeCase{"uint32", column(kInt32, 13), "None", "Some(Uint32)", "Int32"},
                      TypeCase{"uint64", column(kInt64, 14), "None", "Some(Uint64)", "Int64"},
                      TypeCase{"int8", column(kInt32, 15), "None", "Some(Int8)", "Int32"},
                      TypeCase{"int16", column(kInt32, 16), "None", "Some(Int16)", "Int32"},
                      TypeCase{"int32", column(kInt32, 17), "None", "Some(Int32)", "Int32"},
                      TypeCase{"int64", column(kInt64, 18), "None", "Some(Int64)", "Int64"},
                      TypeCase{"json", column(kByteArray, 19), "None", "Some(Json)", "ByteArray"},
                      TypeCase{"bson", column(kByteArray, 20), "None", "Some(Bson)", "ByteArray"}),
    testing::LabelledCase());

// Annotations on fixed-length columns; the lengths 16 and 12 appear in the text, which shows
// type_length is read.
TEST(ParquetTypeText, UuidAndIntervalOnFixedLengthColumns) {
    SchemaElementSpec uuid = fixed(16);
    uuid.logical = logical(14);
    EXPECT_EQ(type_text_of({uuid}), primitive_text("Some(Uuid)", "None", "FixedLenByteArray(16)"));
    SchemaElementSpec interval = fixed(12);
    interval.converted_type = 21;
    EXPECT_EQ(type_text_of({interval}), primitive_text("None", "Some(Interval)", "FixedLenByteArray(12)"));
}

// A set field_id renders as Some(7), while the other cases show an absent one as None.
TEST(ParquetTypeText, FieldInfoCarriesRepetitionAndFieldId) {
    SchemaElementSpec element = testing::primitive_element("tags", kRepeated, kInt32);
    element.field_id = 7;
    EXPECT_EQ(
        type_text_of({element}),
        "PrimitiveType(PrimitiveType { field_info: FieldInfo { name: \"tags\", repetition: Repeated, id: Some(7) }, "
        "logical_type: None, converted_type: None, physical_type: Int32 })");
}

// A group with zero children still renders an empty fields: [] list, and groups carry no
// PrimitiveType( wrapper.
TEST(ParquetTypeText, EmptyListGroup) {
    SchemaElementSpec tags = testing::group_element("tags", kOptional, 0);
    tags.logical = logical(3);
    EXPECT_EQ(type_text_of({tags}),
              "GroupType { field_info: FieldInfo { name: \"tags\", repetition: Optional, id: None }, "
              "logical_type: Some(List), converted_type: None, fields: [] }");
}

// Elements go in preorder: attrs claims one child and key_value two, so key and value nest two
// levels down, and children are joined with ", " inside fields: [...]. The second call builds a
// group with a converted annotation and a single repeated leaf.
TEST(ParquetTypeText, GroupsListTheirChildren) {
    SchemaElementSpec map = testing::group_element("attrs", kOptional, 1);
    map.logical = logical(2);
    map.converted_type = 1;
    SchemaElementSpec entries = testing::group_element("key_value", kRepeated, 2);
    entries.converted_type = 2;
    SchemaElementSpec key = testing::primitive_element("key", kRequired, kByteArray);
    key.converted_type = 0;
    SchemaElementSpec value = testing::primitive_element("value", kOptional, kInt32);
    SchemaElementSpec list = testing::group_element("items", kRequired, 1);
    list.converted_type = 3;
    SchemaElementSpec item = testing::primitive_element("item", kRepeated, kDouble);

    const std::string field_key =
        "PrimitiveType(PrimitiveType { field_info: FieldInfo { name: \"key\", repetition: Required, id: None }, "
        "logical_type: None, converted_type: Some(Utf8), physical_type: ByteArray })";
    const std::string field_value =
        "PrimitiveType(PrimitiveType { field_info: FieldInfo { name: \"value\", repetition: Optional, id: None }, "
        "logical_type: None, converted_type: None, physical_type: Int32 })";
    EXPECT_EQ(type_text_of({map, entries, key, value}),
              "GroupType { field_info: FieldInfo { name: \"attrs\", repetition: Optional, id: None }, "
              "logical_type: Some(Map), converted_type: Some(Map), fields: [GroupType { field_info: FieldInfo { "
              "name: \"key_value\", repetition: Repeated, id: None }, logical_type: None, converted_type: "
              "Some(MapKeyValue), fields: [" +
                  field_key + ", " + field_value + "] }] }");
    EXPECT_EQ(type_text_of({list, item}),
              "GroupType { field_info: FieldInfo { name: \"items\", repetition: Required, id: None }, "
              "logical_type: None, converted_type: Some(List), fields: [PrimitiveType(PrimitiveType { field_info: "
              "FieldInfo { name: \"item\", repetition: Repeated, id: None }, logical_type: None, converted_type: "
              "None, physical_type: Double })] }");
}

// One escaping case: the raw name and the exact quoted form expected in the text.
struct NameCase {
    const char* label;
    std::string name;
    std::string quoted;
};

class ParquetQuotedName : public ::testing::TestWithParam<NameCase> {};

// Only the name varies, so any difference in the text comes from quoting.
TEST_P(ParquetQuotedName, EscapesTheWayTheTextFormSays) {
    SchemaElementSpec element = testing::primitive_element(GetParam().name, kRequired, kInt32);
    const std::string text = type_text_of({element});
    EXPECT_EQ(text, "PrimitiveType(PrimitiveType { field_info: FieldInfo { name: " + GetParam().quoted +
                        ", repetition: Required, id: None }, logical_type: None, converted_type: None, "
                        "physical_type: Int32 })");
}

INSTANTIATE_TEST_SUITE_P(Names, ParquetQuotedName,
                         ::testing::Values(NameCase{"plain", "id", "\"id\""},
                                           NameCase{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                                           NameCase{"tab_cr_lf", "a\tb\rc\nd", "\"a\\tb\\rc\\nd\""},
                                           NameCase{"nul", std::string("a\0b", 3), "\"a\\0b\""},
                                           NameCase{"single_quote_and_space_kept", "it's here", "\"it's here\""},
                                           NameCase{"other_control",
                                                    "a\x01"
                                                    "b\x7f",
                                                    "\"a\\u{1}b\\u{7f}\""},
                                           NameCase{"accented_letter_kept", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
                                           NameCase{"combining_mark", "e\xCC\x81", "\"e\\u{301}\""},
                                           NameCase{"zero_width_space",
                                                    "a\xE2\x80\x8B"
                                                    "b",
                                                    "\"a\\u{200b}b\""},
                                           NameCase{"no_break_space",
                                                    "a\xC2\xA0"
                                                    "b",
                                                    "\"a\\u{a0}b\""},
                                           NameCase{"line_separator",
                                                    "a\xE2\x80\xA8"
                                                    "b",
                                                    "\"a\\u{2028}b\""},
                                           NameCase{"private_use", "\xEE\x80\x80", "\"\\u{e000}\""},
                                           NameCase{"emoji_kept", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""}),
                         testing::LabelledCase());

}  // namespace
}  // namespace vesk
