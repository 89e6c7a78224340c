#include "syntax/language.hpp"

#include <utility>

namespace vesk {

namespace {

// Extension -> language name; extensions compare byte for byte.
constexpr std::pair<std::string_view, std::string_view> kLanguages[] = {
    {"c", "c"}, {"h", "c"},
    {"rs", "rust"},
    {"ts", "typescript"}, {"tsx", "typescript"},
    {"js", "javascript"}, {"jsx", "javascript"},
    {"py", "python"},
    {"go", "go"},
    {"cc", "cpp"}, {"cpp", "cpp"}, {"cxx", "cpp"}, {"hpp", "cpp"},
    {"cs", "csharp"},
    {"rb", "ruby"},
    {"sh", "bash"}, {"bash", "bash"},
    {"md", "markdown"},
    {"php", "php"},
    {"sql", "sql"},
    {"htm", "html"}, {"html", "html"},
    {"css", "css"}, {"scss", "css"}, {"less", "css"},
    {"yml", "yaml"}, {"yaml", "yaml"},
    {"xml", "xml"},
    {"json", "json"},
    {"jsonl", "jsonl"},
    {"java", "java"},
    {"pdf", "pdf"},
    {"docx", "docx"},
    {"pptx", "pptx"},
    {"xlsx", "xlsx"},
    {"parquet", "parquet"},
};

std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string_view> path_extension(std::string_view path) {
    const std::string_view name = last_component(path);
    if (name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view language_for_path(std::string_view path) {
    const auto extension = path_extension(path);
    if (!extension) return "unknown";
    for (const auto& [key, language] : kLanguages) {
        if (key == *extension) return language;
    }
    return "unknown";
}

}  // namespace vesk
