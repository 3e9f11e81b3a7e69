#include "pdf/pdf_doc.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/BufferInputSource.hh>

#include "text_util.hpp"

namespace lumadoc::pdf {

// The bytes sit behind a pointer so that their address stays the same when the PdfDoc is moved;
// the Buffer made in parse points at them.
PdfDoc::PdfDoc(std::string path, std::string bytes)
    : path_(std::move(path)), bytes_(std::make_unique<std::string>(std::move(bytes))) {}

Result<PdfDoc> PdfDoc::read(std::string_view path, const std::atomic<bool>* stop) {
    std::string bytes = LMD_TRY(read_whole_file(path, stop));
    PdfDoc doc{std::string(path), std::move(bytes)};
    doc.stop_ = stop;
    return doc;
}

namespace {

// The document's bytes, given up on as soon as `stop` is raised: the library's recovery of a
// damaged file scans all of it, which for a large file takes minutes.
class StoppableSource : public BufferInputSource {
public:
    StoppableSource(const std::string& name, Buffer* buf, const std::atomic<bool>* stop)
        : BufferInputSource(name, buf, false), stop_(stop) {}
    size_t read(char* buffer, size_t length) override {
        check();
        return BufferInputSource::read(buffer, length);
    }
    qpdf_offset_t findAndSkipNextEOL() override {
        check();
        return BufferInputSource::findAndSkipNextEOL();
    }

private:
    void check() const {
        if (stop_->load(std::memory_order_relaxed)) throw std::runtime_error("reading was stopped");
    }
    const std::atomic<bool>* stop_;
};

}  // namespace

void PdfDoc::parse(const char* password, bool password_is_hex_key) {
    // The Buffer only views our bytes; nothing is copied.
    view_ = std::make_unique<Buffer>(reinterpret_cast<unsigned char*>(bytes_->data()), bytes_->size());
    qpdf_ = std::make_unique<QPDF>();
    qpdf_->setSuppressWarnings(true);
    qpdf_->setPasswordIsHexKey(password_is_hex_key);
    std::shared_ptr<InputSource> source;
    if (stop_) source = std::make_shared<StoppableSource>(path_, view_.get(), stop_);
    else source = std::make_shared<BufferInputSource>(path_, view_.get(), false);
    qpdf_->processInputSource(source, password);
}

std::string path_text(std::string_view path) { return utf8_lossy(path); }

std::string library_detail(const std::exception& e) {
    if (auto* q = dynamic_cast<const QPDFExc*>(&e)) return q->getMessageDetail();
    return e.what();
}

bool is_encrypted(QPDF& doc) {
    try {
        return doc.getTrailer().hasKey("/Encrypt");
    } catch (const std::exception&) {
        return false;
    }
}

Result<OperationResult> written_result(std::string_view output_path, uint32_t page_count, std::string summary) {
    return written_result(output_path, {path_text(output_path)}, page_count, std::move(summary));
}

Result<OperationResult> written_result(std::string_view output_path, std::vector<std::string> output_paths,
                                       uint32_t page_count, std::string summary) {
    // The output must already be on disk, since its size is read back here; a failure to read it
    // becomes the result.
    uint64_t size = LMD_TRY(file_size_of(output_path));
    return OperationResult{path_text(output_path), std::move(output_paths), page_count, size, std::move(summary)};
}

}  // namespace lumadoc::pdf
