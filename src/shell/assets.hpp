// The embedded web assets: a sorted index over one blob of Brotli streams, decoded per request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumadoc::shell {

struct ServedAsset {
    std::string path;       // the asset actually served (after the fallbacks)
    std::string bytes;      // decoded
    std::string mime_type;
    bool is_html = false;   // the caller adds the content-security policy
};

class AssetTable {
public:
    // index and blob as the packing tool writes them; both must outlive the table.
    AssetTable(std::string_view index, std::string_view blob);

    // The table embedded in this executable.
    static const AssetTable& embedded();

    bool valid() const { return valid_; }
    size_t size() const { return entries_.size(); }
    bool contains(std::string_view path) const { return find(path) != nullptr; }
    std::vector<std::string> paths() const;

    // The decoded bytes of exactly this asset, or nothing (absent or undecodable).
    std::optional<std::string> read(std::string_view path) const;

    // The request path through the lookup chain: exact, "{}.html", "{}/index.html", then "index.html".
    // Answers nothing only when even index.html is missing or cannot be decoded.
    std::optional<ServedAsset> serve(std::string_view request_path) const;

private:
    struct Entry {
        std::string_view path;
        std::string_view data;
        uint32_t decoded;
    };
    const Entry* find(std::string_view path) const;

    std::vector<Entry> entries_;
    bool valid_ = false;
};

// Lower-level helpers, exposed for the tests.
std::string percent_decode(std::string_view s);
// "/assets/x.mjs" -> "text/javascript"; unknown extensions are application/octet-stream.
std::string mime_type_for_path(std::string_view path);
// Decodes one Brotli stream; nothing on corrupt input or a size other than expected.
std::optional<std::string> brotli_decode(std::string_view data, size_t expected_size);

}  // namespace lumadoc::shell
