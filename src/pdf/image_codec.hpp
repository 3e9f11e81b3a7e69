// Decoding PNG, JPEG, WebP and BMP files to 8-bit samples, resizing, and baseline JPEG encoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace lumadoc::pdf {

// Larger images are refused before their pixels are allocated.
inline constexpr uint64_t kMaxImagePixels = 100'000'000;

struct DecodedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 3;        // 3: RGB, 4: RGBA
    bool has_alpha = false;  // the file's pixel format carries alpha (or a transparency chunk)
    std::vector<uint8_t> pixels;  // rows from the top, channels samples per pixel
};

// The decoder follows the lower-cased extension (png, jpg, jpeg, webp, bmp); content that does
// not match it fails. Errors are IMAGE_DECODE_FAILED "{path}: {reason}". RGBA when has_alpha.
// A JPEG comes out upright as its Exif orientation says. A file whose image data ends before its
// last row fails, whatever marks the end (the file's end, an end marker, a header claiming more rows),
// and so does a JPEG the decoder reports pixels lost in (a bad code, a restart marker out of turn, a
// component never sent). A palette BMP is drawn only in colours its palette holds.
Result<DecodedImage> decode_image_file(std::string_view path);
// Fits within max_w x max_h keeping the aspect ratio (each side rounded, at least 1), triangle filter.
DecodedImage resize_to_fit(const DecodedImage& image, uint32_t max_w, uint32_t max_h);
// RGBA over white, as RGB. Works in the image's own buffer: a large picture is never held twice.
DecodedImage flatten_on_white(DecodedImage image);
// Colour samples and, apart, alpha samples; no alpha samples when every pixel is fully opaque.
struct SplitImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> alpha;
};
// The colour samples stay in the image's own buffer.
SplitImage split_alpha(DecodedImage image);
// Baseline JPEG of 8-bit RGB samples; IMAGE_DECODE_FAILED with the encoder's text on failure.
Result<std::string> encode_jpeg_rgb(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, int quality);

}  // namespace lumadoc::pdf
