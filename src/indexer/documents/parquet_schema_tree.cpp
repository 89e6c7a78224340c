/*
 * Turns the flat, depth-first list of raw schema elements into a tree of ParquetField. Element 0
 * is the root: its child count says how many top-level fields follow, and every group element is
 * followed directly by its children, recursively. SchemaTreeBuilder keeps one cursor into the list
 * that build_field advances, so the order of the calls is the order of the elements. Each field's
 * repetition, physical type and annotations are checked and mapped from their wire codes to the
 * enums of parquet_schema.hpp. The first problem ends the build with a message naming the field.
 * The root contributes only its child count.
 */
#include "indexer/documents/parquet_schema_tree.hpp"

#include <cstddef>
#include <string_view>

#include "base/utf8.hpp"

namespace vesk {

namespace {

using LogicalKind = ParquetLogicalType::Kind;
using ConvertedKind = ParquetConvertedType::Kind;

Result<ParquetRepetition> convert_repetition(const RawSchemaElement& element, std::string_view name) {
    if (!element.repetition_type) return fail("Parquet field \"{}\" has no repetition", name);
    // Codes 0, 1 and 2 follow the declaration order of ParquetRepetition; any other code fails.
    switch (*element.repetition_type) {
        case 0:
            return ParquetRepetition::Required;
        case 1:
            return ParquetRepetition::Optional;
        case 2:
            return ParquetRepetition::Repeated;
        default:
            return fail("Parquet field \"{}\" has an unknown repetition {}", name, *element.repetition_type);
    }
}

Status convert_physical(const RawSchemaElement& element, ParquetField& field) {
    if (!element.type) return fail("Parquet field \"{}\" has no physical type", field.name);
    const std::int32_t code = *element.type;
    // Codes 0 to 7 follow the declaration order of ParquetPhysicalType, so the cast keeps the
    // meaning; e.g. 6 becomes ByteArray.
    if (code < 0 || code > 7) return fail("Parquet field \"{}\" has an unknown physical type {}", field.name, code);
    field.physical_type = static_cast<ParquetPhysicalType>(code);
    if (field.physical_type == ParquetPhysicalType::FixedLenByteArray) {
        // A fixed length of zero is accepted; only a missing or negative length fails.
        if (!element.type_length || *element.type_length < 0) {
            return fail("Parquet field \"{}\" has no valid length for its fixed-length type", field.name);
        }
        field.type_length = *element.type_length;
    }
    return {};
}

Result<ParquetTimeUnit> convert_time_unit(const RawLogicalType& raw, std::string_view name) {
    // Exactly one TimeUnit member with an id from 1 to 3 is required, and subtracting 1 gives the
    // enum; e.g. id 2 gives Microseconds.
    if (raw.unit_member_count != 1 || raw.unit_member < 1 || raw.unit_member > 3) {
        return fail("Parquet field \"{}\" has an invalid time unit", name);
    }
    return static_cast<ParquetTimeUnit>(raw.unit_member - 1);
}

Result<ParquetIntegerType> convert_integer(const RawLogicalType& raw, std::string_view name) {
    if (!raw.bit_width || !raw.is_signed) return fail("Parquet field \"{}\" has an incomplete integer type", name);
    int index = 0;
    switch (*raw.bit_width) {
        case 8:
            index = 0;
            break;
        case 16:
            index = 1;
            break;
        case 32:
            index = 2;
            break;
        case 64:
            index = 3;
            break;
        default:
            return fail("Parquet field \"{}\" has an integer type of {} bits", name, *raw.bit_width);
    }
    // Signed widths take the first four enum values and unsigned ones the last four; e.g. 16 bits
    // unsigned gives 1 + 4 = 5, which is UInt16.
    return static_cast<ParquetIntegerType>(*raw.is_signed ? index : index + 4);
}

Result<ParquetLogicalType> convert_logical(const RawLogicalType& raw, std::string_view name) {
    // A union with no members or several members is rejected before `member` is used, because with
    // several members the payload fields may come from different members.
    if (raw.member_count != 1) {
        return fail("Parquet field \"{}\" has a logical type with {} members", name, raw.member_count);
    }
    ParquetLogicalType logical;
    // Any member id not listed here, such as 9, fails as unsupported.
    switch (raw.member) {
        case 1:
            logical.kind = LogicalKind::String;
            break;
        case 2:
            logical.kind = LogicalKind::Map;
            break;
        case 3:
            logical.kind = LogicalKind::List;
            break;
        case 4:
            logical.kind = LogicalKind::Enum;
            break;
        case 5:
            if (!raw.precision || !raw.scale) return fail("Parquet field \"{}\" has an incomplete decimal type", name);
            logical.kind = LogicalKind::Decimal;
            logical.precision = *raw.precision;
            logical.scale = *raw.scale;
            break;
        case 6:
            logical.kind = LogicalKind::Date;
            break;
        case 7:
        case 8: {
            // The flag is checked before the unit, so a missing flag gets the "incomplete" message
            // even when the unit is also bad.
            if (!raw.is_adjusted_to_utc) return fail("Parquet field \"{}\" has an incomplete time type", name);
            auto unit = convert_time_unit(raw, name);
            if (!unit) return fail(unit.error());
            logical.kind = raw.member == 7 ? LogicalKind::Time : LogicalKind::Timestamp;
            logical.unit = *unit;
            logical.is_adjusted_to_utc = *raw.is_adjusted_to_utc;
            break;
        }
        case 10: {
            auto integer = convert_integer(raw, name);
            if (!integer) return fail(integer.error());
            logical.kind = LogicalKind::Integer;
            logical.integer = *integer;
            break;
        }
        case 11:
            logical.kind = LogicalKind::Unknown;
            break;
        case 12:
            logical.kind = LogicalKind::Json;
            break;
        case 13:
            logical.kind = LogicalKind::Bson;
            break;
        case 14:
            logical.kind = LogicalKind::Uuid;
            break;
        default:
            return fail("Parquet field \"{}\" has an unsupported logical type {}", name, raw.member);
    }
    return logical;
}

Result<ParquetConvertedType> convert_converted(const RawSchemaElement& element, std::string_view name) {
    // Precondition: the caller has checked that converted_type is set. Codes 0 to 21 follow the
    // Kind declaration order; e.g. 5 is Decimal, whose precision and scale come from the element's
    // own fields 7 and 8, not from the logical type.
    const std::int32_t code = *element.converted_type;
    if (code < 0 || code > 21) return fail("Parquet field \"{}\" has an unknown converted type {}", name, code);
    ParquetConvertedType converted;
    converted.kind = static_cast<ConvertedKind>(code);
    if (converted.kind == ConvertedKind::Decimal) {
        if (!element.precision || !element.scale || *element.precision < 0 || *element.scale < 0) {
            return fail("Parquet field \"{}\" is a decimal without a valid precision and scale", name);
        }
        converted.precision = *element.precision;
        converted.scale = *element.scale;
    }
    return converted;
}

bool is_group_logical(LogicalKind kind) { return kind == LogicalKind::Map || kind == LogicalKind::List; }

bool is_group_converted(ConvertedKind kind) {
    return kind == ConvertedKind::Map || kind == ConvertedKind::MapKeyValue || kind == ConvertedKind::List;
}

// Converts the annotations and checks that each fits the field's shape (group or primitive).
Status convert_annotations(const RawSchemaElement& element, ParquetField& field) {
    if (element.logical_type) {
        auto logical = convert_logical(*element.logical_type, field.name);
        if (!logical) return fail(logical.error());
        // A Map or List annotation requires a group and every other kind a primitive; e.g. a
        // String logical type on a group fails. The logical and converted annotations are each
        // checked against the shape, never against each other.
        if (is_group_logical(logical->kind) != field.is_group) {
            return fail("Parquet field \"{}\" has a logical type that does not fit a {}", field.name,
                        field.is_group ? "group" : "primitive");
        }
        field.logical_type = *logical;
    }
    if (element.converted_type) {
        auto converted = convert_converted(element, field.name);
        if (!converted) return fail(converted.error());
        if (is_group_converted(converted->kind) != field.is_group) {
            return fail("Parquet field \"{}\" has a converted type that does not fit a {}", field.name,
                        field.is_group ? "group" : "primitive");
        }
        field.converted_type = *converted;
    }
    return {};
}

Result<std::int32_t> child_count(const RawSchemaElement& element, std::string_view name) {
    // A missing child count counts as zero.
    const std::int32_t count = element.num_children.value_or(0);
    if (count < 0) return fail("Parquet field \"{}\" has a negative child count {}", name, count);
    return count;
}

// Walks the flattened list depth first; `next_` is the index of the element to read next.
class SchemaTreeBuilder {
public:
    // Only a reference to `elements` is kept, so the builder must not outlive that vector; `next_`
    // is never reset, so build is meant to run once per builder.
    explicit SchemaTreeBuilder(const std::vector<RawSchemaElement>& elements) : elements_(elements) {}

    Result<std::vector<ParquetField>> build() {
        if (elements_.empty()) return fail("Parquet schema has no root element");
        const RawSchemaElement& root = elements_[next_++];
        // The root's name serves only in messages.
        auto count = child_count(root, root.name.value_or(""));
        if (!count) return fail(count.error());
        // E.g. the elements [root with 2 children, leaf a, group g with 1 child, leaf b] give
        // top-level fields a and g, with b under g, and the cursor ends at 4, which equals the
        // list size.
        auto fields = build_children(*count, 1);
        if (!fields) return fail(fields.error());
        // Elements left after the root's subtree mean the counts and the list disagree; e.g. a
        // root with 1 child followed by two leaves fails with 1 element left over.
        if (next_ != elements_.size()) {
            return fail("Parquet schema lists {} elements after its root's fields", elements_.size() - next_);
        }
        return fields;
    }

private:
    Result<std::vector<ParquetField>> build_children(std::int32_t count, int depth) {
        // Depth 1 is the top level; the check applies only when children are to be read, so an
        // empty group one level past the limit still passes.
        if (count > 0 && depth > kMaxParquetSchemaDepth) {
            return fail("Parquet schema nests deeper than {} levels", kMaxParquetSchemaDepth);
        }
        std::vector<ParquetField> fields;
        for (std::int32_t i = 0; i < count; ++i) {
            // Checked before each child, so a count larger than what remains fails instead of
            // reading past the end; e.g. a count of 3 with 2 elements left fails at the third.
            if (next_ >= elements_.size()) {
                return fail("Parquet schema ends before the {} children of a group are listed", count);
            }
            auto field = build_field(depth);
            if (!field) return fail(field.error());
            fields.push_back(std::move(*field));
        }
        return fields;
    }

    Result<ParquetField> build_field(int depth) {
        const RawSchemaElement& element = elements_[next_++];
        // `next_ - 1` is this element's index in the flat list, where the root is 0.
        if (!element.name) return fail("Parquet schema element {} has no name", next_ - 1);
        if (!is_valid_utf8(*element.name))
            return fail("Parquet schema element {} has a name that is not UTF-8", next_ - 1);
        ParquetField field;
        field.name = *element.name;
        field.id = element.field_id;
        auto repetition = convert_repetition(element, field.name);
        if (!repetition) return fail(repetition.error());
        field.repetition = *repetition;
        auto count = child_count(element, field.name);
        if (!count) return fail(count.error());
        // A leaf carries a physical type; an element with a child count and no type is a group,
        // possibly an empty one.
        field.is_group = *count > 0 || (element.num_children && !element.type);
        // E.g. num_children 0 with a type is a leaf, while num_children 0 without a type is an
        // empty group; with neither num_children nor a type, the element is a leaf and
        // convert_physical fails for the missing physical type.
        if (!field.is_group) {
            if (auto physical = convert_physical(element, field); !physical) return fail(physical.error());
        }
        // The annotations are checked once the shape is known and before the children are read, so
        // a misplaced annotation fails before its subtree is built.
        if (auto annotations = convert_annotations(element, field); !annotations) return fail(annotations.error());
        if (field.is_group) {
            // The recursion depth follows the nesting and is capped through build_children's depth
            // check.
            auto children = build_children(*count, depth + 1);
            if (!children) return fail(children.error());
            field.fields = std::move(*children);
        }
        return field;
    }

    const std::vector<RawSchemaElement>& elements_;
    // Only ever advanced, one step per element consumed.
    std::size_t next_ = 0;
};

}  // namespace

Result<std::vector<ParquetField>> build_parquet_schema(const std::vector<RawSchemaElement>& elements) {
    // The builder is a temporary that lives only for this call, so its reference to `elements`
    // cannot dangle.
    return SchemaTreeBuilder(elements).build();
}

}  // namespace vesk
