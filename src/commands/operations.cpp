/*
 * Turns each document operation's request into a job around one PDF engine call. A handler decodes
 * its arguments first and checks paths second, so a malformed argument is refused before a path is
 * looked at. The first failure ends the handler with its rejection as the Plan, and no job is
 * made. Otherwise the job holds the decoded values and the checked paths, and engine_job turns the
 * engine's result or error into the reply. The handlers share no state; the table at the end ties
 * command names to them.
 */
#include "commands/operations.hpp"

#include "pdf/convert.hpp"
#include "pdf/merge_split.hpp"
#include "pdf/organize.hpp"
#include "pdf/redact.hpp"
#include "pdf/transform.hpp"
#include "pdf/watermark.hpp"

namespace lumadoc::commands {

using json_read::read_i64;
using json_read::read_string;
using json_read::read_string_list;
using json_read::read_u32;

namespace {

// Keeps order and duplicates: [3, 1, 3] gives {3, 1, 3}, and [] gives an empty list. The first
// element that is not a u32 fails the whole list with that element's own message, which does not
// say its position.
json_read::ReadResult<std::vector<uint32_t>> read_u32_list(const nlohmann::json& v) {
    if (!v.is_array()) return unexpected(json_read::invalid_type(v, "a sequence"));
    std::vector<uint32_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto n = read_u32(e);
        if (!n) return unexpected(std::move(n).error());
        out.push_back(*n);
    }
    return out;
}

// The inputs reach the engine in request order, as check_inputs keeps it. An empty list passes the
// checks here, so the engine decides what it means.
Plan merge_pdf_files(const Call& call) {
    auto inputs = LMD_TRY(arg(call, "inputPaths", read_string_list));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto in = LMD_TRY(check_inputs(inputs));
    auto out = LMD_TRY(check_output_file(output));
    // Captured by value because the job runs after this handler has returned; a reference to a
    // local would dangle.
    return engine_job([in, out] { return pdf::merge_pdfs(in, out); });
}

// The chunk size goes on exactly as decoded, with no range check here. The output is a directory,
// hence check_output_dir instead of the file check.
Plan split_pdf_document(const Call& call) {
    auto input = LMD_TRY(arg(call, "inputPath", read_string));
    auto chunk = LMD_TRY(arg(call, "chunkSize", read_u32));
    auto dir = LMD_TRY(arg(call, "outputDir", read_string));
    auto in = LMD_TRY(check_input(input));
    auto out = LMD_TRY(check_output_dir(dir));
    return engine_job([in, chunk, out] { return pdf::split_pdf_to_dir(in, out, chunk); });
}

// The page range stays text until the engine reads it, so an error the engine returns for it
// arrives as a serialized error object, not as an "invalid args" string.
Plan extract_pdf_pages(const Call& call) {
    auto input = LMD_TRY(arg(call, "inputPath", read_string));
    auto range = LMD_TRY(arg(call, "pageRange", read_string));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto in = LMD_TRY(check_input(input));
    auto out = LMD_TRY(check_output_file(output));
    return engine_job([in, range, out] { return pdf::extract_pages(in, range, out); });
}

// The page plan is decoded by the engine's own reader but through arg, so a malformed plan still
// gets the "invalid args" message and never reaches the job.
Plan organize_pdf_pages(const Call& call) {
    auto input = LMD_TRY(arg(call, "inputPath", read_string));
    auto plan = LMD_TRY(arg(call, "plan", pdf::read_page_plan));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto in = LMD_TRY(check_input(input));
    auto out = LMD_TRY(check_output_file(output));
    return engine_job([in, plan, out] { return pdf::organize_pages(in, plan, out); });
}

// The angle is signed so that a turn such as -90 can be passed. Neither the angle nor the page
// numbers are compared with the document here.
Plan rotate_pdf_pages(const Call& call) {
    auto input = LMD_TRY(arg(call, "inputPath", read_string));
    auto pages = LMD_TRY(arg(call, "pages", read_u32_list));
    auto delta = LMD_TRY(arg(call, "deltaDeg", read_i64));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto in = LMD_TRY(check_input(input));
    auto out = LMD_TRY(check_output_file(output));
    return engine_job([in, pages, delta, out] { return pdf::rotate_selected_pages(in, pages, delta, out); });
}

Plan compress_pdf_document(const Call& call) {
    auto input = LMD_TRY(arg(call, "inputPath", read_string));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto in = LMD_TRY(check_input(input));
    auto out = LMD_TRY(check_output_file(output));
    // Both paths are strings, so swapping them would still compile and name the source as the
    // output.
    return engine_job([in, out] { return pdf::compress_pdf(in, out); });
}

Plan watermark_pdf(const Call& call) {
    auto input = LMD_TRY(arg(call, "inputPath", read_string));
    auto options = LMD_TRY(arg(call, "options", pdf::read_watermark_options));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto in = LMD_TRY(check_input(input));
    auto out = LMD_TRY(check_output_file(output));
    // Here the output path comes before the options, while redact_pii takes the options first.
    return engine_job([in, options, out] { return pdf::apply_text_watermark(in, out, options); });
}

Plan convert_images_to_pdf(const Call& call) {
    auto images = LMD_TRY(arg(call, "imagePaths", read_string_list));
    auto mode = LMD_TRY(arg(call, "mode", pdf::read_image_to_pdf_mode));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    // Images pass the same existence check as documents; the engine judges their contents.
    auto in = LMD_TRY(check_inputs(images));
    auto out = LMD_TRY(check_output_file(output));
    return engine_job([in, mode, out] { return pdf::images_to_pdf(in, mode, out); });
}

// A failed options decode ends the command before the job exists, so redaction never starts with
// partly read options.
Plan redact_pdf_pii(const Call& call) {
    auto input = LMD_TRY(arg(call, "inputPath", read_string));
    auto options = LMD_TRY(arg(call, "options", pdf::read_redaction_options));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto in = LMD_TRY(check_input(input));
    auto out = LMD_TRY(check_output_file(output));
    return engine_job([in, options, out] { return pdf::redact_pii(in, options, out); });
}

Plan scrub_pdf_metadata(const Call& call) {
    auto input = LMD_TRY(arg(call, "inputPath", read_string));
    auto output = LMD_TRY(arg(call, "outputPath", read_string));
    auto in = LMD_TRY(check_input(input));
    auto out = LMD_TRY(check_output_file(output));
    return engine_job([in, out] { return pdf::scrub_metadata(in, out); });
}

}  // namespace

// Built on the first call and kept for the rest of the program, so callers may hold the reference.
// A new handler needs an entry here to be offered through this list; entries are plain function
// pointers, so a capturing lambda will not fit.
const CommandList& operation_commands() {
    static const CommandList list = {
        {"merge_pdf_files", merge_pdf_files},
        {"split_pdf_document", split_pdf_document},
        {"extract_pdf_pages", extract_pdf_pages},
        {"organize_pdf_pages", organize_pdf_pages},
        {"rotate_pdf_pages", rotate_pdf_pages},
        {"compress_pdf_document", compress_pdf_document},
        {"watermark_pdf", watermark_pdf},
        {"redact_pdf_pii", redact_pdf_pii},
        {"scrub_pdf_metadata", scrub_pdf_metadata},
        {"convert_images_to_pdf", convert_images_to_pdf},
    };
    return list;
}

}  // namespace lumadoc::commands
