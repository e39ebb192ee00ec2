// GIF and BMP header sizes.
#include "metadata/readers/gif_bmp.h"

#include <cstdint>

#include "common/byte_order.h"

namespace lorvane::readers {

using namespace bytes;

namespace {

std::uint32_t absolute(std::uint32_t stored) {
  // Two's-complement magnitude without the signed overflow of negating INT32_MIN.
  return (stored & 0x80000000u) != 0 ? ~stored + 1u : stored;
}

}  // namespace

MediaDimensions gif_size_from_header(std::string_view bytes) {
  // The two 16-bit sizes end at byte 10; anything shorter counts as not found. The signature isn't
  // checked here.
  if (bytes.size() < 10) return {};
  return MediaDimensions::of(load_le16(bytes, 6), load_le16(bytes, 8));
}

MediaDimensions bmp_size_from_header(std::string_view bytes) {
  if (bytes.size() < 18) return {};
  std::uint32_t header_size = load_le32(bytes, 14);
  // Core headers hold unsigned 16-bit sides; a header size from 13 to 39 matches neither branch
  // and gives no size.
  if (header_size == 12 && bytes.size() >= 22) {
    return MediaDimensions::of(load_le16(bytes, 18), load_le16(bytes, 20));
  }
  if (header_size >= 40 && bytes.size() >= 26) {
    // A top-down height of -200 is stored as 0xFFFFFF38 and comes out as 200.
    return MediaDimensions::of(absolute(load_le32(bytes, 18)), absolute(load_le32(bytes, 22)));
  }
  return {};
}

}  // namespace lorvane::readers
