// Whole-file reads and sizes, with errors as IO_ERROR naming the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace lumadoc {

// A file open for reading; the descriptor is closed when the object goes.
class ReadableFile {
public:
    // No limit of the caller's own: the read is the whole file, as large as its size says.
    static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

    // Opens without waiting (a FIFO has no writer to wait for) and refuses anything that is not
    // a regular file: a path checked as a file may have been replaced by anything since, and an
    // open that never returns would hold its thread for good.
    static Result<ReadableFile> open(std::string_view path);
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
    // A raised `stop` (checked between chunks) ends the read with IO_ERROR.
    Result<uint64_t> read_chunks(uint64_t limit, const std::function<void(std::string_view)>& sink,
                                 const std::atomic<bool>* stop = nullptr);
    // The whole file (reserved at its size, and never more than that size). A file larger than
    // whole_read_limit() is refused before anything is read (check_holdable).
    Result<std::string> read_whole(const std::atomic<bool>* stop = nullptr);

private:
    ReadableFile(int fd, std::string_view path) : fd_(fd), path_(path) {}
    int fd_;
    std::string path_;  // named in every error, so that one input among several is told apart
};

// Reads a whole file (reserved at its size, and never more than that size). A file larger than
// whole_read_limit() is refused before anything is read (check_holdable).
Result<std::string> read_whole_file(std::string_view path, const std::atomic<bool>* stop = nullptr);
// Reads a whole regular file of at most max_size bytes.
Result<std::string> read_small_regular_file(std::string_view path, uint64_t max_size);
Result<uint64_t> file_size_of(std::string_view path);

// A failure to open or read the file at `path`, the system's error `err` or a reason of our own:
// IO_ERROR naming the file. Every reader of an input maps its failures here, so they read the same.
LumadocError file_error(std::string_view path, int err);
LumadocError file_error(std::string_view path, std::string reason);

// The largest file that is read whole: half the memory this process can ever have (the machine's
// physical memory, its address-space limit and its control group's memory.max, whichever is
// least), since the library's objects and what is written from them need about as much again.
// Worked out once.
uint64_t whole_read_limit();
// Replaces the limit (0: back to the machine's), for tests.
void set_whole_read_limit(uint64_t bytes);
// A file of `size` bytes that whole_read_limit() refuses: IO_ERROR naming it, its size and the limit.
Status check_holdable(std::string_view path, uint64_t size);
// An allocation failure while working on `what` (one or more paths): IO_ERROR "not enough memory".
LumadocError out_of_memory(std::string_view what, std::string_view doing);

// Paths as one text, ", " between them.
std::string joined_paths(const std::vector<std::string>& paths);

// The files that the work on this thread reads and writes, for the time the object lives: where
// memory runs out with no single read to blame, the error names them.
class WorkingFiles {
public:
    explicit WorkingFiles(std::vector<std::string> paths);
    ~WorkingFiles();
    WorkingFiles(const WorkingFiles&) = delete;
    WorkingFiles& operator=(const WorkingFiles&) = delete;
    // "not enough memory" about the innermost set of this thread ("the document" without one).
    static LumadocError out_of_memory();

private:
    std::vector<std::string> paths_;
    const WorkingFiles* outer_;
};

}  // namespace lumadoc
