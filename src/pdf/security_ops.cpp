#include "pdf/security_ops.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "pdf/inspect.hpp"
#include "pdf/pdf_doc.hpp"
#include "security/atomic_io.hpp"
#include "text_util.hpp"

namespace lumadoc::pdf {

namespace {

// Fills short passwords up to 32 bytes and is also the known text that derive_file_key encrypts to
// check a key. Changing one byte makes every derived key and check value differ from those in
// existing files.
constexpr unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                        0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                        0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

const char* kUnsupportedMessage = "Unsupported AES PDF encryption (only Standard RC4 V=1/2 R=2/3 is supported)";
const char* kWrongPassword = "the supplied password is incorrect";
// Travels with DeriveFailure::Unsupported, for which decrypt_pdf reports kUnsupportedMessage
// instead, so its callers do not see this text.
const char* kUnsupportedScheme = "the document uses an encryption scheme that is not supported";
const char* kWrongType = "unexpected type; document does not comply with the spec";

std::string_view padding(size_t n = 32) { return {reinterpret_cast<const char*>(kPadding), n}; }

// Gives exactly 32 bytes: "abc" is followed by the first 29 padding bytes, while a longer password
// is cut at 32. A value that already has 32 bytes passes unchanged, which is why the padded
// password from recover_user_password can go through here again.
std::string pad_password(std::string_view password) {
    std::string out(password.substr(0, 32));
    out += padding(32 - out.size());
    return out;
}

// Hashes the parts one after another as if they were joined, with no separator, so their order and
// exact lengths decide the result. Callers turn numbers into fixed widths with le_bytes for that
// reason.
std::string md5(std::initializer_list<std::string_view> parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
    for (auto p : parts) EVP_DigestUpdate(ctx.get(), p.data(), p.size());
    unsigned char digest[16];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

std::string xor_key(std::string_view key, unsigned char j) {
    std::string out(key);
    for (auto& c : out) c = static_cast<char>(static_cast<unsigned char>(c) ^ j);
    return out;
}

// Low byte first: 0x010203 in 3 bytes gives 03 02 01. Higher bytes that do not fit in n are
// dropped, and positions past the eighth stay zero.
std::string le_bytes(uint64_t v, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n && i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string hex_of(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

// The handler's parameters as read from the encryption dictionary and the trailer.
struct Handler {
    // The defaults for key_length and encrypt_metadata match what read_handler uses when the
    // entries are absent: 40 bits, which is 5 bytes, and encrypted metadata.
    int v = 0, r = 0;
    size_t key_length = 5;
    int32_t p = 0;
    std::string o, u, id0;
    bool encrypt_metadata = true;
};

// The kind picks the message in decrypt_pdf: Unsupported becomes one fixed text, while Other
// carries its own description. IncorrectPassword comes only from derive_file_key and leads to the
// owner password attempt.
enum class DeriveFailure { IncorrectPassword, Unsupported, Other };
struct DeriveError {
    DeriveFailure kind;
    std::string description;
};

// Checks every entry before the key code uses it, so derive_file_key can rely on a key of 5 to 16
// bytes, at least 32 bytes in O and at least 16 in U. The order of the checks decides which error
// a file with several problems reports.
Expected<Handler, DeriveError> read_handler(QPDFObjectHandle dict, QPDFObjectHandle trailer) {
    auto other = [](std::string d) { return DeriveError{DeriveFailure::Other, std::move(d)}; };
    Handler h;
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (!filter.isNull() && !(filter.isName() && filter.getName() == "/Standard"))
        return DeriveError{DeriveFailure::Unsupported, kUnsupportedScheme};
    QPDFObjectHandle r = dict.getKey("/R");
    if (r.isNull()) return other("missing encryption revision");
    if (!r.isInteger()) return other(kWrongType);
    QPDFObjectHandle v = dict.getKey("/V");
    if (!v.isNull() && !v.isInteger()) return other(kWrongType);
    // A missing /V counts as 0 and so ends as an unsupported scheme, not as a missing entry. V and
    // R are tested separately, so V=1 with R=3 is accepted.
    long long v_value = v.isInteger() ? v.getIntValue() : 0;
    long long r_value = r.getIntValue();
    if ((v_value != 1 && v_value != 2) || (r_value != 2 && r_value != 3))
        return DeriveError{DeriveFailure::Unsupported, kUnsupportedScheme};
    h.v = static_cast<int>(v_value);
    h.r = static_cast<int>(r_value);

    QPDFObjectHandle o = dict.getKey("/O");
    if (o.isNull()) return other("missing the owner password (/O)");
    QPDFObjectHandle p = dict.getKey("/P");
    if (p.isNull()) return other("missing the permissions field (/P)");
    QPDFObjectHandle id = trailer.getKey("/ID");
    if (!id.isArray() || id.getArrayNItems() < 1 || !id.getArrayItem(0).isString())
        return other("missing the file /ID elements");
    QPDFObjectHandle length = dict.getKey("/Length");
    if (!length.isNull() && !length.isInteger()) return other(kWrongType);
    // /Length is in bits and must be a whole number of bytes: 128 gives a 16-byte key, 40 or no
    // entry gives 5, and 44 is refused. The upper limit also keeps the key within one MD5 digest.
    long long bits = length.isInteger() ? length.getIntValue() : 40;
    if (bits < 40 || bits > 128 || bits % 8 != 0) return other("unsupported key length");
    h.key_length = static_cast<size_t>(bits / 8);
    QPDFObjectHandle u = dict.getKey("/U");
    if (!o.isString() || !u.isString() || !p.isInteger()) return other(kWrongType);
    h.o = o.getStringValue();
    h.u = u.getStringValue();
    // A short entry cannot hold what the algorithms read from it.
    if (h.o.size() < 32 || h.u.size() < 16) return other(kWrongType);
    // Writers store the permissions either signed or unsigned; keeping the low 32 bits makes both
    // the same. 4294967292 and -4 both become -4, so the bytes hashed into the key agree.
    h.p = static_cast<int32_t>(static_cast<uint32_t>(p.getIntValue() & 0xFFFFFFFF));
    h.id0 = id.getArrayItem(0).getStringValue();
    QPDFObjectHandle meta = dict.getKey("/EncryptMetadata");
    h.encrypt_metadata = meta.isBool() ? meta.getBoolValue() : true;
    return h;
}

// The file key from a user password (padded or not), checked against U.
Expected<std::string, DeriveError> derive_file_key(std::string_view user_password, const Handler& h) {
    const size_t n = h.key_length;
    // The hash takes the padded password, O, P and the first identifier in this order. Any change
    // to one of them gives another key, so all must come from the file exactly as stored.
    std::string digest = md5({pad_password(user_password), std::string_view(h.o).substr(0, 32),
                              le_bytes(static_cast<uint32_t>(h.p), 4), h.id0});
    if (h.r >= 3)
        for (int i = 0; i < 50; ++i) digest = md5({std::string_view(digest).substr(0, n)});
    std::string key = digest.substr(0, n);

    std::string check;
    if (h.r == 2) {
        check = std::string(padding());
        rc4_apply(key, check);
    } else {
        // Revision 3 encrypts a hash of the padding and the identifier in 20 passes: one with the
        // key itself, then 19 with every key byte XORed with 1 to 19. Revision 2 encrypts the
        // padding once.
        check = md5({padding(), h.id0});
        rc4_apply(key, check);
        for (unsigned char i = 1; i <= 19; ++i) rc4_apply(xor_key(key, i), check);
    }
    // Only 16 bytes are compared, because the revision 3 check value is one MD5 digest; any bytes
    // of U after that are ignored.
    if (check.compare(0, 16, h.u, 0, 16) != 0) return DeriveError{DeriveFailure::IncorrectPassword, kWrongPassword};
    return key;
}

// The file key from the password as the user password, else as the owner password (which
// unlocks the user password), trying each of its forms.
Expected<std::string, DeriveError> unlock(const std::vector<std::string>& forms, const Handler& h) {
    for (const auto& form : forms)
        if (auto key = derive_file_key(form, h)) return key;
    Expected<std::string, DeriveError> key = DeriveError{DeriveFailure::IncorrectPassword, kWrongPassword};
    for (const auto& form : forms) {
        key = derive_file_key(recover_user_password(form, h.o, h.r, std::clamp<size_t>(h.key_length, 5, 16)), h);
        if (key) break;
    }
    return key;
}

// Changes the strings in place, since the handle refers to the document's own object. Indirect
// items are skipped because each is an object with its own number and therefore its own key;
// crypting them here would use the wrong one. Nesting deeper than 64 levels is left untouched,
// which bounds the recursion.
void crypt_direct_strings(std::string_view key, QPDFObjectHandle obj, int depth) {
    if (depth > 64) return;
    auto crypt = [&](QPDFObjectHandle item) {
        std::string s = item.getStringValue();
        rc4_apply(key, s);
        return QPDFObjectHandle::newString(s);
    };
    if (obj.isArray()) {
        int n = obj.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle item = obj.getArrayItem(i);
            if (item.isIndirect()) continue;
            if (item.isString()) obj.setArrayItem(i, crypt(item));
            else crypt_direct_strings(key, item, depth + 1);
        }
    } else if (obj.isDictionary()) {
        for (auto const& k : obj.getKeys()) {
            QPDFObjectHandle item = obj.getKey(k);
            if (item.isIndirect()) continue;
            if (item.isString()) obj.replaceKey(k, crypt(item));
            else crypt_direct_strings(key, item, depth + 1);
        }
    }
}

// RC4 over every string of a dictionary or stream object and over a stream's stored bytes.
// RC4 undoes itself: applied to what the library decrypted, it gives back the bytes as stored.
void crypt_object_strings(std::string_view key, QPDFObjectHandle obj) {
    if (obj.isStream()) {
        QPDFObjectHandle dict = obj.getDict();
        crypt_direct_strings(key, dict, 0);
        auto raw = obj.getRawStreamData();
        std::string data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        rc4_apply(key, data);
        // The filter entries are passed back unchanged because the new bytes are still in the same
        // filtered form; only the RC4 layer differs.
        obj.replaceStreamData(data, dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
    } else {
        crypt_direct_strings(key, obj, 0);
    }
}

// Looks at /Type in the stream's dictionary or in the object itself, so plain dictionaries marked
// /Metadata count as well as streams.
bool is_metadata_object(QPDFObjectHandle obj) {
    QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
    if (!dict.isDictionary()) return false;
    QPDFObjectHandle type = dict.getKey("/Type");
    return type.isName() && type.getName() == "/Metadata";
}

uint32_t count_pages(QPDF& q) { return static_cast<uint32_t>(QPDFPageDocumentHelper(q).getAllPages().size()); }

// Stored strings and streams go out exactly as they are: no decoding, no recompression,
// nothing dropped.
void keep_objects_as_stored(QPDFWriter& w) {
    w.setDecodeLevel(qpdf_dl_none);
    w.setCompressStreams(false);
    w.setPreserveUnreferencedObjects(true);
}

bool mentions_encryption(std::string_view text) {
    // Both words are needed, because "decrypt" does not contain "encrypt". Lowering the text first
    // also catches messages that begin with a capital.
    std::string lower = ascii_lower(text);
    return lower.find("encrypt") != std::string::npos || lower.find("decrypt") != std::string::npos;
}

// Any key opens the file without a check, so the encryption dictionary can be read first.
constexpr const char* kProbeKey = "00000000000000000000000000000000";

}  // namespace

// Builds its state afresh on each call, so a second call with the same key restores the bytes.
// Data that belongs together must therefore be passed in one call, not in pieces. An empty key
// leaves the bytes as they are and avoids a remainder by zero below.
void rc4_apply(std::string_view key, std::string& bytes) {
    if (key.empty() || bytes.empty()) return;
    std::array<unsigned char, 256> s;
    for (int i = 0; i < 256; ++i) s[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    unsigned char j = 0;
    for (size_t i = 0; i < 256; ++i) {
        // The key repeats over the 256 steps: with a 5-byte key, step 7 uses byte 2. The casts to
        // unsigned char give the wrap at 256 that the algorithm needs.
        j = static_cast<unsigned char>(j + s[i] + static_cast<unsigned char>(key[i % key.size()]));
        std::swap(s[i], s[j]);
    }
    unsigned char a = 0, b = 0;
    for (auto& c : bytes) {
        a = static_cast<unsigned char>(a + 1);
        b = static_cast<unsigned char>(b + s[a]);
        std::swap(s[a], s[b]);
        c = static_cast<char>(static_cast<unsigned char>(c) ^ s[static_cast<unsigned char>(s[a] + s[b])]);
    }
}

// Mixes the low 3 bytes of the object number and the low 2 of the generation into the file key, so
// equal strings in two objects are stored differently. The result is 5 bytes longer than the file
// key, up to 16: a 5-byte key gives 10 bytes, a 16-byte key stays at 16.
std::string object_rc4_key(std::string_view file_key, uint32_t object_number, uint32_t generation) {
    std::string digest = md5({file_key, le_bytes(object_number, 3), le_bytes(generation, 2)});
    return digest.substr(0, std::min<size_t>(file_key.size() + 5, 16));
}

// Derives the key that protects the O entry from the owner password alone; neither the identifier
// nor the permissions enter it. The length is capped at 16, the size of the digest.
std::string compute_owner_key(std::string_view password, int revision, size_t key_length) {
    const size_t n = std::min<size_t>(key_length, 16);
    std::string digest = md5({pad_password(password)});
    if (revision >= 3)
        for (int i = 0; i < 50; ++i) digest = md5({std::string_view(digest).substr(0, n)});
    return digest.substr(0, n);
}

// Takes the RC4 layers off the O entry and returns the user password still padded to 32 bytes. It
// cannot tell whether the owner password was right: a wrong one yields 32 meaningless bytes, so
// the caller must test the result with derive_file_key.
std::string recover_user_password(std::string_view owner_password, std::string_view owner_entry, int revision,
                                  size_t key_length) {
    std::string key = compute_owner_key(owner_password, revision, key_length);
    std::string data(owner_entry.substr(0, 32));
    if (revision < 3) {
        rc4_apply(key, data);
    } else {
        // The pass with j = 0 uses the unmodified key, so this makes 20 passes in all.
        for (int j = 19; j >= 0; --j) rc4_apply(xor_key(key, static_cast<unsigned char>(j)), data);
    }
    return data;
}

// Starts with all bits set except the lowest two and clears a pair or group for each refused
// right. Bits are counted from 1, hence the shift by bit - 1. Everything allowed gives -4;
// everything refused clears 0xF3C and gives 0xFFFFF0C0, or -3904.
int32_t permission_value(bool allow_print, bool allow_copy, bool allow_modify) {
    uint32_t p = 0xFFFFFFFCu;
    auto clear = [&](int bit) { p &= ~(uint32_t{1} << (bit - 1)); };
    if (!allow_print) clear(3), clear(12);
    if (!allow_modify) clear(4), clear(6), clear(9), clear(11);
    if (!allow_copy) clear(5), clear(10);
    return static_cast<int32_t>(p);
}

namespace {

// What the second identifier of an encrypted output is made from: the first identifier (the
// source's own, or the fresh one), the source's size, the permissions and 16 random bytes. No
// password enters it: the identifier stands in the clear.
Result<std::string> identifier_nonce(QPDF& q, uint64_t source_size, int32_t permissions) {
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        return LumadocError::pdf_invalid("no random bytes for the document identifier");
    // Needs an /ID array whose first item is a string; encrypt_pdf makes sure of that before it
    // calls this.
    QPDFObjectHandle id = q.getTrailer().getKey("/ID");
    return md5({id.getArrayItem(0).getStringValue(), le_bytes(source_size, 8),
                le_bytes(static_cast<uint32_t>(permissions), 4),
                std::string_view(reinterpret_cast<const char*>(random), sizeof random)});
}

// The writer makes the second identifier when the keys are set up, from the clock's second and the
// strings of the Info dictionary. For that moment only the Info entry holds the nonce alone, so two
// outputs of one second differ; the document's own entry is back before anything is written.
class InfoSeed {
public:
    InfoSeed(QPDF& q, const std::string& nonce) : trailer_(q.getTrailer()), had_(trailer_.hasKey("/Info")) {
        saved_ = trailer_.getKey("/Info");
        QPDFObjectHandle seed = QPDFObjectHandle::newDictionary();
        seed.replaceKey("/LMDSeed", QPDFObjectHandle::newString(nonce));
        trailer_.replaceKey("/Info", seed);
    }
    // A trailer that had no Info entry must lose the key again, otherwise the seed dictionary
    // would end up in the output.
    ~InfoSeed() {
        if (had_) trailer_.replaceKey("/Info", saved_);
        else trailer_.removeKey("/Info");
    }
    InfoSeed(const InfoSeed&) = delete;

private:
    // Must stay declared before had_, whose initializer reads it; members are initialized in the
    // order of declaration.
    QPDFObjectHandle trailer_;
    bool had_;
    QPDFObjectHandle saved_;
};

// The bytes a password is used as. The standard (and every reader that follows it) takes
// PDFDocEncoding for these revisions; a password with a character that has no code there keeps
// its UTF-8 bytes.
std::string standard_password_bytes(const std::string& password) {
    std::string doc;
    return QUtil::utf8_to_pdf_doc(password, doc) ? doc : password;
}

// The forms a password may have been used in: the standard's first, then UTF-8, which files
// protected here before used for every password.
std::vector<std::string> password_forms(std::string_view password) {
    std::vector<std::string> forms{standard_password_bytes(std::string(password))};
    if (forms.front() != password) forms.emplace_back(password);
    return forms;
}

// 32 bytes from the system's random source, none of them NUL (the writer takes C strings).
Result<std::string> random_owner_password() {
    std::string out;
    unsigned char buf[64];
    while (out.size() < 32) {
        if (RAND_bytes(buf, sizeof buf) != 1) return LumadocError::pdf_invalid("no random bytes for the owner password");
        for (unsigned char c : buf)
            if (c != 0 && out.size() < 32) out += static_cast<char>(c);
    }
    OPENSSL_cleanse(buf, sizeof buf);
    return out;
}

struct Passwords {
    std::string user, owner;  // as bytes, at most the 32 that count
};

// Without an owner password the user password would grant every right, so when a permission is
// withheld the owner password is one nobody knows (never shown, logged or kept).
Result<Passwords> encryption_passwords(const EncryptPdfOptions& options) {
    const std::string& user = options.user_password;
    const bool owner_given = options.owner_password && !options.owner_password->empty();
    if (user.empty() && !owner_given)
        return LumadocError::invalid_argument("User or owner password must not be empty");
    Passwords pw;
    pw.user = standard_password_bytes(user).substr(0, 32);
    const bool all_allowed = options.allow_print && options.allow_copy && options.allow_modify;
    if (owner_given) pw.owner = standard_password_bytes(*options.owner_password).substr(0, 32);
    else if (all_allowed) pw.owner = pw.user;
    else pw.owner = LMD_TRY(random_owner_password());
    // Readers try a password as the owner password too: one that pads to the user password's bytes
    // gives whoever can open the file every right, and the withheld ones would hold nobody back.
    if (!all_allowed && pad_password(pw.owner) == pad_password(pw.user))
        return LumadocError::invalid_argument(
            "Owner password must differ from the user password when a permission is withheld");
    // A NUL in the bytes that count would cut the password short without a word.
    if (pw.user.find('\0') != std::string::npos || pw.owner.find('\0') != std::string::npos)
        return LumadocError::invalid_argument("Passwords must not contain NUL characters");
    return pw;
}

}  // namespace

Result<OperationResult> encrypt_pdf(std::string_view input_path, const EncryptPdfOptions& options,
                                    std::string_view output_path) {
    const Passwords pw = LMD_TRY(encryption_passwords(options));
    PdfDoc doc = LMD_TRY(load_pdf_doc(input_path));
    return pdf_guard([&]() -> Result<OperationResult> {
        QPDF& q = doc.qpdf();
        const uint32_t pages = count_pages(q);
        QPDFObjectHandle trailer = q.getTrailer();
        QPDFObjectHandle id = trailer.getKey("/ID");
        bool has_id0 = id.isArray() && id.getArrayNItems() >= 1 && id.getArrayItem(0).isString() &&
                       !id.getArrayItem(0).getStringValue().empty();
        if (!has_id0) {
            // The writer keeps an existing first identifier, and the keys are computed from it.
            auto now = std::chrono::system_clock::now().time_since_epoch();
            long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
            std::string time_bytes = le_bytes(ns > 0 ? static_cast<uint64_t>(ns) : 0, 16);
            std::string id0 = md5({path_text(input_path), time_bytes, le_bytes(q.getXRefTable().size(), 8)});
            trailer.replaceKey("/ID", QPDFObjectHandle::newArray(
                                          {QPDFObjectHandle::newString(id0), QPDFObjectHandle::newString(id0)}));
        }
        const bool print = options.allow_print, copy = options.allow_copy, modify = options.allow_modify;
        const std::string nonce =
            LMD_TRY(identifier_nonce(q, doc.bytes().size(), permission_value(print, copy, modify)));
        LMD_TRY(security::save_pdf_atomic(q, output_path, [&](QPDFWriter& w) {
            keep_objects_as_stored(w);
            // The keys need the identifier before any content is written, so it cannot come from the content.
            w.setDeterministicID(false);
            InfoSeed seed(q, nonce);
            // Copying covers extraction and accessibility; modifying covers assembly,
            // annotations and forms, form filling and other changes.
            w.setR3EncryptionParametersInsecure(pw.user.c_str(), pw.owner.c_str(), copy, copy, modify, modify, modify,
                                                modify, print ? qpdf_r3p_full : qpdf_r3p_none);
        }, pw.user));
        return written_result(output_path, pages, "Password-protected PDF (128-bit Standard Security)");
    });
}

Result<OperationResult> decrypt_pdf(std::string_view input_path, std::string_view password,
                                    std::string_view output_path) {
    PdfDoc doc = LMD_TRY(PdfDoc::read(input_path));
    try {
        doc.parse(kProbeKey, true);
    } catch (const QPDFExc& e) {
        // The library checks the encryption dictionary while it parses.
        std::string detail = e.getMessageDetail();
        if (e.getErrorCode() == qpdf_e_unsupported && mentions_encryption(detail))
            return LumadocError::pdf_encrypted(kUnsupportedMessage);
        if (mentions_encryption(detail)) return LumadocError::pdf_encrypted(fmt::format("Failed to unlock PDF: {}", detail));
        return LumadocError::pdf_invalid(e.what());
    } catch (const std::bad_alloc&) {
        return out_of_memory(input_path, "to load it");
    } catch (const std::exception& e) {
        return LumadocError::pdf_invalid(e.what());
    }

    return pdf_guard([&]() -> Result<OperationResult> {
        QPDFObjectHandle trailer = doc.qpdf().getTrailer();
        if (!trailer.hasKey("/Encrypt")) return LumadocError::invalid_argument("This PDF is not password-protected");
        QPDFObjectHandle encrypt = trailer.getKey("/Encrypt");
        if (!encrypt.isIndirect() || !encrypt.isDictionary())
            return LumadocError::pdf_encrypted("/Encrypt in the trailer is not a reference to a dictionary");
        const QPDFObjGen encrypt_og = encrypt.getObjGen();

        auto handler = read_handler(encrypt, trailer);
        if (!handler) {
            const DeriveError& e = handler.error();
            if (e.kind == DeriveFailure::Unsupported) return LumadocError::pdf_encrypted(kUnsupportedMessage);
            return LumadocError::pdf_encrypted(fmt::format("Failed to unlock PDF: {}", e.description));
        }
        const Handler& h = handler.value();
        auto key = unlock(password_forms(password), h);
        if (!key) return LumadocError::pdf_encrypted(fmt::format("Password verification failed: {}", key.error().description));

        doc.parse(hex_of(key.value()).c_str(), true);
        QPDF& q = doc.qpdf();
        // The library decrypts metadata even when the dictionary says it was stored in the clear
        // (it reads EncryptMetadata only with crypt filters): put those objects back as stored.
        if (!h.encrypt_metadata) {
            for (QPDFObjectHandle obj : q.getAllObjects()) {
                QPDFObjGen og = obj.getObjGen();
                if (og == encrypt_og || !is_metadata_object(obj)) continue;
                crypt_object_strings(
                    object_rc4_key(key.value(), static_cast<uint32_t>(og.getObj()), static_cast<uint32_t>(og.getGen())),
                    obj);
            }
        }
        // Kept objects include unreferenced ones; the old encryption dictionary must not be one.
        q.replaceObject(encrypt_og, QPDFObjectHandle::newNull());
        const uint32_t pages = count_pages(q);
        LMD_TRY(security::save_pdf_atomic(q, output_path, [&](QPDFWriter& w) {
            keep_objects_as_stored(w);
            w.setPreserveEncryption(false);
        }));
        return written_result(output_path, pages, "Unlocked password-protected PDF");
    });
}

}  // namespace lumadoc::pdf
