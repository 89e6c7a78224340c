#include "support/hostile_documents.hpp"

#include <algorithm>

#include "support/pdf_builder.hpp"

namespace vesk::testing {

namespace {

std::string repeat(std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

}  // namespace

std::string nested_html_line(std::size_t depth) { return repeat("<div>", depth) + "x" + repeat("</div>", depth) + "\n"; }

std::vector<std::string> text_runs(std::size_t bytes) {
    constexpr std::string_view kWord = "alpha ";
    constexpr std::size_t kRunWords = (std::size_t{1} << 20) / kWord.size();
    std::vector<std::string> runs;
    for (std::size_t total = 0; total < bytes; total += runs.back().size()) {
        runs.push_back(repeat(kWord, std::min(kRunWords, (bytes - total + kWord.size() - 1) / kWord.size())));
    }
    return runs;
}

std::string text_showing_content(std::size_t bytes) {
    constexpr std::string_view kLine = "BT (shared stream words) Tj ET\n";
    return repeat(kLine, (bytes + kLine.size() - 1) / kLine.size());
}

std::string shared_stream_pdf(std::size_t pages, std::string_view content) {
    PdfBuilder builder;
    const int stream = builder.add_stream(flate_compress(content), "/Filter /FlateDecode");
    for (std::size_t i = 0; i < pages; ++i) builder.add_page({stream});
    return builder.build();
}

}  // namespace vesk::testing
