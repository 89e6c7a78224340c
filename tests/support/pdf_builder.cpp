/*
 * Writes small PDF documents as text with fixed object numbers: 1 is the catalog, 2 the page tree,
 * streams follow from 3 in the order add_stream made them, and each page added comes after all
 * streams. Pages hold only stream numbers until build, which lays out every body, records each
 * object's byte offset as it appends it, and ends with a matching cross-reference table and
 * trailer. flate_compress and encrypt_pdf turn bytes into forms a fixture may need, through qpdf.
 */
#include "support/pdf_builder.hpp"

// qpdf without its deprecated PointerHolder: std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4

#include <fmt/format.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFWriter.hh>

namespace vesk::testing {

int PdfBuilder::add_stream(std::string data, std::string extra_dictionary) {
    objects_.push_back(fmt::format("<< /Length {} {} >>\nstream\n{}\nendstream", data.size(), extra_dictionary, data));
    // Objects 1 and 2 are reserved, so the first stream, at size 1, is object 3 and the third
    // stream is object 5.
    return static_cast<int>(objects_.size()) + 2;
}

void PdfBuilder::add_page(std::vector<int> content_streams) { pages_.push_back(std::move(content_streams)); }

void PdfBuilder::add_text_page(std::string content) { add_page({add_stream(std::move(content))}); }

std::string PdfBuilder::build() const {
    std::vector<std::string> bodies;
    // Pages come after every stream: with two streams the first page is object 5.
    const int first_page = static_cast<int>(objects_.size()) + 3;
    std::string kids;
    for (std::size_t i = 0; i < pages_.size(); ++i) kids += fmt::format("{} 0 R ", first_page + static_cast<int>(i));
    bodies.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    bodies.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages_.size()));
    bodies.insert(bodies.end(), objects_.begin(), objects_.end());
    for (const auto& streams : pages_) {
        std::string contents;
        // A page given an empty list takes the array branch and gets "[ ]".
        if (streams.size() == 1) {
            contents = fmt::format("{} 0 R", streams[0]);
        } else {
            contents = "[";
            for (int stream : streams) contents += fmt::format(" {} 0 R", stream);
            contents += " ]";
        }
        bodies.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} >>", contents));
    }

    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // The offset is taken before appending, so it points at the "n 0 obj" line.
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, bodies[i]);
    }
    const std::size_t xref = pdf.size();
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", bodies.size() + 1);
    // Each xref entry must be exactly 20 bytes; zero padding the offset to ten digits keeps it so.
    for (std::size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
    // /Size counts the free entry 0 too; startxref gives the offset of the xref keyword.
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", bodies.size() + 1, xref);
    return pdf;
}

std::string flate_compress(std::string_view bytes) {
    std::string out;
    Pl_String sink("compressed", nullptr, out);
    Pl_Flate deflate("deflate", &sink, Pl_Flate::a_deflate);
    deflate.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // finish flushes the deflater's last block into out.
    deflate.finish();
    return out;
}

std::string encrypt_pdf(std::string_view pdf, const std::string& user_password, const std::string& owner_password) {
    QPDF in;
    auto logger = QPDFLogger::create();
    // Discarding every channel keeps qpdf's messages out of the test output.
    logger->setInfo(logger->discard());
    logger->setWarn(logger->discard());
    logger->setError(logger->discard());
    in.setLogger(logger);
    in.processMemoryFile("fixture", pdf.data(), pdf.size());
    QPDFWriter writer(in);
    writer.setOutputMemory();
    writer.setR6EncryptionParameters(user_password.c_str(), owner_password.c_str(), true, true, true, true, true, true,
                                     qpdf_r3p_full, true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace vesk::testing
