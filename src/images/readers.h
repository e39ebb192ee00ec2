// One reader per format, behind decode_image; each takes bytes already recognised as its format and a
// pixel cap checked on the declared size before anything is allocated.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "images/image.h"

namespace lorvane::images::readers {

inline constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);

inline constexpr std::string_view kTruncatedImageMessage = "Image data is truncated";
inline constexpr std::string_view kCorruptImageMessage = "Image data is corrupt";

Result<Image> decode_png(std::string_view bytes, std::uint64_t max_pixels);
Result<Image> decode_webp(std::string_view bytes, std::uint64_t max_pixels);

// Windows bitmaps: the core (12-byte) and the info headers of 40 bytes and more; 1, 4 and 8 bits through
// the palette, 16 and 32 bits plain or with bit fields, 24 bits. Compressed (RLE, embedded JPEG or PNG)
// bitmaps are refused.
Result<Image> decode_bmp(std::string_view bytes, std::uint64_t max_pixels);

// Icons: the largest image of the directory (then the deepest), a PNG or a bitmap without its file
// header whose declared height counts the mask as well.
Result<Image> decode_ico(std::string_view bytes, std::uint64_t max_pixels);

}  // namespace lorvane::images::readers
