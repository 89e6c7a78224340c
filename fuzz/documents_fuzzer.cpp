// Hands the input to one document reader, chosen by its first byte: the Word, PowerPoint, Excel,
// PDF and Parquet readers and the document search read it as a file, the JSON, JSON Lines,
// Markdown and XML outlines as text. Whatever the input, every name and signature that would
// reach the index must be UTF-8 text.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "indexer/documents/json_outline.hpp"
#include "indexer/documents/markdown_outline.hpp"
#include "indexer/documents/office_outline.hpp"
#include "indexer/documents/office_text.hpp"
#include "indexer/documents/parquet_outline.hpp"
#include "indexer/documents/pdf_outline.hpp"
#include "indexer/documents/xml_outline.hpp"
#include "search/document_search.hpp"

namespace {

// The order is load-bearing: the first five readers take a file path and the rest take text, and
// the entry point tells them apart with a <= Parquet comparison, so it must also match the order
// of kExtensions.
enum class Reader : std::uint8_t { Word, Slides, Sheets, Pdf, Parquet, Json, JsonLines, Markdown, Xml };
constexpr std::size_t kReaders = 9;
// kReaders must equal the number of enumerators; the first input byte modulo 9 chooses the reader,
// so byte 14 gives 5, Json, with the extension json.
constexpr std::array<std::string_view, kReaders> kExtensions = {"docx", "pptx", "xlsx", "pdf", "parquet",
                                                                "json", "jsonl", "md",   "xml"};

// Made once per process by the static initializer and reused for every input; it falls back to
// /tmp when TMPDIR is unset or empty, and aborts when mkdtemp fails, so no input runs without a
// folder.
const std::string& temporary_folder() {
    static const std::string folder = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vesk-documents-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return folder;
}

// Any failure to open, write or close aborts, so a reader never sees bytes other than the input;
// empty input skips fwrite and leaves an empty file.
void write_file(const std::string& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    if (std::fclose(file) != 0) std::abort();
}

// The signature is optional and is checked only when present.
void check_symbols(const std::vector<vesk::Symbol>& symbols) {
    for (const vesk::Symbol& symbol : symbols) {
        if (!vesk::is_valid_utf8(symbol.name)) std::abort();
        if (symbol.signature && !vesk::is_valid_utf8(*symbol.signature)) std::abort();
    }
}

// A failed read is an accepted outcome for malformed input; only successful results must hold
// UTF-8.
template <typename T>
void check_symbols(const vesk::Result<T>& symbols) {
    if (symbols) check_symbols(*symbols);
}

void check_text(const vesk::Result<std::string>& text) {
    if (text && !vesk::is_valid_utf8(*text)) std::abort();
}

// The Word reader's text is checked, then turned into a single outline symbol, whose name and
// signature are checked as well.
void read_file_document(Reader reader, const std::string& path) {
    switch (reader) {
        case Reader::Word: {
            auto text = vesk::extract_docx_text(path);
            check_text(text);
            if (text) check_symbols(std::vector<vesk::Symbol>{vesk::make_word_outline_symbol(*text)});
            break;
        }
        case Reader::Slides:
            check_symbols(vesk::extract_pptx_slides(path));
            check_text(vesk::read_pptx_text(path));
            break;
        case Reader::Sheets:
            check_symbols(vesk::extract_xlsx_sheets(path));
            check_text(vesk::read_xlsx_text(path));
            break;
        case Reader::Pdf:
            check_symbols(vesk::extract_pdf_pages(path));
            check_text(vesk::extract_pdf_text(path));
            break;
        // Reached only for Parquet, since the caller sends nothing past Parquet here.
        default:
            check_symbols(vesk::extract_parquet_columns(path));
            break;
    }
}

void read_text_document(Reader reader, std::string_view text) {
    switch (reader) {
        case Reader::Json:
            check_symbols(vesk::extract_json_keys(text));
            break;
        case Reader::JsonLines:
            check_symbols(vesk::extract_jsonl_keys(text));
            break;
        case Reader::Markdown:
            check_symbols(vesk::extract_markdown_headings(text));
            break;
        // Reached only for Xml, the one text reader left.
        default:
            check_symbols(vesk::extract_xml_elements(text));
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const auto reader = static_cast<Reader>(data[0] % kReaders);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    // The ending matters because the document search picks the format from the path's extension.
    const std::string name = "input." + std::string(kExtensions[static_cast<std::size_t>(reader)]);
    const std::string path = temporary_folder() + "/" + name;
    write_file(path, bytes);
    // Text readers get only valid UTF-8; invalid bytes still reach the document search through the
    // written file.
    if (reader <= Reader::Parquet) {
        read_file_document(reader, path);
    } else if (vesk::is_valid_utf8(bytes)) {
        read_text_document(reader, bytes);
    }
    // The document search reads every format it knows by the path's ending, text ones included.
    if (auto terms = vesk::extract_document_terms(vesk::IndexedTrees(temporary_folder()), name, {"alpha", "page"})) {
        // Whenever terms are found, the document length is positive and each query term count lies
        // between one and that length.
        if (terms->length == 0) std::abort();
        for (const auto& [term, count] : terms->query_term_counts) {
            if (count == 0 || count > terms->length) std::abort();
        }
    }
    ::unlink(path.c_str());
    return 0;
}
