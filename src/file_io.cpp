#include "file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "text_util.hpp"

namespace lumadoc {

LumadocError file_error(std::string_view path, int err) {
    return LumadocError::io_errno(err).about_file(utf8_lossy(path));
}

LumadocError file_error(std::string_view path, std::string reason) {
    return LumadocError::io_other(std::move(reason)).about_file(utf8_lossy(path));
}

Result<ReadableFile> ReadableFile::open(std::string_view path) {
    int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return file_error(path, errno);
    return ReadableFile(fd, path);
}

Result<ReadableFile> ReadableFile::open_regular(std::string_view path) {
    int fd = ::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return file_error(path, errno);
    ReadableFile file(fd, path);
    struct stat st;
    if (::fstat(fd, &st) != 0) return file_error(path, errno);
    if (!S_ISREG(st.st_mode)) return file_error(path, "not a regular file");
    return file;
}

ReadableFile::~ReadableFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<uint64_t> ReadableFile::size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return file_error(path_, errno);
    return static_cast<uint64_t>(st.st_size);
}

Result<uint64_t> ReadableFile::read_chunks(uint64_t limit, const std::function<void(std::string_view)>& sink) {
    const bool reported = limit == kNoLimit;
    if (reported) limit = LMD_TRY(size());
    char chunk[65536];
    uint64_t total = 0;
    for (;;) {
        // Never ask for more than one byte past the limit (written so that a huge limit cannot wrap).
        const uint64_t left = limit - total;
        const size_t want = left < sizeof chunk ? static_cast<size_t>(left) + 1 : sizeof chunk;
        ssize_t n = ::read(fd_, chunk, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return file_error(path_, errno);
        }
        if (n == 0) return total;
        total += static_cast<uint64_t>(n);
        if (total > limit && reported)
            return file_error(path_, fmt::format("the file holds more than the {} bytes its size says", limit));
        if (total > limit) return total;
        sink(std::string_view(chunk, static_cast<size_t>(n)));
    }
}

Result<std::string> read_whole_file(std::string_view path) {
    ReadableFile file = LMD_TRY(ReadableFile::open(path));
    const uint64_t size = LMD_TRY(file.size());
    std::string data;
    data.reserve(static_cast<size_t>(size));
    LMD_TRY(file.read_chunks(ReadableFile::kNoLimit, [&](std::string_view chunk) { data.append(chunk); }));
    return data;
}

Result<std::string> read_small_regular_file(std::string_view path, uint64_t max_size) {
    ReadableFile file = LMD_TRY(ReadableFile::open_regular(path));
    const uint64_t size = LMD_TRY(file.size());
    if (size > max_size) return file_error(path, fmt::format("larger than {} bytes", max_size));
    std::string data;
    data.reserve(static_cast<size_t>(size));
    LMD_TRY(file.read_chunks(ReadableFile::kNoLimit, [&](std::string_view chunk) { data.append(chunk); }));
    return data;
}

Result<uint64_t> file_size_of(std::string_view path) {
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0) return file_error(path, errno);
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace lumadoc
