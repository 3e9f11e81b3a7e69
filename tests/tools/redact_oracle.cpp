// Developer tool, not built by default: compares, page by page, the characters the redaction
// rewrite decodes from the text operators (fonts read by codec_for_font) with the page text the
// after-write check extracts, and lists the pages where they differ beyond white space, with the
// kinds of the fonts that show the difference.
//
//   g++ -std=c++20 -O1 -DPOINTERHOLDER_TRANSITION=4 -Isrc tests/tools/redact_oracle.cpp \
//       build/liblumadoc_core.a $(pkg-config --libs libqpdf poppler-cpp re2 gio-2.0 libpng libjpeg \
//       libwebp zlib) -lfmt -lcrypto -lpthread -o /tmp/redact_oracle
//   /tmp/redact_oracle [-v] FILE.pdf...
//
// One line per differing page: "DIFF file page class | extra: ... | missing: ...", then a summary
// of differing pages per class. Text inside form XObjects is decoded too (with the form's fonts),
// so that it does not count as a difference.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/pdf_doc.hpp"
#include "pdf/redact_font.hpp"
#include "pdf/text_extract.hpp"
#include "text_util.hpp"

using namespace lumadoc;
using namespace lumadoc::pdf;

namespace {

using Counts = std::map<char32_t, int>;

bool ignored(char32_t c) {
    // White space and the hyphens readers drop when they join a line.
    return c < 0x21 || is_unicode_white_space(c) || c == U'-' || c == 0x00AD || c == 0x2010;
}

void count(std::string_view text, Counts& out) {
    for (size_t pos = 0; pos < text.size();) {
        char32_t c = next_code_point(text, pos);
        if (!ignored(c)) ++out[c];
    }
}

std::string font_kind(QPDFObjectHandle font) {
    if (!font.isDictionary()) return "none";
    std::string sub = font.getKey("/Subtype").isName() ? font.getKey("/Subtype").getName().substr(1) : "?";
    QPDFObjectHandle fd = font.getKey("/FontDescriptor");
    if (sub == "Type0") {
        sub = "CID";
        QPDFObjectHandle d = font.getKey("/DescendantFonts");
        if (d.isArray() && d.getArrayNItems() > 0) fd = d.getArrayItem(0).getKey("/FontDescriptor");
    }
    if (fd.isDictionary()) {
        if (fd.hasKey("/FontFile3")) {
            QPDFObjectHandle s = fd.getKey("/FontFile3").getDict().getKey("/Subtype");
            sub += "/" + (s.isName() ? s.getName().substr(1) : std::string("FF3"));
        } else if (fd.hasKey("/FontFile2")) {
            sub += "/FF2";
        } else if (fd.hasKey("/FontFile")) {
            sub += "/FF1";
        }
    } else if (sub != "Type3") {
        sub += "/noembed";
    }
    QPDFObjectHandle enc = font.getKey("/Encoding");
    std::string e = enc.isName() ? "enc=" + enc.getName().substr(1)
                    : enc.isDictionary() ? std::string(enc.hasKey("/Differences") ? "enc=diff" : "enc=dict")
                    : enc.isStream() ? "enc=cmap" : "enc=none";
    return sub + " " + e + (font.getKey("/ToUnicode").isStream() ? " tu" : " notu");
}

// Decodes the text operators of a content stream (and of the forms it draws) per font.
class Decoder : public QPDFObjectHandle::ParserCallbacks {
public:
    Decoder(QPDFObjectHandle resources, std::map<std::string, Counts>& by_font, std::map<std::string, std::string>& kinds,
            std::set<QPDFObjGen>& seen)
        : res_(resources), by_font_(by_font), kinds_(kinds), seen_(seen) {}

    void handleObject(QPDFObjectHandle obj) override {
        if (!obj.isOperator()) {
            args_.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        if (op == "Tf" && !args_.empty() && args_[0].isName()) {
            font_name_ = args_[0].getName();
            QPDFObjectHandle fonts = res_.isDictionary() ? res_.getKey("/Font") : QPDFObjectHandle::newNull();
            font_ = fonts.isDictionary() ? fonts.getKey(font_name_) : QPDFObjectHandle::newNull();
            key_ = font_.isIndirect() ? font_.getObjGen().unparse(' ') : font_name_;
            codec_ = codec_for_font(font_);
            kinds_[key_] = font_kind(font_) + " " + (font_.getKey("/BaseFont").isName() ? font_.getKey("/BaseFont").getName() : "");
        } else if ((op == "Tj" || op == "'" || op == "\"") && !args_.empty() && args_.back().isString()) {
            show(args_.back().getStringValue());
        } else if (op == "TJ" && !args_.empty() && args_[0].isArray()) {
            for (auto& item : args_[0].aitems())
                if (item.isString()) show(item.getStringValue());
        } else if (op == "Do" && !args_.empty() && args_[0].isName()) {
            form(args_[0].getName());
        }
        args_.clear();
    }
    void handleEOF() override {}

private:
    void show(const std::string& bytes) {
        if (!codec_) codec_ = codec_for_font(QPDFObjectHandle::newNull());
        const std::string text = expand_ligatures(codec_->decode(bytes)).text;
        count(text, by_font_[key_.empty() ? "nofont" : key_]);
        if (std::getenv("ORACLE_SHOW")) std::printf("  [%s] %s\n", key_.c_str(), text.c_str());
    }
    void form(const std::string& name) {
        QPDFObjectHandle xo = res_.isDictionary() ? res_.getKey("/XObject") : QPDFObjectHandle::newNull();
        QPDFObjectHandle f = xo.isDictionary() ? xo.getKey(name) : QPDFObjectHandle::newNull();
        if (!f.isStream() || !f.getDict().getKey("/Subtype").isNameAndEquals("/Form")) return;
        if (!seen_.insert(f.getObjGen()).second) return;
        QPDFObjectHandle r = f.getDict().getKey("/Resources");
        Decoder inner(r.isDictionary() ? r : res_, by_font_, kinds_, seen_);
        try {
            QPDFObjectHandle::parseContentStream(f, &inner);
        } catch (const std::exception&) {
        }
        seen_.erase(f.getObjGen());
    }

    QPDFObjectHandle res_;
    std::map<std::string, Counts>& by_font_;
    std::map<std::string, std::string>& kinds_;
    std::set<QPDFObjGen>& seen_;
    std::vector<QPDFObjectHandle> args_;
    std::string font_name_, key_;
    QPDFObjectHandle font_;
    std::shared_ptr<const FontCodec> codec_;
};

std::string show_counts(const Counts& c) {
    std::string out;
    int shown = 0;
    for (auto& [ch, n] : c) {
        if (shown++ == 12) {
            out += " ...";
            break;
        }
        out += " ";
        append_utf8(out, ch);
        out += "x" + std::to_string(n);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    std::map<std::string, int> per_class;
    int pages_total = 0, pages_diff = 0;
    for (int a = 1; a < argc; ++a) {
        std::string path = argv[a];
        if (path == "-v") {
            verbose = true;
            continue;
        }
        try {
            auto doc = PdfDoc::read(path);
            if (!doc) continue;
            doc->parse();
            std::vector<std::string> texts = document_page_texts(*doc);
            auto pages = QPDFPageDocumentHelper(doc->qpdf()).getAllPages();
            for (size_t i = 0; i < pages.size() && i < texts.size(); ++i) {
                ++pages_total;
                std::map<std::string, Counts> by_font;
                std::map<std::string, std::string> kinds;
                std::set<QPDFObjGen> seen;
                Decoder d(pages[i].getAttribute("/Resources", false), by_font, kinds, seen);
                try {
                    pages[i].parseContents(&d);
                } catch (const std::exception&) {
                }
                Counts ours, theirs;
                for (auto& [k, c] : by_font)
                    for (auto& [ch, n] : c) ours[ch] += n;
                count(expand_ligatures(texts[i]), theirs);
                Counts extra, missing;
                for (auto& [ch, n] : ours)
                    if (n > theirs[ch]) extra[ch] = n - theirs[ch];
                for (auto& [ch, n] : theirs)
                    if (n > ours[ch]) missing[ch] = n - ours[ch];
                if (extra.empty() && missing.empty()) continue;
                // The fonts that show the extra characters; when nothing is extra, those with the most text.
                std::set<std::string> classes;
                for (auto& [k, c] : by_font) {
                    bool hit = false;
                    for (auto& [ch, n] : extra) hit = hit || c.count(ch);
                    if (hit) classes.insert(kinds[k]);
                }
                std::string cls;
                for (const auto& c : classes) cls += (cls.empty() ? "" : " + ") + c.substr(0, c.rfind(' '));
                if (cls.empty()) cls = "(missing only)";
                ++pages_diff;
                ++per_class[cls];
                std::printf("DIFF %s p%zu [%s] | extra:%s | missing:%s\n", path.c_str(), i + 1, cls.c_str(),
                            show_counts(extra).c_str(), show_counts(missing).c_str());
                if (verbose)
                    for (const auto& c : classes) std::printf("    font %s\n", c.c_str());
            }
        } catch (const std::exception& e) {
            std::printf("ERROR %s: %s\n", path.c_str(), e.what());
        }
    }
    std::printf("SUMMARY pages=%d differing=%d\n", pages_total, pages_diff);
    for (auto& [c, n] : per_class) std::printf("  %5d  %s\n", n, c.c_str());
    return 0;
}
