// The first bytes of PNG, JPEG and WebP files judged before the rest is read: honest files and their cut
// heads follow their formats, heads that turn into filler or declare more than a picture holds do not;
// and the most bytes each format's header lets a file take.
#include "images/picture_heads.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>

#include "support/image_fixtures.h"

namespace lorvane::images {
namespace {

using namespace fixtures;

// PNG stores its numbers high byte first, unlike the little-endian u32le used for RIFF: 8192, or
// 0x2000, becomes 00 00 20 00.
std::string u32be(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>(v & 0xFF)};
}

// The length counts the body alone, while the CRC covers type and body. Because the CRC is
// computed from whatever body is passed, the damaged IDAT cases below carry a matching checksum
// and can fail only by their data.
std::string png_chunk(std::string_view type, std::string_view body) {
  const std::string typed = std::string(type) + std::string(body);
  const auto crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
  return u32be(static_cast<std::uint32_t>(body.size())) + typed + u32be(crc);
}

// The signature and IHDR of a PNG with these sides, bit depth, colour type and interlacing.
std::string png_head(std::uint32_t width, std::uint32_t height, std::uint8_t depth = 8,
                     std::uint8_t colour = 6, std::uint8_t interlace = 0) {
  // IHDR's 13 bytes: two sides of four, depth, colour type, the compression and filter methods (0
  // is the value PNG defines for both), then interlacing.
  const std::string body = u32be(width) + u32be(height) + static_cast<char>(depth) +
                           static_cast<char>(colour) + std::string(2, '\0') + static_cast<char>(interlace);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", body);
}

// SOI and a baseline frame header, 21 bytes with no tables or scan. The frame length 17 counts
// itself (2), the precision (1), the sides (4), the component count (1) and three components of 3
// bytes. Height comes before width.
std::string jpeg_head(std::uint16_t width, std::uint16_t height) {
  const auto u16 = [](std::uint16_t v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The explicit lengths matter: the component list holds a zero byte, at which a plain literal
  // would end.
  return std::string("\xFF\xD8\xFF\xC0", 4) + u16(17) + '\x08' + u16(height) + u16(width) +
         std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
}

// The declared size is independent of the body, so a chunk can promise 20 MiB and carry a few
// bytes, as a cut file does.
std::string riff_chunk(std::string_view fourcc, std::uint32_t declared, std::string_view body) {
  return std::string(fourcc) + u32le(declared) + std::string(body);
}

// The RIFF size leaves out its own first eight bytes. The head is 30 bytes: 12 of RIFF header and
// an 18-byte VP8X chunk.
std::string webp_head(std::uint32_t riff_size) {
  return "RIFF" + u32le(riff_size) + "WEBP" + riff_chunk("VP8X", 10, std::string(10, '\0'));
}

TEST(PictureHeads, FillerOrOverdeclaredChunksBreakTheFormatWhereHonestHeadsDoNot) {
  constexpr std::size_t kHead = 1 << 20;
  // The picture has to outgrow kHead for the cut to mean anything, since substr returns a shorter
  // string whole: 1000 x 1000 pixels of 3 bytes are about 2.9 MiB.
  const std::string stored = png_stored_bytes(noise(1000, 1000));
  const std::string webp = webp_bytes(quadrants(64, 48));
  const std::string jpeg = jpeg_bytes(noise(640, 480));
  const std::string zeros(4096, '\0');
  struct Case {
    const char* what;
    std::string head;
    bool breaks;
  };
  // Missing bytes are no fault; contradicting ones are. Zeros after a PNG header read as a chunk
  // whose type has no letters. In the stored block, 78 01 is a valid zlib header and 00 opens a
  // stored block, but its length 5 needs the complement FFFA and finds 0000.
  const Case cases[] = {
      {"png", png_bytes(quadrants(64, 48)), false},
      {"png stored, its first MiB", stored.substr(0, kHead), false},
      {"png cut within its header", png_head(64, 48).substr(0, 20), false},
      {"png header, then zeros", png_head(8192, 8192) + zeros, true},
      {"png header of a depth its colour type lacks", png_head(64, 48, 4, 2) + zeros, true},
      {"png data that is no zlib stream", png_head(64, 48) + png_chunk("IDAT", zeros), true},
      {"png data whose stored block is damaged",
       png_head(64, 48) + png_chunk("IDAT", std::string("\x78\x01\x00\x05\x00\x00\x00", 7) + zeros), true},
      {"png text chunk of 40 MiB, cut", png_head(64, 48) + u32be(40u << 20) + "iTXtkey", false},
      {"jpeg", jpeg, false},
      {"jpeg progressive", progressive_jpeg_bytes(noise(640, 480)), false},
      {"jpeg cut within its scan", jpeg.substr(0, jpeg.size() / 2), false},
      {"jpeg frame, then zeros", jpeg_head(8192, 8192) + zeros, true},
      {"webp", webp, false},
      {"webp cut", webp.substr(0, 40), false},
      {"webp extended header, then zeros", webp_head(0x40000000) + zeros, true},
      {"webp lossless data without its signature", webp_head(1000) + riff_chunk("VP8L", 100, zeros), true},
      {"webp lossy data without its start code", webp_head(1000) + riff_chunk("VP8 ", 100, zeros), true},
      {"webp metadata of 20 MiB, cut", webp_head(0x40000000) + riff_chunk("XMP ", 20u << 20, "<x:xmpmeta"),
       false},
      {"bitmap, then zeros", "BM" + zeros, false},
      {"gif, then zeros", "GIF89a" + zeros, false},
  };
  for (const Case& c : cases) EXPECT_EQ(judge_picture_head(c.head).breaks_format, c.breaks) << c.what;
}

TEST(PictureHeads, TheMostAFileCanTakeFollowsItsHeader) {
  constexpr std::uint64_t kFramed = 8 + 25 + 12;  // signature, IHDR and IEND
  // An eighth is added to the filtered rows, rounded down. For 3 x 3 RGB that is 30 + 3 + 45 = 78
  // bytes before the metadata allowance; interlaced, 33 + 4 + 45 = 82.
  const auto png_bound = [&](std::uint64_t filtered) {
    return filtered + filtered / 8 + kFramed + kPictureMetadataAllowance;
  };
  struct Case {
    const char* what;
    std::string head;
    std::optional<std::uint64_t> most;
  };
  // Rows round up to whole bytes, so 9 one-bit pixels take 2. The 28-byte cut lacks just IHDR's
  // last byte, the interlacing, and gets no bound. The JPEG bound counts all three components at
  // full size, though the header samples two of them at half.
  const Case cases[] = {
      // A filter byte and 8192 pixels of four bytes each, for every row.
      {"png 8192 x 8192 rgba", png_head(8192, 8192), png_bound(8192ull * (1 + 8192 * 4))},
      {"png 8192 x 8192 grey, 16 bits", png_head(8192, 8192, 16, 0), png_bound(8192ull * (1 + 8192 * 2))},
      {"png 9 x 2 palette, 1 bit", png_head(9, 2, 1, 3), png_bound(2 * (1 + 2))},
      // Adam7 over 3 x 3 RGB: passes of 1 x 1, 1 x 1, 2 x 1, 1 x 2 and 3 x 1 pixels.
      {"png 3 x 3 interlaced", png_head(3, 3, 8, 2, 1), png_bound(4 + 4 + 7 + 8 + 10)},
      {"png 3 x 3", png_head(3, 3, 8, 2), png_bound(3 * 10)},
      {"png sides past the format's", png_head(0x80000000u, 1), std::nullopt},
      {"png cut before its header ends", png_head(3, 3).substr(0, 28), std::nullopt},
      // (64 / 8 + 2) x (48 / 8 + 2) blocks of three components.
      {"jpeg 64 x 48", jpeg_head(64, 48), 10 * 8 * 3 * 1024 + kPictureMetadataAllowance},
      {"jpeg without its frame", std::string("\xFF\xD8\xFF\xE0\x00\x10", 6), std::nullopt},
      {"webp", webp_head(1000), 1000 + 8 + kPictureMetadataAllowance},
      {"gif", "GIF89a", std::nullopt},
  };
  // The match is exact, so a change to a bound's formula or to its rounding must be made here too;
  // an empty optional means no bound, not zero.
  for (const Case& c : cases) EXPECT_EQ(judge_picture_head(c.head).most_bytes, c.most) << c.what;
}

}  // namespace
}  // namespace lorvane::images
