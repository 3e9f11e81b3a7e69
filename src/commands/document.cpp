#include "commands/document.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include <fmt/format.h>

#include "commands/prefetch.hpp"
#include "file_io.hpp"
#include "pdf/inspect.hpp"
#include "security/safe_trash.hpp"
#include "state.hpp"
#include "text_util.hpp"

namespace lumadoc::commands {

using json_read::read_string;
using json_read::read_string_list;

// Three outcomes: an error when opening or reading fails, an empty optional when the file is over
// the limit, otherwise the content. Callers must test both levels. seen, if given, receives the
// total even when the content is withheld.
Result<std::optional<std::string>> read_file_bounded(std::string_view path, uint64_t limit, uint64_t* seen) {
    ReadableFile file = LMD_TRY(ReadableFile::open(path));
    std::string data;
    // The reported size is only a hint for the reservation, capped by the limit so that a huge
    // file does not claim its full size. An unknown or zero size just skips it.
    if (auto size = file.size(); size && *size > 0) data.reserve(static_cast<size_t>(std::min(*size, limit)));
    const uint64_t total =
        LMD_TRY(file.read_chunks(limit, [&](std::string_view chunk) { data.append(chunk); }));
    if (seen) *seen = total;
    // A file of exactly limit bytes is still returned.
    if (total > limit) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(data));
}

Result<std::string> read_pdf_bytes_checked(std::string_view path, uint64_t limit) {
    auto too_big = [&](uint64_t size) {
        return LumadocError::invalid_argument(
            fmt::format("PDF file exceeds maximum supported size of {} MB ({} bytes)", limit / (1024 * 1024), size));
    };
    ReadableFile file = LMD_TRY(ReadableFile::open(path));
    const uint64_t size = LMD_TRY(file.size());
    if (size > limit) return too_big(size);
    // Below the cap, the limit of every whole-file read: what this process can hold. No more than
    // the size just reported is read, so a file that yields more (a /proc file that stats as empty
    // and never ends) is refused at once instead of filling memory up to the limit.
    return file.read_whole();
}

namespace {

Plan inspect_pdf_document(const Call& call) {
    auto path = LMD_TRY(arg(call, "path", read_string));
    auto checked = LMD_TRY(check_input(path));
    // Holds the state through a shared pointer, because the follow-up outlives both the call and
    // the job itself.
    return Job([state = call.shared_state, checked]() -> JobOutput {
        auto prefetched = take_prefetched_inspection(checked);
        // A prepared result may itself be an error; it is then reported as it is, and the engine
        // is not run again.
        auto info = prefetched ? std::move(*prefetched) : pdf::inspect_pdf(checked);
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
    return engine_job([checked] {
        auto prefetched = take_prefetched_text(checked);
        return prefetched ? std::move(*prefetched) : pdf::extract_pdf_text(checked);
    });
}

Plan export_pdf_text(const Call& call) {
    auto path = LMD_TRY(arg(call, "path", read_string));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    // The format is decoded before the paths are checked, so an unknown one is reported first.
    auto format = LMD_TRY(arg(call, "format", pdf::read_export_text_format));
    auto in = LMD_TRY(check_input(path));
    auto out = LMD_TRY(check_output_file(output));
    return engine_job([in, out, format] { return pdf::export_text_document(in, out, format); });
}

Plan trash_pdf_files(const Call& call) {
    auto paths = LMD_TRY(arg(call, "paths", read_string_list));
    // The whole list is checked before the job exists, so one bad path refuses the request before
    // any file is moved.
    auto checked = LMD_TRY(check_inputs(paths));
    return engine_job([checked]() -> Result<pdf::OJson> {
        auto moved = LMD_TRY(security::move_files_to_trash(checked));
        pdf::OJson list = pdf::OJson::array();
        // JSON strings must be valid UTF-8, and file names need not be, so a returned path can
        // differ from the one on disk.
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
