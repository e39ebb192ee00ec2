// Pictures decoded from bytes held in memory, the format recognised from the bytes themselves (never from
// a name): PNG (libpng), JPEG (libjpeg-turbo), WebP (libwebp), and BMP and ICO by the small readers of
// bmp_ico.h. Every other format, GIF and AVIF among them, is refused. Any input, however damaged or
// hostile, gives an image or an error text; declared sizes above the pixel cap are refused before the
// pixels are allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "images/image.h"
#include "images/jpeg_scans.h"

namespace lorvane::images {

enum class ImageKind : std::uint8_t { Png, Jpeg, WebP, Bmp, Ico, Other };

// By the first bytes: the PNG signature, FF D8 FF, RIFF....WEBP, "BM", or an icon directory (reserved 0,
// type 1, at least one image).
ImageKind sniff_image_kind(std::string_view bytes);

inline constexpr std::string_view kUnsupportedImageMessage = "Image format is not supported";

struct DecodeOptions {
  // When set, a JPEG may be decoded at a reduced scale (1/2, 1/4 or 1/8 in the DCT) as long as both
  // sides stay at least as large as the stored size fitted into this square (fit_within of resize.h):
  // a thumbnail then costs a fraction of a full decode. 0 decodes at the stored size.
  std::uint32_t fit_within = 0;
  std::uint64_t max_pixels = kMaxPixels;
};

// The decoded image with the pixel size stored in the file (larger than the image's own after a reduced
// JPEG decode).
struct DecodedImage {
  Image image;
  std::uint32_t stored_width = 0;
  std::uint32_t stored_height = 0;
};

// Sniffs and decodes.
Result<DecodedImage> decode_image(std::string_view bytes, const DecodeOptions& options = {});

// The JPEG decoder alone, for bytes known to be JPEG (no sniffing).
Result<DecodedImage> decode_jpeg(std::string_view bytes, const DecodeOptions& options = {});

}  // namespace lorvane::images
