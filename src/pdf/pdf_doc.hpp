// The loaded document and the small pieces every operation shares.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "error.hpp"
#include "file_io.hpp"
#include "library_memory.hpp"
#include "pdf/types.hpp"

namespace lumadoc::pdf {

// A document parsed whole from the file's bytes. The bytes stay owned here because the library
// reads objects and streams from them lazily, up to the moment the output is written: keep the
// PdfDoc of every source alive until then.
class PdfDoc {
public:
    PdfDoc(std::string path, std::string bytes);
    // The file's bytes, not yet parsed. Failing to open or read the file is the file system's
    // fault, not the document's: IO_ERROR naming the file.
    // A raised `stop` ends the read, and later the parse (which then throws).
    static Result<PdfDoc> read(std::string_view path, const std::atomic<bool>* stop = nullptr);
    PdfDoc(PdfDoc&&) = default;
    PdfDoc& operator=(PdfDoc&&) = default;

    QPDF& qpdf() { return *qpdf_; }
    QPDF* operator->() { return qpdf_.get(); }
    const std::string& bytes() const { return *bytes_; }
    const std::string& path() const { return path_; }
    // Parses; throws what the library throws. A hex key opens a locked file without checking it.
    void parse(const char* password = nullptr, bool password_is_hex_key = false);

private:
    std::string path_;
    const std::atomic<bool>* stop_ = nullptr;
    std::unique_ptr<std::string> bytes_;
    std::unique_ptr<Buffer> view_;
    std::unique_ptr<QPDF> qpdf_;  // declared last: destroyed before the bytes it reads
};

using lumadoc::file_size_of;
using lumadoc::read_whole_file;

// A path as text for the page: invalid sequences replaced.
std::string path_text(std::string_view path);

// The library's message without the file name it puts first (QPDFExc's detail), else what().
std::string library_detail(const std::exception& e);

// Every Encrypt entry in the trailer counts, direct or indirect.
bool is_encrypted(QPDF& doc);

// Runs engine work at the edge: anything the library throws becomes PDF_INVALID with its text.
// An allocation failure is no fault of the document, also where the library's text says it was one:
// IO_ERROR naming the files being worked on.
template <class F>
auto pdf_guard(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return WorkingFiles::out_of_memory();
    } catch (const std::exception& e) {
        if (says_out_of_memory(e.what())) return WorkingFiles::out_of_memory();
        return LumadocError::pdf_invalid(e.what());
    }
}

// The record of a finished write: the file's size as the file system reports it.
Result<OperationResult> written_result(std::string_view output_path, uint32_t page_count, std::string summary);
Result<OperationResult> written_result(std::string_view output_path, std::vector<std::string> output_paths,
                                       uint32_t page_count, std::string summary);

}  // namespace lumadoc::pdf
