#include "pdf/inspect.hpp"

#include <algorithm>
#include <cmath>
#include <future>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "security/path_guard.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

// Sorts failures by their message text, ignoring ASCII case, for errors that carry no password
// code of their own.
bool mentions_encryption(const std::string& text) {
    std::string lower = ascii_lower(text);
    return lower.find("encrypt") != std::string::npos || lower.find("decrypt") != std::string::npos;
}

double round_half_away(double v) { return std::round(v); }

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

// UTF-16BE code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16be_to_utf8(std::string_view bytes) {
    std::string out;
    // Drops an odd last byte, so that unit() can read two bytes at every even index below n.
    size_t n = bytes.size() & ~size_t{1};
    auto unit = [&](size_t i) {
        return static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]));
    };
    for (size_t i = 0; i < n; i += 2) {
        char16_t u = unit(i);
        // A high surrogate is joined with the next unit only if that unit is a low one. D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Otherwise the next unit is left for its
        // own turn.
        if (u >= 0xD800 && u <= 0xDBFF && i + 2 < n) {
            char16_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

// Parses for inspection: a password-protected file is opened without its password, so that
// numbers (page sizes, rotations) can still be read; its strings stay unreadable and unused.
void parse_for_inspection(PdfDoc& doc) {
    try {
        doc.parse();
    } catch (const QPDFExc& e) {
        // Only a password error leads to the second attempt. Other errors, and a failure of that
        // attempt itself, pass on to the caller.
        if (e.getErrorCode() != qpdf_e_password) throw;
        doc.parse("00000000000000000000000000000000", true);
    }
}

// Which of the digest and the parse failed first: the other then stops at once, and the first
// failure is the answer.
class FirstFailure {
public:
    enum Side { None, Digest, Parse };
    void report(Side side) {
        int none = None;
        if (first_.compare_exchange_strong(none, side)) stop_.store(true);
    }
    Side first() const { return static_cast<Side>(first_.load()); }
    const std::atomic<bool>* stop() const { return &stop_; }

private:
    std::atomic<int> first_{None};
    std::atomic<bool> stop_{false};
};

Result<std::string> digest_or_failure(const std::string& path, FirstFailure& failure) {
    auto r = [&]() -> Result<std::string> {
        try {
            return compute_sha256(path, failure.stop());
        } catch (const std::exception& e) {
            return LumadocError::io_other(e.what());
        }
    }();
    if (!r) failure.report(FirstFailure::Digest);
    return r;
}

// The digest, computed on a thread of its own beside the parse. Whatever happens there comes back
// as a result: nothing is thrown out of the thread. Without a thread to be had, it runs here.
std::future<Result<std::string>> start_sha256(std::string_view path, FirstFailure& failure) {
    auto digest = [p = std::string(path), &failure] { return digest_or_failure(p, failure); };
    try {
        return std::async(std::launch::async, digest);
    } catch (const std::system_error&) {
        std::promise<Result<std::string>> done;
        done.set_value(digest());
        return done.get_future();
    }
}

}  // namespace

Result<PdfDoc> load_pdf_doc(std::string_view path) {
    PdfDoc doc = LMD_TRY(PdfDoc::read(path));
    try {
        doc.parse();
    } catch (const std::bad_alloc&) {
        return out_of_memory(path, "to load it");
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            return LumadocError::pdf_encrypted("Encrypted PDFs require decryption before editing");
        if (mentions_encryption(e.getMessageDetail())) return LumadocError::pdf_encrypted(e.what());
        return LumadocError::pdf_invalid(e.what());
    } catch (const std::exception& e) {
        std::string text = e.what();
        return mentions_encryption(text) ? LumadocError::pdf_encrypted(text) : LumadocError::pdf_invalid(text);
    }
    if (is_encrypted(doc.qpdf())) return LumadocError::pdf_encrypted("Encrypted PDFs require decryption before editing");
    return doc;
}

Result<std::string> compute_sha256(std::string_view path, const std::atomic<bool>* stop) {
    ReadableFile file = LMD_TRY(ReadableFile::open(path));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    LMD_TRY(file.read_chunks(
        ReadableFile::kNoLimit, [&](std::string_view chunk) { EVP_DigestUpdate(ctx.get(), chunk.data(), chunk.size()); },
        stop));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

namespace {

// The library's hasKey skips an entry whose value is null or refers to a missing object; page
// attributes and the catalog's Metadata count such an entry as stored.
bool stores_key(QPDFObjectHandle dict, const std::string& key) {
    return dict.isDictionary() && dict.getDictAsMap().count(key) > 0;
}

// Says whether a null entry ends the upward walk (Stored) or is passed over in favour of an
// ancestor's value (Skipped).
enum class NullEntry { Skipped, Stored };

std::optional<QPDFObjectHandle> find_attr(QPDF& doc, QPDFObjGen page, std::string_view key, NullEntry nulls) {
    const std::string k = "/" + std::string(key);
    QPDFObjectHandle current = doc.getObject(page);
    // The budget counts dictionaries, the page included, so a /Parent chain that loops back on
    // itself still ends after 32 of them.
    for (int budget = kInheritBudget;;) {
        if (!current.isDictionary()) return std::nullopt;
        if (nulls == NullEntry::Stored ? stores_key(current, k) : current.hasKey(k))
            return current.getKey(k);  // no resolution: references stay references
        QPDFObjectHandle parent = current.getKey("/Parent");
        // A parent has to be an indirect reference; a missing or direct one ends the search with
        // nothing found.
        if (!parent.isIndirect()) return std::nullopt;
        if (--budget <= 0) return std::nullopt;
        current = parent;
    }
}

std::optional<QPDFObjectHandle> resolved(std::optional<QPDFObjectHandle> v) {
    if (!v || v->isNull()) return std::nullopt;  // an indirect value resolves here
    return v;
}

// A null or dangling entry on the page ends the walk: the page's own value, though unusable, wins.
std::optional<QPDFObjectHandle> own_or_inherited(QPDF& doc, QPDFObjGen page, std::string_view key) {
    return resolved(find_attr(doc, page, key, NullEntry::Stored));
}

}  // namespace

// Unlike the lookup behind page_media_box and page_rotation, this one goes past a null entry on
// the page and can return an ancestor's value.
std::optional<QPDFObjectHandle> find_inherited_attr(QPDF& doc, QPDFObjGen page, std::string_view key) {
    return find_attr(doc, page, key, NullEntry::Skipped);
}

std::optional<QPDFObjectHandle> resolve_inherited(QPDF& doc, QPDFObjGen page, std::string_view key) {
    return resolved(find_inherited_attr(doc, page, key));
}

std::optional<std::array<double, 4>> read_page_box(std::optional<QPDFObjectHandle> value) {
    if (!value || !value->isArray() || value->getArrayNItems() < 4) return std::nullopt;
    std::array<double, 4> v{};
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle e = value->getArrayItem(i);
        if (!e.isNumber()) return std::nullopt;
        v[static_cast<size_t>(i)] = e.getNumericValue();
    }
    return std::array<double, 4>{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                                 std::max(v[1], v[3])};
}

std::array<double, 4> page_media_box(QPDF& doc, QPDFObjGen page) {
    return read_page_box(own_or_inherited(doc, page, "MediaBox")).value_or(kA4Box);
}

int64_t page_rotation(QPDF& doc, QPDFObjGen page) {
    auto r = own_or_inherited(doc, page, "Rotate");
    if (!r || !r->isInteger()) return 0;
    // The remainder keeps the sign of the stored value, so negatives are shifted up: -90 gives
    // 270, and 450 gives 90. Values that are not multiples of 90 are not rounded.
    long long v = r->getIntValue() % 360;
    return v < 0 ? v + 360 : v;
}

// The order of the tests matters: byte order marks settle the encoding, then valid UTF-8 is taken
// as it is, and only the rest is read as PDFDocEncoding. A lone 0xE9 byte is not valid UTF-8 and
// reaches that last step.
std::string decode_pdf_string_cow(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') return utf16be_to_utf8(bytes.substr(2));
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (is_valid_utf8(bytes)) return std::string(bytes);
    // Most producers store PDFDocEncoding here; reading it as such keeps "Café" intact.
    return pdf_doc_encoding_to_utf8(bytes);
}

// A missing, non-string, blank or unreadable field gives nothing instead of an error, so one bad
// entry cannot spoil an inspection.
std::optional<std::string> info_string_field(QPDF&, QPDFObjectHandle info, std::string_view key) {
    try {
        const std::string k = "/" + std::string(key);
        if (!info.isDictionary() || !info.hasKey(k)) return std::nullopt;
        QPDFObjectHandle v = info.getKey(k);
        if (!v.isString()) return std::nullopt;
        std::string text = trimmed(decode_pdf_string_cow(v.getStringValue()));
        if (text.empty()) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// Everything inspection learns from the parsed document: encryption, metadata, pages, version.
Status read_document_facts(std::string_view path, PdfDocumentInfo& info, const std::atomic<bool>* stop) {
    PdfDoc doc = LMD_TRY(PdfDoc::read(path, stop));
    return pdf_guard([&]() -> Status {
        parse_for_inspection(doc);
        QPDF& q = doc.qpdf();
        info.encrypted = is_encrypted(q);
        QPDFObjectHandle trailer = q.getTrailer();
        QPDFObjectHandle info_dict = trailer.getKey("/Info");
        if (!info.encrypted && info_dict.isIndirect() && info_dict.isDictionary()) {
            PdfMetadata& m = info.metadata;
            m.title = info_string_field(q, info_dict, "Title");
            m.author = info_string_field(q, info_dict, "Author");
            m.subject = info_string_field(q, info_dict, "Subject");
            m.creator = info_string_field(q, info_dict, "Creator");
            m.producer = info_string_field(q, info_dict, "Producer");
            m.keywords = info_string_field(q, info_dict, "Keywords");
            m.creation_date = info_string_field(q, info_dict, "CreationDate");
            m.mod_date = info_string_field(q, info_dict, "ModDate");
        }
        QPDFObjectHandle root = trailer.getKey("/Root");
        info.has_xmp_metadata = stores_key(root, "/Metadata");
        uint32_t n = 0;
        const auto pages = QPDFPageDocumentHelper(q).getAllPages();
        info.pages.reserve(pages.size());
        for (const auto& page : pages) {
            QPDFObjGen og = page.getObjectHandle().getObjGen();
            auto box = page_media_box(q, og);
            PdfPageInfo p;
            p.page_number = ++n;
            p.width_pt = round_half_away(std::fabs(box[2] - box[0]) * 100) / 100;
            p.height_pt = round_half_away(std::fabs(box[3] - box[1]) * 100) / 100;
            p.width_mm = round_half_away(p.width_pt * 0.35277777777777775 * 10) / 10;
            p.height_mm = round_half_away(p.height_pt * 0.35277777777777775 * 10) / 10;
            p.rotation = page_rotation(q, og);
            info.pages.push_back(p);
        }
        info.page_count = n;
        info.pdf_version = q.getPDFVersion();
        return Unit{};
    });
}

// The parse side of inspection; whatever it throws comes back as its failure.
Status document_facts_or_failure(std::string_view path, PdfDocumentInfo& info, FirstFailure& failure) {
    auto r = [&]() -> Status {
        try {
            return read_document_facts(path, info, failure.stop());
        } catch (const std::bad_alloc&) {
            return out_of_memory(path, "to load it");
        }
    }();
    if (!r) failure.report(FirstFailure::Parse);
    return r;
}

}  // namespace

Result<PdfDocumentInfo> inspect_pdf(std::string_view path) {
    PdfDocumentInfo info;
    info.file_size = LMD_TRY(file_size_of(path));
    // A file that cannot be loaded is not read at all, not even for its digest.
    LMD_TRY(check_holdable(path, info.file_size));
    FirstFailure failure;
    auto digest = start_sha256(path, failure);
    auto facts = document_facts_or_failure(path, info, failure);
    auto sha = digest.get();
    if (failure.first() == FirstFailure::Digest) return std::move(sha).error();
    if (!facts) return std::move(facts).error();
    info.sha256 = LMD_TRY(std::move(sha));
    std::string_view name = security::last_component(path);
    info.file_name = (!name.empty() && is_valid_utf8(name)) ? std::string(name) : "document.pdf";
    info.path = path_text(path);
    return info;
}

}  // namespace lumadoc::pdf
