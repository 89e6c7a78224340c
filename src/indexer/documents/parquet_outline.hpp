#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_read.hpp"
#include "graph/symbol.hpp"

namespace vesk {

// "Parquet File. Rows: {}, Columns: {}. Schema: " followed by "name: type text" for each top-level
// field, joined with ", ". Fails when the file cannot be read or its footer is not sound.
Result<std::string> summarize_parquet(const std::string& path);

// The module symbol "Parquet Schema" with the summary's excerpt, then one property symbol per
// top-level field with its type text as signature; every symbol sits at line 1, column 1.
// The file is opened once and its footer read once for both.
Result<std::vector<Symbol>> extract_parquet_columns(const std::string& path);

// extract_parquet_columns of the file open in `file`.
Result<std::vector<Symbol>> extract_parquet_columns(const RegularFile& file);

}  // namespace vesk
