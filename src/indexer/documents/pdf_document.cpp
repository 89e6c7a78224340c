#include "indexer/documents/pdf_document.hpp"

// qpdf without its deprecated PointerHolder: std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <stop_token>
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

// Why a sink refused the data offered to it.
enum class SinkRefusal { None, TooLarge, Stopped };

// What a sink throws to end the decoding: qpdf's filters hand their output on as they make it,
// so a throw from the last pipeline unwinds through them and the rest of the stream is never
// inflated. qpdf catches it and reports a failed read; the refusal itself is kept in the sink.
struct DecodingRefused : std::exception {
    const char* what() const noexcept override { return "stream decoding refused"; }
};

// Collects stream data up to a limit, and no further: the first write past the limit, or after a
// stop was requested, ends the decoding.
class CappedBuffer : public Pipeline {
public:
    CappedBuffer(std::string& out, std::size_t limit, const std::stop_token& stop)
        : Pipeline("capped buffer", nullptr), out_(out), limit_(limit), stop_(stop) {}

    void write(unsigned char const* data, size_t length) override {
        if (refusal_ == SinkRefusal::None && stop_.stop_requested()) refusal_ = SinkRefusal::Stopped;
        if (refusal_ == SinkRefusal::None && length > limit_ - out_.size()) refusal_ = SinkRefusal::TooLarge;
        if (refusal_ != SinkRefusal::None) throw DecodingRefused();
        out_.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}

    SinkRefusal refusal() const { return refusal_; }

private:
    std::string& out_;
    std::size_t limit_;
    const std::stop_token& stop_;
    SinkRefusal refusal_ = SinkRefusal::None;
};

std::expected<void, PdfContentFailure> refused(SinkRefusal refusal) {
    return std::unexpected(refusal == SinkRefusal::Stopped ? PdfContentFailure::Stopped : PdfContentFailure::TooLarge);
}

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
std::expected<void, PdfContentFailure> append_stream(QPDFObjectHandle stream, std::string& content, std::size_t limit,
                                                     const std::stop_token& stop) {
    const std::size_t start = content.size();
    {
        CappedBuffer decoded(content, limit, stop);
        bool filtered = false;
        const bool ok = stream.pipeStreamData(&decoded, &filtered, 0, qpdf_dl_generalized, true, true);
        if (decoded.refusal() != SinkRefusal::None) return refused(decoded.refusal());
        if (ok) return {};
    }
    content.resize(start);
    CappedBuffer raw(content, limit, stop);
    bool filtered = false;
    const bool ok = stream.pipeStreamData(&raw, &filtered, 0, qpdf_dl_none, true, false);
    if (raw.refusal() != SinkRefusal::None) return refused(raw.refusal());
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

PdfDocument::PdfDocument(std::unique_ptr<QPDF> pdf, std::stop_token stop) : pdf_(std::move(pdf)), stop_(std::move(stop)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

Result<PdfDocument> PdfDocument::load(const std::string& path) {
    auto file = RegularFile::open(path);
    if (!file) return fail(file.error());
    return load(*file, path);
}

Result<PdfDocument> PdfDocument::load(const RegularFile& file, const std::string& name, std::stop_token stop) {
    try {
        auto pdf = std::make_unique<QPDF>();
        pdf->setLogger(make_silent_logger());
        pdf->setSuppressWarnings(true);
        auto stream = open_stream_copy(file);
        if (!stream) return fail(stream.error());
        // qpdf seeks before it reads, and closes the stream with the document.
        pdf->processFile(name.c_str(), *stream, true);
        return PdfDocument(std::move(pdf), std::move(stop));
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
            auto appended = append_stream(stream, content, limit, stop_);
            if (!appended) return std::unexpected(appended.error());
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
