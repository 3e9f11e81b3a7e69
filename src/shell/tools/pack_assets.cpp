// Build-time tool: packs a folder of web assets into one Brotli blob and a sorted index.
//
//   pack_assets ROOT BLOB_OUT INDEX_OUT
//
// Index layout (little-endian u32 values):
//   "LMDX" count
//   count x { path_offset path_length data_offset data_length decoded_length }
//   path bytes (each path starts with "/")
// Entries are sorted by path (byte order), so the reader can binary-search them.
// Each file is its own Brotli stream inside the blob, decoded per request.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One packed file, held in memory from the scan until both outputs are written. The size before
// compression is kept because the index records it next to the compressed length.
struct Entry {
    std::string path;
    std::string data;  // compressed
    uint32_t decoded = 0;
};

std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(f), {}};
}

std::string compress(const std::string& in) {
    // Brotli reports a bound of 0 when it cannot express one, so a rough capacity replaces it;
    // output that does not fit then makes the compression call fail.
    size_t cap = BrotliEncoderMaxCompressedSize(in.size());
    if (cap == 0) cap = in.size() + 1024;
    std::string out(cap, '\0');
    // In and out value: the buffer's capacity going in, the bytes really written coming out, to
    // which the buffer is then cut.
    size_t size = cap;
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

// Shifts put the low byte first whatever the host's byte order: 0x0102 becomes 02 01 00 00.
void put_u32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers opening too, since writing to a stream that failed to open leaves it
    // failed.
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: pack_assets ROOT BLOB_OUT INDEX_OUT\n";
        return 2;
    }
    try {
        fs::path root = argv[1];
        std::vector<Entry> entries;
        for (const auto& de : fs::recursive_directory_iterator(root)) {
            if (!de.is_regular_file()) continue;
            // Generic form uses forward slashes on every platform, so a nested file becomes a web
            // path such as "/css/a.css".
            std::string rel = fs::relative(de.path(), root).generic_string();
            Entry e;
            e.path = "/" + rel;
            std::string raw = read_all(de.path());
            // Checked before the narrowing cast below, so the recorded decoded length is exact.
            if (raw.size() > UINT32_MAX) throw std::runtime_error("asset too large: " + rel);
            e.decoded = static_cast<uint32_t>(raw.size());
            e.data = compress(raw);
            entries.push_back(std::move(e));
        }
        // Directory iteration has no defined order, so sorting also keeps the index order the same
        // from run to run.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
        bool has_index = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.path == "/index.html"; });
        // Also refuses an empty folder, and does so before either output file is opened for
        // truncation.
        if (!has_index) throw std::runtime_error("the asset folder has no index.html: " + root.string());

        std::string blob, index, paths;
        index += "LMDX";
        put_u32(index, static_cast<uint32_t>(entries.size()));
        for (const auto& e : entries) {
            // Offsets are taken before the append below and count from the start of the path
            // bytes, not of the index. With "/a.js" and "/index.html" they are 0 and 5, while the
            // path bytes themselves begin at 8 + 2 * 20 = 48.
            put_u32(index, static_cast<uint32_t>(paths.size()));
            put_u32(index, static_cast<uint32_t>(e.path.size()));
            put_u32(index, static_cast<uint32_t>(blob.size()));
            put_u32(index, static_cast<uint32_t>(e.data.size()));
            put_u32(index, e.decoded);
            paths += e.path;
            blob += e.data;
        }
        index += paths;
        write_file(argv[2], blob);
        write_file(argv[3], index);
        std::cout << "packed " << entries.size() << " assets, " << blob.size() << " bytes compressed\n";
        return 0;
    } catch (const std::exception& ex) {
        std::cerr << "pack_assets: " << ex.what() << "\n";
        return 1;
    }
}
