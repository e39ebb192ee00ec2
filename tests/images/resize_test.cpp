// fit_within's sizes and the area average of downscale_area, and the EXIF orientations.
#include "images/resize.h"

#include <gtest/gtest.h>

#include "images/jpeg_markers.h"
#include "support/image_fixtures.h"

namespace lorvane::images {
namespace {

TEST(FitWithin, ScalesTheLargerSideToTheBoxAndRoundsTheOther) {
  struct Case {
    std::uint32_t width, height, max;
    PixelSize fitted;
  } cases[] = {
      {3000, 2000, 512, {512, 341}},                                  // 341.33
      {2000, 3000, 512, {341, 512}},    {400, 300, 512, {400, 300}},  // fits: kept
      {512, 512, 512, {512, 512}},      {4000, 3000, 1920, {1920, 1440}},
      {3000, 4000, 1920, {1440, 1920}}, {1027, 1000, 512, {512, 499}},  // 498.54 rounds up
      {100000, 1, 512, {512, 1}},                                       // a side never reaches 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_within(c.width, c.height, c.max), c.fitted)
        << c.width << "x" << c.height << " in " << c.max;
  }
}

Image row_of(std::initializer_list<std::uint8_t> greys) {
  Image image = make_image(static_cast<std::uint32_t>(greys.size()), 1);
  std::size_t i = 0;
  for (std::uint8_t g : greys) {
    image.rgb[i++] = g;
    image.rgb[i++] = g;
    image.rgb[i++] = g;
  }
  return image;
}

TEST(DownscaleArea, EachTargetPixelIsTheMeanOfTheAreaItCovers) {
  // Three pixels into two: each target covers one and a half source pixels.
  Image three = downscale_area(row_of({0, 90, 180}), {2, 1});
  ASSERT_EQ(three.width, 2u);
  EXPECT_EQ(three.rgb[0], 30);   // (0 + 90 / 2) / 1.5
  EXPECT_EQ(three.rgb[3], 150);  // (90 / 2 + 180) / 1.5
  Image halves = downscale_area(row_of({10, 20, 200, 100}), {2, 1});
  EXPECT_EQ(halves.rgb[0], 15);
  EXPECT_EQ(halves.rgb[3], 150);

  // Both axes at once: a 2 x 2 checker of 0 and 255 averages to the middle.
  Image checker = make_image(2, 2);
  for (std::size_t i : {0, 1, 2, 9, 10, 11}) checker.rgb[i] = 255;
  Image mean = downscale_area(checker, {1, 1});
  EXPECT_EQ(mean.rgb, (std::vector<std::uint8_t>{128, 128, 128}));
}

TEST(DownscaleArea, KeepsColoursAndBoundsOfLargeRegions) {
  const Image source = fixtures::quadrants(300, 200);
  const Image small = downscale_area(source, {51, 34});
  ASSERT_EQ(small.width, 51u);
  ASSERT_EQ(small.height, 34u);
  EXPECT_EQ(fixtures::pixel(small, 0, 0), fixtures::kRed);
  EXPECT_EQ(fixtures::pixel(small, 50, 0), fixtures::kGreen);
  EXPECT_EQ(fixtures::pixel(small, 0, 33), fixtures::kBlue);
  EXPECT_EQ(fixtures::pixel(small, 50, 33), fixtures::kWhite);
  // The middle column straddles red and green: half each.
  EXPECT_TRUE(fixtures::near(fixtures::pixel(small, 25, 0), {128, 128, 0}, 1));
}

TEST(ApplyOrientation, TurnsEachExifOrientationUpright) {
  // The stored 3 x 2 picture  a b c / d e f  and what each orientation shows (EXIF's definitions).
  const Image stored = row_of({'a', 'b', 'c', 'd', 'e', 'f'});
  Image source = make_image(3, 2);
  source.rgb = stored.rgb;
  struct Case {
    std::uint8_t orientation;
    std::uint32_t width;
    const char* upright;  // rows left to right, top to bottom
  } cases[] = {
      {1, 3, "abcdef"}, {2, 3, "cbafed"}, {3, 3, "fedcba"}, {4, 3, "defabc"},
      {5, 2, "adbecf"}, {6, 2, "daebfc"}, {7, 2, "fcebda"}, {8, 2, "cfbead"},
      {0, 3, "abcdef"}, {9, 3, "abcdef"},  // out of range: as stored
  };
  for (const Case& c : cases) {
    const Image out = apply_orientation(source, c.orientation);
    std::string shown;
    for (std::size_t i = 0; i < out.rgb.size(); i += 3) shown += static_cast<char>(out.rgb[i]);
    EXPECT_EQ(out.width, c.width) << int(c.orientation);
    EXPECT_EQ(out.height, 6 / c.width) << int(c.orientation);
    EXPECT_EQ(shown, c.upright) << int(c.orientation);
  }
}

}  // namespace
}  // namespace lorvane::images
