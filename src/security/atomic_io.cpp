#include "security/atomic_io.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "security/path_guard.hpp"
#include "text_util.hpp"

namespace lumadoc::security {

namespace {

std::atomic<uint64_t> g_temp_counter{1};

constexpr size_t kNameMax = 255;  // bytes in one path component (ext4, btrfs, xfs, tmpfs)

// Thrown from inside the library's write so that it unwinds through QPDFWriter.
struct WriteFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool write_all(int fd, const char* data, size_t len, int& err) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// QPDF's many small writes, gathered into 8 KiB system calls.
class BufferedFdPipeline : public Pipeline {
public:
    explicit BufferedFdPipeline(int fd) : Pipeline("lumadoc atomic output", nullptr), fd_(fd) { buf_.reserve(kSize); }
    void write(unsigned char const* data, size_t len) override {
        while (len > 0) {
            size_t take = std::min(len, kSize - buf_.size());
            buf_.append(reinterpret_cast<const char*>(data), take);
            data += take;
            len -= take;
            if (buf_.size() == kSize && !drain()) throw WriteFailure(os_error_description(err_));
        }
    }
    void finish() override {}
    // Writes what the buffer still holds; false with the errno on failure.
    bool drain() {
        bool ok = write_all(fd_, buf_.data(), buf_.size(), err_);
        buf_.clear();
        return ok;
    }
    int error() const { return err_; }

private:
    static constexpr size_t kSize = 8192;
    int fd_;
    int err_ = 0;
    std::string buf_;
};

// A temporary sibling of the target: removed unless renamed into place.
class TempFile {
public:
    TempFile() = default;
    TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) {
        o.path_.clear();
        o.fd_ = -1;
    }
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() { discard(); }

    // The mend over a plain create-or-truncate: exclusive and never through a link. Opened for
    // reading too, so the written file can be read back through the same descriptor.
    Status open(std::string_view target) {
        for (;;) {
            path_ = temp_path_for(target);
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ >= 0) return Unit{};
            if (errno == EINTR) continue;
            if (errno != EEXIST) {
                int err = errno;
                path_.clear();
                return LumadocError::io_errno(err);
            }
        }
    }
    int fd() const { return fd_; }
    Status sync() {
        while (::fsync(fd_) != 0) {
            if (errno != EINTR) return LumadocError::io_errno(errno);
        }
        return Unit{};
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    Status rename_to(std::string_view target) {
        close();
        if (::rename(path_.c_str(), std::string(target).c_str()) != 0) return LumadocError::io_errno(errno);
        path_.clear();
        return Unit{};
    }

private:
    void discard() {
        close();
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }
    std::string path_;
    int fd_ = -1;
};

// The longest start of valid UTF-8 text that fits in n bytes and ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, size_t n) {
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// Reads the written file back the way every reader starts, through our own descriptor: the
// cross-reference data, the trailer and the page tree (no other object, no stream data).
Status check_readable(int fd, size_t expected_pages, const std::string& password) {
    int copy = ::dup(fd);
    FILE* f = copy < 0 ? nullptr : ::fdopen(copy, "rb");
    if (!f) {
        int err = errno;
        if (copy >= 0) ::close(copy);
        return LumadocError::io_errno(err);
    }
    try {
        QPDF back;
        back.setSuppressWarnings(true);
        back.setAttemptRecovery(false);  // a rebuilt table would hide exactly what is checked
        back.processFile("written file", f, true, password.c_str());
        const size_t pages = back.getAllPages().size();
        if (pages != expected_pages)
            return LumadocError::pdf_invalid(
                fmt::format("The written file holds {} page(s) instead of {}", pages, expected_pages));
    } catch (const std::exception& e) {
        return LumadocError::pdf_invalid(fmt::format("The written file cannot be read back: {}", e.what()));
    }
    return Unit{};
}

// Writes the document into the open temporary file and reads it back.
Status write_checked_pdf(TempFile& tmp, QPDF& doc, const WriterSetup& setup, const std::string& password) {
    BufferedFdPipeline out(tmp.fd());
    size_t pages = 0;
    try {
        pages = doc.getAllPages().size();
        // The writer copies /Size from the trailer and, for a cross-reference stream, writes no
        // /Index beside it: a source trailer without /Size would give a file no reader can open.
        QPDFObjectHandle trailer = doc.getTrailer();
        if (!trailer.getKey("/Size").isInteger())
            trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(static_cast<long long>(doc.getObjectCount()) + 1));
        QPDFWriter writer(doc);
        writer.setOutputPipeline(&out);
        // Identifiers from the written content: outputs of one second (split chunks) differ.
        writer.setDeterministicID(true);
        if (setup) setup(writer);
        writer.write();
    } catch (const std::exception& e) {
        return LumadocError::pdf_invalid(e.what());
    }
    if (!out.drain()) return LumadocError::io_errno(out.error());
    return check_readable(tmp.fd(), pages, password);
}

}  // namespace

Status ensure_parent_dir(std::string_view path) { return ensure_dir_exists(parent_part(path)); }

std::string temp_path_for(std::string_view target) {
    uint64_t n = g_temp_counter.fetch_add(1);
    std::string_view name = last_component(target);
    std::string_view file = (!name.empty() && is_valid_utf8(name)) ? name : std::string_view("output.pdf");
    const std::string tail = fmt::format(".lumadoc-{}-{}.tmp", ::getpid(), n);
    std::string temp = fmt::format(".{}{}", utf8_prefix(file, kNameMax - 1 - tail.size()), tail);
    std::string_view parent = parent_part(target);
    if (parent.empty()) return temp;
    return parent == "/" ? "/" + temp : std::string(parent) + "/" + temp;
}

Status save_pdf_atomic(QPDF& doc, std::string_view target, const WriterSetup& setup, std::string_view password) {
    LMD_TRY(ensure_parent_dir(target));
    TempFile tmp;
    LMD_TRY(tmp.open(target));
    LMD_TRY(write_checked_pdf(tmp, doc, setup, std::string(password)));
    LMD_TRY(tmp.sync());
    return tmp.rename_to(target);
}

Status write_file_atomic(std::string_view target, std::string_view bytes) {
    LMD_TRY(ensure_parent_dir(target));
    TempFile tmp;
    LMD_TRY(tmp.open(target));
    int err = 0;
    if (!write_all(tmp.fd(), bytes.data(), bytes.size(), err)) return LumadocError::io_errno(err);
    LMD_TRY(tmp.sync());
    return tmp.rename_to(target);
}

struct PdfBatch::State {
    int folder_fd = -1;
    std::vector<std::pair<TempFile, std::string>> written;  // temporary file, target
    size_t renamed = 0;
    ~State() {
        if (folder_fd >= 0) ::close(folder_fd);
    }
};

PdfBatch::PdfBatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
PdfBatch::PdfBatch(PdfBatch&&) noexcept = default;
PdfBatch& PdfBatch::operator=(PdfBatch&&) noexcept = default;
PdfBatch::~PdfBatch() = default;

Result<PdfBatch> PdfBatch::open(std::string_view folder) {
    LMD_TRY(ensure_dir_exists(folder));
    auto state = std::make_unique<State>();
    // Opened before anything is written, so the synchronisation reports every write error since.
    const std::string dir = folder.empty() ? std::string(".") : std::string(folder);
    state->folder_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state->folder_fd < 0) return LumadocError::io_errno(errno);
    return PdfBatch(std::move(state));
}

Status PdfBatch::add(QPDF& doc, std::string_view target, const WriterSetup& setup) {
    TempFile tmp;
    LMD_TRY(tmp.open(target));
    LMD_TRY(write_checked_pdf(tmp, doc, setup, {}));
    tmp.close();  // the file system's synchronisation covers closed files; descriptors stay few
    state_->written.emplace_back(std::move(tmp), std::string(target));
    return Unit{};
}

Status PdfBatch::commit() {
    // One syncfs instead of an fsync per file: the journal commits once for all of them.
    if (state_->renamed < state_->written.size() && ::syncfs(state_->folder_fd) != 0)
        return LumadocError::io_errno(errno);
    for (; state_->renamed < state_->written.size(); ++state_->renamed) {
        auto& [tmp, target] = state_->written[state_->renamed];
        LMD_TRY(tmp.rename_to(target));
    }
    return Unit{};
}

}  // namespace lumadoc::security
