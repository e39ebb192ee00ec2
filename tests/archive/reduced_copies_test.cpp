// Covers and display copies made from entry bytes: the JPEG when one can be made, else the entry as it is
// under the MIME of its name.
#include "archive/reduced_copies.h"

#include <gtest/gtest.h>

#include <limits>

#include "archive/support/zip_writer.h"
#include "archive/zip_index.h"
#include "images/decode.h"
#include "images/resize.h"
#include "support/image_fixtures.h"

namespace lorvane::archive {
namespace {

namespace pictures = images::fixtures;

// Checks how a cover or display copy is chosen from bytes in memory and declared sizes alone,
// without opening an archive. Small builders make picture heads holding little more than the
// fields that give a size. Tables then try the limits on both sides: first the pixels a header
// declares, then how far an entry expands, then both together with what the head shows of its
// format. The sizes in those tables are plain numbers, so an entry of a GiB costs no memory. An
// undecodable result measures 0 x 0 here, which fails the size comparisons.
images::PixelSize jpeg_size(const std::string& bytes) {
  Result<images::DecodedImage> decoded = images::decode_image(bytes);
  if (!decoded) return {};
  return {decoded->image.width, decoded->image.height};
}

// The zeros after the size hold no image, so the header can be measured but no thumbnail can be
// made from it.
std::string gif_header(std::uint16_t width, std::uint16_t height) {
  return std::string("GIF89a") + pictures::u16le(width) + pictures::u16le(height) + std::string(30, '\0');
}

// Most significant byte first, as PNG and AVIF boxes store numbers: 24 becomes 00 00 00 18. Each
// cast keeps the low eight bits.
std::string u32be(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// A file-type box (major brand `brand`, compatible `compatible`) and one image extent per size given.
std::string avif_header(std::string_view brand, std::string_view compatible,
                        std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> extents) {
  // The box size 24 is six fields of four bytes: size, type, major brand, minor version and two
  // compatible brands. Both brand arguments must therefore be four characters long.
  std::string out = u32be(24) + "ftyp" + std::string(brand) + u32be(0) + "mif1" + std::string(compatible);
  std::string properties;
  // Each extent box is 20 bytes: 8 of box header, 4 of version and flags, then width and height.
  for (const auto& [w, h] : extents) properties += u32be(20) + "ispe" + u32be(0) + u32be(w) + u32be(h);
  // The container's size includes its own 8-byte header: 8 without extents, 28 with one.
  return out + u32be(8 + static_cast<std::uint32_t>(properties.size())) + "ipco" + properties;
}

TEST(ReducedCopies, CoverIsAThumbnailOfADecodablePictureElseTheEntryUnderItsNamesMime) {
  const std::string picture = pictures::png_bytes(pictures::quadrants(3000, 2000));
  const std::optional<ReducedBlob> png = cover_thumbnail(picture);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->mime, "image/jpeg");
  // The longer side is brought to 512, and 2000 * 512 / 3000 = 341.3 gives 341.
  EXPECT_EQ(jpeg_size(png->bytes), (images::PixelSize{512, 341}));

  const std::string gif = gif_header(10, 10);
  EXPECT_FALSE(cover_thumbnail(gif));
  // The MIME comes from the extension whatever its case, and the bytes stay as they were.
  const ReducedBlob unchanged = unchanged_entry(gif, "page.GIF");
  EXPECT_EQ(unchanged.mime, "image/gif");
  EXPECT_EQ(unchanged.bytes, gif);
}

// The limit is inclusive: 8192 x 8192, or 67,108,864 pixels, passes, and one more row does not. A
// head whose size cannot be read gives no size and is not over the cap, so that check alone does
// not refuse it.
TEST(ReducedCopies, OnlyAHeaderDeclaringMorePixelsThanTheDecoderTakesRefusesACoverUnread) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    const char* what;
    std::string head;
    Size size;
    bool over_cap;
  };
  const Case cases[] = {
      {"png", zip_writer::png_header(300, 200), Size({300, 200}), false},
      {"png over the cap", zip_writer::png_header(60000, 60000), Size({60000, 60000}), true},
      {"png at the cap", zip_writer::png_header(8192, 8192), Size({8192, 8192}), false},
      {"png one row over", zip_writer::png_header(8192, 8193), Size({8192, 8193}), true},
      // No pixels at all is a damaged header, not a bomb.
      {"png of width 0", zip_writer::png_header(0, 10), Size({0, 10}), false},
      {"gif", gif_header(10, 10), Size({10, 10}), false},
      {"gif over the cap", gif_header(60000, 60000), Size({60000, 60000}), true},
      {"avif", avif_header("avif", "miaf", {{64, 48}}), Size({64, 48}), false},
      {"avif by a compatible brand", avif_header("mif1", "avif", {{64, 48}}), Size({64, 48}), false},
      {"avif: the largest extent", avif_header("avif", "miaf", {{64, 48}, {60000, 60000}, {8, 8}}),
       Size({60000, 60000}), true},
      {"avif without an extent", avif_header("avif", "miaf", {}), Size(), false},
      {"heic is no avif", avif_header("heic", "mif1", {{64, 48}}), Size(), false},
      {"zeros", std::string(4096, '\0'), Size(), false},
      {"png signature alone", std::string(zip_writer::png_header(10, 10)).substr(0, 8), Size(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(header_pixel_size(c.head), c.size) << c.what;
    EXPECT_EQ(header_over_pixel_cap(c.head), c.over_cap) << c.what;
  }
}

// Below kLarge an entry is held however far it expands. From there on, the entry limit and the
// ratio of full to compressed size decide between streaming and refusal.
TEST(ReducedCopies, AnUnthumbnailedCoverIsHeldStreamedOrRefusedAsAPlainBomb) {
  using Route = UnthumbnailedCover;
  constexpr std::uint64_t kLarge = kCoverUnchangedMaxBytes;
  struct Case {
    const char* what;
    CoverEntrySizes sizes;
    Route route;
  };
  // Both limits are inclusive: 90000 compressed bytes may expand to exactly 90000 *
  // kCoverBombRatio, and one byte more is refused. Zero compressed bytes must be refused without
  // dividing by them, and a compressed size of 2^63 must not be refused because its product with
  // the ratio wrapped around in 64 bits.
  const Case cases[] = {
      {"small and stored", {1000, 1000, true}, Route::Held},
      {"small, compressed a thousand times", {kLarge - 1, (kLarge - 1) / 1000, false}, Route::Held},
      {"large and stored", {9u << 20, 9u << 20, true}, Route::Streamed},
      {"large, compressed as pictures are", {9u << 20, (9u << 20) - 4096, false}, Route::Streamed},
      {"large at the ratio", {90000 * kCoverBombRatio, 90000, false}, Route::Streamed},
      {"large just past the ratio", {90000 * kCoverBombRatio + 1, 90000, false}, Route::Refused},
      {"zeros, about a thousand times", {500u << 20, (500u << 20) / 1030, false}, Route::Refused},
      {"no compressed bytes", {kLarge, 0, false}, Route::Refused},
      {"compressed size past 2^63", {kLarge, std::uint64_t{1} << 63, false}, Route::Streamed},
      {"at the entry limit", {kMaxEntryBytes, kMaxEntryBytes, true}, Route::Streamed},
      {"over the entry limit", {kMaxEntryBytes + 1, kMaxEntryBytes + 1, true}, Route::Refused},
  };
  for (const Case& c : cases) EXPECT_EQ(unthumbnailed_cover_route(c.sizes), c.route) << c.what;
}

// A decodable cover needs two signs to be a bomb: sizes that would be refused without a thumbnail,
// and more bytes than its pixels and the metadata margin allow. Either sign alone leaves it to be
// decoded, so a small picture with a large workflow still gets its cover.
TEST(ReducedCopies, ADecodableCoverIsABombOnlyWhereItAlsoDeclaresMoreThanItsPixelsCanTake) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  constexpr std::uint64_t kGiB = 1ull << 30;
  // 4000 x 4000 at 8 bytes a pixel with two filter bytes a row, a sixty-fourth for framing, and the margin.
  constexpr std::uint64_t k4000 =
      4000ull * (4000 * 8 + 2) + 4000ull * (4000 * 8 + 2) / 64 + kPictureMetadataAllowance;
  struct Case {
    const char* what;
    CoverEntrySizes sizes;
    Size pixels;
    bool bomb;
  };
  // For 1 x 1 the bound is the margin plus 10 bytes, so the margin plus 20 is past it while the
  // margin itself is not. The two rows around k4000 differ by a single byte.
  const Case cases[] = {
      {"1 x 1 ahead of a GiB of zeros", {kGiB, kGiB / 1030, false}, {1, 1}, true},
      {"4000 x 4000 ahead of a GiB of zeros", {kGiB, kGiB / 1030, false}, {4000, 4000}, true},
      {"4000 x 4000 just past its pixels", {k4000 + 1, 1000, false}, {4000, 4000}, true},
      {"4000 x 4000 at its pixels", {k4000, 1000, false}, {4000, 4000}, false},
      {"1 x 1 with a workflow within the margin", {kPictureMetadataAllowance, 1000, false}, {1, 1}, false},
      {"1 x 1 with more than the margin", {kPictureMetadataAllowance + 20, 1000, false}, {1, 1}, true},
      {"past its pixels but stored", {kGiB, kGiB, true}, {1, 1}, false},
      {"past its pixels but compressed as pictures are", {kGiB, kGiB / 2, false}, {1, 1}, false},
      {"below the held size", {kCoverUnchangedMaxBytes - 1, 10, false}, {1, 1}, false},
      {"no pixels at all", {kGiB, 1000, false}, {0, 0}, true},
      {"over the entry limit", {kMaxEntryBytes + 1, kMaxEntryBytes + 1, true}, {1, 1}, true},
      {"sides too large to multiply", {kGiB, 1000, false}, {0xFFFFFFFF, 0xFFFFFFFF}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(decodable_cover_is_bomb(c.sizes, c.pixels), c.bomb) << c.what;
  // The bound saturates at the largest 64-bit value. If it wrapped, huge declared sides could
  // yield a small bound and turn the last row above into a bomb.
  EXPECT_EQ(decodable_picture_max_bytes(0xFFFFFFFF, 0xFFFFFFFF), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(decodable_picture_max_bytes(4000, 4000), k4000);
  // One row of one pixel takes 1 * 8 + 2 = 10 bytes, and the sixty-fourth of that rounds down to
  // 0.
  EXPECT_EQ(decodable_picture_max_bytes(1, 1), 10 + kPictureMetadataAllowance);
}

// What the head shows of its format counts only for an entry that expands like a bomb: there it is
// refused once the head stops following its format or declares more than that format takes.
TEST(ReducedCopies, ADecodableHeadIsABombOnlyWhereTheEntryAlsoExpandsLikeOne) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  // 64 x 48 RGBA: a filter byte and 256 bytes a row, an eighth more, the framing and the margin.
  constexpr std::uint64_t kMost = 48 * 257 + 48 * 257 / 8 + 45 + kPictureMetadataAllowance;
  // Nothing but its header, data and end: every other chunk would be declared metadata, its due.
  std::string png = pictures::png_stored_bytes(pictures::quadrants(64, 48));
  // Byte 25 is the colour type: 8 bytes of signature, 8 of chunk length and type, then width,
  // height and depth in 9 bytes. With RGBA, kMost comes to 12336 + 1542 + 45 = 13923 bytes plus
  // the margin.
  png[8 + 8 + 9] = '\x06';  // declared RGBA, so that the bound below is the header's own
  // The first 33 bytes are the signature and the complete header chunk. The zeros after them would
  // read as a chunk whose type is four zero bytes, which PNG does not allow.
  const std::string zeros_after = png.substr(0, 33) + std::string(4096, '\0');
  struct Case {
    const char* what;
    CoverEntrySizes sizes;
    std::string head;
    bool bomb;
  };
  // The first three rows share one malformed head and differ in sizes alone, so the sizes decide
  // whether it counts. The two honest rows are one byte apart at kMost. The bitmap head gives
  // nothing to judge by, so even a thousandfold expansion is not refused here.
  const Case cases[] = {
      {"filler after the header, expanding like a bomb", {kGiB, kGiB / 1030, false}, zeros_after, true},
      {"filler after the header, below the held size",
       {kCoverUnchangedMaxBytes - 1, 10, false},
       zeros_after,
       false},
      {"filler after the header, stored", {kGiB, kGiB, true}, zeros_after, false},
      {"an honest head past what its header takes", {kMost + 1, 1000, false}, png, true},
      {"an honest head at what its header takes", {kMost, 1000, false}, png, false},
      {"a format without a structure to check",
       {kGiB, kGiB / 1030, false},
       "BM" + std::string(60, '\0'),
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decodable_head_is_bomb(c.sizes, images::judge_picture_head(c.head)), c.bomb) << c.what;
}

TEST(ReducedCopies, DisplayCopyOnlyWhereItServesBetter) {
  const ReducedBlob large =
      display_copy_from_entry(pictures::jpeg_bytes(pictures::quadrants(4000, 3000)), "p/01.jpg");
  EXPECT_EQ(large.mime, "image/jpeg");
  // The longer side is brought to 1920, and 3000 * 1920 / 4000 = 1440.
  EXPECT_EQ(jpeg_size(large.bytes), (images::PixelSize{1920, 1440}));

  const std::string small = pictures::jpeg_bytes(pictures::quadrants(1000, 800));
  const ReducedBlob kept = display_copy_from_entry(small, "p/02.JPEG");
  EXPECT_EQ(kept.mime, "image/jpeg");
  // A page already small enough comes back byte for byte, without a second lossy encoding.
  EXPECT_EQ(kept.bytes, small);

  // Bytes that cannot be decoded come back unchanged: the function returns a blob, not an error,
  // so the caller gets the entry itself.
  const ReducedBlob broken = display_copy_from_entry("not a jpeg", "p/03.jpg");
  EXPECT_EQ(broken.bytes, "not a jpeg");
}

}  // namespace
}  // namespace lorvane::archive
