// The scan walk, fed whole or in pieces, and what its scans are judged to cost.
#include "images/jpeg_scans.h"

#include <gtest/gtest.h>

#include "images/decode.h"
#include "support/image_fixtures.h"

namespace lorvane::images {
namespace {

using namespace fixtures;

JpegLayout walk_in_pieces(std::string_view jpeg, std::size_t piece, std::size_t limit) {
  JpegWalker walker(limit);
  for (std::size_t at = 0; at < jpeg.size(); at += piece) {
    if (!walker.feed(jpeg.substr(at, piece))) break;
  }
  return walker.layout();
}

TEST(JpegWalker, FedInPiecesFindsWhatTheWholeWalkFinds) {
  const std::string baseline = jpeg_bytes(noise(64, 48));
  const std::string progressive = progressive_jpeg_bytes(noise(64, 48), 30);
  const std::string stray = baseline.substr(0, 2) + "junk" + baseline.substr(2);
  const std::string filled = baseline.substr(0, 2) + "\xFF\xFF\xFF" + baseline.substr(2);
  for (const std::string* jpeg : {&baseline, &progressive, &stray, &filled}) {
    const JpegLayout whole = walk_jpeg_segments(*jpeg, 1000);
    for (std::size_t piece : {1u, 2u, 7u, 4096u}) {
      SCOPED_TRACE(piece);
      const JpegLayout pieces = walk_in_pieces(*jpeg, piece, 1000);
      EXPECT_EQ(pieces.scans, whole.scans);
      EXPECT_EQ(pieces.scan_blocks, whole.scan_blocks);
      EXPECT_EQ(pieces.broken, whole.broken);
      EXPECT_EQ(pieces.ended, whole.ended);
      EXPECT_EQ(pieces.frame_seen, whole.frame_seen);
      EXPECT_EQ(pieces.progressive, whole.progressive);
      EXPECT_EQ(pieces.width, 64u);
      EXPECT_EQ(pieces.bytes_before_frame, whole.bytes_before_frame);
    }
  }
  EXPECT_FALSE(walk_jpeg_segments(baseline, 1000).progressive);
  EXPECT_TRUE(walk_jpeg_segments(progressive, 1000).progressive);
}

// Each scan costs the blocks of the components it carries, by their sampling.
TEST(JpegScanCost, HonestScriptsOfTheLargestPicturePassAndCostlyOnesAreRefused) {
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> ycc420 = {{1, 0x22}, {2, 0x11}, {3, 0x11}};
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> ycc444 = {{1, 0x11}, {2, 0x11}, {3, 0x11}};
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> grey = {{1, 0x11}};
  // libjpeg's jpeg_simple_progression for YCbCr.
  const std::vector<std::vector<std::uint8_t>> simple = {{1, 2, 3}, {1},       {3}, {2}, {1},
                                                         {1},       {1, 2, 3}, {2}, {3}, {1}};
  // Twenty scans: both DC scans of all three, and AC bands of each component refined again.
  std::vector<std::vector<std::uint8_t>> twenty = {{1, 2, 3}, {1, 2, 3}};
  for (int i = 0; i < 18; ++i) twenty.push_back({static_cast<std::uint8_t>(i % 3 == 2 ? 2 + i % 2 : 1)});
  const std::vector<std::vector<std::uint8_t>> many_grey(499, std::vector<std::uint8_t>{1});
  const std::vector<std::vector<std::uint8_t>> tiny_many(501, std::vector<std::uint8_t>{1});
  struct Case {
    const char* what;
    std::string jpeg;
    std::uint64_t blocks;
    std::optional<std::string_view> refusal;
  };
  constexpr std::uint64_t kSide = 1024;  // blocks a side of 8192 pixels
  const Case cases[] = {
      {"simple progression, 4:2:0", jpeg_scan_script(8192, 8192, ycc420, simple), kSide * kSide * 8,
       std::nullopt},
      {"simple progression, 4:4:4", jpeg_scan_script(8192, 8192, ycc444, simple), kSide * kSide * 14,
       std::nullopt},
      {"twenty scans, 4:4:4", jpeg_scan_script(8192, 8192, ycc444, twenty), kSide * kSide * 24, std::nullopt},
      {"499 scans of 8000 x 8000", jpeg_scan_script(8000, 8000, grey, many_grey), 1000ull * 1000 * 499,
       kScansTooCostlyMessage},
      {"501 scans of 16 x 16", jpeg_scan_script(16, 16, grey, tiny_many), 4 * 501, kTooManyScansMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JpegLayout layout = walk_jpeg_segments(c.jpeg, kMaxJpegScans + 1);
    if (!c.refusal) {
      EXPECT_EQ(layout.scan_blocks, c.blocks);
    }
    EXPECT_EQ(jpeg_scan_refusal(layout), c.refusal);
  }
}

// A file of a few hundred KiB whose scans would take the decoder seconds is refused before decoding; the
// same picture with fewer scans over fewer blocks decodes.
TEST(JpegScanCost, TheDecoderRefusesScansPastTheirCost) {
  Result<DecodedImage> cheap = decode_jpeg(flat_many_scan_jpeg(2048, 60));
  ASSERT_TRUE(cheap) << cheap.error();
  EXPECT_EQ(cheap->image.width, 2048u);
  const std::string costly = flat_many_scan_jpeg(8192, 70);
  EXPECT_LT(costly.size(), 200u << 10);
  for (Result<DecodedImage> decoded : {decode_jpeg(costly), decode_image(costly, {.fit_within = 512})}) {
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), kScansTooCostlyMessage);
  }
}

}  // namespace
}  // namespace lorvane::images
