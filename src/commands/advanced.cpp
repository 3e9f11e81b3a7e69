#include "commands/advanced.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "pdf/diff.hpp"
#include "pdf/image_stamp.hpp"
#include "pdf/metadata_ops.hpp"
#include "pdf/pdf_doc.hpp"
#include "pdf/security_ops.hpp"
#include "pdf/stamp.hpp"
#include "security/atomic_io.hpp"
#include "security/path_guard.hpp"
#include "text_util.hpp"

namespace lumadoc::commands {

using json_read::read_string;

namespace {

// Shared by the two size checks of the image preview, so the page sees the same message whether
// the size was known beforehand or found while reading.
const LumadocError kPreviewTooLarge = LumadocError::invalid_argument("Image preview exceeds 25 MB limit");

// The text after the last dot of the final component; none when there is no dot, the only
// dot comes first, or the component is not valid text.
std::optional<std::string> extension_of(std::string_view path) {
    std::string_view name = security::last_component(path);
    size_t dot = name.rfind('.');
    // "scan.v2.PNG" gives "png". "photo." gives an empty extension rather than none, so callers
    // must still compare it with what they accept.
    if (name.empty() || dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string_view ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    return ascii_lower(ext);
}

// The pattern of the engine commands here: all arguments are decoded before a path is checked, so
// a malformed argument is reported ahead of a missing file. The engine gets the checked paths, not
// the strings the page sent.
Plan edit_pdf_metadata(const Call& call) {
    auto input = LMD_TRY(arg(call, "inputPath", read_string));
    auto metadata = LMD_TRY(arg(call, "metadata", pdf::read_metadata_edit_input));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto in = LMD_TRY(check_input(input));
    auto out = LMD_TRY(check_output_file(output));
    return engine_job([in, metadata, out] { return pdf::edit_metadata(in, metadata, out); });
}

Plan encrypt_pdf_document(const Call& call) {
    auto input = LMD_TRY(arg(call, "inputPath", read_string));
    auto options = LMD_TRY(arg(call, "options", pdf::read_encrypt_pdf_options));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto in = LMD_TRY(check_input(input));
    auto out = LMD_TRY(check_output_file(output));
    return engine_job([in, options, out] { return pdf::encrypt_pdf(in, options, out); });
}

Plan decrypt_pdf_document(const Call& call) {
    auto input = LMD_TRY(arg(call, "inputPath", read_string));
    auto password = LMD_TRY(arg(call, "password", read_string));  // as sent: no trimming
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto in = LMD_TRY(check_input(input));
    auto out = LMD_TRY(check_output_file(output));
    return engine_job([in, password, out] { return pdf::decrypt_pdf(in, password, out); });
}

Plan diff_pdf_documents(const Call& call) {
    auto a = LMD_TRY(arg(call, "pathA", read_string));
    auto b = LMD_TRY(arg(call, "pathB", read_string));
    auto in_a = LMD_TRY(check_input(a));
    auto in_b = LMD_TRY(check_input(b));
    return engine_job([in_a, in_b] { return pdf::diff_pdfs(in_a, in_b); });
}

Plan stamp_header_footer_pdf(const Call& call) {
    auto input = LMD_TRY(arg(call, "inputPath", read_string));
    auto options = LMD_TRY(arg(call, "options", pdf::read_header_footer_options));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto in = LMD_TRY(check_input(input));
    auto out = LMD_TRY(check_output_file(output));
    // The engine takes the output before the options here, unlike the encryption call.
    return engine_job([in, options, out] { return pdf::stamp_header_footer(in, out, options); });
}

Plan stamp_image_on_pdf(const Call& call) {
    auto input = LMD_TRY(arg(call, "inputPath", read_string));
    auto image = LMD_TRY(arg(call, "imagePath", read_string));
    auto options = LMD_TRY(arg(call, "options", pdf::read_image_stamp_options));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto in = LMD_TRY(check_input(input));
    auto img = LMD_TRY(check_input(image));  // existence only: decoding is the engine's
    auto out = LMD_TRY(check_output_file(output));
    return engine_job([in, img, options, out] { return pdf::stamp_image_on_pdf(in, img, out, options); });
}

Plan read_image_preview_bytes(const Call& call) {
    auto path = LMD_TRY(arg(call, "path", read_string));
    auto checked = LMD_TRY(check_input(path));
    auto ext = extension_of(checked);
    static const std::vector<std::string_view> accepted = {"png", "jpg", "jpeg", "webp", "bmp"};
    if (!ext || std::find(accepted.begin(), accepted.end(), *ext) == accepted.end())
        return error_reject(LumadocError::invalid_argument("Unsupported image extension for preview"));
    struct stat st;
    if (::stat(checked.c_str(), &st) != 0) return error_reject(file_error(checked, errno));
    if (static_cast<uint64_t>(st.st_size) > kImagePreviewLimit) return error_reject(kPreviewTooLarge);
    return Job([checked]() -> JobOutput {
        auto data = read_file_bounded(checked, kImagePreviewLimit);
        if (!data) return {error_reject(data.error()), {}};
        if (!*data) return {error_reject(kPreviewTooLarge), {}};
        return {Reply::raw(std::move(**data)), {}};
    });
}

Plan export_text_file(const Call& call) {
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto content = LMD_TRY(arg(call, "content", read_string));
    auto out = LMD_TRY(check_output_file(output));
    // The content is moved into the closure, so a long report is not copied here. If the write
    // fails, its error becomes the result and the success message is never built.
    return engine_job([out, content = std::move(content)]() -> Result<pdf::OperationResult> {
        LMD_TRY(security::write_file_atomic(out, content));
        return pdf::written_result(out, 0, "Exported text report");
    });
}

Plan save_rendered_page_image(const Call& call) {
    auto dir = LMD_TRY(arg(call, "outputDir", read_string));
    auto name = LMD_TRY(arg(call, "fileName", read_string));
    // The bytes come from the array that the dispatcher has streamed out of the body under this
    // same key; the name here and in the command table must agree.
    auto bytes = LMD_TRY(byte_list_arg(call, "bytes"));
    auto folder = LMD_TRY(check_output_dir(dir));
    // Held through a shared pointer, so copying the closure shares the buffer instead of
    // duplicating up to 64 MiB.
    auto shared = std::make_shared<ByteList>(std::move(bytes));
    return engine_job([folder, name, shared]() -> Result<pdf::OJson> {
        auto written = LMD_TRY(write_rendered_page_image(folder, name, *shared));
        return pdf::OJson(std::move(written));
    });
}

}  // namespace

// Checks run from the cheapest to the write: name, extension, size, signature. A failure in any of
// them returns before the file system is touched. The folder is not checked here; callers pass one
// that already has been.
Result<std::string> write_rendered_page_image(std::string_view folder, std::string_view file_name,
                                              const ByteList& bytes) {
    std::string_view name = trim_unicode(file_name);
    // The explicit length 4 keeps the NUL in the set; without it the view would end before that
    // character. Since ".." is refused anywhere, "page..1.png" fails too. The length is measured
    // in bytes after trimming, and 180 is still accepted.
    if (name.empty() || name.size() > kRenderedImageNameMax || name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos ||
        name.find("..") != std::string_view::npos)
        return LumadocError::invalid_argument("Unsafe or invalid image file name");
    if (name == ".") return LumadocError::invalid_argument("Image file name must be a single path segment");
    const std::string lower = ascii_lower(name);
    bool png = false;
    if (lower.ends_with(".png"))
        png = true;
    else if (!lower.ends_with(".jpg") && !lower.ends_with(".jpeg"))
        return LumadocError::invalid_argument("Image file name must end with .png, .jpg, or .jpeg");
    // count includes elements that were seen but not stored, so over_limit() catches a truncated
    // buffer even if it was read with a smaller limit than the one here. Writing such a buffer
    // would leave a cut-off image.
    if (bytes.count < 1 || bytes.count > kRenderedImageMaxBytes || bytes.over_limit())
        return LumadocError::invalid_argument("Rendered image buffer is empty or exceeds size limit");
    static constexpr unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF};
    const auto& d = bytes.data;
    // The extension picks the signature to expect, so PNG bytes under a .jpg name are refused. The
    // size test comes first because std::equal would otherwise read past a short buffer.
    bool signature_ok = png ? (d.size() >= 8 && std::equal(kPng, kPng + 8, d.begin()))
                            : (d.size() >= 3 && std::equal(kJpeg, kJpeg + 3, d.begin()));
    if (!signature_ok) return LumadocError::image_decode_failed("Image bytes do not match PNG or JPEG header");
    std::string target(folder);
    // Adds a separator only when needed: "/a" and "/a/" both lead to "/a/page.png".
    if (target.empty() || target.back() != '/') target += '/';
    target += name;
    LMD_TRY(security::write_file_atomic(
        target, std::string_view(reinterpret_cast<const char*>(d.data()), d.size())));
    // The answer travels as JSON text, so bytes of the path that are not valid UTF-8 are replaced
    // in it. The file itself was written under the unaltered path.
    return utf8_lossy(target);
}

const CommandList& advanced_commands() {
    static const CommandList list = {
        {"edit_pdf_metadata", edit_pdf_metadata},
        {"encrypt_pdf_document", encrypt_pdf_document},
        {"decrypt_pdf_document", decrypt_pdf_document},
        {"diff_pdf_documents", diff_pdf_documents},
        {"stamp_header_footer_pdf", stamp_header_footer_pdf},
        {"stamp_image_on_pdf", stamp_image_on_pdf},
        {"read_image_preview_bytes", read_image_preview_bytes},
        {"export_text_file", export_text_file},
        {"save_rendered_page_image", save_rendered_page_image},
    };
    return list;
}

}  // namespace lumadoc::commands
