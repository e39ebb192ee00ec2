/*
 * Walks a JPEG's segments for its orientation and colour profile, applies the orientation to
 * decoded pixels, and splices a profile into finished JPEG bytes. Reading and writing share the
 * same profile header and chunk layout, so an embedded profile can be read back. The orientation
 * found by the walk is meant for apply_orientation once the pixels are decoded; the walk itself
 * never touches pixels.
 */
#include "images/jpeg_markers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace lorvane::images {

namespace {

// The explicit lengths keep the NUL bytes, at which a plain C string would end.
constexpr std::string_view kExifHeader("Exif\0\0", 6);
constexpr std::string_view kIccHeader("ICC_PROFILE\0", 12);
// Bytes of profile per APP2 segment: 65535 less the length field, the header and the two counters.
constexpr std::size_t kIccChunk = 65535 - 2 - kIccHeader.size() - 2;

std::uint8_t byte_at(std::string_view s, std::size_t i) {
  return static_cast<std::uint8_t>(s[i]);
}

std::uint32_t read_u16(std::string_view s, std::size_t at, bool big) {
  return big ? (byte_at(s, at) << 8) | byte_at(s, at + 1) : byte_at(s, at) | (byte_at(s, at + 1) << 8);
}

std::uint32_t read_u32(std::string_view s, std::size_t at, bool big) {
  return big ? (read_u16(s, at, true) << 16) | read_u16(s, at + 2, true)
             : read_u16(s, at, false) | (read_u16(s, at + 2, false) << 16);
}

// The orientation tag of IFD0 in a TIFF block; 0 when there is none to read.
std::uint8_t exif_orientation(std::string_view tiff) {
  if (tiff.size() < 8) return 0;
  bool big;
  if (tiff.starts_with("MM")) {
    big = true;
  } else if (tiff.starts_with("II")) {
    big = false;
  } else {
    return 0;
  }
  if (read_u16(tiff, 2, big) != 42) return 0;
  // Held in 64 bits so that adding to an offset near 4 GiB cannot wrap past the size checks.
  const std::uint64_t ifd = read_u32(tiff, 4, big);
  if (ifd + 2 > tiff.size()) return 0;
  const std::uint32_t count = read_u16(tiff, ifd, big);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + 12ull * i;
    if (entry + 12 > tiff.size()) return 0;
    if (read_u16(tiff, entry, big) != 0x0112) continue;
    const std::uint32_t type = read_u16(tiff, entry + 2, big);
    std::uint32_t value = 0;
    // A 16-bit value fills only the first two bytes of the 4-byte value field. Read as 32 bits in
    // a big-endian block, 6 would come out as 0x00060000.
    if (type == 3) {
      value = read_u16(tiff, entry + 8, big);
    } else if (type == 4) {
      value = read_u32(tiff, entry + 8, big);
    } else {
      return 0;
    }
    return value >= 1 && value <= 8 ? static_cast<std::uint8_t>(value) : 0;
  }
  return 0;
}

}  // namespace

JpegMarkers read_jpeg_markers(std::string_view jpeg) {
  JpegMarkers markers;
  if (jpeg.size() < 4 || byte_at(jpeg, 0) != 0xFF || byte_at(jpeg, 1) != 0xD8) return markers;
  bool orientation_seen = false;
  std::vector<std::string_view> chunks;  // by sequence number - 1
  std::size_t chunk_total = 0;
  bool icc_broken = false;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (byte_at(jpeg, at) != 0xFF) break;
    const std::uint8_t marker = byte_at(jpeg, at + 1);
    // Steps a single byte, so the second FF can serve as the start of the real marker.
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // segments without a length
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;
    const std::size_t length = read_u16(jpeg, at + 2, true);
    // The length counts its own two bytes; anything below 2 would make length - 2 wrap.
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    const std::string_view body = jpeg.substr(at + 4, length - 2);
    if (marker == 0xE1 && !orientation_seen && body.starts_with(kExifHeader)) {
      // The first EXIF block decides, readable or not.
      orientation_seen = true;
      // exif_orientation returns 0 for an unreadable or out-of-range value, which becomes 1, the
      // upright case.
      markers.orientation = std::max<std::uint8_t>(1, exif_orientation(body.substr(kExifHeader.size())));
    } else if (marker == 0xE2 && body.starts_with(kIccHeader) && body.size() >= kIccHeader.size() + 2) {
      const std::uint8_t sequence = byte_at(body, kIccHeader.size());
      const std::uint8_t count = byte_at(body, kIccHeader.size() + 1);
      // The first chunk's count sizes the table and later chunks must agree with it. A count of 0
      // leaves it empty, and the next test then marks the profile broken whatever the sequence
      // number.
      if (chunks.empty() && !icc_broken) chunks.resize(count);
      // The range tests come before the lookup, which relies on them for a valid index. A
      // non-empty slot means a repeated number.
      if (sequence == 0 || count != chunks.size() || sequence > count || !chunks[sequence - 1].empty()) {
        icc_broken = true;
      } else {
        chunks[sequence - 1] = body.substr(kIccHeader.size() + 2);
        chunk_total += chunks[sequence - 1].size();
        // An empty slot stands for a chunk not yet seen, so a chunk without data cannot be told
        // from a missing one and spoils the profile.
        if (chunks[sequence - 1].empty()) icc_broken = true;
      }
    }
    at += 2 + length;
  }
  if (!icc_broken && !chunks.empty() &&
      std::none_of(chunks.begin(), chunks.end(), [](std::string_view c) { return c.empty(); })) {
    markers.icc_profile.reserve(chunk_total);
    for (std::string_view chunk : chunks) markers.icc_profile.append(chunk);
  }
  return markers;
}

// Fills the output in row order and works out for each pixel where it came from. Orientations 5 to
// 8 exchange the sides, so w and h below always mean the stored picture's.
Image apply_orientation(Image image, std::uint8_t orientation) {
  if (orientation < 2 || orientation > 8 || image.rgb.empty()) return image;
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const bool swaps = orientation >= 5;
  Image out = make_image(swaps ? h : w, swaps ? w : h);
  const std::uint8_t* src = image.rgb.data();
  std::uint8_t* dst = out.rgb.data();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // The source pixel that lands at (x, y) of the upright picture.
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          sy = y;
          break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:
          sx = x;
          sy = h - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        // For a stored picture 3 wide and 2 high the output is 2 x 3: its top left pixel comes
        // from (0, 1), the stored bottom left, and its top right from (0, 0).
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;
      }
      const std::uint8_t* from = src + (static_cast<std::size_t>(sy) * w + sx) * 3;
      std::copy(from, from + 3, dst);
      dst += 3;
    }
  }
  return out;
}

std::string embed_icc_profile(std::string jpeg, std::string_view profile) {
  if (profile.empty() || jpeg.size() < 2 || byte_at(jpeg, 0) != 0xFF || byte_at(jpeg, 1) != 0xD8) return jpeg;
  // Rounds up: with 65519 bytes per chunk, a profile of 70000 bytes takes two, of 65519 and 4481.
  const std::size_t count = (profile.size() + kIccChunk - 1) / kIccChunk;
  if (count > 255) return jpeg;  // a profile beyond what APP2 chunks can carry is left out
  std::size_t insert_at = 2;
  if (jpeg.size() >= 6 && byte_at(jpeg, 2) == 0xFF && byte_at(jpeg, 3) == 0xE0) {
    const std::size_t length = read_u16(jpeg, 4, true);
    // The length counts from byte 4, so a JFIF segment of length 16 puts the profile at byte 20.
    // If the segment claims more than the file holds, the profile goes right after the SOI.
    if (4 + length <= jpeg.size()) insert_at = 2 + 2 + length;
  }
  std::string segments;
  segments.reserve(profile.size() + count * (4 + kIccHeader.size() + 2));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view chunk = profile.substr(i * kIccChunk, kIccChunk);
    // A full chunk gives 2 + 12 + 2 + 65519 = 65535, the most the two length bytes can hold.
    const std::size_t length = 2 + kIccHeader.size() + 2 + chunk.size();
    segments += '\xFF';
    segments += '\xE2';
    segments += static_cast<char>(length >> 8);
    segments += static_cast<char>(length & 0xFF);
    segments += kIccHeader;
    // Sequence numbers start at 1, as read_jpeg_markers expects.
    segments += static_cast<char>(i + 1);
    segments += static_cast<char>(count);
    segments += chunk;
  }
  jpeg.insert(insert_at, segments);
  return jpeg;
}

}  // namespace lorvane::images
