// WebP reader: RIFF chunk walks over a ByteSource and over a header prefix, and the frame size formulas.
#include "metadata/readers/webp.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "common/byte_order.h"
#include "metadata/readers/png.h"

namespace lorvane::readers {

using namespace bytes;

namespace {

// Finds a WebP's pixel size and, in the full probe, copies out its EXIF and XMP chunks. All three
// walks check the 12-byte RIFF header, then step from one 8-byte chunk header to the next, with
// payloads padded to even length. probe_webp stays within the RIFF size and runs on past the size
// so that it meets metadata stored after the image data. webp_size_walk and webp_size_from_header
// stop at the first image or canvas chunk, the latter over bytes already in memory. The same three
// formulas turn payload bytes into a size for every walk.
std::uint64_t padded(std::uint64_t size) {
  return size + (size & 1);
}

// Bytes 4 to 7 hold the RIFF size and are not looked at here; the length test comes first so that
// a short header is simply no match.
bool is_riff_webp(std::string_view header) {
  return header.size() >= 12 && header.substr(0, 4) == "RIFF" && header.substr(8, 4) == "WEBP";
}

// Canvas size from the first 10 payload bytes of VP8X (24-bit values stored minus one).
MediaDimensions vp8x_size(std::string_view payload) {
  // The four bytes before the width are passed over. Stored bytes 7F 07 00 are 1919, so the width
  // is 1920.
  return MediaDimensions::of(load_le24(payload, 4) + 1, load_le24(payload, 7) + 1);
}

// Lossless frame size from its first 5 payload bytes; nothing without the 0x2F signature.
std::optional<MediaDimensions> vp8l_size(std::string_view p) {
  if (byte_at(p, 0) != 0x2F) return std::nullopt;
  // Both sides are 14-bit values stored minus one and packed across byte borders. For 800x600,
  // bytes 1 to 3 are 1F C3 95: the width is 0x03 << 8 | 0x1F = 799, plus one.
  std::uint32_t width = ((byte_at(p, 2) & 0x3Fu) << 8 | byte_at(p, 1)) + 1;
  // The height continues where the width ended: with C3 95 and a zero low nibble in byte 4, 3 |
  // 0x95 << 2 = 599, plus one gives 600.
  std::uint32_t height =
      (byte_at(p, 2) >> 6 | std::uint32_t{byte_at(p, 3)} << 2 | (byte_at(p, 4) & 0x0Fu) << 10) + 1;
  return MediaDimensions::of(width, height);
}

// Lossy key-frame size from its first 10 payload bytes; the scale bits are dropped.
std::optional<MediaDimensions> vp8_size(std::string_view p) {
  // The start code sits behind the three-byte frame tag; without it the bytes after it are no
  // size.
  if (byte_at(p, 3) != 0x9D || byte_at(p, 4) != 0x01 || byte_at(p, 5) != 0x2A) return std::nullopt;
  // Unlike the other two formats these sides are stored as they are: bytes 80 42 give 0x02 << 8 |
  // 0x80 = 640, the top two bits being the scale.
  return MediaDimensions::of((byte_at(p, 7) & 0x3Fu) << 8 | byte_at(p, 6),
                             (byte_at(p, 9) & 0x3Fu) << 8 | byte_at(p, 8));
}

// The code is a view into the caller's 8-byte buffer, so a header must not be used after that
// buffer is gone or refilled.
struct ChunkHeader {
  std::string_view code;
  std::uint32_t size;
};

bool read_chunk_header(ByteSource& source, char (&bytes)[8], ChunkHeader& out) {
  if (!source.read(bytes, 8)) return false;
  std::string_view header(bytes, 8);
  out = {header.substr(0, 4), load_le32(header, 4)};
  return true;
}

}  // namespace

MediaProbe probe_webp(ByteSource& source) {
  MediaProbe probe;
  std::uint64_t total = source.remaining();
  char riff_bytes[12];
  if (!source.read(riff_bytes, 12)) return probe;
  std::string_view riff(riff_bytes, 12);
  if (!is_riff_webp(riff)) return probe;
  std::uint32_t riff_size = load_le32(riff, 4);
  if (riff_size < 4) return probe;
  // The RIFF size counts the "WEBP" code already read, hence the minus 4, which the check above
  // keeps from wrapping. Taking the smaller value ignores bytes after the RIFF as well as a size
  // larger than the source.
  std::uint64_t left = std::min<std::uint64_t>(total >= 12 ? total - 12 : 0, riff_size - 4u);
  std::uint64_t budget = kTextBudget;
  std::string scratch;

  while (left >= 8) {
    char header_bytes[8];
    ChunkHeader chunk;
    if (!read_chunk_header(source, header_bytes, chunk)) break;
    std::uint64_t size = chunk.size;
    std::uint64_t padded_size = padded(size);
    // The loop condition keeps left - 8 from wrapping. With 20 bytes left, a size of 11 (padded
    // 12) just fits, while 13 (padded 14) ends the walk with what was found so far.
    if (left - 8 < padded_size) break;
    left -= padded_size + 8;

    if (chunk.code == "EXIF" || chunk.code == "XMP ") {
      // EXIF and XMP draw on one shared budget. A chunk too big for the rest is skipped with its
      // padding, so the continue must bypass the padding skip at the loop's end.
      if (budget < size) {
        source.skip(padded_size);
        continue;
      }
      budget -= size;
      std::optional<std::string_view> data = source.view(static_cast<std::size_t>(size), scratch);
      if (data) (chunk.code == "EXIF" ? probe.exif : probe.xmp) = std::string(*data);
    } else if (chunk.code == "VP8X") {
      if (size < 10) break;
      std::optional<std::string_view> payload = source.view(10, scratch);
      if (!payload) break;
      probe.dimensions = vp8x_size(*payload);
      source.skip(size - 10);
    } else if (chunk.code == "VP8L" && !probe.dimensions.is_found() && size >= 5) {
      std::optional<std::string_view> payload = source.view(5, scratch);
      if (!payload) break;
      if (std::optional<MediaDimensions> found = vp8l_size(*payload)) probe.dimensions = *found;
      source.skip(size - 5);
    } else if (chunk.code == "VP8 " && !probe.dimensions.is_found() && size >= 10) {
      std::optional<std::string_view> payload = source.view(10, scratch);
      if (!payload) break;
      if (std::optional<MediaDimensions> found = vp8_size(*payload)) probe.dimensions = *found;
      source.skip(size - 10);
    } else {
      // Frame chunks also land here once a size is known, or when they are too short to hold one.
      source.skip(size);
    }
    // The branches above consume exactly the unpadded size, so this keeps the next header aligned.
    source.skip(size & 1);
  }
  return probe;
}

// Not bounded by the RIFF size: it ends at the first deciding chunk or when no further header can
// be read.
MediaDimensions webp_size_walk(ByteSource& source) {
  char riff_bytes[12];
  if (!source.read(riff_bytes, 12) || !is_riff_webp(std::string_view(riff_bytes, 12))) return {};
  std::string scratch;
  while (true) {
    char header_bytes[8];
    ChunkHeader chunk;
    if (!read_chunk_header(source, header_bytes, chunk)) return {};
    if (chunk.code == "VP8X") {
      std::optional<std::string_view> payload = source.view(10, scratch);
      return payload ? vp8x_size(*payload) : MediaDimensions{};
    }
    if (chunk.code == "VP8L") {
      std::optional<std::string_view> payload;
      if (chunk.size >= 5) payload = source.view(5, scratch);
      std::optional<MediaDimensions> found = payload ? vp8l_size(*payload) : std::nullopt;
      return found.value_or(MediaDimensions{});
    }
    if (chunk.code == "VP8 ") {
      std::optional<std::string_view> payload;
      if (chunk.size >= 10) payload = source.view(10, scratch);
      std::optional<MediaDimensions> found = payload ? vp8_size(*payload) : std::nullopt;
      return found.value_or(MediaDimensions{});
    }
    source.skip(padded(chunk.size));
  }
}

MediaDimensions webp_size_from_header(std::string_view bytes) {
  if (bytes.size() < 20 || !is_riff_webp(bytes)) return {};
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    std::string_view code = bytes.substr(pos, 4);
    std::uint64_t size = load_le32(bytes, pos + 4);
    std::size_t c = pos + 8;
    // This view reaches to the end of the prefix, not of the chunk, so the frame branches check
    // both the declared size and the bytes at hand.
    std::string_view payload = bytes.substr(c);
    if (code == "VP8 ") {
      if (size < 10 || payload.size() < 10) return {};
      return vp8_size(payload).value_or(MediaDimensions{});
    }
    if (code == "VP8L") {
      if (size < 5 || payload.size() < 5) return {};
      return vp8l_size(payload).value_or(MediaDimensions{});
    }
    if (code == "VP8X") {
      if (payload.size() < 10) return {};
      return vp8x_size(payload);
    }
    // A chunk reaching beyond the prefix puts pos past the end, which ends the loop without a
    // size.
    pos = c + padded(size);
  }
  return {};
}

}  // namespace lorvane::readers
