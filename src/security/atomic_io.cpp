#include "security/atomic_io.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "security/path_guard.hpp"
#include "text_util.hpp"

namespace lumadoc::security {

namespace {

std::atomic<uint64_t> g_temp_counter{1};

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

class TempFile {
public:
    ~TempFile() { discard(); }
    // The mend over a plain create-or-truncate: exclusive and never through a link.
    Status open(std::string_view target) {
        for (;;) {
            path_ = temp_path_for(target);
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
    Status sync_close_rename(std::string_view target) {
        while (::fsync(fd_) != 0) {
            if (errno != EINTR) return LumadocError::io_errno(errno);
        }
        ::close(fd_);
        fd_ = -1;
        if (::rename(path_.c_str(), std::string(target).c_str()) != 0) return LumadocError::io_errno(errno);
        path_.clear();
        return Unit{};
    }

private:
    void discard() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
        fd_ = -1;
        path_.clear();
    }
    std::string path_;
    int fd_ = -1;
};

}  // namespace

Status ensure_parent_dir(std::string_view path) { return ensure_dir_exists(parent_part(path)); }

std::string temp_path_for(std::string_view target) {
    uint64_t n = g_temp_counter.fetch_add(1);
    std::string_view name = last_component(target);
    std::string file = (!name.empty() && is_valid_utf8(name)) ? std::string(name) : std::string("output.pdf");
    std::string temp = fmt::format(".{}.lumadoc-{}-{}.tmp", file, ::getpid(), n);
    std::string_view parent = parent_part(target);
    if (parent.empty()) return temp;
    return parent == "/" ? "/" + temp : std::string(parent) + "/" + temp;
}

Status save_pdf_atomic(QPDF& doc, std::string_view target, const WriterSetup& setup) {
    LMD_TRY(ensure_parent_dir(target));
    TempFile tmp;
    LMD_TRY(tmp.open(target));
    BufferedFdPipeline out(tmp.fd());
    try {
        QPDFWriter writer(doc);
        writer.setOutputPipeline(&out);
        if (setup) setup(writer);
        writer.write();
    } catch (const std::exception& e) {
        return LumadocError::pdf_invalid(e.what());
    }
    if (!out.drain()) return LumadocError::io_errno(out.error());
    return tmp.sync_close_rename(target);
}

Status write_file_atomic(std::string_view target, std::string_view bytes) {
    LMD_TRY(ensure_parent_dir(target));
    TempFile tmp;
    LMD_TRY(tmp.open(target));
    int err = 0;
    if (!write_all(tmp.fd(), bytes.data(), bytes.size(), err)) return LumadocError::io_errno(err);
    return tmp.sync_close_rename(target);
}

}  // namespace lumadoc::security
