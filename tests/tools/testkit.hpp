// Shared test helpers: temporary folders, tiny PDFs written by hand, outside tools.
#pragma once

#include <cstdint>
#include <sys/resource.h>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace lumadoc::testkit {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    std::vector<std::string> entries() const;  // names in the folder, sorted

private:
    std::string path_;
};

// Names in a folder, sorted.
std::vector<std::string> entries_of(const std::string& dir);

// Lowers the file-size limit of the process for its lifetime, so that writes fail with EFBIG the
// way a full disk fails them.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
// The text with every "$D" replaced by the folder (request tables name the test folder so).
std::string subst_dir(std::string text, const std::string& dir);
// True when something (file, folder, anything) stands at the path.
bool path_exists(const std::string& path);
// A file of the given size that takes no room on disk (a failed step fails the test).
void make_sparse_file(const std::string& path, uint64_t size);

// A PDF from object bodies numbered 1..n, with a correct cross-reference table.
// The catalog must be object 1. trailer_extra goes into the trailer dictionary.
std::string build_pdf(const std::vector<std::string>& objects, std::string_view trailer_extra = "",
                      std::string_view version = "1.7");

// A stream object: "<< [dict_entries ]/Length n >>" and the content between "stream" and "endstream".
std::string stream_object(std::string_view content, std::string_view dict_entries = "");

// A well-formed document without a single page.
std::string zero_page_pdf();

// A document with one page per text (Helvetica, each text shown with Tj at 72 720).
// A page whose text is empty has an empty content stream.
std::string text_pdf(const std::vector<std::string>& page_texts, double width = 612, double height = 792);

struct CommandResult {
    int status;
    std::string output;  // standard output
};
// Runs a shell command line (arguments must be quoted by the caller).
CommandResult run_command(const std::string& command_line);
std::string shell_quote(std::string_view s);
// True when `qpdf --check` finds nothing wrong with the file.
bool qpdf_check_ok(const std::string& path);

// An operation's result without its record, so operations of different records fit one table.
template <class R>
Status status_of(const R& r) {
    if (!r) return r.error();
    return Unit{};
}

}  // namespace lumadoc::testkit
