// Whole-file reads and sizes, with errors as IO_ERROR naming the file.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "error.hpp"

namespace lumadoc {

// A file open for reading; the descriptor is closed when the object goes.
class ReadableFile {
public:
    // No limit of the caller's own: the read is the whole file, as large as its size says.
    static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

    static Result<ReadableFile> open(std::string_view path);
    // Opens without waiting (a FIFO has no writer to wait for) and refuses anything that is not
    // a regular file: for files read on the main thread, which nothing may hold up.
    static Result<ReadableFile> open_regular(std::string_view path);
    ReadableFile(ReadableFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
    ReadableFile& operator=(ReadableFile&&) = delete;
    ReadableFile(const ReadableFile&) = delete;
    ~ReadableFile();

    // The size the file has now.
    Result<uint64_t> size() const;
    // Reads on in chunks, handing each to `sink`, until the end of the file or until more than
    // `limit` bytes came. It never asks for more than limit + 1 bytes, and the chunk that passes
    // the limit is not handed on. Answers the number of bytes read (past the limit: limit + 1).
    // With kNoLimit the size the file reports when the read starts is the limit, and a file that
    // yields more (a /proc file or a device that stats as 0 bytes and never ends) is IO_ERROR.
    Result<uint64_t> read_chunks(uint64_t limit, const std::function<void(std::string_view)>& sink);

private:
    ReadableFile(int fd, std::string_view path) : fd_(fd), path_(path) {}
    int fd_;
    std::string path_;  // named in every error, so that one input among several is told apart
};

// Reads a whole file (reserved at its size, and never more than that size).
Result<std::string> read_whole_file(std::string_view path);
// Reads a whole regular file of at most max_size bytes, opened as open_regular does.
Result<std::string> read_small_regular_file(std::string_view path, uint64_t max_size);
Result<uint64_t> file_size_of(std::string_view path);

// A failure to open or read the file at `path`, the system's error `err` or a reason of our own:
// IO_ERROR naming the file. Every reader of an input maps its failures here, so they read the same.
LumadocError file_error(std::string_view path, int err);
LumadocError file_error(std::string_view path, std::string reason);

}  // namespace lumadoc
