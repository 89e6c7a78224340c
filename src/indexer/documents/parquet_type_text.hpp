#pragma once

#include <string>
#include <string_view>

#include "indexer/documents/parquet_schema.hpp"

namespace vesk {

// The text form of a whole field, its name included, as the index stores it, e.g.
// PrimitiveType(PrimitiveType { field_info: FieldInfo { name: "id", repetition: Required, id: None },
// logical_type: None, converted_type: None, physical_type: Int64 }). A group lists its children.
std::string parquet_field_type_text(const ParquetField& field);

// A text value in double quotes, with \\ \" \t \r \n \0 escaped and characters that extend a
// grapheme or are not printable written as \u{hex}. REQUIRES: text is valid UTF-8.
std::string quote_field_text(std::string_view text);

}  // namespace vesk
