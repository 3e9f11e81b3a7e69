#include "commands/prefetch.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "fault_point.hpp"
#include "pdf/inspect.hpp"
#include "pdf/text_extract.hpp"

namespace lumadoc::commands {

namespace {

// The usual level of background work: such threads get about a tenth of a core that
// normal-priority threads want, and every core that nobody wants.
constexpr int kBackgroundNice = 10;

// What tells one version of a file from another without reading it.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};

    bool operator==(const FileStamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

std::optional<FileStamp> stamp_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// One prefetched answer. The future holds nullopt when the work was not done after all
// (the text of a document that turned out encrypted or unreadable).
template <class T>
class Slot {
public:
    void put(std::string path, FileStamp stamp, std::future<std::optional<Result<T>>> answer) {
        std::lock_guard lock(mutex_);
        path_ = std::move(path);
        stamp_ = stamp;
        answer_ = std::move(answer);
    }

    std::optional<Result<T>> take(const std::string& path) {
        std::unique_lock lock(mutex_);
        if (!answer_.valid()) return std::nullopt;
        auto answer = std::move(answer_);
        std::string for_path = std::move(path_);
        FileStamp stamp = stamp_;
        lock.unlock();
        if (for_path != path) return std::nullopt;
        std::optional<Result<T>> r;
        try {
            r = answer.get();
        } catch (const std::future_error&) {
            return std::nullopt;  // the work was dropped unfinished: the command does its own
        }
        // Stamped before the work began: a file changed since, even while it was read, is read again.
        if (!r || stamp_of(path) != std::optional<FileStamp>(stamp)) return std::nullopt;
        return r;
    }

private:
    std::mutex mutex_;
    std::string path_;
    FileStamp stamp_;
    std::future<std::optional<Result<T>>> answer_;
};

// Threads this one starts inherit its priority, so the text's worker threads are lowered too.
// Only this short-lived thread is lowered, never a pool thread that later jobs reuse.
void lower_this_thread_priority() {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
}

Slot<pdf::PdfDocumentInfo>& inspection_slot() {
    static Slot<pdf::PdfDocumentInfo> s;
    return s;
}

Slot<pdf::PdfTextResult>& text_slot() {
    static Slot<pdf::PdfTextResult> s;
    return s;
}

}  // namespace

void prefetch_launch_document(const std::shared_ptr<Executor>& executor, const std::string& checked_path) {
    auto stamp = stamp_of(checked_path);
    if (!executor || !stamp) return;
    auto inspection = std::make_shared<std::promise<std::optional<Result<pdf::PdfDocumentInfo>>>>();
    auto text = std::make_shared<std::promise<std::optional<Result<pdf::PdfTextResult>>>>();
    inspection_slot().put(checked_path, *stamp, inspection->get_future());
    text_slot().put(checked_path, *stamp, text->get_future());
    // Refused, the work is dropped unfinished: the command does its own.
    (void)executor->spawn_blocking([checked_path, inspection] {
        try {
            inspection->set_value(pdf::inspect_pdf(checked_path));
        } catch (...) {
            inspection->set_value(std::nullopt);
        }
    });
    // The text at the same time, at a lower priority: it uses every core, and must not slow
    // the inspection or the page, which draw the first page. (An encrypted document's text is
    // refused at once; the page does not ask for it.)
    try {
        fault::start_thread([checked_path, text] {
            lower_this_thread_priority();
            try {
                text->set_value(pdf::extract_pdf_text(checked_path));
            } catch (...) {
                text->set_value(std::nullopt);
            }
        }).detach();
    } catch (const std::exception&) {  // the system refused the thread
        text->set_value(std::nullopt);
    }
}

std::optional<Result<pdf::PdfDocumentInfo>> take_prefetched_inspection(const std::string& checked_path) {
    return inspection_slot().take(checked_path);
}

std::optional<Result<pdf::PdfTextResult>> take_prefetched_text(const std::string& checked_path) {
    return text_slot().take(checked_path);
}

}  // namespace lumadoc::commands
