#include "pdf/redact.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/draw_helpers.hpp"
#include "pdf/inspect.hpp"
#include "pdf/page_range.hpp"
#include "pdf/pdf_doc.hpp"
#include "pdf/redact/check.hpp"
#include "pdf/redact/document.hpp"
#include "pdf/redact/fallback_fonts.hpp"
#include "pdf/redact/page_rewrite.hpp"
#include "pdf/redact/refusal.hpp"
#include "pdf/redact/rules.hpp"
#include "pdf/redact/uri.hpp"
#include "security/atomic_io.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

// ---- link targets ------------------------------------------------------------------------------

// A URI action of one of a page's link annotations: the annotation, the key holding the action
// (/A, or /PA for the parent's) and its URI as readers follow it, escapes decoded.
struct LinkTarget {
    QPDFObjectHandle annot;
    std::string key;
    std::string uri;
};

std::vector<LinkTarget> link_targets(QPDFObjectHandle page) {
    std::vector<LinkTarget> out;
    QPDFObjectHandle annots = page.isDictionary() ? page.getKey("/Annots") : QPDFObjectHandle::newNull();
    if (!annots.isArray()) return out;
    for (QPDFObjectHandle annot : annots.aitems()) {
        if (!annot.isDictionary()) continue;
        QPDFObjectHandle subtype = annot.getKey("/Subtype");
        if (!subtype.isName() || subtype.getName() != "/Link") continue;
        for (const char* key : {"/A", "/PA"}) {
            QPDFObjectHandle action = annot.getKey(key);
            if (!action.isDictionary()) continue;
            QPDFObjectHandle kind = action.getKey("/S"), uri = action.getKey("/URI");
            if (kind.isName() && kind.getName() == "/URI" && uri.isString())
                out.push_back({annot, key, uri_text(uri.getStringValue())});
        }
    }
    return out;
}

// A link that leads to the data (a mailto: address, a tel: number) would hand it on after the text
// is gone: the link keeps its place but loses the action.
void strip_link_targets(QPDFObjectHandle page, const std::vector<RedactRule>& rules, std::string_view replacement) {
    for (LinkTarget& t : link_targets(page)) {
        TracedText traced(t.uri);
        RedactHits scratch;
        if (run_rules(traced, rules, replacement, scratch).total > 0) t.annot.removeKey(t.key);
    }
}

// ---- the pass over the pages --------------------------------------------------------------------

// Which pages the call rewrites, by index: all, or those of the page range.
Result<std::vector<bool>> chosen_pages(QPDF& q, const RedactionOptions& options) {
    const auto count = static_cast<uint32_t>(QPDFPageDocumentHelper(q).getAllPages().size());
    std::vector<bool> chosen(count, true);
    if (options.page_range && !trim_unicode(*options.page_range).empty()) {
        auto list = LMD_TRY(parse_page_range(*options.page_range, count));
        chosen.assign(count, false);
        for (uint32_t p : list)
            if (p >= 1 && p <= count) chosen[p - 1] = true;
    }
    return chosen;
}

// Rewrites the text shown on the chosen pages; the number of pages rewritten. A replacement that
// neither the page's font nor a standard font can draw is refused: the reader must see it.
Result<uint32_t> redact_pages(QPDF& q, const std::vector<bool>& chosen, const std::vector<RedactRule>& rules,
                      std::string_view replacement, RedactHits& hits) {
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    CodecCache cache;
    FallbackFonts fallback(q, rules, replacement);
    Leftovers broken;
    uint32_t affected = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (!chosen[i]) continue;
        QPDFObjectHandle page = pages[i].getObjectHandle();
        std::vector<std::string> links;
        for (LinkTarget& t : link_targets(page)) links.push_back(std::move(t.uri));
        strip_link_targets(page, rules, replacement);
        // Counted only when the page is rewritten: content that cannot be read stays as it is.
        RedactHits page_hits;
        fallback.start_page(page.getObjGen());
        PageRewrite done;
        try {
            done = rewrite_page(q, pages[i], cache, fallback, rules, replacement, page_hits, std::move(links));
        } catch (const std::exception&) {
            continue;
        }
        if (!done.refusal.empty())
            return LumadocError::invalid_argument(fmt::format(
                "Redaction refused: a match on page {} {}, so its replacement cannot take its place without moving "
                "other text; no file was written",
                i + 1, done.refusal));
        for (auto [rule, before] : done.broken)
            broken.add(rule, LeftReason::LineBreak, before ? "before" : "after", uint32_t(i + 1), 1);
        if (done.bad || done.replaced == 0) continue;
        for (const auto& [category, n] : page_hits) hits[category] += n;
        ++affected;
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&q, done.content);
        if (page.isDictionary()) {
            page.replaceKey("/Contents", stream);
            fallback.attach(page);
        }
    }
    LMD_TRY(broken.refusal(rules));
    if (fallback.used())
        LMD_TRY(check_drawable_text(replacement, "where the page's font lacks the replacement's letters it is drawn in "
                                                 "a standard font, which draws Latin and Chinese text"));
    return affected;
}

// Built in memory first: nothing is written unless the result is clean.
Result<std::string> written_in_memory(QPDF& q) {
    LMD_TRY(security::prepare_for_writing(q));
    QPDFWriter writer(q);
    writer.setOutputMemory();
    // The identifier from the written content, as every other output has it: otherwise two
    // results written in one second would share it.
    writer.setDeterministicID(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace

std::vector<std::string> redaction_reading(QPDF& q, QPDFPageObjectHelper& page) {
    CodecCache cache;
    const std::vector<RedactRule> no_rules;
    FallbackFonts fallback(q, no_rules, "");
    RedactHits hits;
    std::vector<std::string> out;
    rewrite_page(q, page, cache, fallback, no_rules, "", hits, {}, &out);
    return out;
}

Result<RedactionReport> redact_pii(std::string_view input, const RedactionOptions& options, std::string_view output) {
    auto rules = LMD_TRY(build_redact_rules(options));
    const std::string replacement = redaction_replacement(options);
    std::optional<PdfDoc> doc = LMD_TRY(load_pdf_doc(input));
    RedactHits hits;
    uint32_t pages_affected = 0;
    std::string bytes;
    std::vector<bool> chosen;
    auto done = pdf_guard([&]() -> Status {
        QPDF& q = doc->qpdf();
        chosen = LMD_TRY(chosen_pages(q, options));
        pages_affected = LMD_TRY(redact_pages(q, chosen, rules, replacement, hits));
        // Whatever the page selection, as the document's own texts.
        LMD_TRY(redact_document_objects(q, chosen, rules, replacement, hits));
        bytes = LMD_TRY(written_in_memory(q));
        return Unit{};
    });
    if (!done) return std::move(done).error();
    doc.reset();  // the source is no longer needed while the result is checked
    PdfDoc result{"redacted output", std::move(bytes)};
    auto checked = pdf_guard([&]() { return check_redacted(result, chosen, rules, replacement); });
    if (!checked) return std::move(checked).error();
    LMD_TRY(security::write_file_atomic(output, result.bytes()));

    RedactionReport report;
    report.output_path = path_text(output);
    report.pages_affected = pages_affected;
    for (const auto& [category, n] : hits) {
        report.total_hits += n;
        report.categories.push_back({category, n});
    }
    report.file_size = LMD_TRY(file_size_of(output));
    return report;
}

}  // namespace lumadoc::pdf
