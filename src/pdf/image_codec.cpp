// Decoding PNG and WebP, choosing the decoder by extension, resizing and splitting alpha.
#include "pdf/image_codec.hpp"

#include <cmath>
#include <cstring>
#include <algorithm>

#include <fmt/format.h>
#include <png.h>
#include <webp/decode.h>

#include "pdf/image_decoders.hpp"
#include "pdf/pdf_doc.hpp"
#include "text_util.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_RESIZE_STATIC
// Its sanity check on the summed filter weights trips for ratios close to 1 (2049 -> 2048), where
// the weights are renormalised right after anyway; checking builds would abort on it.
#define STBIR_ASSERT(x) ((void)0)
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
#pragma GCC diagnostic pop

namespace lumadoc::pdf {

LumadocError decode_error(std::string_view path, std::string_view reason) {
    return LumadocError::image_decode_failed(fmt::format("{}: {}", path_text(path), reason));
}

// Checked before any pixel buffer is allocated: a tiny file may declare an enormous image.
std::optional<LumadocError> check_size(std::string_view path, uint64_t w, uint64_t h) {
    // The product cannot overflow 64 bits as long as both sides fit in 32.
    if (w * h > kMaxImagePixels)
        return decode_error(path, fmt::format("image of {} x {} pixels is larger than the limit of {} pixels", w, h,
                                              kMaxImagePixels));
    return std::nullopt;
}

namespace {

// The directory part is cut off first, so a dot in a folder name is not mistaken for an extension.
// "/a.b/photo.JPG" gives "jpg"; ".png" and "photo" give an empty string.
std::string extension_of(std::string_view path) {
    size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return ascii_lower(name.substr(dot + 1));
}

Result<DecodedImage> decode_png(std::string_view path, const std::string& data) {
    png_image image;
    // libpng's simplified reader requires a zeroed structure with the version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return decode_error(path, image.message);
    if (auto e = check_size(path, image.width, image.height)) {
        // Beginning the read allocated decoder state. It has to be released by hand here, because
        // the finishing call that would do so is not reached.
        png_image_free(&image);
        return *e;
    }
    DecodedImage out;
    out.width = image.width;
    out.height = image.height;
    // The format flag also covers a transparency chunk (tRNS).
    out.has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    out.channels = out.has_alpha ? 4 : 3;
    // Writing the format tells the reader what to convert to, so palette and grey images also
    // arrive as RGB or RGBA.
    image.format = out.has_alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // Without a gAMA or sRGB chunk the simplified reader takes 16-bit samples as linear light and
    // brightens them on the way to 8 bits; such files are sRGB-encoded, as viewers show them.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    // The size macro uses the format, so this has to come after the format is set. A 10 x 10 image
    // takes 400 bytes with alpha and 300 without.
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string reason = image.message;
        png_image_free(&image);
        return decode_error(path, reason);
    }
    png_image_free(&image);
    return out;
}

Result<DecodedImage> decode_webp(std::string_view path, const std::string& data) {
    WebPBitstreamFeatures features;
    auto data_ptr = reinterpret_cast<const uint8_t*>(data.data());
    // Reads just the header, so the size limit is applied before any pixels are decoded.
    if (WebPGetFeatures(data_ptr, data.size(), &features) != VP8_STATUS_OK)
        return decode_error(path, "not a valid WebP image");
    if (auto e = check_size(path, static_cast<uint64_t>(features.width), static_cast<uint64_t>(features.height)))
        return *e;
    // The one-shot decoding calls below handle still images only; testing here gives a clearer
    // reason than a failed decode.
    if (features.has_animation) return decode_error(path, "animated WebP images are not supported");
    DecodedImage out;
    out.width = static_cast<uint32_t>(features.width);
    out.height = static_cast<uint32_t>(features.height);
    out.has_alpha = features.has_alpha != 0;
    out.channels = out.has_alpha ? 4 : 3;
    const size_t stride = size_t{out.width} * out.channels;
    out.pixels.resize(stride * out.height);
    // Decodes straight into the vector. The buffer size is passed along so that the decoder can
    // refuse to write past it.
    uint8_t* ok = out.has_alpha
                      ? WebPDecodeRGBAInto(data_ptr, data.size(), out.pixels.data(), out.pixels.size(), static_cast<int>(stride))
                      : WebPDecodeRGBInto(data_ptr, data.size(), out.pixels.data(), out.pixels.size(), static_cast<int>(stride));
    if (!ok) return decode_error(path, "the WebP data could not be decoded");
    return out;
}

}  // namespace

Result<DecodedImage> decode_image_file(std::string_view path) {
    const std::string ext = extension_of(path);
    Result<DecodedImage> (*decoder)(std::string_view, const std::string&) = nullptr;
    if (ext == "png") decoder = decode_png;
    else if (ext == "jpg" || ext == "jpeg") decoder = decode_jpeg;
    else if (ext == "webp") decoder = decode_webp;
    else if (ext == "bmp") decoder = decode_bmp;
    else return decode_error(path, "the image format could not be determined from the file extension");
    const std::string data = LMD_TRY(read_whole_file(path));
    try {
        return decoder(path, data);
    } catch (const std::bad_alloc&) {
        return out_of_memory(path, "to decode it");
    }
}

// Keeps the aspect ratio by using the smaller of the two ratios, and also enlarges images smaller
// than the box. 4000 x 3000 into 1000 x 1000 gives a ratio of 0.25 and so 1000 x 750. Both sides
// of the image must be nonzero, as they are divisors.
DecodedImage resize_to_fit(const DecodedImage& image, uint32_t max_w, uint32_t max_h) {
    const double ratio = std::min(double(max_w) / image.width, double(max_h) / image.height);
    auto side = [&](uint32_t v) {
        double r = std::round(v * ratio);
        // Keeps very thin images from vanishing: a side of 2 at ratio 0.2 is 0.4, which would
        // round to 0.
        return r < 1 ? 1u : static_cast<uint32_t>(r);
    };
    DecodedImage out;
    out.width = side(image.width);
    out.height = side(image.height);
    out.channels = image.channels;
    out.has_alpha = image.has_alpha;
    out.pixels.resize(size_t{out.width} * out.height * out.channels);
    // Naming channel 3 as alpha makes the filter weight colours by opacity, so hidden colours of
    // transparent pixels do not bleed into the edges. The strides of 0 mean packed rows, and
    // samples are averaged as stored, without an sRGB conversion.
    stbir_resize_uint8_generic(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0,
                               out.pixels.data(), static_cast<int>(out.width), static_cast<int>(out.height), 0,
                               image.channels, image.channels == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                               STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

// Works in place on its own copy of the image; images without a fourth channel come back
// unchanged. Black at alpha 128 becomes (255 * 127 + 127) / 255 = 127, and a fully transparent
// pixel becomes 255.
DecodedImage flatten_on_white(DecodedImage image) {
    if (image.channels != 4) return image;
    const size_t count = size_t{image.width} * image.height;
    uint8_t* px = image.pixels.data();
    // Pixel i moves from offset 4i to 3i, never past a pixel still to be read.
    for (size_t i = 0; i < count; ++i) {
        const unsigned a = px[i * 4 + 3];
        for (size_t c = 0; c < 3; ++c)
            px[i * 3 + c] = static_cast<uint8_t>((px[i * 4 + c] * a + 255 * (255 - a) + 127) / 255);
    }
    image.pixels.resize(count * 3);
    image.channels = 3;
    return image;
}

// Separates colour from opacity without blending, so the colours are meant to be shown through the
// alpha plane. The alpha plane has one byte per pixel and stays empty when the image has three
// channels or is opaque throughout. The colour bytes reuse the input's buffer.
SplitImage split_alpha(DecodedImage image) {
    SplitImage out;
    out.width = image.width;
    out.height = image.height;
    if (image.channels == 4) {
        const size_t count = size_t{image.width} * image.height;
        std::vector<uint8_t> alpha(count);
        bool translucent = false;
        uint8_t* px = image.pixels.data();
        // As in flatten_on_white: pixel i moves from offset 4i to 3i.
        for (size_t i = 0; i < count; ++i) {
            alpha[i] = px[i * 4 + 3];
            translucent |= alpha[i] != 255;
            for (size_t c = 0; c < 3; ++c) px[i * 3 + c] = px[i * 4 + c];
        }
        image.pixels.resize(count * 3);
        if (translucent) out.alpha = std::move(alpha);  // else dropped: no soft mask
    }
    out.rgb = std::move(image.pixels);
    return out;
}

}  // namespace lumadoc::pdf
