/*
 * Gives tests scratch directories, file helpers, a file size cap, small generated PDFs and shell
 * commands. The PDF helpers that make whole documents pass their object bodies to build_pdf, which
 * numbers them by position and works out the offsets. Paths put into a command line go through
 * shell_quote first. TempDir and FileSizeLimit undo their main effect in their destructors, so
 * their scope decides how long it lasts; the size limit applies to the whole process.
 */
#include "testkit.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace lumadoc::testkit {

TempDir::TempDir() {
    // A writable array, not a literal pointer, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/lumadoc-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// Permissions are restored first, since rm cannot empty a directory that a test made read-only.
// The semicolon lets rm run even if chmod fails.
TempDir::~TempDir() { std::system(("chmod -R u+rwx " + shell_quote(path_) + " 2>/dev/null; rm -rf " + shell_quote(path_)).c_str()); }

std::vector<std::string> TempDir::entries() const { return entries_of(path_); }

// Names only, without descending. They are sorted because readdir promises no order; a directory
// that cannot be opened gives an empty list.
std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    // By default this signal kills the process; ignored, a write past the limit fails with EFBIG,
    // which the tested code can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit r = saved_;
    // Only the soft limit is lowered, so the destructor can raise it again without privileges.
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers opening and
    // writing.
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each search restarts at the beginning, so dir must not itself contain "$D".
std::string subst_dir(std::string text, const std::string& dir) {
    for (size_t p; (p = text.find("$D")) != std::string::npos;) text.replace(p, 2, dir);
    return text;
}

// stat follows symbolic links, so a dangling link counts as absent.
bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void make_sparse_file(const std::string& path, uint64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // ASSERT macros return from this function only, which must therefore be void; the calling test
    // goes on unless it checks for fatal failures.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// objects[i] becomes object i + 1, and objects[0] must be the catalog because the trailer's /Root
// points to object 1.
std::string build_pdf(const std::vector<std::string>& objects, std::string_view trailer_extra, std::string_view version) {
    std::string out = fmt::format("%PDF-{}\n%\xE2\xE3\xCF\xD3\n", version);
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before appending, so it is the position of the object's own header. With version
        // "1.7" the header lines take 9 + 6 bytes and the first offset is 15.
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    size_t xref = out.size();
    // The count includes the free entry 0, so two objects give "0 3". The space before each
    // newline keeps entries at exactly 20 bytes, which readers rely on to index the table.
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R {} >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1,
                       trailer_extra, xref);
    return out;
}

// /Length counts the content alone; the newline before endstream is not part of it.
std::string stream_object(std::string_view content, std::string_view dict_entries) {
    const std::string entries = dict_entries.empty() ? "" : std::string(dict_entries) + " ";
    return fmt::format("<< {}/Length {} >>\nstream\n{}\nendstream", entries, content.size(), content);
}

std::string zero_page_pdf() {
    return build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
}

// Texts go into the PDF string unescaped, so callers must escape backslashes and unbalanced
// parentheses themselves. An empty text gives a page that draws nothing.
std::string text_pdf(const std::vector<std::string>& page_texts, double width, double height) {
    // 1 catalog, 2 pages, 3 font, then (page, content) pairs.
    std::vector<std::string> objs(3);
    std::string kids;
    for (size_t i = 0; i < page_texts.size(); ++i) {
        // Page i takes object 4 + 2i and its content the next one, so the second page is 6 with
        // content 7.
        size_t page_no = 4 + 2 * i;
        kids += fmt::format("{} 0 R ", page_no);
        std::string content =
            page_texts[i].empty() ? "" : fmt::format("BT /F1 12 Tf 72 720 Td ({}) Tj ET", page_texts[i]);
        objs.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                                   width, height, page_no + 1));
        // Here the length includes the newline before endstream, hence the + 1.
        objs.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size() + 1, content));
    }
    objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objs[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_texts.size());
    objs[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    return build_pdf(objs);
}

std::string shell_quote(std::string_view s) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Captures standard output only. Status -1 means that the command could not be started or did not
// exit normally.
CommandResult run_command(const std::string& command_line) {
    FILE* p = popen(command_line.c_str(), "r");
    if (!p) return {-1, ""};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Reached only after the read loop ends; closing earlier could cut off a command that is still
    // writing.
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Any nonzero status counts as failure, including qpdf's warnings and the shell not finding qpdf.
bool qpdf_check_ok(const std::string& path) {
    return run_command(fmt::format("qpdf --check {} >/dev/null 2>&1", shell_quote(path))).status == 0;
}

}  // namespace lumadoc::testkit
