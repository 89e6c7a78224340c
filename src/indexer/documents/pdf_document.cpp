#include "indexer/documents/pdf_document.hpp"

// qpdf without its deprecated PointerHolder: std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace vesk {

namespace {

// Sends every channel of a qpdf logger nowhere: qpdf must not write to the protocol stream.
void silence(QPDFLogger& logger) {
    logger.setInfo(logger.discard());
    logger.setWarn(logger.discard());
    logger.setError(logger.discard());
    logger.setSave(logger.discard(), false);
}

std::shared_ptr<QPDFLogger> make_silent_logger() {
    // Code paths that reach for qpdf's process-wide logger instead of the document's are muted too.
    static const bool default_silenced = (silence(*QPDFLogger::defaultLogger()), true);
    (void)default_silenced;
    auto logger = QPDFLogger::create();
    silence(*logger);
    return logger;
}

// Collects stream data up to a limit and notes when more was offered. qpdf catches what its
// pipelines throw, so the limit is reported through `exceeded` rather than an exception.
class CappedBuffer : public Pipeline {
public:
    CappedBuffer(std::string& out, std::size_t limit) : Pipeline("capped buffer", nullptr), out_(out), limit_(limit) {}

    void write(unsigned char const* data, size_t length) override {
        if (exceeded_ || length > limit_ - out_.size()) {
            exceeded_ = true;
            return;
        }
        out_.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}

    bool exceeded() const { return exceeded_; }

private:
    std::string& out_;
    std::size_t limit_;
    bool exceeded_ = false;
};

std::vector<QPDFObjectHandle> content_streams(QPDFObjectHandle page) {
    QPDFObjectHandle contents = page.getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isStream()) {
        streams.push_back(contents);
    } else if (contents.isArray()) {
        for (QPDFObjectHandle item : contents.getArrayAsVector()) {
            if (item.isStream()) streams.push_back(item);
        }
    }
    return streams;
}

// Appends one stream's data to `content`, decoded when that works and raw otherwise; `content`
// may grow to `limit` bytes.
std::expected<void, PdfContentFailure> append_stream(QPDFObjectHandle stream, std::string& content, std::size_t limit) {
    const std::size_t start = content.size();
    {
        CappedBuffer decoded(content, limit);
        bool filtered = false;
        const bool ok = stream.pipeStreamData(&decoded, &filtered, 0, qpdf_dl_generalized, true, true);
        if (decoded.exceeded()) return std::unexpected(PdfContentFailure::TooLarge);
        if (ok) return {};
    }
    content.resize(start);
    CappedBuffer raw(content, limit);
    bool filtered = false;
    const bool ok = stream.pipeStreamData(&raw, &filtered, 0, qpdf_dl_none, true, false);
    if (raw.exceeded()) return std::unexpected(PdfContentFailure::TooLarge);
    if (!ok) return std::unexpected(PdfContentFailure::Unreadable);
    return {};
}

// A stream of its own on the file open in `file`, which the document may outlive.
Result<std::FILE*> open_stream_copy(const RegularFile& file) {
    const int copy = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(os_error_text(errno));
    std::FILE* stream = ::fdopen(copy, "rb");
    if (stream == nullptr) {
        const int error = errno;
        ::close(copy);
        return fail(os_error_text(error));
    }
    return stream;
}

}  // namespace

PdfDocument::PdfDocument(std::unique_ptr<QPDF> pdf) : pdf_(std::move(pdf)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

Result<PdfDocument> PdfDocument::load(const std::string& path) {
    auto file = RegularFile::open(path);
    if (!file) return fail(file.error());
    return load(*file, path);
}

Result<PdfDocument> PdfDocument::load(const RegularFile& file, const std::string& name) {
    try {
        auto pdf = std::make_unique<QPDF>();
        pdf->setLogger(make_silent_logger());
        pdf->setSuppressWarnings(true);
        auto stream = open_stream_copy(file);
        if (!stream) return fail(stream.error());
        // qpdf seeks before it reads, and closes the stream with the document.
        pdf->processFile(name.c_str(), *stream, true);
        return PdfDocument(std::move(pdf));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<std::size_t> PdfDocument::page_count() {
    try {
        return pdf_->getAllPages().size();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

std::expected<std::string, PdfContentFailure> PdfDocument::page_content(std::size_t index) {
    try {
        QPDFObjectHandle page = pdf_->getAllPages().at(index);
        const std::size_t limit = kMaxPdfContentBytes - content_bytes_;
        std::string content;
        for (QPDFObjectHandle stream : content_streams(page)) {
            if (auto appended = append_stream(stream, content, limit); !appended) return std::unexpected(appended.error());
            if (content.size() >= limit) return std::unexpected(PdfContentFailure::TooLarge);
            content += '\n';
        }
        content_bytes_ += content.size();
        return content;
    } catch (const std::exception&) {
        return std::unexpected(PdfContentFailure::Unreadable);
    }
}

}  // namespace vesk
