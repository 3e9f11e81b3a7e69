#include "file_io.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <new>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text_util.hpp"

namespace lumadoc {

LumadocError file_error(std::string_view path, int err) {
    return LumadocError::io_errno(err).about_file(utf8_lossy(path));
}

LumadocError file_error(std::string_view path, std::string reason) {
    return LumadocError::io_other(std::move(reason)).about_file(utf8_lossy(path));
}

Result<ReadableFile> ReadableFile::open(std::string_view path) {
    int fd = ::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return file_error(path, errno);
    ReadableFile file(fd, path);
    struct stat st;
    if (::fstat(fd, &st) != 0) return file_error(path, errno);
    if (S_ISDIR(st.st_mode)) return file_error(path, EISDIR);
    if (!S_ISREG(st.st_mode)) return file_error(path, "not a regular file");
    // Reads of a regular file never wait anyway; cleared so that nothing later sees EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return file_error(path, errno);
    return file;
}

ReadableFile::~ReadableFile() {
    // A moved-from object holds -1 and closes nothing.
    if (fd_ >= 0) ::close(fd_);
}

Result<uint64_t> ReadableFile::size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return file_error(path_, errno);
    return static_cast<uint64_t>(st.st_size);
}

Result<uint64_t> ReadableFile::read_chunks(uint64_t limit, const std::function<void(std::string_view)>& sink,
                                           const std::atomic<bool>* stop) {
    const bool reported = limit == kNoLimit;
    if (reported) limit = LMD_TRY(size());
    char chunk[65536];
    uint64_t total = 0;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) return file_error(path_, "reading was stopped");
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

namespace {

Result<std::string> read_all(ReadableFile& file, std::string_view path, uint64_t size, const std::atomic<bool>* stop) {
    try {
        std::string data;
        data.reserve(static_cast<size_t>(size));
        LMD_TRY(file.read_chunks(ReadableFile::kNoLimit, [&](std::string_view chunk) { data.append(chunk); }, stop));
        return data;
    } catch (const std::bad_alloc&) {
        return out_of_memory(path, fmt::format("to read its {} bytes", size));
    }
}

}  // namespace

Result<std::string> ReadableFile::read_whole(const std::atomic<bool>* stop) {
    const uint64_t bytes = LMD_TRY(size());
    LMD_TRY(check_holdable(path_, bytes));
    return read_all(*this, path_, bytes, stop);
}

Result<std::string> read_whole_file(std::string_view path, const std::atomic<bool>* stop) {
    ReadableFile file = LMD_TRY(ReadableFile::open(path));
    return file.read_whole(stop);
}

Result<std::string> read_small_regular_file(std::string_view path, uint64_t max_size) {
    ReadableFile file = LMD_TRY(ReadableFile::open(path));
    const uint64_t size = LMD_TRY(file.size());
    if (size > max_size) return file_error(path, fmt::format("larger than {} bytes", max_size));
    return read_all(file, path, size, nullptr);
}

Result<uint64_t> file_size_of(std::string_view path) {
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0) return file_error(path, errno);
    return static_cast<uint64_t>(st.st_size);
}

namespace {

constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

// A number of bytes as a cgroup file writes it; "max" (or anything else) is no limit.
uint64_t cgroup_bytes(const std::string& file) {
    constexpr uint64_t kMaxText = 32;
    auto f = ReadableFile::open(file);
    if (!f) return kUnlimited;
    std::string text;
    // Bounded by our own limit: these files stat as empty.
    auto n = f->read_chunks(kMaxText, [&](std::string_view chunk) { text.append(chunk); });
    if (!n || *n > kMaxText) return kUnlimited;
    uint64_t v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    return ec == std::errc() && (p == end || *p == '\n') ? v : kUnlimited;
}

// The least memory.max of this process's cgroup (v2) and of the cgroups above it.
uint64_t cgroup_memory_max() {
    std::ifstream in("/proc/self/cgroup");
    std::string line, group;
    while (std::getline(in, line))
        if (line.rfind("0::", 0) == 0) group = line.substr(3);
    uint64_t least = kUnlimited;
    for (std::string dir = group; !dir.empty() && dir != "/"; dir.resize(std::max<size_t>(dir.rfind('/'), 1)))
        least = std::min(least, cgroup_bytes("/sys/fs/cgroup" + dir + "/memory.max"));
    return least;
}

uint64_t machine_memory() {
    uint64_t least = kUnlimited;
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0) least = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
    struct rlimit as;
    if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) least = std::min<uint64_t>(least, as.rlim_cur);
    return std::min(least, cgroup_memory_max());
}

std::atomic<uint64_t> limit_override{0};

}  // namespace

uint64_t whole_read_limit() {
    if (uint64_t v = limit_override.load()) return v;
    static const uint64_t limit = machine_memory() / 2;
    return limit;
}

void set_whole_read_limit(uint64_t bytes) { limit_override.store(bytes); }

Status check_holdable(std::string_view path, uint64_t size) {
    const uint64_t limit = whole_read_limit();
    if (size <= limit) return Unit{};
    return file_error(path, fmt::format("too large to load: {} bytes, more than the {} bytes this computer can hold",
                                        size, limit));
}

LumadocError out_of_memory(std::string_view what, std::string_view doing) {
    return LumadocError::io_other(fmt::format("not enough memory {}", doing)).about_file(utf8_lossy(what));
}

namespace {

thread_local const WorkingFiles* working_files = nullptr;

}  // namespace

WorkingFiles::WorkingFiles(std::vector<std::string> paths) : paths_(std::move(paths)), outer_(working_files) {
    working_files = this;
}

WorkingFiles::~WorkingFiles() { working_files = outer_; }

std::string joined_paths(const std::vector<std::string>& paths) { return fmt::format("{}", fmt::join(paths, ", ")); }

LumadocError WorkingFiles::out_of_memory() {
    const WorkingFiles* w = working_files;
    const std::string what = w && !w->paths_.empty() ? joined_paths(w->paths_) : "the document";
    return lumadoc::out_of_memory(what, "to finish the work");
}

}  // namespace lumadoc
