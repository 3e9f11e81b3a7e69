#include "security/atomic_io.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <new>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "fault_point.hpp"
#include "file_io.hpp"
#include "library_memory.hpp"
#include "security/path_guard.hpp"
#include "security/temp_registry.hpp"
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
        // Sticky: the library may catch a failure and write on, and must not get past it.
        if (err_ != 0) throw WriteFailure(os_error_description(err_));
        while (len > 0) {
            size_t take = std::min(len, kSize - buf_.size());
            buf_.append(reinterpret_cast<const char*>(data), take);
            data += take;
            len -= take;
            if (buf_.size() == kSize && !drain()) throw WriteFailure(os_error_description(err_));
        }
    }
    void finish() override {}
    // Writes what the buffer still holds; false with the errno on failure (also an earlier one).
    bool drain() {
        bool ok = err_ == 0 && write_all(fd_, buf_.data(), buf_.size(), err_);
        buf_.clear();
        return ok;
    }
    // The operating system's error of a failed write, or 0.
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
    Status open(std::string_view target, mode_t mode = 0666) {
        CreatedTemp made = LMD_TRY(create_temp_sibling(target, O_RDWR, mode));
        path_ = std::move(made.path);
        fd_ = made.fd;
        return Unit{};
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
        if (rename_temp_file(path_, std::string(target)) != 0) return LumadocError::io_errno(errno);
        path_.clear();
        return Unit{};
    }

private:
    void discard() {
        close();
        if (!path_.empty()) remove_temp_file(path_);
        path_.clear();
    }
    std::string path_;
    int fd_ = -1;
};

// The permission bits of the regular file a target names; a link or anything else there, or
// nothing, gives none (the new file then takes the creation mode, filtered by the mask).
std::optional<mode_t> replaced_file_mode(std::string_view target) {
    struct stat st;
    if (::lstat(std::string(target).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return std::nullopt;
}

// A failure of the file system while an output was written, naming the output (as input errors name
// the input); other failures pass unchanged.
LumadocError about_output(std::string_view path, LumadocError e) {
    // Memory running out, also where the system said so, names the files being worked on.
    if (e.os_error() == ENOMEM) return WorkingFiles::out_of_memory();
    return e.kind() == LumadocError::Kind::Io && e.os_error() ? e.about_file(utf8_lossy(path)) : std::move(e);
}
template <class T>
Result<T> about_output(std::string_view path, Result<T> r) {
    if (r) return r;
    return about_output(path, std::move(r).error());
}

// A replacement is created owner-only and then given the replaced file's bits (or the bits asked
// for), so it is never open to more accounts than that, not even while it is written. A file system
// without modes refuses the change; the file then stays owner-only. A folder that takes no new file
// (/proc answers ENOENT) is said to be the cause, not the target, which may well exist.
Status open_temp(TempFile& tmp, std::string_view target, std::optional<mode_t> mode = std::nullopt) {
    const std::optional<mode_t> kept = mode ? mode : replaced_file_mode(target);
    Status opened = tmp.open(target, kept ? 0600 : 0666);
    if (!opened) {
        const std::string_view folder = parent_part(target);
        return about_output(fmt::format("{}: cannot create a new file in {}", target, folder.empty() ? "." : folder),
                            std::move(opened));
    }
    if (kept) (void)::fchmod(tmp.fd(), *kept);
    return Unit{};
}

// What every writer checks before it writes: the folder, and no special file standing at the target.
Status prepare_target(std::string_view target) {
    LMD_TRY(check_output_target(target));
    return ensure_parent_dir(target);
}

// The longest start of valid UTF-8 text that fits in n bytes and ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, size_t n) {
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// The written file's bytes for reading back: small files are read (unmapping would interrupt every
// thread of the process), big ones mapped so that only the pages the parser touches are read.
class WrittenBytes {
public:
    ~WrittenBytes() {
        if (map_) ::munmap(map_, size_);
    }
    Status load(int fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0) return LumadocError::io_errno(errno);
        size_ = static_cast<size_t>(st.st_size);
        if (size_ > kReadLimit) {
            void* map = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
            if (map == MAP_FAILED) return LumadocError::io_errno(errno);
            map_ = map;
            return Unit{};
        }
        copy_.resize(size_);
        for (size_t done = 0; done < size_;) {
            ssize_t n = ::pread(fd, copy_.data() + done, size_ - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return LumadocError::io_errno(errno);
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return Unit{};
    }
    unsigned char* data() {
        return map_ ? static_cast<unsigned char*>(map_) : reinterpret_cast<unsigned char*>(copy_.data());
    }
    size_t size() const { return map_ ? size_ : copy_.size(); }

private:
    static constexpr size_t kReadLimit = 4 << 20;
    void* map_ = nullptr;
    size_t size_ = 0;
    std::string copy_;
};

// Damage found in `doc`, unless the library could not hold all of it (library_memory.hpp).
LumadocError damage(QPDF& doc, LumadocError found) {
    return warned_out_of_memory(doc) ? WorkingFiles::out_of_memory() : std::move(found);
}

// What the library threw while working on `doc`; its own text may say that memory ran out.
LumadocError library_failure(QPDF& doc, const std::exception& e, std::string_view context = {}) {
    if (says_out_of_memory(e.what())) return WorkingFiles::out_of_memory();
    return damage(doc, LumadocError::pdf_invalid(fmt::format("{}{}", context, e.what())));
}

// The pages of a document, as object identifiers, sorted.
using WrittenPages = std::vector<QPDFObjGen>;

// Walks a page tree from its root, each inner node after its kids: a kid listed in `pages` is a
// page, any other kid must be an inner node with /Kids. on_node(node, n) is called once for every
// inner node with the number of pages below it; a node reached twice counts its pages twice, as a
// reader counting them would. on_page(og) is called for every page reached. Returns the number of
// pages below the root. Iterative: the tree's depth is the file's to choose.
template <class OnNode, class OnPage>
size_t walk_page_tree(QPDFObjectHandle root, const WrittenPages& pages, OnNode&& on_node, OnPage&& on_page) {
    struct Frame {
        QPDFObjectHandle node;
        std::vector<QPDFObjectHandle> kids;
        size_t next = 0;
        size_t below = 0;
    };
    std::map<QPDFObjGen, size_t> walked;  // inner nodes done, with their pages
    std::set<QPDFObjGen> on_path;         // inner nodes on the way down to the current one
    std::vector<Frame> path;
    auto enter = [&](QPDFObjectHandle node) {
        QPDFObjectHandle kids = node.isDictionary() ? node.getKey("/Kids") : QPDFObjectHandle::newNull();
        if (!kids.isArray()) throw std::runtime_error("a page tree node has no /Kids");
        if (node.isIndirect()) on_path.insert(node.getObjGen());
        path.push_back({node, kids.getArrayAsVector()});
    };
    enter(root);
    for (;;) {
        Frame& top = path.back();
        if (top.next == top.kids.size()) {
            const size_t below = top.below;
            on_node(top.node, below);
            if (top.node.isIndirect()) {
                on_path.erase(top.node.getObjGen());
                walked[top.node.getObjGen()] = below;
            }
            path.pop_back();
            if (path.empty()) return below;
            path.back().below += below;
            continue;
        }
        QPDFObjectHandle kid = top.kids[top.next++];
        const QPDFObjGen og = kid.getObjGen();
        if (kid.isIndirect()) {
            if (std::binary_search(pages.begin(), pages.end(), og)) {
                on_page(og);
                ++top.below;
                continue;
            }
            if (auto done = walked.find(og); done != walked.end()) {
                top.below += done->second;
                continue;
            }
            if (on_path.count(og)) throw std::runtime_error("the page tree holds a loop");
        }
        enter(kid);  // invalidates top
    }
}

// Every inner node's /Count as the pages below it, the pages being those the library lists.
void set_page_counts(QPDF& doc, const std::vector<QPDFObjectHandle>& listed) {
    WrittenPages pages;
    pages.reserve(listed.size());
    for (const QPDFObjectHandle& page : listed) pages.push_back(page.getObjGen());
    std::sort(pages.begin(), pages.end());
    walk_page_tree(
        doc.getRoot().getKey("/Pages"), pages,
        [](QPDFObjectHandle node, size_t n) {
            const auto count = static_cast<long long>(n);
            QPDFObjectHandle old = node.getKey("/Count");
            if (!old.isInteger() || old.getIntValue() != count)
                node.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
        },
        [](QPDFObjGen) {});
}

// Reads the written file back the way every reader starts, through our own descriptor: the
// cross-reference data and the trailer, then the page tree, whose every page must be listed once and
// whose every /Count must hold the pages below it. Only its inner nodes are parsed; a page must be
// an object the cross-reference data lists (parsing every page would cost as much as a tenth of
// writing the file).
Status check_readable(int fd, const WrittenPages& pages, const std::string& password) {
    WrittenBytes bytes;
    LMD_TRY(bytes.load(fd));
    if (bytes.size() == 0) return LumadocError::pdf_invalid("The written file is empty");
    Buffer view(bytes.data(), bytes.size());  // a view: nothing is copied
    std::optional<QPDF> back;
    try {
        fault::may_run_out(fault::Point::read_back);
        back.emplace();
        back->setSuppressWarnings(true);
        back->setAttemptRecovery(false);  // a rebuilt table would hide exactly what is checked
        auto source = std::make_shared<BufferInputSource>("written file", &view, false);
        back->processInputSource(source, password.c_str());
        const std::map<QPDFObjGen, QPDFXRefEntry> xref = back->getXRefTable();
        std::set<QPDFObjGen> found;
        std::optional<std::pair<long long, size_t>> miscounted;  // /Count, pages below
        const size_t total = walk_page_tree(
            back->getRoot().getKey("/Pages"), pages,
            [&](QPDFObjectHandle node, size_t n) {
                QPDFObjectHandle count = node.getKey("/Count");
                const long long said = count.isInteger() ? count.getIntValue() : -1;
                if (said != static_cast<long long>(n) && !miscounted) miscounted.emplace(said, n);
            },
            [&](QPDFObjGen og) {
                if (!xref.count(og)) throw std::runtime_error("a page object is missing");
                found.insert(og);
            });
        if (found.size() != pages.size() || total != pages.size())
            return damage(*back, LumadocError::pdf_invalid(fmt::format("The written file holds {} page(s) instead of {}",
                                                                 found.size() != pages.size() ? found.size() : total,
                                                                 pages.size())));
        if (miscounted)
            return damage(*back, LumadocError::pdf_invalid(fmt::format(
                "The written page tree counts {} page(s) where {} stand", miscounted->first, miscounted->second)));
    } catch (const std::bad_alloc&) {
        return WorkingFiles::out_of_memory();
    } catch (const std::exception& e) {
        if (!back) return LumadocError::pdf_invalid(e.what());
        return library_failure(*back, e, "The written file cannot be read back: ");
    }
    return Unit{};
}

// Writes the document into the open temporary file.
Result<WrittenPages> write_pdf(TempFile& tmp, QPDF& doc, const WriterSetup& setup) {
    BufferedFdPipeline out(tmp.fd());
    WrittenPages pages;
    try {
        LMD_TRY(prepare_for_writing(doc));
        const std::vector<QPDFObjectHandle>& listed = doc.getAllPages();
        fault::may_run_out(fault::Point::pdf_writer);
        QPDFWriter writer(doc);
        writer.setOutputPipeline(&out);
        // Identifiers from the written content: outputs of one second (split chunks) differ.
        writer.setDeterministicID(true);
        if (setup) setup(writer);
        writer.write();
        pages.reserve(listed.size());
        for (const QPDFObjectHandle& page : listed) pages.push_back(writer.getRenumberedObjGen(page.getObjGen()));
        std::sort(pages.begin(), pages.end());
    } catch (const std::bad_alloc&) {
        return WorkingFiles::out_of_memory();
    } catch (const std::exception& e) {
        // The file system's error wherever in the library's write it surfaced, even wrapped in another.
        if (out.error() != 0) return LumadocError::io_errno(out.error());
        return library_failure(doc, e);
    }
    // An object of the source that the library could not hold would be written as null.
    if (warned_out_of_memory(doc)) return WorkingFiles::out_of_memory();
    if (!out.drain()) return LumadocError::io_errno(out.error());
    return pages;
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

Result<CreatedTemp> create_temp_sibling(std::string_view target, int flags, mode_t mode) {
    for (;;) {
        CreatedTemp made{temp_path_for(target)};
        made.fd = open_temp_file(made.path, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (made.fd >= 0) return made;
        if (errno != EINTR && errno != EEXIST) return LumadocError::io_errno(errno);
    }
}

Status prepare_for_writing(QPDF& doc) {
    try {
        const std::vector<QPDFObjectHandle>& listed = doc.getAllPages();
        QPDFObjectHandle root = doc.getRoot().getKey("/Pages");
        if (!root.isDictionary() || !root.getKey("/Kids").isArray())
            return damage(doc, LumadocError::pdf_invalid(fmt::format("PDF has zero pages: {}", utf8_lossy(doc.getFilename()))));
        set_page_counts(doc, listed);
        // The writer copies /Size from the trailer and, for a cross-reference stream, writes no
        // /Index beside it: a source trailer without /Size would give a file no reader can open.
        QPDFObjectHandle trailer = doc.getTrailer();
        if (!trailer.getKey("/Size").isInteger()) {
            const auto size = static_cast<long long>(doc.getObjectCount()) + 1;
            trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(size));
        }
    } catch (const std::bad_alloc&) {
        return WorkingFiles::out_of_memory();
    } catch (const std::exception& e) {
        return library_failure(doc, e);
    }
    return Unit{};
}

Status save_pdf_atomic(QPDF& doc, std::string_view target, const WriterSetup& setup, std::string_view password) {
    LMD_TRY(prepare_target(target));
    TempFile tmp;
    LMD_TRY(open_temp(tmp, target));
    return about_output(target, [&]() -> Status {
        const WrittenPages pages = LMD_TRY(write_pdf(tmp, doc, setup));
        LMD_TRY(check_readable(tmp.fd(), pages, std::string(password)));
        LMD_TRY(tmp.sync());
        return tmp.rename_to(target);
    }());
}

Status write_file_atomic(std::string_view target, std::string_view bytes, const WriteOptions& options) {
    LMD_TRY(prepare_target(target));
    TempFile tmp;
    LMD_TRY(open_temp(tmp, target, options.mode));
    return about_output(target, [&]() -> Status {
        int err = 0;
        if (!write_all(tmp.fd(), bytes.data(), bytes.size(), err)) return LumadocError::io_errno(err);
        if (options.sync) LMD_TRY(tmp.sync());
        return tmp.rename_to(target);
    }());
}

// The batch's outputs in the order added. Writing a handed-over document, and reading every output
// back, run on a few threads of the batch while the caller builds the next document.
struct PdfBatch::State {
    struct Output {
        TempFile tmp;
        std::string target;
        std::unique_ptr<QPDF> doc;  // still to be written, on a batch thread
        WriterSetup setup;
        WrittenPages pages;
        bool done = false;
        Status status = Unit{};
    };
    static constexpr size_t kThreads = 3;
    static constexpr size_t kMaxInFlight = 8;  // bounds open descriptors and documents held

    std::string folder;
    int folder_fd = -1;
    std::vector<std::unique_ptr<Output>> outputs;
    size_t renamed = 0;

    std::mutex mutex;
    std::condition_variable work, finished;
    std::deque<Output*> queue;
    size_t in_flight = 0;
    bool stopping = false;
    std::vector<std::thread> threads;

    ~State() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        work.notify_all();
        for (auto& t : threads) t.join();
        if (folder_fd >= 0) ::close(folder_fd);
    }

    static Status finish(Output& out) {
        if (out.doc) {
            LMD_TRY(open_temp(out.tmp, out.target));
            out.pages = LMD_TRY(about_output(out.target, write_pdf(out.tmp, *out.doc, out.setup)));
            out.doc.reset();
        }
        // Starts the write-back now, so the one synchronisation at the end has little left to wait for.
        ::sync_file_range(out.tmp.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
        return about_output(out.target, check_readable(out.tmp.fd(), out.pages, {}));
    }

    // Nothing may escape a batch thread. Memory running out there names the output it works on.
    static Status finish_guarded(Output& out) {
        try {
            WorkingFiles working({out.target});
            return finish(out);
        } catch (const std::bad_alloc&) {
            return out_of_memory(out.target, "to write it");
        }
    }

    void loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) return;  // the batch is dropped: what is still queued is removed unwritten
            Output* out = queue.front();
            queue.pop_front();
            lock.unlock();
            Status result = finish_guarded(*out);
            out->tmp.close();  // the file system's synchronisation covers closed files
            out->doc.reset();
            lock.lock();
            out->status = std::move(result);
            out->done = true;
            --in_flight;
            finished.notify_all();
        }
    }

    // Hands the output to the threads, once there is room.
    void enqueue(std::unique_ptr<Output> out) {
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return in_flight < kMaxInFlight; });
            ++in_flight;
            queue.push_back(out.get());
            outputs.push_back(std::move(out));
        }
        work.notify_one();
    }

    // The first failed output among those finished so far (all of them when waiting).
    Status first_failure(bool wait_for_all) {
        std::unique_lock lock(mutex);
        if (wait_for_all) finished.wait(lock, [&] { return in_flight == 0; });
        for (const auto& out : outputs)
            if (out->done && !out->status) return out->status;
        return Unit{};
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
    state->folder = dir;
    state->folder_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state->folder_fd < 0) return about_output(dir, LumadocError::io_errno(errno));
    State* raw = state.get();
    try {
        for (size_t i = 0; i < State::kThreads; ++i)
            state->threads.push_back(fault::start_thread([raw] { raw->loop(); }));
    } catch (const std::system_error& e) {
        // Fewer threads only make it slower; with none nothing would be written.
        if (state->threads.empty()) return about_output(dir, LumadocError::io(e.code()));
    }
    return PdfBatch(std::move(state));
}

Status PdfBatch::add(QPDF& doc, std::string_view target, const WriterSetup& setup) {
    LMD_TRY(state_->first_failure(false));
    LMD_TRY(check_output_target(target));
    auto out = std::make_unique<State::Output>();
    out->target = std::string(target);
    LMD_TRY(open_temp(out->tmp, target));
    out->pages = LMD_TRY(about_output(target, write_pdf(out->tmp, doc, setup)));
    state_->enqueue(std::move(out));
    return Unit{};
}

Status PdfBatch::add(std::unique_ptr<QPDF> doc, std::string_view target, WriterSetup setup) {
    LMD_TRY(state_->first_failure(false));
    LMD_TRY(check_output_target(target));
    auto out = std::make_unique<State::Output>();
    out->target = std::string(target);
    out->doc = std::move(doc);
    out->setup = std::move(setup);
    state_->enqueue(std::move(out));
    return Unit{};
}

Status PdfBatch::commit() {
    State& s = *state_;
    // Outputs up to the first one that failed are put in place; the rest are removed.
    Status failed = s.first_failure(true);
    size_t good = s.renamed;
    while (good < s.outputs.size() && s.outputs[good]->status) ++good;
    // One syncfs instead of an fsync per file: the journal commits once for all of them.
    if (s.renamed < good && ::syncfs(s.folder_fd) != 0)
        return about_output(s.folder, LumadocError::io_errno(errno));
    for (; s.renamed < good; ++s.renamed) {
        State::Output& out = *s.outputs[s.renamed];
        LMD_TRY(about_output(out.target, out.tmp.rename_to(out.target)));
    }
    return failed;
}

}  // namespace lumadoc::security
