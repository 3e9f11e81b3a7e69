// LumadocError: the one error type of the engine and the commands, and its wire form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace lumadoc {

class LumadocError {
public:
    enum class Kind {
        PdfInvalid,
        PdfEncrypted,
        FileNotFound,
        InvalidPageRange,
        ImageDecodeFailed,
        TrashFailed,
        InvalidArgument,
        Io,
    };

    static LumadocError pdf_invalid(std::string detail) { return {Kind::PdfInvalid, std::move(detail)}; }
    static LumadocError pdf_encrypted(std::string detail) { return {Kind::PdfEncrypted, std::move(detail)}; }
    static LumadocError file_not_found(std::string detail) { return {Kind::FileNotFound, std::move(detail)}; }
    static LumadocError invalid_page_range(std::string detail) { return {Kind::InvalidPageRange, std::move(detail)}; }
    static LumadocError image_decode_failed(std::string detail) { return {Kind::ImageDecodeFailed, std::move(detail)}; }
    static LumadocError trash_failed(std::string detail) { return {Kind::TrashFailed, std::move(detail)}; }
    static LumadocError invalid_argument(std::string detail) { return {Kind::InvalidArgument, std::move(detail)}; }
    // An operating-system error with its number; the description is the system's text for it.
    static LumadocError io_errno(int err);
    static LumadocError io(const std::error_code& ec) { return io_errno(ec.value()); }
    // An I/O failure that carries no system error number.
    static LumadocError io_other(std::string description);
    // The same error about one file: "{file}: {detail}", its kind and system error number kept,
    // so that a failure among several inputs says which one failed.
    LumadocError about_file(std::string_view file) const;

    Kind kind() const { return kind_; }
    // The detail text; for IO_ERROR "{description} (os error {n})" or the bare description.
    const std::string& detail() const { return detail_; }
    std::optional<int> os_error() const { return os_error_; }

    std::string_view code() const;
    std::string display() const;
    // The SerializedError: {"code": ..., "message": ...}.
    nlohmann::ordered_json serialize() const;

private:
    LumadocError(Kind k, std::string d, std::optional<int> os = std::nullopt)
        : kind_(k), detail_(std::move(d)), os_error_(os) {}
    Kind kind_;
    std::string detail_;
    std::optional<int> os_error_;
};

template <class T>
using Result = Expected<T, LumadocError>;
using Status = Result<Unit>;

// Description of an errno value as the system words it ("Permission denied").
std::string os_error_description(int err);

}  // namespace lumadoc
