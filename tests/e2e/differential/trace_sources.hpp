#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vesk::testing {

// A function in a generated source file, and the names it calls.
struct Definition {
    std::string name;
    bool exported = false;  // written as exported where the language has a word for it
    std::vector<std::string> calls;
};

// What a generated source file holds; its language is that of its path's extension.
struct SourceFile {
    std::size_t header_lines = 0;  // comment lines above the first definition
    std::vector<Definition> definitions;
};

// The extensions of the five languages the traces write: Python, JavaScript, TypeScript, Go, Rust.
const std::vector<std::string>& source_extensions();

// The file's text in the language of `path`.
std::string render_source(const std::string& path, const SourceFile& file);

// A short form for a trace: "load_item*(parse_row,emit_event) own_3()".
std::string describe_source(const SourceFile& file);

// A long Python file of `count` functions, each calling the next: the parse of a few of them keeps
// a pass busy for a while.
std::string render_bulk_source(const std::string& stem, std::size_t count);

}  // namespace vesk::testing
