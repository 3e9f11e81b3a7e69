#include "file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumadoc {

Result<std::string> read_whole_file(std::string_view path) {
    int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LumadocError::io_errno(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return LumadocError::io_errno(err);
    }
    std::string data;
    data.reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return LumadocError::io_errno(err);
        }
        if (n == 0) break;
        data.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

Result<uint64_t> file_size_of(std::string_view path) {
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0) return LumadocError::io_errno(errno);
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace lumadoc
