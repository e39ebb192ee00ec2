// A decoded picture as every reader here hands it over: 8-bit RGB, rows top to bottom without padding.
// Alpha never survives decoding: the thumbnails and display copies are JPEGs, which keep the colour
// channels and drop the alpha instead of blending it onto a background.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lorvane::images {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes
};

// No reader allocates pixels for a declared size above this: 64 megapixels (an 8192 x 8192 page, a long
// strip of 1200 x 53000) is 192 MiB as RGB, and four decodes may run at once. Hostile headers declaring
// more are refused before anything is allocated.
inline constexpr std::uint64_t kMaxPixels = 64ull << 20;

inline constexpr std::string_view kTooManyPixelsMessage = "Image is too large to decode";
inline constexpr std::string_view kEmptyImageMessage = "Image has no pixels";

// Success when width x height is a decodable size: neither side 0 and at most max_pixels pixels.
Status check_pixel_count(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels = kMaxPixels);

// An image of that size, its pixels zeroed; the size must have passed check_pixel_count.
Image make_image(std::uint32_t width, std::uint32_t height);

}  // namespace lorvane::images
