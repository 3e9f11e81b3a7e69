// The decoders behind decode_image_file, one per format, and the errors they share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/image_codec.hpp"

namespace lumadoc::pdf {

// IMAGE_DECODE_FAILED "{path}: {reason}".
LumadocError decode_error(std::string_view path, std::string_view reason);
// Checked before any pixel buffer is allocated: a tiny file may declare an enormous image.
std::optional<LumadocError> check_size(std::string_view path, uint64_t w, uint64_t h);

// Each takes the file's whole contents.
Result<DecodedImage> decode_jpeg(std::string_view path, const std::string& data);
Result<DecodedImage> decode_bmp(std::string_view path, const std::string& data);

}  // namespace lumadoc::pdf
