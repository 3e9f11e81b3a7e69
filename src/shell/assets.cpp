/*
 * Serves web assets linked into the executable. The constructor checks the packed index once and
 * turns it into sorted views over the index and the blob, copying nothing. A request path is then
 * normalised, matched by binary search through a chain of fallbacks, and only the chosen entry is
 * decompressed, afresh on every call. The table does not change after construction, so lookups
 * need no lock. A rejected index leaves an empty table, in which every lookup fails.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

#include "shell/log.hpp"

// Symbols defined by the generated assembly file that .incbin's the packed assets.
extern "C" {
extern const char lumadoc_assets_index[];
extern const char lumadoc_assets_index_end[];
extern const char lumadoc_assets_blob[];
extern const char lumadoc_assets_blob_end[];
}

namespace lumadoc::shell {

namespace {

// Reads four bytes, lowest first: 01 02 00 00 gives 513. There is no bounds check, so the caller
// must ensure that at + 4 does not pass the end. The cast to unsigned char keeps bytes from 0x80
// up from being sign-extended over the higher bits.
uint32_t get_u32(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Answers -1 for a character that is not a hex digit, which percent_decode takes as a sign to
// leave the text alone.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The index is a 4-byte mark, a 4-byte count, 20 bytes per entry, then the path text. With two
// entries the paths start at 8 + 2 * 20 = 48. Each early return leaves valid_ false and the table
// empty.
AssetTable::AssetTable(std::string_view index, std::string_view blob) {
    if (index.size() < 8 || index.substr(0, 4) != "LMDX") return;
    uint32_t count = get_u32(index, 4);
    // Widened before multiplying, as a large count times 20 would wrap in 32 bits and could pass
    // the size check below.
    size_t table_end = 8 + static_cast<size_t>(count) * 20;
    if (table_end > index.size()) return;
    std::string_view paths = index.substr(table_end);
    entries_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = 8 + static_cast<size_t>(i) * 20;
        uint32_t po = get_u32(index, at), pl = get_u32(index, at + 4);
        uint32_t d_off = get_u32(index, at + 8), d_len = get_u32(index, at + 12);
        uint32_t decoded = get_u32(index, at + 16);
        // Path offsets count from the start of the path text, data offsets from the start of the
        // blob. One range outside its area discards the whole table, including the entries already
        // read.
        if (static_cast<size_t>(po) + pl > paths.size() || static_cast<size_t>(d_off) + d_len > blob.size()) {
            entries_.clear();
            return;
        }
        entries_.push_back({paths.substr(po, pl), blob.substr(d_off, d_len), decoded});
    }
    // The packer sorts; a table that is not sorted would make lookups lie, so refuse it.
    valid_ = std::is_sorted(entries_.begin(), entries_.end(),
                            [](const Entry& a, const Entry& b) { return a.path < b.path; });
    if (!valid_) entries_.clear();
}

// Built on first use, which the language makes thread-safe for a local static. The views point at
// data linked into the program, so they stay valid as long as the table does.
const AssetTable& AssetTable::embedded() {
    static const AssetTable table(
        std::string_view(lumadoc_assets_index, static_cast<size_t>(lumadoc_assets_index_end - lumadoc_assets_index)),
        std::string_view(lumadoc_assets_blob, static_cast<size_t>(lumadoc_assets_blob_end - lumadoc_assets_blob)));
    return table;
}

std::vector<std::string> AssetTable::paths() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.emplace_back(e.path);
    return out;
}

// Relies on the byte order checked by the constructor. lower_bound gives the first path not less
// than the one sought, which may be a different path, hence the comparison afterwards.
const AssetTable::Entry* AssetTable::find(std::string_view path) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                               [](const Entry& e, std::string_view p) { return e.path < p; });
    if (it == entries_.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<std::string> AssetTable::read(std::string_view path) const {
    const Entry* e = find(path);
    if (!e) return std::nullopt;
    return brotli_decode(e->data, e->decoded);
}

// For "/docs/" this tries "/docs", "/docs.html", "/docs/index.html" and finally "/index.html". An
// unknown path therefore gets the start page and not a failure.
std::optional<ServedAsset> AssetTable::serve(std::string_view request_path) const {
    std::string path(request_path);
    // Done before decoding, so just one literal slash is dropped and one written as "%2F" stays.
    // The path "/" becomes empty here and turns into the start page below.
    if (!path.empty() && path.back() == '/') path.pop_back();
    path = percent_decode(path);
    if (path.empty()) path = "/index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');

    std::string chosen;
    if (find(path)) {
        chosen = path;
    } else if (find(path + ".html")) {
        log_debug("lumadoc_shell", "Asset `" + path + "` not found; fallback to " + path + ".html");
        chosen = path + ".html";
    } else if (find(path + "/index.html")) {
        log_debug("lumadoc_shell", "Asset `" + path + "` not found; fallback to " + path + "/index.html");
        chosen = path + "/index.html";
    } else {
        log_debug("lumadoc_shell", "Asset `" + path + "` not found; fallback to index.html");
        chosen = "/index.html";
    }
    // The fallbacks look only at whether a path is present. A chosen asset that does not decode
    // gives nothing; the chain is not resumed.
    auto bytes = read(chosen);
    if (!bytes) return std::nullopt;
    ServedAsset out;
    out.path = chosen;
    out.bytes = std::move(*bytes);
    out.mime_type = mime_type_for_path(chosen);
    // The length test comes first because size() - 5 is unsigned and would wrap for a shorter
    // path.
    out.is_html = chosen.size() >= 5 && chosen.compare(chosen.size() - 5, 5, ".html") == 0;
    return out;
}

// A single pass: "%41" becomes "A", while "%2541" becomes "%41" and is not decoded again. An
// incomplete or non-hex escape such as "%4" or "%zz" is copied unchanged.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension. The last
// dot counts: "/app.min.JS" gives "js".
std::string mime_type_for_path(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    // Lowers ASCII letters by hand, so the locale has no influence on the match.
    for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    static const std::pair<const char*, const char*> table[] = {
        {"html", "text/html"},        {"htm", "text/html"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},          {"json", "application/json"},
        {"map", "application/json"},  {"svg", "image/svg+xml"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
        {"webp", "image/webp"},       {"ico", "image/x-icon"},
        {"bmp", "image/bmp"},         {"woff", "font/woff"},
        {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
        {"otf", "font/otf"},          {"txt", "text/plain"},
        {"wasm", "application/wasm"}, {"bcmap", "application/octet-stream"},
        {"pdf", "application/pdf"},
    };
    for (const auto& [e, m] : table)
        if (ext == e) return m;
    return "application/octet-stream";
}

std::optional<std::string> brotli_decode(std::string_view data, size_t expected_size) {
    std::string out(expected_size, '\0');
    // Goes in as the room available and comes back as the bytes written. A longer stream fails for
    // lack of room; a shorter one is caught by the comparison with expected_size.
    size_t size = expected_size;
    if (expected_size == 0) {
        // BrotliDecoderDecompress wants room for at least one byte.
        char tmp[1];
        size = 0;
        size_t cap = sizeof tmp;
        if (BrotliDecoderDecompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()), &cap,
                                    reinterpret_cast<uint8_t*>(tmp)) != BROTLI_DECODER_RESULT_SUCCESS || cap != 0)
            return std::nullopt;
        return std::string();
    }
    if (BrotliDecoderDecompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != expected_size)
        return std::nullopt;
    return out;
}

}  // namespace lumadoc::shell
