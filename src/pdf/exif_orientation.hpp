// The orientation a camera records in a JPEG's Exif segment (TIFF tag 0x0112).
#pragma once

#include <string_view>

namespace lumadoc::pdf {

// From the body of an APP1 segment ("Exif\0\0", then a TIFF header and IFD0): 1 to 8 as the
// tag gives it; 1 (as stored) when the segment is not Exif, is malformed or has no usable tag.
// Only the segment's own bytes are read, so an entry or offset pointing past them is ignored.
int exif_orientation(std::string_view app1);

}  // namespace lumadoc::pdf
