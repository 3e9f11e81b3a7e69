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
//
// Then the words: the text the rewrite matches (each run of text operations it reads as one, with
// the word spaces, composed accents and line joins it reads there) split at white space, against
// the words of the extracted text (composed, hyphenated line ends joined). "WORDS file page |
// extra: ... | missing: ..." lists words only one side reads; an extra word is one the rewrite
// reads and readers do not (two words run together, a word cut in two, a letter without its
// accent), where a match could take what readers see apart. Text in forms is not matched, so form
// words count as missing only. The summary gives both totals.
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
#include "pdf/redact.hpp"
#include "pdf/redact/font.hpp"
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

using Words = std::map<std::string, int>;

void count_words(std::string_view text, Words& out) {
    const std::string composed = compose_nfc(expand_ligatures(text));
    std::string word;
    for (size_t pos = 0; pos <= composed.size();) {
        size_t at = pos;
        char32_t c = pos < composed.size() ? next_code_point(composed, pos) : (++pos, U' ');
        if (is_unicode_white_space(c)) {
            if (!word.empty()) ++out[word];
            word.clear();
        } else {
            word.append(composed, at, pos - at);
        }
    }
}

// Readers' page text with a line ending in "-" joined to the next line, as the rewrite joins it.
std::string joined_lines(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-' && i + 1 < text.size() && text[i + 1] == '\n' && i > 0 && text[i - 1] != ' ' && text[i - 1] != '\n') {
            ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string show_words(const Words& w) {
    std::string out;
    int shown = 0;
    for (auto& [word, n] : w) {
        if (shown++ == 8) return out + " ...";
        out += " \"" + word + "\"" + (n > 1 ? "x" + std::to_string(n) : "");
    }
    return out;
}

// What `a` holds more of than `b`.
template <class Map>
Map surplus(const Map& a, const Map& b) {
    Map out;
    for (const auto& [k, n] : a) {
        auto it = b.find(k);
        const int there = it == b.end() ? 0 : it->second;
        if (n > there) out[k] = n - there;
    }
    return out;
}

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
    int pages_total = 0, pages_diff = 0, word_pages = 0, words_extra = 0, words_missing = 0;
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
                Words ours_w, theirs_w;
                try {
                    for (const std::string& run : redaction_reading(doc->qpdf(), pages[i])) count_words(run, ours_w);
                } catch (const std::exception&) {
                }
                count_words(joined_lines(texts[i]), theirs_w);
                Words extra_w = surplus(ours_w, theirs_w), missing_w = surplus(theirs_w, ours_w);
                if (!extra_w.empty() || !missing_w.empty()) {
                    ++word_pages;
                    for (auto& [w, n] : extra_w) words_extra += n;
                    for (auto& [w, n] : missing_w) words_missing += n;
                    if (!extra_w.empty())
                        std::printf("WORDS %s p%zu | extra:%s | missing:%s\n", path.c_str(), i + 1, show_words(extra_w).c_str(),
                                    show_words(missing_w).c_str());
                }
                Counts ours, theirs;
                for (auto& [k, c] : by_font)
                    for (auto& [ch, n] : c) ours[ch] += n;
                count(expand_ligatures(texts[i]), theirs);
                Counts extra = surplus(ours, theirs), missing = surplus(theirs, ours);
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
    std::printf("WORDS pages differing=%d extra=%d missing=%d\n", word_pages, words_extra, words_missing);
    for (auto& [c, n] : per_class) std::printf("  %5d  %s\n", n, c.c_str());
    return 0;
}
