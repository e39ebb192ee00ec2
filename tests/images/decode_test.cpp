// decode_image over every format it reads, the bitmaps and icons of our own readers, damaged and
// truncated inputs, and the pixel cap on declared sizes.
#include "images/decode.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include "images/jpeg_markers.h"
#include "images/readers.h"
#include "support/image_fixtures.h"

namespace lorvane::images {
namespace {

using namespace fixtures;

struct FormatCase {
  const char* name;
  ImageKind kind;
  std::string (*encode)(const Image&);
  int tolerance;  // lossy formats and 16-bit bitmaps round the colours
};

const FormatCase kFormats[] = {
    {"png", ImageKind::Png, png_bytes, 0},
    {"png16", ImageKind::Png, png16_bytes, 0},  // reduced to 8 bits
    {"jpeg", ImageKind::Jpeg, [](const Image& i) { return jpeg_bytes(i); }, 24},
    {"webp", ImageKind::WebP, webp_bytes, 0},
    {"bmp24", ImageKind::Bmp, bmp24, 0},
    {"bmp8", ImageKind::Bmp, bmp8, 0},
    {"bmp32", ImageKind::Bmp, bmp32_bitfields, 0},
    {"bmp16", ImageKind::Bmp, bmp16_565, 0},
    {"ico-dib", ImageKind::Ico,
     [](const Image& i) {
       return ico({{i.width, i.height, 32, icon_dib(i)}});
     },
     0},
    {"ico-png", ImageKind::Ico,
     [](const Image& i) {
       return ico({{i.width, i.height, 32, png_bytes(i)}});
     },
     0},
};

TEST(DecodeImage, ReadsEveryFormatByItsBytesUprightAndInColour) {
  // An odd width puts row padding into the bitmaps.
  const Image source = quadrants(37, 20);
  for (const FormatCase& format : kFormats) {
    SCOPED_TRACE(format.name);
    const std::string bytes = format.encode(source);
    EXPECT_EQ(sniff_image_kind(bytes), format.kind);
    Result<DecodedImage> decoded = decode_image(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->image.width, 37u);
    EXPECT_EQ(decoded->image.height, 20u);
    EXPECT_EQ(decoded->stored_width, 37u);
    expect_quadrants(decoded->image, format.tolerance);
  }
}

TEST(DecodeImage, RefusesFormatsItDoesNotDecode) {
  const std::string gif = std::string("GIF89a") + u16le(10) + u16le(10) + std::string(20, '\0');
  const std::string avif = std::string(
                               "\0\0\0\x1C"
                               "ftypavif",
                               12) +
                           std::string(40, '\0');
  for (const std::string& bytes : {gif, avif, std::string(), std::string("BM")}) {
    Result<DecodedImage> decoded = decode_image(bytes);
    EXPECT_FALSE(decoded);
  }
  EXPECT_EQ(sniff_image_kind(gif), ImageKind::Other);
  EXPECT_EQ(decode_image(gif).error(), "Image format is not supported");
}

TEST(DecodeImage, DropsAlphaWithoutBlendingIt) {
  const Image source = quadrants(8, 8);
  Result<DecodedImage> decoded = decode_image(png_bytes_with_alpha(source, 0));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->image.rgb, source.rgb);
}

TEST(DecodeImage, IconTakesItsLargestImage) {
  const Image small = make_image(16, 16);  // black
  const Image large = quadrants(48, 48);
  const std::string icon =
      ico({{16, 16, 32, icon_dib(small)}, {48, 48, 32, png_bytes(large)}, {16, 16, 8, icon_dib(small)}});
  Result<DecodedImage> decoded = decode_image(icon);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->image.width, 48u);
  expect_quadrants(decoded->image, 0);
}

TEST(DecodeImage, BitmapPaletteIndexPastAShortPaletteIsBlack) {
  Image source = quadrants(4, 4);
  std::string bmp = bmp8(source);
  // Four colours declared; the first pixel's index now points past them.
  const std::size_t pixels_at = 14 + 40 + 4 * 4;
  bmp[pixels_at] = '\x09';
  Result<DecodedImage> decoded = decode_image(bmp);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(pixel(decoded->image, 0, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(pixel(decoded->image, 1, 0), kRed);
}

TEST(DecodeImage, RefusesCompressedBitmaps) {
  std::string bmp = bmp24(quadrants(4, 4));
  bmp[14 + 16] = 1;  // BI_RLE8
  Result<DecodedImage> decoded = decode_image(bmp);
  ASSERT_FALSE(decoded);
}

// Every prefix of every format: an error, or an image of the stored size: for JPEG, whose missing scan
// is grey, any cut; for the others only a cut past the pixels (a PNG without its end chunk), so the
// pixels are the whole file's. Never a crash or a read past the bytes, which the sanitizers would report.
TEST(DecodeImage, TruncatedInputsFailOrKeepTheirSize) {
  const Image source = quadrants(24, 16);
  for (const FormatCase& format : kFormats) {
    SCOPED_TRACE(format.name);
    const std::string bytes = format.encode(source);
    const Image whole = decode_image(bytes)->image;
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      Result<DecodedImage> decoded = decode_image(std::string_view(bytes).substr(0, length));
      if (!decoded) continue;
      EXPECT_EQ(decoded->image.width, 24u);
      EXPECT_EQ(decoded->image.height, 16u);
      if (format.kind != ImageKind::Jpeg) {
        EXPECT_EQ(decoded->image.rgb, whole.rgb) << "a cut at " << length;
      }
    }
  }
  const std::string bmp = bmp24(source);
  EXPECT_EQ(decode_image(std::string_view(bmp).substr(0, bmp.size() - 1)).error(), "Image data is truncated");
}

TEST(PixelCount, LimitsDeclaredSizesWithoutOverflow) {
  struct Case {
    std::uint64_t width, height;
    std::string_view error;  // empty: accepted
  } cases[] = {
      {8192, 8192, ""},
      {1, kMaxPixels, ""},
      {8193, 8192, "Image is too large to decode"},
      {kMaxPixels + 1, 1, "Image is too large to decode"},
      {0xFFFFFFFF, 0xFFFFFFFF, "Image is too large to decode"},
      {0, 10, "Image has no pixels"},
      {10, 0, "Image has no pixels"},
  };
  for (const Case& c : cases) {
    Status status = check_pixel_count(c.width, c.height);
    EXPECT_EQ(status.ok(), c.error.empty()) << c.width << "x" << c.height;
    if (!status) {
      EXPECT_EQ(status.error(), c.error);
    }
  }
}

std::string png_declaring(std::uint32_t width, std::uint32_t height) {
  std::string png = png_bytes(quadrants(4, 4));
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
  };
  png.replace(16, 8, be32(width) + be32(height));
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
  png.replace(29, 4, be32(crc));
  return png;
}

std::string jpeg_declaring(std::uint16_t width, std::uint16_t height) {
  std::string jpeg = jpeg_bytes(quadrants(16, 16));
  const std::size_t sof = jpeg.find("\xFF\xC0");
  jpeg[sof + 5] = char(height >> 8);
  jpeg[sof + 6] = char(height & 0xFF);
  jpeg[sof + 7] = char(width >> 8);
  jpeg[sof + 8] = char(width & 0xFF);
  return jpeg;
}

std::string bmp_declaring(std::uint32_t width, std::uint32_t height) {
  std::string bmp = bmp24(quadrants(4, 4));
  bmp.replace(18, 8, u32le(width) + u32le(height));
  return bmp;
}

std::string webp_declaring_16k() {
  // A lossless header: signature 0x2F, then width - 1 and height - 1 in 14 bits each (all ones: 16384).
  const std::string body = "WEBP" + std::string("VP8L") + u32le(5) + std::string("\x2F\xFF\xFF\xFF\x0F\0", 6);
  return "RIFF" + u32le(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(PixelCount, HugeDeclaredSizesAreRefusedBeforeDecoding) {
  const std::pair<const char*, std::string> inputs[] = {
      {"png", png_declaring(100000, 100000)},
      {"jpeg", jpeg_declaring(65000, 65000)},
      {"bmp", bmp_declaring(0x7FFFFFFF, 0x7FFFFFFF)},
      {"webp", webp_declaring_16k()},
      {"ico", ico({{0, 0, 32, png_declaring(30000, 30000)}})},
  };
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    Result<DecodedImage> decoded = decode_image(bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "Image is too large to decode");
  }
  // A lower cap refuses what the default takes.
  Result<DecodedImage> capped = decode_image(png_bytes(quadrants(64, 64)), DecodeOptions{.max_pixels = 4095});
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "Image is too large to decode");
}

TEST(DecodeJpeg, ReducedDecodeNeverGoesBelowTheFittedSize) {
  const std::string jpeg = jpeg_bytes(quadrants(3000, 2000));
  Result<DecodedImage> decoded = decode_jpeg(jpeg, DecodeOptions{.fit_within = 512});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->stored_width, 3000u);
  EXPECT_EQ(decoded->stored_height, 2000u);
  // 1/8 (375 x 250) would fall below 512 x 341; 1/4 (750 x 500) is the smallest scale that keeps it.
  EXPECT_EQ(decoded->image.width, 750u);
  EXPECT_EQ(decoded->image.height, 500u);
  expect_quadrants(decoded->image);
}

// A progressive JPEG of thumbnail size repeated to the decoder's scan limit still decodes; one scan more is
// refused, on the one road every decode of a JPEG takes (covers, their thumbnails and display copies).
TEST(DecodeJpeg, RefusesProgressiveJpegsPastTheScanLimit) {
  const std::size_t own_scans = walk_jpeg_segments(progressive_jpeg_bytes(quadrants(64, 48)), 1000).scans;
  ASSERT_GT(own_scans, 1u);
  const std::size_t to_limit = kMaxJpegScans - own_scans;
  struct Case {
    std::size_t extra_scans;
    bool decodes;
  };
  for (const Case& c : {Case{0, true}, Case{to_limit, true}, Case{to_limit + 1, false}, Case{10000, false}}) {
    SCOPED_TRACE(c.extra_scans);
    const std::string jpeg = progressive_jpeg_bytes(quadrants(64, 48), c.extra_scans);
    for (Result<DecodedImage> decoded :
         {decode_jpeg(jpeg), decode_image(jpeg, DecodeOptions{.fit_within = 16})}) {
      ASSERT_EQ(decoded.ok(), c.decodes) << (decoded ? "decoded" : decoded.error());
      if (decoded) {
        expect_quadrants(decoded->image);
      } else {
        EXPECT_EQ(decoded.error(), kTooManyScansMessage);
      }
    }
  }
}

// The scans are counted before the decoder starts: a scan that would stop the decoder with its own error
// is never reached in a JPEG of too many scans, and is reached in one within the limit.
TEST(DecodeJpeg, CountsTheScansBeforeDecodingAny) {
  auto with_broken_second_scan = [](std::string jpeg) {
    const std::size_t second = jpeg.find("\xFF\xDA", jpeg.find("\xFF\xDA") + 2);
    if (second != std::string::npos) jpeg[second + 5] = 99;  // a component the frame lacks
    return jpeg;
  };
  const std::size_t own_scans = walk_jpeg_segments(progressive_jpeg_bytes(quadrants(64, 48)), 1000).scans;
  ASSERT_GT(own_scans, 1u);
  Result<DecodedImage> within = decode_jpeg(
      with_broken_second_scan(progressive_jpeg_bytes(quadrants(64, 48), kMaxJpegScans - own_scans)));
  ASSERT_FALSE(within);
  EXPECT_NE(within.error(), kTooManyScansMessage);
  Result<DecodedImage> past = decode_jpeg(
      with_broken_second_scan(progressive_jpeg_bytes(quadrants(64, 48), kMaxJpegScans - own_scans + 1)));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), kTooManyScansMessage);
}

}  // namespace
}  // namespace lorvane::images
