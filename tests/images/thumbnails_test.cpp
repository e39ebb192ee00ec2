// Cover thumbnails and display copies end to end on pictures made here, and the JPEG segments display
// copies read and write (EXIF orientation in both byte orders, ICC profiles over several chunks).
#include "images/thumbnails.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "images/decode.h"
#include "images/jpeg_encode.h"
#include "images/jpeg_markers.h"
#include "support/image_fixtures.h"

namespace lorvane::images {
namespace {

using namespace fixtures;

Image decoded(std::string_view jpeg) {
  EXPECT_EQ(sniff_image_kind(jpeg), ImageKind::Jpeg);
  Result<DecodedImage> image = decode_image(jpeg);
  if (!image) {
    ADD_FAILURE() << image.error();
    return {};
  }
  return std::move(image->image);
}

// The JPEG source goes through the reduced decode: the target still comes from the stored size.
TEST(CoverThumbnail, A3000By2000PictureBecomesA512By341Jpeg) {
  const Image source = quadrants(3000, 2000);
  for (const std::string& bytes : {png_bytes(source), jpeg_bytes(source)}) {
    std::optional<std::string> thumbnail = make_jpeg_thumbnail(bytes, 512, 75);
    ASSERT_TRUE(thumbnail);
    const Image image = decoded(*thumbnail);
    EXPECT_EQ(image.width, 512u);
    EXPECT_EQ(image.height, 341u);
    expect_quadrants(image);
  }
}

TEST(CoverThumbnail, SmallPicturesAreReencodedAtTheirSize) {
  const Image source = quadrants(400, 300);
  for (const std::string& bytes : {png_bytes(source), bmp24(source), jpeg_bytes(source)}) {
    std::optional<std::string> thumbnail = make_jpeg_thumbnail(bytes, 512, 75);
    ASSERT_TRUE(thumbnail);
    const Image image = decoded(*thumbnail);
    EXPECT_EQ(image.width, 400u);
    EXPECT_EQ(image.height, 300u);
  }
}

TEST(CoverThumbnail, AJpegIsTurnedUprightByItsOrientationLikeItsDisplayCopy) {
  // Stored sideways (2000 x 1500) with the turn that makes it upright recorded: 6 or 8, each undoing
  // the opposite quarter turn; 3 a half turn, 2 a mirror.
  for (const std::uint16_t orientation : {6, 8, 3, 2}) {
    const std::uint8_t stored_as = orientation == 6   ? 8
                                   : orientation == 8 ? 6
                                                      : static_cast<std::uint8_t>(orientation);
    const bool sideways = orientation >= 5;
    const Image stored =
        apply_orientation(quadrants(sideways ? 1500 : 2000, sideways ? 2000 : 1500), stored_as);
    const std::string jpeg = with_exif_orientation(jpeg_bytes(stored), orientation);
    std::optional<std::string> thumbnail = make_jpeg_thumbnail(jpeg, 512, 75);
    ASSERT_TRUE(thumbnail) << orientation;
    const Image image = decoded(*thumbnail);
    EXPECT_EQ(image.width, sideways ? 384u : 512u) << orientation;
    EXPECT_EQ(image.height, sideways ? 512u : 384u) << orientation;
    expect_quadrants(image);
  }
}

TEST(CoverThumbnail, NothingForWhatCannotBeDecoded) {
  const std::string png = png_bytes(quadrants(64, 64));
  EXPECT_FALSE(make_jpeg_thumbnail(std::string("GIF89a") + std::string(30, '\0'), 512, 75));
  EXPECT_FALSE(make_jpeg_thumbnail(std::string_view(png).substr(0, png.size() / 2), 512, 75));
  EXPECT_FALSE(make_jpeg_thumbnail("", 512, 75));
}

TEST(JpegEncode, QualityFollowsTheStandardTableScaling) {
  // The first luminance quantiser (16 in the standard table), rounded as libjpeg does: at quality 75,
  // (16 * 50 + 50) / 100 = 8; at 30, the scale 5000 / 30 = 166 per cent, (16 * 166 + 50) / 100 = 27.
  auto first_luma_quantiser = [](const std::string& jpeg) {
    const std::size_t dqt = jpeg.find("\xFF\xDB");
    return dqt == std::string::npos ? -1 : static_cast<std::uint8_t>(jpeg[dqt + 5]);
  };
  const Image image = quadrants(16, 16);
  EXPECT_EQ(first_luma_quantiser(*encode_jpeg(image, 75, ChromaSampling::Half2x2)), 8);
  EXPECT_EQ(first_luma_quantiser(*encode_jpeg(image, 30, ChromaSampling::Half2x2)), 27);
}

// Scans counted as a decoder meets them: over entropy-coded data with stuffed bytes and restart markers,
// fill bytes before markers, up to the walk's limit; stray bytes and a length below its own field mark a
// JPEG broken, a cut one is not.
TEST(JpegMarkers, WalksSegmentsAndScansAsADecoderDoes) {
  const std::string baseline = jpeg_bytes(noise(64, 48));
  const std::string progressive = progressive_jpeg_bytes(noise(64, 48));
  const std::string many = progressive_jpeg_bytes(noise(64, 48), 50);
  const std::string filled = baseline.substr(0, 2) + "\xFF\xFF" + baseline.substr(2);
  const std::string stray = baseline.substr(0, 2) + "junk" + baseline.substr(2);
  const std::string short_length =
      baseline.substr(0, 2) + std::string("\xFF\xFE\x00\x01", 4) + baseline.substr(2);
  struct Case {
    const char* what;
    std::string jpeg;
    std::size_t limit;
    std::size_t scans;
    bool broken;
    bool ended;
  };
  const std::size_t progression = walk_jpeg_segments(progressive, 1000).scans;
  ASSERT_GT(progression, 1u);
  const Case cases[] = {
      {"baseline", baseline, 1000, 1, false, true},
      {"progressive", progressive, 1000, progression, false, true},
      {"its last scan fifty times more", many, 1000, progression + 50, false, true},
      {"counted only to the limit", many, progression + 10, progression + 10, false, false},
      {"fill bytes before a marker", filled, 1000, 1, false, true},
      {"cut within its scan", baseline.substr(0, baseline.size() - 100), 1000, 1, false, false},
      {"bytes that are no marker", stray, 1000, 1, true, true},
      {"a length below its own field", short_length, 1000, 1, true, true},
      {"not a JPEG", "GIF89a", 1000, 0, true, false},
  };
  for (const Case& c : cases) {
    const JpegLayout layout = walk_jpeg_segments(c.jpeg, c.limit);
    EXPECT_EQ(layout.scans, c.scans) << c.what;
    EXPECT_EQ(layout.broken, c.broken) << c.what;
    EXPECT_EQ(layout.ended, c.ended) << c.what;
  }
  const JpegLayout frame = walk_jpeg_segments(baseline, 1);
  EXPECT_TRUE(frame.frame_seen);
  EXPECT_EQ(frame.width, 64u);
  EXPECT_EQ(frame.height, 48u);
  EXPECT_EQ(frame.components, 3u);
}

TEST(JpegMarkers, ReadsTheOrientationInBothByteOrders) {
  const std::string jpeg = jpeg_bytes(quadrants(16, 16));
  for (bool big_endian : {true, false}) {
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
      EXPECT_EQ(read_jpeg_markers(with_exif_orientation(jpeg, orientation, big_endian)).orientation,
                orientation);
    }
    // Values outside 1 to 8 read as upright.
    EXPECT_EQ(read_jpeg_markers(with_exif_orientation(jpeg, 9, big_endian)).orientation, 1);
  }
  EXPECT_EQ(read_jpeg_markers(jpeg).orientation, 1);
  // A cut EXIF block is no orientation, not a crash.
  const std::string exif = with_exif_orientation(jpeg, 6);
  for (std::size_t cut = 0; cut < 60; ++cut) {
    std::string damaged = exif;
    damaged.erase(8 + cut, 1);
    (void)read_jpeg_markers(damaged);
  }
}

TEST(JpegMarkers, IccProfileSurvivesSeveralChunksAndABrokenSequenceIsDropped) {
  std::string profile(150000, '\0');
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<char>(i * 7);
  const std::string jpeg = *encode_jpeg(quadrants(16, 16), 90, ChromaSampling::Half2x1, profile);
  EXPECT_EQ(read_jpeg_markers(jpeg).icc_profile, profile);
  EXPECT_TRUE(decode_image(jpeg));

  // The second of three chunks renumbered as the first: the profile is dropped whole.
  std::string broken = jpeg;
  const std::size_t second = broken.find("ICC_PROFILE", broken.find("ICC_PROFILE") + 1);
  broken[second + 12] = 1;
  EXPECT_EQ(read_jpeg_markers(broken).icc_profile, "");
}

TEST(DisplayCopy, NineMiBJpegGetsAnUpright1920PixelCopy) {
  // Stored 3000 x 2000 with a quarter turn clockwise to show: upright it is 1280 x 1920.
  const Image stored = apply_orientation(quadrants(2000, 3000), 8);
  const std::string page = padded_to(with_exif_orientation(jpeg_bytes(stored), 6), 9u << 20);
  ASSERT_GE(page.size(), 9u << 20);
  std::optional<std::string> copy = jpeg_display_copy(page);
  ASSERT_TRUE(copy);
  const Image image = decoded(*copy);
  EXPECT_EQ(image.width, 1280u);
  EXPECT_EQ(image.height, 1920u);
  expect_quadrants(image);
  EXPECT_EQ(read_jpeg_markers(*copy).orientation, 1);  // no EXIF written
}

TEST(DisplayCopy, FollowsTheSizeRules) {
  // Larger than 1920: scaled to fit, 4:2:2, the ICC profile kept.
  const std::string profile(3000, 'p');
  const std::string large = embed_icc_profile(jpeg_bytes(quadrants(4000, 3000)), profile);
  std::optional<std::string> copy = jpeg_display_copy(large);
  ASSERT_TRUE(copy);
  const Image image = decoded(*copy);
  EXPECT_EQ(image.width, 1920u);
  EXPECT_EQ(image.height, 1440u);
  EXPECT_EQ(read_jpeg_markers(*copy).icc_profile, profile);
  int width = 0, height = 0, sampling = -1, colourspace = 0;
  tjhandle handle = tjInitDecompress();
  tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(copy->data()), copy->size(), &width,
                      &height, &sampling, &colourspace);
  tjDestroy(handle);
  EXPECT_EQ(sampling, TJSAMP_422);

  // Fits and is shorter than 8 MiB: the page itself.
  EXPECT_FALSE(jpeg_display_copy(jpeg_bytes(quadrants(1000, 800))));
  // Fits but is 9 MiB of padding: re-encoded at its size, and far shorter.
  std::optional<std::string> padded =
      jpeg_display_copy(padded_to(jpeg_bytes(quadrants(1800, 1200)), 9u << 20));
  ASSERT_TRUE(padded);
  EXPECT_EQ(decoded(*padded).width, 1800u);
  EXPECT_LT(padded->size(), 1u << 20);
  // Not a JPEG: served as it is.
  EXPECT_FALSE(jpeg_display_copy(padded_to(std::string("\xFF\xD8", 2) + std::string(100, 'x'), 9u << 20)));
}

}  // namespace
}  // namespace lorvane::images
