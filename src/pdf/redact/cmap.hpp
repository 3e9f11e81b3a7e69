// ToUnicode and encoding CMaps, as fonts carry them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumadoc::pdf {

// Parsed ToUnicode or encoding CMap data (exposed for tests).
struct CMapData {
    struct Range {
        std::string lo, hi;  // same length, 1 to 4 bytes
    };
    std::vector<Range> codespace;
    std::map<std::string, std::string> to_text;  // code bytes -> UTF-8
    struct CidRange {
        std::string lo, hi;  // same length
        uint32_t first_cid = 0;
    };
    std::vector<CidRange> cids;  // an encoding CMap's codes to CIDs
};
CMapData parse_cmap(std::string_view data);

// UTF-16BE bytes as UTF-8; a lone surrogate reads as U+FFFD.
std::string utf16be_text(std::string_view b);

}  // namespace lumadoc::pdf
