// JPEG reader: segment walks over a ByteSource and over a header prefix.
#include "metadata/readers/jpeg.h"

#include <cstdint>
#include <optional>
#include <string>

#include "common/byte_order.h"

namespace lorvane::readers {

using namespace bytes;

namespace {

constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kApp1 = 0xE1;
// The explicit length keeps the two zero bytes, at which a plain literal would end.
constexpr std::string_view kExifHeader("Exif\0\0", 6);
// The namespace identifier of XMP packets in APP1 segments, with its terminating zero byte.
constexpr std::string_view kXmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);

// Baseline, extended sequential and progressive frame headers.
bool is_frame_header(std::uint8_t marker) {
  // C4, the Huffman table marker, lies outside this range and is passed over like other segments.
  return marker >= 0xC0 && marker <= 0xC2;
}

bool read_byte(ByteSource& source, std::uint8_t& out) {
  return source.read(&out, 1);
}

bool read_be16(ByteSource& source, std::uint16_t& out) {
  char bytes[2];
  if (!source.read(bytes, 2)) return false;
  out = load_be16(std::string_view(bytes, 2), 0);
  return true;
}

bool starts_with_soi(ByteSource& source) {
  char soi[2];
  return source.read(soi, 2) && static_cast<std::uint8_t>(soi[0]) == 0xFF &&
         static_cast<std::uint8_t>(soi[1]) == 0xD8;
}

}  // namespace

MediaProbe probe_jpeg(ByteSource& source) {
  MediaProbe probe;
  if (!starts_with_soi(source)) return probe;
  std::string scratch;
  std::uint8_t lead = 0;
  std::uint8_t marker = 0;
  if (!read_byte(source, lead) || !read_byte(source, marker)) return probe;
  // Each round starts with the lead and marker already read. Leaving the loop keeps whatever was
  // found so far.
  while (lead == 0xFF) {
    // Extra FF bytes before a marker are padding, so the first other byte is the marker.
    while (marker == 0xFF) {
      if (!read_byte(source, marker)) return probe;
    }
    // Entropy-coded data follow a start of scan without a length to step by.
    if (marker == kEndOfImage || marker == kStartOfScan) break;
    std::uint16_t length = 0;
    // The length counts its own two bytes; a smaller value would wrap around in the subtraction
    // below.
    if (!read_be16(source, length) || length < 2) break;
    std::size_t payload_size = length - 2u;
    if (is_frame_header(marker)) {
      std::optional<std::string_view> payload = source.view(payload_size, scratch);
      // A length of 7 leaves five payload bytes: precision, then height, then width. A later frame
      // header replaces the size found earlier.
      if (payload && length > 6) {
        probe.dimensions = MediaDimensions::of(load_be16(*payload, 3), load_be16(*payload, 1));
      }
    } else if (marker == kApp1) {
      std::optional<std::string_view> payload = source.view(payload_size, scratch);
      if (payload && length >= 8) {
        if (payload->starts_with(kExifHeader)) {
          // The first EXIF segment wins and keeps its six-byte header, while XMP is stored without
          // its identifier. Both are copied because scratch is reused for later segments.
          if (!probe.exif) probe.exif = std::string(*payload);
        } else if (length >= 31 && payload->starts_with(kXmpHeader)) {
          // 31 is the two length bytes plus the 29 of the identifier.
          if (!probe.xmp) probe.xmp = std::string(payload->substr(kXmpHeader.size()));
        }
      }
    } else {
      source.skip(payload_size);
    }
    if (!read_byte(source, lead) || !read_byte(source, marker)) break;
  }
  return probe;
}

// Unlike probe_jpeg, this returns at the first frame header and steps over APP1 segments without
// viewing them.
MediaDimensions jpeg_size_walk(ByteSource& source) {
  if (!starts_with_soi(source)) return {};
  std::string scratch;
  while (true) {
    std::uint8_t lead = 0;
    std::uint8_t marker = 0;
    if (!read_byte(source, lead) || lead != 0xFF || !read_byte(source, marker)) return {};
    while (marker == 0xFF) {
      if (!read_byte(source, marker)) return {};
    }
    if (marker == kEndOfImage || marker == kStartOfScan) return {};
    std::uint16_t length = 0;
    if (!read_be16(source, length) || length < 2) return {};
    if (is_frame_header(marker)) {
      if (length <= 6) return {};
      // Five bytes reach to the end of the width, so the component list is left unread.
      std::optional<std::string_view> frame = source.view(5, scratch);
      if (!frame) return {};
      return MediaDimensions::of(load_be16(*frame, 3), load_be16(*frame, 1));
    }
    // A skip past the end shows as a failed read of the next marker.
    source.skip(length - 2u);
  }
}

MediaDimensions jpeg_size_from_header(std::string_view bytes) {
  if (bytes.size() < 6 || byte_at(bytes, 0) != 0xFF || byte_at(bytes, 1) != 0xD8) return {};
  // Each step needs the FF, the marker and the two length bytes within the bytes.
  std::size_t pos = 2;
  while (pos + 4 <= bytes.size()) {
    if (byte_at(bytes, pos) != 0xFF) {
      ++pos;  // stray bytes between segments are stepped over
      continue;
    }
    std::size_t m = pos + 1;
    while (m < bytes.size() && byte_at(bytes, m) == 0xFF) ++m;
    if (m >= bytes.size()) return {};
    std::uint8_t marker = byte_at(bytes, m);
    if (marker == kEndOfImage || marker == kStartOfScan) return {};
    // Padding can move the marker beyond the four bytes the loop condition covers, so the length
    // needs its own bounds check.
    if (m + 3 > bytes.size()) return {};
    std::uint16_t length = load_be16(bytes, m + 1);
    if (length < 2) return {};
    if (is_frame_header(marker)) {
      // From the marker at m, the length is at m + 1, precision at m + 3, height at m + 4 and
      // width at m + 6, ending before m + 8.
      if (m + 8 > bytes.size()) return {};
      return MediaDimensions::of(load_be16(bytes, m + 6), load_be16(bytes, m + 4));
    }
    // With the marker at 3 and a length of 16, the next segment starts at 20. A position past the
    // end finishes the loop with no size.
    pos = m + 1 + length;
  }
  return {};
}

}  // namespace lorvane::readers
