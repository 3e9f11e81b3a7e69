#include "error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace lumadoc {

std::string os_error_description(int err) {
    char buf[256];
    // GNU strerror_r returns the message pointer, which may or may not be buf.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return msg ? std::string(msg) : fmt::format("Unknown error {}", err);
}

// Keeps the number twice, in the text and in os_error(). In an English locale EACCES, 13 on Linux,
// gives the detail "Permission denied (os error 13)".
LumadocError LumadocError::io_errno(int err) {
    return {Kind::Io, fmt::format("{} (os error {})", os_error_description(err), err), err};
}

// os_error() stays empty here, which tells this case from io_errno().
LumadocError LumadocError::io_other(std::string description) {
    return {Kind::Io, std::move(description)};
}

LumadocError LumadocError::about_file(std::string_view file) const {
    return {kind_, fmt::format("{}: {}", file, detail_), os_error_};
}

std::string_view LumadocError::code() const {
    switch (kind_) {
        case Kind::PdfInvalid: return "PDF_INVALID";
        case Kind::PdfEncrypted: return "PDF_ENCRYPTED";
        case Kind::FileNotFound: return "FILE_NOT_FOUND";
        case Kind::InvalidPageRange: return "INVALID_PAGE_RANGE";
        case Kind::ImageDecodeFailed: return "IMAGE_DECODE_FAILED";
        case Kind::TrashFailed: return "TRASH_FAILED";
        case Kind::InvalidArgument: return "INVALID_ARGUMENT";
        case Kind::Io: return "IO_ERROR";
    }
    // Reached only if kind_ holds a value outside the enum, since each case above returns.
    std::abort();
}

std::string LumadocError::display() const {
    switch (kind_) {
        case Kind::PdfInvalid: return "The PDF file is invalid, damaged, or unsupported: " + detail_;
        case Kind::PdfEncrypted: return "This PDF is password-protected or encrypted: " + detail_;
        case Kind::FileNotFound: return "File not found: " + detail_;
        case Kind::InvalidPageRange: return "Invalid page range expression: " + detail_;
        case Kind::ImageDecodeFailed: return "Failed to decode image: " + detail_;
        case Kind::TrashFailed: return "Failed to move file to OS recycle bin: " + detail_;
        case Kind::InvalidArgument: return "Invalid argument: " + detail_;
        case Kind::Io: return "I/O error: " + detail_;
    }
    std::abort();
}

// ordered_json keeps insertion order, so "code" comes before "message" in the output.
nlohmann::ordered_json LumadocError::serialize() const {
    nlohmann::ordered_json j;
    j["code"] = std::string(code());
    j["message"] = display();
    return j;
}

}  // namespace lumadoc
