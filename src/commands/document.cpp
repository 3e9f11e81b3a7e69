#include "commands/document.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pdf/inspect.hpp"
#include "security/safe_trash.hpp"
#include "state.hpp"
#include "text_util.hpp"

namespace lumadoc::commands {

using json_read::read_string;
using json_read::read_string_list;

Result<std::optional<std::string>> read_file_bounded(std::string_view path, uint64_t limit, uint64_t* seen) {
    int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LumadocError::io_errno(errno);
    struct stat st;
    std::string data;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        data.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit)));
    char chunk[65536];
    uint64_t total = 0;
    for (;;) {
        // Never ask for more than one byte past the limit.
        uint64_t want = std::min<uint64_t>(sizeof chunk, limit + 1 - total);
        ssize_t n = ::read(fd, chunk, static_cast<size_t>(want));
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return LumadocError::io_errno(err);
        }
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        if (total > limit) {
            ::close(fd);
            if (seen) *seen = total;
            return std::optional<std::string>{};
        }
        data.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (seen) *seen = total;
    return std::optional<std::string>(std::move(data));
}

Result<std::string> read_pdf_bytes_checked(std::string_view path, uint64_t limit) {
    auto too_big = [&](uint64_t size) {
        return LumadocError::invalid_argument(
            fmt::format("PDF file exceeds maximum supported size of {} MB ({} bytes)", limit / (1024 * 1024), size));
    };
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0) return LumadocError::io_errno(errno);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > limit) return too_big(size);
    uint64_t seen = 0;
    auto data = LMD_TRY(read_file_bounded(path, limit, &seen));
    if (!data) return too_big(std::max(size, seen));
    return std::move(*data);
}

namespace {

Plan inspect_pdf_document(const Call& call) {
    auto path = LMD_TRY(arg(call, "path", read_string));
    auto checked = LMD_TRY(check_input(path));
    return Job([state = call.shared_state, checked]() -> JobOutput {
        auto info = pdf::inspect_pdf(checked);
        JobOutput out = json_output(info);
        // Recorded in the task before the reply, so a later get_settings already sees it.
        if (info) out.then = [state, p = info->path] { state->settings().record_recent_file(p); };
        return out;
    });
}

Plan read_pdf_bytes(const Call& call) {
    auto path = LMD_TRY(arg(call, "path", read_string));
    auto checked = LMD_TRY(check_input(path));
    return Job([checked] { return bytes_output(read_pdf_bytes_checked(checked, kPdfBytesLimit)); });
}

Plan extract_pdf_text(const Call& call) {
    auto path = LMD_TRY(arg(call, "path", read_string));
    auto checked = LMD_TRY(check_input(path));
    return engine_job([checked] { return pdf::extract_pdf_text(checked); });
}

Plan export_pdf_text(const Call& call) {
    auto path = LMD_TRY(arg(call, "path", read_string));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto format = LMD_TRY(arg(call, "format", pdf::read_export_text_format));
    auto in = LMD_TRY(check_input(path));
    auto out = LMD_TRY(check_output_file(output));
    return engine_job([in, out, format] { return pdf::export_text_document(in, out, format); });
}

Plan trash_pdf_files(const Call& call) {
    auto paths = LMD_TRY(arg(call, "paths", read_string_list));
    auto checked = LMD_TRY(check_inputs(paths));
    return engine_job([checked]() -> Result<pdf::OJson> {
        auto moved = LMD_TRY(security::move_files_to_trash(checked));
        pdf::OJson list = pdf::OJson::array();
        for (const auto& p : moved) list.push_back(utf8_lossy(p));
        return list;
    });
}

}  // namespace

const CommandList& document_commands() {
    static const CommandList list = {
        {"inspect_pdf_document", inspect_pdf_document},
        {"read_pdf_bytes", read_pdf_bytes},
        {"extract_pdf_text", extract_pdf_text},
        {"export_pdf_text", export_pdf_text},
        {"trash_pdf_files", trash_pdf_files},
    };
    return list;
}

}  // namespace lumadoc::commands
