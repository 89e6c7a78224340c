/*
 * Turns SourceFile descriptions into source text in the language named by a path's extension, into
 * a short summary for trace reports, and into a long Python call chain. render_source writes the
 * header comment lines, a package line for Go, then each definition through render_definition,
 * whose body returns the sum of its calls or 0.
 */
#include "trace_sources.hpp"

#include <string_view>

#include <fmt/format.h>

namespace vesk::testing {

namespace {

// Text after the last dot; a path without one gives "", which render_definition writes in the Rust
// form.
std::string extension_of(const std::string& path) {
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? "" : path.substr(dot + 1);
}

// Calls {"f", "g"} give "f() + g()"; a definition with no calls gives `empty` instead.
std::string joined_calls(const Definition& definition, std::string_view empty) {
    if (definition.calls.empty()) return std::string(empty);
    std::string text;
    for (const auto& call : definition.calls) {
        if (!text.empty()) text += " + ";
        text += call + "()";
    }
    return text;
}

// The export word is used only in the js, ts and Rust forms.
std::string render_definition(const std::string& extension, const Definition& d) {
    const std::string exported = d.exported ? (extension == "rs" ? "pub " : "export ") : "";
    if (extension == "py") return "def " + d.name + "():\n    return " + joined_calls(d, "0") + "\n\n";
    if (extension == "js") {
        return exported + "function " + d.name + "() {\n  return " + joined_calls(d, "0") + ";\n}\n\n";
    }
    if (extension == "ts") {
        return exported + "function " + d.name + "(): number {\n  return " + joined_calls(d, "0") + ";\n}\n\n";
    }
    if (extension == "go") return "func " + d.name + "() int {\n\treturn " + joined_calls(d, "0") + "\n}\n\n";
    // Any other extension lands here; the sum has no semicolon, so it is the block's tail
    // expression and the function's value.
    return exported + "fn " + d.name + "() -> i32 {\n    " + joined_calls(d, "0") + "\n}\n\n";
}

}  // namespace

const std::vector<std::string>& source_extensions() {
    static const std::vector<std::string> extensions = {"py", "js", "ts", "go", "rs"};
    return extensions;
}

std::string render_source(const std::string& path, const SourceFile& file) {
    const std::string extension = extension_of(path);
    const std::string comment = extension == "py" ? "# " : "// ";
    std::string text;
    // With header_lines 2 the file opens with "// note 0" and "// note 1", moving every definition
    // down two lines.
    for (std::size_t i = 0; i < file.header_lines; ++i) text += comment + "note " + std::to_string(i) + "\n";
    if (extension == "go") text += "package p\n\n";
    for (const auto& definition : file.definitions) text += render_definition(extension, definition);
    return text;
}

// Two header lines, exported a calling b and c, and d calling nothing give "[2] a*(b,c) d()".
std::string describe_source(const SourceFile& file) {
    std::string text;
    for (const auto& definition : file.definitions) {
        if (!text.empty()) text += ' ';
        text += definition.name + (definition.exported ? "*" : "") + "(";
        for (std::size_t i = 0; i < definition.calls.size(); ++i) text += (i ? "," : "") + definition.calls[i];
        text += ")";
    }
    return fmt::format("[{}] {}", file.header_lines, text);
}

// Function i returns a call to i + 1 plus i: stem s and count 2 give s_0 calling s_1 and s_1
// calling s_2, a name the file does not define.
std::string render_bulk_source(const std::string& stem, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "def " + stem + "_" + std::to_string(i) + "(x):\n    return " + stem + "_" + std::to_string(i + 1) +
                "(x) + " + std::to_string(i) + "\n\n";
    }
    return text;
}

}  // namespace vesk::testing
