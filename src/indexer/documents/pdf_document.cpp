#include "indexer/documents/pdf_document.hpp"

// qpdf without its deprecated PointerHolder: std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <stop_token>
#include <vector>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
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

// Why decoding was refused.
enum class DecodingRefusal { None, TooLarge, Stopped };

// What a pipeline throws to end the decoding: qpdf's filters hand their output on as they make
// it, so a throw unwinds through them and the rest of the stream is never inflated. qpdf catches
// it and reports a failed read; the refusal itself is kept aside.
struct DecodingRefused : std::exception {
    const char* what() const noexcept override { return "stream decoding refused"; }
};

// The checks every pipeline of ours makes before it takes data: a stop, then the limit.
class DecodingBudget {
public:
    DecodingBudget(std::size_t limit, const std::stop_token& stop) : limit_(limit), stop_(stop) {}

    // Throws DecodingRefused unless `length` more bytes, past the `used` ones, are within the limit.
    void admit(std::size_t used, std::size_t length) {
        if (refusal_ == DecodingRefusal::None && stop_.stop_requested()) refusal_ = DecodingRefusal::Stopped;
        if (refusal_ == DecodingRefusal::None && length > limit_ - used) refusal_ = DecodingRefusal::TooLarge;
        if (refusal_ != DecodingRefusal::None) throw DecodingRefused();
    }

    DecodingRefusal refusal() const { return refusal_; }

private:
    std::size_t limit_;
    const std::stop_token& stop_;
    DecodingRefusal refusal_ = DecodingRefusal::None;
};

// Collects stream data within the budget, and no further.
class CappedBuffer : public Pipeline {
public:
    CappedBuffer(std::string& out, DecodingBudget& budget)
        : Pipeline("capped buffer", nullptr), out_(out), budget_(budget) {}

    void write(unsigned char const* data, size_t length) override {
        budget_.admit(out_.size() - start_, length);
        out_.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}

private:
    std::string& out_;
    std::size_t start_ = out_.size();
    DecodingBudget& budget_;
};

// Passes on what one inflating layer makes to the next within the budget: a layer that inflates
// to little or nothing must not keep the one before it running unchecked.
class LayerGuard : public Pipeline {
public:
    LayerGuard(Pipeline* downstream, DecodingBudget& budget) : Pipeline("layer guard", downstream), budget_(budget) {}

    void write(unsigned char const* data, size_t length) override {
        budget_.admit(passed_, length);
        passed_ += length;
        getNext()->write(data, length);
    }
    void finish() override { getNext()->finish(); }

private:
    DecodingBudget& budget_;
    std::size_t passed_ = 0;
};

std::expected<void, PdfContentFailure> refused(DecodingRefusal refusal) {
    return std::unexpected(refusal == DecodingRefusal::Stopped ? PdfContentFailure::Stopped
                                                               : PdfContentFailure::TooLarge);
}

// Whether a decode parameter leaves FlateDecode as it is: none, or no predictor.
bool is_plain_flate_parameter(QPDFObjectHandle parameter) {
    if (parameter.isNull()) return true;
    if (!parameter.isDictionary()) return false;
    QPDFObjectHandle predictor = parameter.getKey("/Predictor");
    return predictor.isNull() || (predictor.isInteger() && predictor.getIntValue() == 1);
}

// The number of FlateDecode layers of a stream whose filters are FlateDecode alone, more than one
// of them and none with a predictor; 0 for any other stream, which qpdf decodes by itself.
std::size_t nested_flate_layers(QPDFObjectHandle stream) {
    QPDFObjectHandle dictionary = stream.getDict();
    QPDFObjectHandle filters = dictionary.getKey("/Filter");
    if (!filters.isArray() || filters.getArrayNItems() < 2) return 0;
    for (QPDFObjectHandle filter : filters.getArrayAsVector()) {
        if (!filter.isNameAndEquals("/FlateDecode") && !filter.isNameAndEquals("/Fl")) return 0;
    }
    QPDFObjectHandle parameters = dictionary.getKey("/DecodeParms");
    if (parameters.isArray()) {
        for (QPDFObjectHandle parameter : parameters.getArrayAsVector()) {
            if (!is_plain_flate_parameter(parameter)) return 0;
        }
    } else if (!is_plain_flate_parameter(parameters)) {
        return 0;
    }
    return static_cast<std::size_t>(filters.getArrayNItems());
}

// Decodes `stream` into `sink`: nested FlateDecode layers with qpdf's own inflater and a guard
// between every two of them, every other stream through qpdf's filters. Returns whether it worked.
bool pipe_decoded(QPDFObjectHandle stream, Pipeline& sink, DecodingBudget& budget) {
    bool filtered = false;
    const std::size_t layers = nested_flate_layers(stream);
    if (layers == 0) return stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_generalized, true, true);
    std::vector<std::unique_ptr<Pipeline>> chain;
    Pipeline* next = &sink;
    for (std::size_t layer = 0; layer < layers; ++layer) {
        if (layer > 0) next = chain.emplace_back(std::make_unique<LayerGuard>(next, budget)).get();
        next = chain.emplace_back(std::make_unique<Pl_Flate>("stream inflate", next, Pl_Flate::a_inflate)).get();
    }
    return stream.pipeStreamData(next, &filtered, 0, qpdf_dl_none, true, true);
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
        DecodingBudget budget(limit - start, stop);
        CappedBuffer decoded(content, budget);
        const bool ok = pipe_decoded(stream, decoded, budget);
        if (budget.refusal() != DecodingRefusal::None) return refused(budget.refusal());
        if (ok) return {};
    }
    content.resize(start);
    DecodingBudget budget(limit - start, stop);
    CappedBuffer raw(content, budget);
    bool filtered = false;
    const bool ok = stream.pipeStreamData(&raw, &filtered, 0, qpdf_dl_none, true, false);
    if (budget.refusal() != DecodingRefusal::None) return refused(budget.refusal());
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

PdfDocument::PdfDocument(std::unique_ptr<QPDF> pdf, std::stop_token stop)
    : pdf_(std::move(pdf)), stop_(std::move(stop)) {}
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
