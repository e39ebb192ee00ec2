#include "images/image.h"

#include <string>

namespace lorvane::images {

Status check_pixel_count(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) {
  if (width == 0 || height == 0) return make_error(std::string(kEmptyImageMessage));
  // Sides come from 32-bit fields, so the product cannot overflow 64 bits once each side is checked.
  if (width > max_pixels || height > max_pixels || width * height > max_pixels)
    return make_error(std::string(kTooManyPixelsMessage));
  return {};
}

Image make_image(std::uint32_t width, std::uint32_t height) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
  return image;
}

}  // namespace lorvane::images
