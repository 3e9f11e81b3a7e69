// The writers through which every output file is produced: temporary sibling, fsync, one rename.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "error.hpp"

class QPDF;
class QPDFWriter;

namespace lumadoc::security {

Status ensure_parent_dir(std::string_view path);
// Takes the next value of the process-wide counter (from 1). The name part is shortened, on a
// character boundary, where the temporary name would pass the file system's 255-byte name limit.
std::string temp_path_for(std::string_view target);

// A new temporary sibling of the target, recorded in temp_registry: created exclusively and never
// through a link (O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC added to flags), taking the next counter
// value while a name is taken. Answers its path and descriptor.
struct CreatedTemp {
    std::string path;
    int fd = -1;
};
Result<CreatedTemp> create_temp_sibling(std::string_view target, int flags, mode_t mode);

// Lets an operation set its writer options (object streams, version, encryption...) before writing.
// The writer starts with a deterministic identifier; a setup that encrypts must switch that off.
using WriterSetup = std::function<void(QPDFWriter&)>;

// Sets every /Count of the document's page tree to the pages below it (as the library lists them),
// so that a damaged source's counts are not copied, and gives a trailer without /Size one; refuses a
// document without a page tree (PDF_INVALID "PDF has zero pages: {source}"). The writers below do
// this themselves: call it before writing with a QPDFWriter of your own.
Status prepare_for_writing(QPDF& doc);

// The document must stay alive and unchanged for the call; failures of the library while
// writing, and a written file that cannot be read back with all its pages, are PDF_INVALID;
// failures of the file system IO_ERROR, also where the library met them. An output that the setup
// encrypts is read back with the password given here. A replaced regular file's permission bits
// carry over to the new file; a special file at the target is refused (INVALID_ARGUMENT).
Status save_pdf_atomic(QPDF& doc, std::string_view target, const WriterSetup& setup = {},
                       std::string_view password = {});

// How write_file_atomic writes. The settings file, small and rewritten by every update, is not
// synchronised; an executable put in place gets bits of its own instead of the replaced file's.
struct WriteOptions {
    bool sync = true;
    std::optional<mode_t> mode;
};
Status write_file_atomic(std::string_view target, std::string_view bytes, const WriteOptions& options = {});

// Several PDF outputs in one folder, synchronised together: each is written and read back under its
// temporary name, one synchronisation of the folder's file system then covers them all, and they are
// renamed in the order they were added. Whatever has not been renamed is removed with the batch.
class PdfBatch {
public:
    static Result<PdfBatch> open(std::string_view folder);
    PdfBatch(PdfBatch&&) noexcept;
    PdfBatch& operator=(PdfBatch&&) noexcept;
    ~PdfBatch();

    // Written here, read back on the batch's threads; the document may be dropped on return.
    Status add(QPDF& doc, std::string_view target, const WriterSetup& setup = {});
    // Written and read back on the batch's threads: the document must read nothing from any other
    // (no stream data still to come from a source). Its failure is reported by a later call.
    Status add(std::unique_ptr<QPDF> doc, std::string_view target, WriterSetup setup = {});
    // Stops at the first failure; the outputs renamed before it stay in place.
    Status commit();

private:
    struct State;
    explicit PdfBatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumadoc::security
