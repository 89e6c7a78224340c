#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk::testing {

// Builds small PDF files by hand: a catalog, a page tree, the pages and their content streams,
// with a cross-reference table whose offsets are right.
class PdfBuilder {
public:
    // Adds a stream object and returns its object number. `extra_dictionary` goes into the
    // stream's dictionary as written (e.g. "/Filter /FlateDecode").
    int add_stream(std::string data, std::string extra_dictionary = "");

    // Adds a page whose /Contents names the given stream objects (one reference, or an array).
    void add_page(std::vector<int> content_streams);

    // Adds a page with one uncompressed content stream.
    void add_text_page(std::string content);

    std::string build() const;

private:
    std::vector<std::string> objects_;  // object bodies; object n is objects_[n - 3]
    std::vector<std::vector<int>> pages_;
};

// The bytes compressed with zlib, as a /FlateDecode stream holds them.
std::string flate_compress(std::string_view bytes);

// The document rewritten by qpdf with AES-256 encryption (security handler revision 6).
std::string encrypt_pdf(std::string_view pdf, const std::string& user_password, const std::string& owner_password);

}  // namespace vesk::testing
