// Covers and display copies made from entry bytes: the JPEG when one can be made, else the entry as it is
// under the MIME of its name.
#include "archive/reduced_copies.h"

#include <gtest/gtest.h>

#include "images/decode.h"
#include "images/resize.h"
#include "support/image_fixtures.h"

namespace lorvane::archive {
namespace {

namespace pictures = images::fixtures;

images::PixelSize jpeg_size(const std::string& bytes) {
  Result<images::DecodedImage> decoded = images::decode_image(bytes);
  if (!decoded) return {};
  return {decoded->image.width, decoded->image.height};
}

TEST(ReducedCopies, CoverIsAThumbnailOrTheEntryUnderItsNamesMime) {
  const ReducedBlob png = cover_from_entry(pictures::png_bytes(pictures::quadrants(3000, 2000)), "a/cover.png");
  EXPECT_EQ(png.mime, "image/jpeg");
  EXPECT_EQ(jpeg_size(png.bytes), (images::PixelSize{512, 341}));

  const std::string gif = std::string("GIF89a") + pictures::u16le(10) + pictures::u16le(10) + std::string(30, '\0');
  const ReducedBlob unchanged = cover_from_entry(gif, "page.GIF");
  EXPECT_EQ(unchanged.mime, "image/gif");
  EXPECT_EQ(unchanged.bytes, gif);
}

TEST(ReducedCopies, DisplayCopyOnlyWhereItServesBetter) {
  const ReducedBlob large = display_copy_from_entry(pictures::jpeg_bytes(pictures::quadrants(4000, 3000)), "p/01.jpg");
  EXPECT_EQ(large.mime, "image/jpeg");
  EXPECT_EQ(jpeg_size(large.bytes), (images::PixelSize{1920, 1440}));

  const std::string small = pictures::jpeg_bytes(pictures::quadrants(1000, 800));
  const ReducedBlob kept = display_copy_from_entry(small, "p/02.JPEG");
  EXPECT_EQ(kept.mime, "image/jpeg");
  EXPECT_EQ(kept.bytes, small);

  const ReducedBlob broken = display_copy_from_entry("not a jpeg", "p/03.jpg");
  EXPECT_EQ(broken.bytes, "not a jpeg");
}

}  // namespace
}  // namespace lorvane::archive
