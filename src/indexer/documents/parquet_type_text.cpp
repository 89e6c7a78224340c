/*
 * Renders a Parquet field as nested text in three shapes, Name { a: b }, Name(a, b) and
 * Some(x)/None, built by small formatting helpers. parquet_field_type_text assembles a field from
 * its quoted name, repetition, id, optional annotations, and either its physical type or its
 * children, rendering the children recursively. Enum values become words by indexing constant
 * arrays, so each array's order must match its enum's declaration order. quote_field_text escapes
 * names using ICU character properties, and no state is kept between calls.
 */
#include "indexer/documents/parquet_type_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace vesk {

namespace {

using Member = std::pair<std::string_view, std::string>;

// Name { a: 1, b: 2 }
std::string struct_form(std::string_view name, std::initializer_list<Member> members) {
    // The doubled brace is fmt's escape for a literal {. The first flag puts ", " only between
    // members, so an empty member list yields "Name {  }".
    std::string out = fmt::format("{} {{ ", name);
    bool first = true;
    for (const auto& [member, value] : members) {
        if (!first) out += ", ";
        first = false;
        out += fmt::format("{}: {}", member, value);
    }
    out += " }";
    return out;
}

// Name(1, 2)
std::string tuple_form(std::string_view name, const std::vector<std::string>& values) {
    // fmt::join over an empty vector leaves nothing between the parentheses, so no values give
    // "Name()".
    return fmt::format("{}({})", name, fmt::join(values, ", "));
}

std::string optional_form(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

bool is_printable(UChar32 c) {
    if (c == ' ') return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

std::string_view repetition_word(ParquetRepetition repetition) {
    constexpr std::string_view kWords[] = {"Required", "Optional", "Repeated"};
    // The index is the enum's integer value, so Required, Optional and Repeated must be 0, 1 and 2
    // in that order.
    return kWords[static_cast<int>(repetition)];
}

std::string physical_text(const ParquetField& field) {
    constexpr std::string_view kWords[] = {"Boolean", "Int32",  "Int64",     "Int96",
                                           "Float",   "Double", "ByteArray", "FixedLenByteArray"};
    const std::string_view word = kWords[static_cast<int>(field.physical_type)];
    // Only a fixed-length byte array carries a parameter. For example, type_length 16 gives
    // FixedLenByteArray(16).
    if (field.physical_type == ParquetPhysicalType::FixedLenByteArray) {
        return tuple_form(word, {std::to_string(field.type_length)});
    }
    return std::string(word);
}

std::string time_unit_word(ParquetTimeUnit unit) {
    constexpr std::string_view kWords[] = {"Milliseconds", "Microseconds", "Nanoseconds"};
    return std::string(kWords[static_cast<int>(unit)]);
}

std::string integer_word(ParquetIntegerType type) {
    constexpr std::string_view kWords[] = {"Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64"};
    return std::string(kWords[static_cast<int>(type)]);
}

std::string logical_text(const ParquetLogicalType& logical) {
    using Kind = ParquetLogicalType::Kind;
    switch (logical.kind) {
        case Kind::String:
            return "String";
        case Kind::Map:
            return "Map";
        case Kind::List:
            return "List";
        case Kind::Enum:
            return "Enum";
        case Kind::Decimal:
            // For example, precision 10 and scale 2 give Decimal(10, 2).
            return tuple_form("Decimal", {std::to_string(logical.precision), std::to_string(logical.scale)});
        case Kind::Date:
            return "Date";
        case Kind::Time:
        case Kind::Timestamp:
            // Time and Timestamp share this branch and differ only in the name, e.g. Time { unit:
            // Microseconds, is_adjusted_to_utc: true }.
            return struct_form(logical.kind == Kind::Time ? "Time" : "Timestamp",
                               {{"unit", time_unit_word(logical.unit)},
                                {"is_adjusted_to_utc", logical.is_adjusted_to_utc ? "true" : "false"}});
        case Kind::Integer:
            return tuple_form("Integer", {integer_word(logical.integer)});
        case Kind::Unknown:
            return "Unknown";
        case Kind::Json:
            return "Json";
        case Kind::Bson:
            return "Bson";
        case Kind::Uuid:
            return "Uuid";
    }
    // This is reached only for a kind value outside the enumerators handled above, and it yields
    // an empty string.
    return {};
}

std::string converted_text(const ParquetConvertedType& converted) {
    constexpr std::string_view kWords[] = {
        "Utf8",
        "Map",
        "MapKeyValue",
        "List",
        "Enum",
        "Decimal",
        "Date",
        "TimeMillis",
        "TimeMicros",
        "TimestampMillis",
        "TimestampMicros",
        "Uint8",
        "Uint16",
        "Uint32",
        "Uint64",
        "Int8",
        "Int16",
        "Int32",
        "Int64",
        "Json",
        "Bson",
        "Interval",
    };
    // The index follows the enum's declaration order. Decimal is the only converted kind printed
    // with parameters.
    const std::string_view word = kWords[static_cast<int>(converted.kind)];
    if (converted.kind == ParquetConvertedType::Kind::Decimal) {
        return tuple_form(word, {std::to_string(converted.precision), std::to_string(converted.scale)});
    }
    return std::string(word);
}

std::string field_info_text(const ParquetField& field) {
    return struct_form("FieldInfo",
                       {{"name", quote_field_text(field.name)},
                        {"repetition", std::string(repetition_word(field.repetition))},
                        {"id", optional_form(field.id ? std::optional(std::to_string(*field.id)) : std::nullopt)}});
}

std::optional<std::string> optional_logical(const ParquetField& field) {
    if (!field.logical_type) return std::nullopt;
    return logical_text(*field.logical_type);
}

std::optional<std::string> optional_converted(const ParquetField& field) {
    if (!field.converted_type) return std::nullopt;
    return converted_text(*field.converted_type);
}

std::string children_text(const ParquetField& field) {
    std::vector<std::string> children;
    children.reserve(field.fields.size());
    // Each child recurses through parquet_field_type_text, so nested groups appear in full,
    // depth-first, in the order of field.fields.
    for (const ParquetField& child : field.fields) children.push_back(parquet_field_type_text(child));
    return fmt::format("[{}]", fmt::join(children, ", "));
}

}  // namespace

std::string quote_field_text(std::string_view text) {
    std::string out = "\"";
    // ICU's UTF-8 macros take bytes and a signed 32-bit length. A text longer than INT32_MAX bytes
    // would not fit that length.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        const int32_t start = offset;
        UChar32 c;
        // U8_NEXT moves offset past one code point and sets c negative for an ill-formed sequence.
        // start keeps where the character began, so its original bytes can be copied.
        U8_NEXT(bytes, offset, length, c);
        switch (c) {
            case '\\':
                out += "\\\\";
                // This continue applies to the while loop, skipping the printable check for an
                // escaped character.
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c < 0 || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || !is_printable(c)) {
            out += fmt::format("\\u{{{:x}}}", c < 0 ? 0xFFFD : c);
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
        }
    }
    out += '"';
    return out;
}

std::string parquet_field_type_text(const ParquetField& field) {
    // Groups are not wrapped. A primitive's struct form is wrapped once more in a
    // PrimitiveType(...) tuple, which gives the doubled name shown in the header example.
    if (field.is_group) {
        return struct_form("GroupType", {{"field_info", field_info_text(field)},
                                         {"logical_type", optional_form(optional_logical(field))},
                                         {"converted_type", optional_form(optional_converted(field))},
                                         {"fields", children_text(field)}});
    }
    const std::string primitive =
        struct_form("PrimitiveType", {{"field_info", field_info_text(field)},
                                      {"logical_type", optional_form(optional_logical(field))},
                                      {"converted_type", optional_form(optional_converted(field))},
                                      {"physical_type", physical_text(field)}});
    return tuple_form("PrimitiveType", {primitive});
}

}  // namespace vesk
