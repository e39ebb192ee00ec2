// Sniffing picture formats from their first bytes, and GIF and BMP header sizes.
#include <gtest/gtest.h>

#include "metadata/readers/image_format.h"
#include "metadata/support/reader_harness.h"
#include "support/media_fixtures.h"

namespace lorvane {
namespace {

// Checks format detection and size reading separately: sniff_image_format must see a complete
// signature, and image_size_from_header reads the size for whatever format the caller names. Rows
// that differ by one byte mark the shortest accepted input, such as 8 bytes for PNG and 12 for
// WebP.
TEST(SniffImageFormat, MagicBytes) {
  struct Case {
    std::string bytes;
    ImageFormat format;
  } cases[] = {
      {fixtures::PngBuilder().bytes(), ImageFormat::Png},
      {fixtures::PngBuilder().bytes().substr(0, 7), ImageFormat::Unrecognised},
      {"\xFF\xD8\xFF", ImageFormat::Jpeg},
      {"\xFF\xD8", ImageFormat::Unrecognised},
      {std::string("RIFF\0\0\0\0WEBP", 12), ImageFormat::WebP},
      {std::string("RIFF\0\0\0\0WEB", 11), ImageFormat::Unrecognised},
      {"GIF89a", ImageFormat::Gif},
      {"GIF87a", ImageFormat::Gif},
      {"GIF89", ImageFormat::Unrecognised},
      {"BM", ImageFormat::Bmp},
      {"B", ImageFormat::Unrecognised},
      {"", ImageFormat::Unrecognised},
      {fixtures::box("ftyp", "avif"), ImageFormat::Unrecognised},
  };
  for (const Case& c : cases) {
    // The rows have no names, so the bytes label a failure, with unprintable ones escaped.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(sniff_image_format(c.bytes), c.format);
  }
}

// GIF height occupies bytes 8 and 9, so a 9-byte prefix cuts it in half and gives no size, while a
// width of 0 is reported as read. A negative BMP height means rows stored top down, and its
// magnitude is the size. INT32_MIN needs unsigned arithmetic, since 2,147,483,648 does not fit in
// an int32.
TEST(ImageSizeFromHeader, GifAndBmp) {
  struct Case {
    const char* name;
    std::string bytes;
    ImageFormat format;
    MediaDimensions size;
  } cases[] = {
      {"gif", fixtures::gif_header(500, 300), ImageFormat::Gif, MediaDimensions::of(500, 300)},
      {"gif_short", fixtures::gif_header(500, 300).substr(0, 9), ImageFormat::Gif, {}},
      {"gif_zero_width", fixtures::gif_header(0, 3), ImageFormat::Gif, MediaDimensions::of(0, 3)},
      {"bmp_info", fixtures::bmp_header(40, 800, 600), ImageFormat::Bmp, MediaDimensions::of(800, 600)},
      {"bmp_v5_top_down", fixtures::bmp_header(124, 800, -600), ImageFormat::Bmp,
       MediaDimensions::of(800, 600)},
      {"bmp_core", fixtures::bmp_header(12, 64, 32), ImageFormat::Bmp, MediaDimensions::of(64, 32)},
      {"bmp_unknown_header", fixtures::bmp_header(20, 64, 32), ImageFormat::Bmp, {}},
      {"bmp_cut", fixtures::bmp_header(40, 800, 600).substr(0, 25), ImageFormat::Bmp, {}},
      {"bmp_most_negative", fixtures::bmp_header(40, 1, INT32_MIN), ImageFormat::Bmp,
       MediaDimensions::of(1, 2147483648u)},
      {"unrecognised", fixtures::gif_header(5, 5), ImageFormat::Unrecognised, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(image_size_from_header(c.bytes, c.format), c.size);
  }
}

}  // namespace
}  // namespace lorvane
