#include "pdf/text_extract.hpp"

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/inspect.hpp"
#include "security/atomic_io.hpp"
#include "security/path_guard.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

void silence_poppler() {
    static bool once = [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)once;
}

std::vector<std::string> poppler_page_texts(const std::string& bytes, size_t expected_pages) {
    silence_poppler();
    std::vector<std::string> texts(expected_pages);
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return texts;
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!doc || doc->is_locked()) return texts;
    int n = std::min<int>(doc->pages(), static_cast<int>(expected_pages));
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        texts[static_cast<size_t>(i)].assign(utf8.begin(), utf8.end());
    }
    return texts;
}

// Collects the strings shown by Tj, ', " and TJ.
class TextOperatorCollector : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle obj) override {
        if (!obj.isOperator()) {
            operands_.push_back(obj);
            return;
        }
        std::string op = obj.getOperatorValue();
        if ((op == "Tj" || op == "'" || op == "\"") && !operands_.empty() && operands_.back().isString()) {
            pieces_.push_back(decode_pdf_string_cow(operands_.back().getStringValue()));
        } else if (op == "TJ" && !operands_.empty() && operands_.front().isArray()) {
            std::string joined;
            for (auto& item : operands_.front().aitems())
                if (item.isString()) joined += decode_pdf_string_cow(item.getStringValue());
            if (!joined.empty()) pieces_.push_back(std::move(joined));
        }
        operands_.clear();
    }
    void handleEOF() override {}
    std::string text() const {
        std::string out;
        for (size_t i = 0; i < pieces_.size(); ++i) out += (i ? "\n" : "") + pieces_[i];
        return trimmed(out);
    }

private:
    std::vector<QPDFObjectHandle> operands_;
    std::vector<std::string> pieces_;
};

}  // namespace

std::string fallback_page_text(QPDFObjectHandle page) {
    try {
        TextOperatorCollector collector;
        QPDFPageObjectHelper(page).parseContents(&collector);
        return collector.text();
    } catch (const std::exception&) {
        return {};
    }
}

Result<PdfTextResult> extract_pdf_text(std::string_view path) {
    PdfDoc doc = LMD_TRY(load_pdf_doc(path));
    return pdf_guard([&]() -> Result<PdfTextResult> {
        auto pages = QPDFPageDocumentHelper(doc.qpdf()).getAllPages();
        std::vector<std::string> extracted = poppler_page_texts(doc.bytes(), pages.size());
        PdfTextResult result;
        result.page_count = static_cast<uint32_t>(pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            std::string text = trimmed(extracted[i]);
            if (text.empty()) text = fallback_page_text(pages[i].getObjectHandle());
            result.pages.push_back({static_cast<uint32_t>(i + 1), std::move(text)});
        }
        return result;
    });
}

Result<OperationResult> export_text_document(std::string_view input, std::string_view output, ExportTextFormat format) {
    PdfTextResult text = LMD_TRY(extract_pdf_text(input));
    const std::string title = security::file_stem_or_default(input, "document");
    size_t reserve = title.size() + 16;
    for (const auto& p : text.pages) reserve += p.text.size() + 36;
    std::string out;
    out.reserve(reserve);
    if (format == ExportTextFormat::Markdown) {
        out += fmt::format("# {}\n\n", title);
        for (const auto& p : text.pages) {
            out += fmt::format("## Page {}\n\n", p.page_number);
            out += p.text.empty() ? std::string("_(No extractable text on this page)_") : p.text;
            out += "\n\n";
        }
    } else {
        for (const auto& p : text.pages) {
            out += fmt::format("===== Page {} =====\n", p.page_number);
            out += p.text;
            out += "\n\n";
        }
    }
    LMD_TRY(security::write_file_atomic(output, out));
    return written_result(output, text.page_count, fmt::format("Exported {} page(s)", text.page_count));
}

}  // namespace lumadoc::pdf
