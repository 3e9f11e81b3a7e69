#include "pdf/text_extract.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "fault_point.hpp"
#include "library_memory.hpp"
#include "pdf/inspect.hpp"
#include "security/atomic_io.hpp"
#include "security/path_guard.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

// Real forms have at most a few thousand fields; the text library handles ten thousand distinct ones
// in about a second and a half, while a tree that reaches further is built to make it spin.
constexpr size_t kFormNodeLimit = 10'000;

// Each worker parses the document for itself; below this many pages per worker that costs more than it saves.
constexpr size_t kPagesPerWorker = 4;
// Past eight workers the serial part (the page list, the fallbacks) dominates while each further
// document costs several megabytes more.
constexpr size_t kMaxWorkers = 8;

// A one-page document with an empty page, correct to the byte.
constexpr std::string_view kWarmUpPdf =
    "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    "\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>\nendobj\n4 0 obj\n"
    "<< /Length 0 >>\nstream\n\nendstream\nendobj\nxref\n0 5\n0000000000 65535 f \n0000000009 00000 n \n"
    "0000000058 00000 n \n0000000115 00000 n \n0000000200 00000 n \ntrailer\n<< /Size 5 /Root 1 0 R >>\n"
    "startxref\n249\n%%EOF\n";

// Once per process, before any two threads use the text library: its messages are silenced, and
// one page is shown so that the library's shared colour profile is made here rather than raced
// for by the first threads to show a page.
void prepare_poppler() {
    static const bool once = [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        std::unique_ptr<poppler::document> doc(
            poppler::document::load_from_raw_data(kWarmUpPdf.data(), static_cast<int>(kWarmUpPdf.size())));
        std::unique_ptr<poppler::page> page(doc ? doc->create_page(0) : nullptr);
        if (page) (void)page->text();
        return true;
    }();
    (void)once;
}

// A field tree that shares nodes (its expansion doubles with each shared level) or that grows past
// the limit. The walk visits each object once and stops at the limit, so it costs little on any input.
bool hostile_form(QPDF& q) {
    QPDFObjectHandle form = q.getRoot().getKey("/AcroForm");
    if (!form.isDictionary()) return false;
    std::set<QPDFObjGen> seen;
    size_t nodes = 0;
    auto first_visit = [&](QPDFObjectHandle& h) { return !h.isIndirect() || seen.insert(h.getObjGen()).second; };
    std::vector<QPDFObjectHandle> arrays;
    QPDFObjectHandle fields = form.getKey("/Fields");
    if (fields.isArray() && first_visit(fields)) arrays.push_back(fields);
    while (!arrays.empty()) {
        QPDFObjectHandle kids = arrays.back();
        arrays.pop_back();
        for (QPDFObjectHandle kid : kids.aitems()) {
            if (++nodes > kFormNodeLimit || !first_visit(kid)) return true;
            if (!kid.isDictionary()) continue;
            QPDFObjectHandle next = kid.getKey("/Kids");
            if (!next.isArray()) continue;
            if (!first_visit(next)) return true;
            arrays.push_back(next);
        }
    }
    return false;
}

// True when the page tree has exactly one reading: every node an indirect dictionary met once,
// inner nodes typed Pages with an array of references as Kids, leaves typed Page without Kids, and
// the leaves in order are the document's page list. Readers differ on anything else.
bool page_tree_is_plain(QPDF& q, const std::vector<QPDFPageObjectHelper>& pages) {
    QPDFObjectHandle root = q.getRoot().getKey("/Pages");
    if (!root.isIndirect()) return false;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> todo{root};
    size_t leaf = 0;
    while (!todo.empty()) {
        QPDFObjectHandle node = todo.back();
        todo.pop_back();
        if (!node.isIndirect() || !node.isDictionary() || !seen.insert(node.getObjGen()).second) return false;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (node.getKey("/Type").isNameAndEquals("/Page") && !node.hasKey("/Kids")) {
            if (leaf >= pages.size() || pages[leaf].getObjectHandle().getObjGen() != node.getObjGen()) return false;
            ++leaf;
            continue;
        }
        if (!node.getKey("/Type").isNameAndEquals("/Pages") || !kids.isArray()) return false;
        std::vector<QPDFObjectHandle> items = kids.getArrayAsVector();
        for (auto it = items.rbegin(); it != items.rend(); ++it) todo.push_back(*it);  // depth first, in order
    }
    return leaf == pages.size();
}

// The document written anew, as the text library should see it: one flat page tree holding the
// document's page list (inherited attributes moved onto the pages), without the form when it is hostile.
std::shared_ptr<Buffer> plain_copy(QPDF& q, const std::vector<QPDFPageObjectHelper>& pages, bool drop_form) {
    QPDFObjectHandle catalog = q.getRoot();
    if (drop_form) catalog.removeKey("/AcroForm");
    QPDFPageDocumentHelper(q).pushInheritedAttributesToPage();
    QPDFObjectHandle tree = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (const auto& page : pages) {
        QPDFObjectHandle dict = page.getObjectHandle();
        // A page that is no dictionary keeps its place as a blank page.
        if (!dict.isDictionary()) dict = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
        dict.replaceKey("/Parent", tree);
        kids.appendItem(dict);
    }
    tree.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
    catalog.replaceKey("/Pages", tree);
    q.updateAllPagesCache();
    QPDFWriter writer(q);
    writer.setOutputMemory();
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.write();
    return writer.getBufferSharedPointer();
}

struct LibraryTexts {
    std::vector<std::string> texts;  // one per expected page; empty where the library gave nothing
    bool same_page_count = false;
};

std::unique_ptr<poppler::document> library_document(std::string_view bytes) {
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (doc && doc->is_locked()) doc.reset();
    return doc;
}

// Hands out runs of neighbouring pages: a worker's document then reuses what it decoded for the
// previous page (shared resources, object streams), and small runs still even out uneven pages.
// Memory running out on any worker ends the handing out: the text would be wrong, not just slow.
class PageQueue {
public:
    PageQueue(size_t pages, size_t workers) : pages_(pages), run_(std::max<size_t>(1, pages / (workers * 8))) {}
    // The next run [first, last); empty when all pages are taken or memory ran out.
    std::pair<size_t, size_t> take() {
        if (out_of_memory_.load()) return {pages_, pages_};
        size_t first = std::min(next_.fetch_add(run_), pages_);
        return {first, std::min(first + run_, pages_)};
    }
    void ran_out_of_memory() { out_of_memory_.store(true); }
    bool out_of_memory() const { return out_of_memory_.load(); }

private:
    const size_t pages_, run_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> out_of_memory_{false};
};

// A page the library cannot read stays empty and falls back; memory running out is no such page.
void read_pages(poppler::document& doc, PageQueue& queue, std::vector<std::string>& texts) {
    for (auto [first, last] = queue.take(); first < last; std::tie(first, last) = queue.take()) {
        for (size_t i = first; i < last; ++i) {
            try {
                std::unique_ptr<poppler::page> page(doc.create_page(static_cast<int>(i)));
                if (!page) continue;
                fault::may_run_out(fault::Point::page_text);
                poppler::byte_array utf8 =
                    page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
                texts[i].assign(utf8.begin(), utf8.end());
            } catch (const std::bad_alloc&) {
                queue.ran_out_of_memory();
                return;
            } catch (const std::exception&) {
                // this page falls back
            }
        }
    }
}

void worker(std::string_view bytes, PageQueue& queue, std::vector<std::string>& texts) {
    try {
        if (auto doc = library_document(bytes)) read_pages(*doc, queue, texts);
    } catch (const std::bad_alloc&) {
        queue.ran_out_of_memory();
    } catch (const std::exception&) {
        // The pages go to the other workers.
    }
}

// The library's text of each page, spread over the cores. Each worker parses its own document
// (the library's documents are not to be shared between threads); the results stay in page order.
// Memory running out on any thread is std::bad_alloc here, once every thread has ended.
LibraryTexts library_page_texts(std::string_view bytes, size_t expected_pages) {
    prepare_poppler();
    LibraryTexts out;
    out.texts.resize(expected_pages);
    if (bytes.size() > static_cast<size_t>(INT32_MAX) || expected_pages == 0) return out;
    std::unique_ptr<poppler::document> doc = library_document(bytes);
    out.same_page_count = doc && static_cast<size_t>(std::max(doc->pages(), 0)) == expected_pages;
    if (!out.same_page_count) return out;
    const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkers);
    const size_t workers = std::clamp<size_t>(expected_pages / kPagesPerWorker, 1, cores);
    PageQueue queue(expected_pages, workers);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    try {
        for (size_t w = 1; w < workers; ++w)
            threads.push_back(fault::start_thread([&] { worker(bytes, queue, out.texts); }));
    } catch (const std::exception&) {
        // Fewer threads than asked for (the system refused one): those running and this one share the pages.
    }
    read_pages(*doc, queue, out.texts);
    for (auto& t : threads) t.join();
    if (queue.out_of_memory()) throw std::bad_alloc();
    return out;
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
    } catch (const std::bad_alloc&) {
        throw;  // the page is readable; the text would be wrong
    } catch (const std::exception&) {
        return {};
    }
}

namespace {

std::vector<std::string> page_texts_of(PdfDoc& doc) {
    QPDF& q = doc.qpdf();
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
    const bool drop_form = hostile_form(q);
    // Warnings mean the file was repaired while it was read: the text library's own repair can take
    // minutes where a copy written here costs milliseconds. A page tree open to more than one reading,
    // or a page count the text library reads otherwise, would pair its pages with the wrong ones.
    const bool rewrite = drop_form || q.anyWarnings() || !page_tree_is_plain(q, pages);
    std::shared_ptr<Buffer> copy;
    LibraryTexts library;
    if (!rewrite) library = library_page_texts(doc.bytes(), pages.size());
    if (rewrite || !library.same_page_count) {
        try {
            copy = plain_copy(q, pages, drop_form);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // No copy to be had: every page is read by our own walk.
        }
        library = copy ? library_page_texts({reinterpret_cast<const char*>(copy->getBuffer()), copy->getSize()},
                                            pages.size())
                       : LibraryTexts{std::vector<std::string>(pages.size()), false};
    }
    std::vector<std::string> texts;
    texts.reserve(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        // Where the page counts still differ, no library page can be matched to ours.
        std::string text = library.same_page_count ? trimmed(library.texts[i]) : std::string();
        if (text.empty()) text = fallback_page_text(pages[i].getObjectHandle());
        texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace

std::vector<std::string> document_page_texts(PdfDoc& doc) {
    // An object the library could not hold reads as null: a page would go missing or read blank,
    // or the document would seem damaged.
    std::vector<std::string> texts;
    try {
        texts = page_texts_of(doc);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        if (warned_out_of_memory(doc.qpdf())) throw std::bad_alloc();
        throw;
    }
    if (warned_out_of_memory(doc.qpdf())) throw std::bad_alloc();
    return texts;
}

Result<PdfTextResult> extract_pdf_text(std::string_view path) {
    // Memory running out while the text is read names this file, whoever asked for its text.
    WorkingFiles working({std::string(path)});
    PdfDoc doc = LMD_TRY(load_pdf_doc(path));
    return pdf_guard([&]() -> Result<PdfTextResult> {
        std::vector<std::string> texts = document_page_texts(doc);
        PdfTextResult result;
        result.page_count = static_cast<uint32_t>(texts.size());
        result.pages.reserve(texts.size());
        for (size_t i = 0; i < texts.size(); ++i)
            result.pages.push_back({static_cast<uint32_t>(i + 1), std::move(texts[i])});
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
