// The two writers through which every output file is produced: temporary sibling, fsync, one rename.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "error.hpp"

class QPDF;
class QPDFWriter;

namespace lumadoc::security {

Status ensure_parent_dir(std::string_view path);
// Takes the next value of the process-wide counter (from 1).
std::string temp_path_for(std::string_view target);

// Lets an operation set its writer options (object streams, version, encryption...) before writing.
using WriterSetup = std::function<void(QPDFWriter&)>;

// The document must stay alive and unchanged for the call; failures of the library while
// writing are PDF_INVALID, failures of the file system IO_ERROR.
Status save_pdf_atomic(QPDF& doc, std::string_view target, const WriterSetup& setup = {});
Status write_file_atomic(std::string_view target, std::string_view bytes);

}  // namespace lumadoc::security
