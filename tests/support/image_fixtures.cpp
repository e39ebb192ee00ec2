/*
 * Paints RGB pixel patterns into an Image, encodes them as PNG, WebP, JPEG, BMP or icon bytes, and
 * checks pictures against the quadrant colours. libpng, libwebp and TurboJPEG do the ordinary
 * encoding, and a failed library call ends in std::runtime_error. The stored PNG, the scan-heavy
 * JPEGs, the bitmaps and the icons are put together field by field from small byte helpers. The
 * functions share no state and return owned strings, so results can be chained: a JPEG can pass
 * through with_exif_orientation and then padded_to.
 */
#include "support/image_fixtures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

namespace lorvane::images::fixtures {

Image quadrants(std::uint32_t width, std::uint32_t height) {
  Image image = make_image(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Integer halves give the odd row or column to the bottom and right: at width 5 the left
      // half is columns 0 and 1, the right half columns 2 to 4.
      const Rgb& c = y < height / 2 ? (x < width / 2 ? kRed : kGreen) : (x < width / 2 ? kBlue : kWhite);
      std::copy(c.begin(), c.end(), image.rgb.begin() + (static_cast<std::size_t>(y) * width + x) * 3);
    }
  }
  return image;
}

Image noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  Image image = make_image(width, height);
  std::uint32_t state = seed;
  for (std::uint8_t& byte : image.rgb) {
    // Unsigned wrap-around is the generator's modulus, so a seed gives the same picture on every
    // platform. The top byte is taken because the low bits of such a generator repeat after short
    // periods.
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

Rgb pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
  // Rows are packed without padding, three bytes a pixel: in an image 4 wide, x=1, y=2 starts at
  // (2*4+1)*3 = 27. The coordinates are not checked, so they must lie inside the image.
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 3;
  return {image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
}

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(a[c]) - int(b[c])) > tolerance) return false;
  return true;
}

void expect_quadrants(const Image& image, int tolerance) {
  // These guards come before the subtraction below, which would wrap for a size of 0. A failed
  // ASSERT leaves only this function; the calling test runs on.
  ASSERT_GE(image.width, 4u);
  ASSERT_GE(image.height, 4u);
  const std::uint32_t right = image.width - 1, bottom = image.height - 1;
  EXPECT_TRUE(near(pixel(image, 0, 0), kRed, tolerance));
  EXPECT_TRUE(near(pixel(image, right, 0), kGreen, tolerance));
  EXPECT_TRUE(near(pixel(image, 0, bottom), kBlue, tolerance));
  EXPECT_TRUE(near(pixel(image, right, bottom), kWhite, tolerance));
}

namespace {

// Encodes packed pixels through libpng's simplified API in two passes: the first call asks for the
// size, the second writes into a buffer of that size. The format must match the layout of
// `pixels`, since nothing here checks the vector's length against it.
std::string write_png(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                      png_uint_32 format) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = format;
  png_alloc_size_t size = 0;
  // A row stride of 0 tells libpng that the rows follow each other without gaps.
  if (!png_image_write_get_memory_size(png, size, 0, pixels.data(), 0, nullptr))
    throw std::runtime_error("png size");
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr))
    throw std::runtime_error("png write");
  // The second call sets size to the bytes really written; without the resize, any spare zeros
  // would stay after IEND.
  out.resize(size);
  return out;
}

std::string be16(std::uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

// The length field counts its own two bytes but not the marker, so a body of 4 bytes is written
// with length 6. The field has 16 bits, which limits a body to 65533 bytes.
std::string segment(std::uint8_t marker, std::string_view body) {
  return std::string("\xFF") + static_cast<char>(marker) + be16(static_cast<std::uint16_t>(body.size() + 2)) +
         std::string(body);
}

std::string bmp_file(const std::string& dib_header, const std::string& palette, const std::string& rows) {
  // The file header takes 14 bytes, and the pixel rows start after it, the DIB header and the
  // palette. Colour masks passed as part of dib_header are therefore counted too.
  const std::uint32_t offset = 14 + static_cast<std::uint32_t>(dib_header.size() + palette.size());
  return "BM" + u32le(offset + static_cast<std::uint32_t>(rows.size())) + u32le(0) + u32le(offset) +
         dib_header + palette + rows;
}

// Writes the 40-byte BITMAPINFOHEADER. A negative height marks the rows as top-down, so its sign
// must agree with the top_down flag given to rows_of.
std::string info_header(const Image& image, std::int32_t height, std::uint16_t bits,
                        std::uint32_t compression, std::uint32_t colours = 0) {
  return u32le(40) + u32le(image.width) + u32le(static_cast<std::uint32_t>(height)) + u16le(1) + u16le(bits) +
         u32le(compression) + u32le(0) + u32le(2835) + u32le(2835) + u32le(colours) + u32le(0);
}

// Rows bottom-up (or top-down), each padded to 4 bytes, every pixel written by put.
template <typename Put>
std::string rows_of(const Image& image, std::size_t bytes_per_pixel, bool top_down, Put put) {
  // Rounds the row up to a multiple of 4: 5 pixels of 3 bytes are 15 bytes, stored as 16. The
  // resize below fills the gap with zeros.
  const std::size_t stride = (image.width * bytes_per_pixel + 3) / 4 * 4;
  std::string rows;
  for (std::uint32_t i = 0; i < image.height; ++i) {
    const std::uint32_t y = top_down ? i : image.height - 1 - i;
    std::string row;
    for (std::uint32_t x = 0; x < image.width; ++x) row += put(pixel(image, x, y));
    row.resize(stride, '\0');
    rows += row;
  }
  return rows;
}

}  // namespace

std::string u32le(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
          static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}
std::string u16le(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string png_bytes(const Image& image) {
  return write_png(image.rgb, image.width, image.height, PNG_FORMAT_RGB);
}

// Writes the PNG by hand so that the zlib level is known to be 0 and the file's length follows
// from the picture's size, not from how well it compresses.
std::string png_stored_bytes(const Image& image) {
  const auto chunk = [](std::string_view type, std::string_view body) {
    // The CRC covers the chunk type and the body but not the length, so the two are joined before
    // it is computed.
    const std::string typed = std::string(type) + std::string(body);
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
    const auto u32 = [](std::uint32_t v) {
      return be16(static_cast<std::uint16_t>(v >> 16)) + be16(static_cast<std::uint16_t>(v));
    };
    return u32(static_cast<std::uint32_t>(body.size())) + typed + u32(crc);
  };
  std::string rows;
  rows.reserve((std::size_t{image.width} * 3 + 1) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows += '\0';  // no filter
    rows.append(reinterpret_cast<const char*>(image.rgb.data()) + std::size_t{y} * image.width * 3,
                std::size_t{image.width} * 3);
  }
  // compress2 takes the buffer's capacity in deflated_size and leaves the real length there, which
  // is why the string is cut down afterwards.
  uLongf deflated_size = compressBound(static_cast<uLong>(rows.size()));
  std::string deflated(deflated_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &deflated_size,
                reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()), 0) != Z_OK)
    throw std::runtime_error("png deflate");
  deflated.resize(deflated_size);
  // IHDR holds width and height as big-endian 32-bit numbers, then bit depth 8, colour type 2
  // (RGB) and three zero bytes. The explicit length 5 keeps those zeros, which would otherwise end
  // the literal.
  const std::string header =
      be16(static_cast<std::uint16_t>(image.width >> 16)) + be16(static_cast<std::uint16_t>(image.width)) +
      be16(static_cast<std::uint16_t>(image.height >> 16)) + be16(static_cast<std::uint16_t>(image.height)) +
      std::string("\x08\x02\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", deflated) +
         chunk("IEND", "");
}

std::string png16_bytes(const Image& image) {
  std::vector<std::uint8_t> wide;
  wide.reserve(image.rgb.size() * 2);
  for (std::uint8_t v : image.rgb) {
    // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128 becomes
    // 0x8080.
    const std::uint16_t value = static_cast<std::uint16_t>(v * 257);
    // The simplified API takes 16-bit samples in the machine's order.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    wide.insert(wide.end(), bytes, bytes + 2);
  }
  return write_png(wide, image.width, image.height, PNG_FORMAT_LINEAR_RGB);
}

std::string png_bytes_with_alpha(const Image& image, std::uint8_t alpha) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(image.rgb.size() / 3 * 4);
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
    rgba.insert(rgba.end(), image.rgb.begin() + i, image.rgb.begin() + i + 3);
    rgba.push_back(alpha);
  }
  return write_png(rgba, image.width, image.height, PNG_FORMAT_RGBA);
}

std::string webp_bytes(const Image& image) {
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGB(image.rgb.data(), int(image.width), int(image.height),
                                                 int(image.width * 3), &out);
  // The bytes are copied and libwebp's buffer freed before the size is tested, so the throw leaks
  // nothing. A size of 0 is how the encoder reports failure.
  std::string webp(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  if (size == 0) throw std::runtime_error("webp write");
  return webp;
}

std::string jpeg_bytes(const Image& image, int quality) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Pitch 0 means tightly packed rows. 4:4:4 keeps colour at full resolution, so chroma is not
  // averaged across neighbouring pixels.
  const int failed = tjCompress2(handle, image.rgb.data(), int(image.width), 0, int(image.height), TJPF_RGB,
                                 &out, &size, TJSAMP_444, quality, 0);
  // The result is copied, then the buffer and handle released, and only then is a failure thrown,
  // so both paths clean up.
  std::string jpeg = failed ? std::string() : std::string(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(handle);
  if (failed) throw std::runtime_error("jpeg write");
  return jpeg;
}

std::string progressive_jpeg_bytes(const Image& image, std::size_t extra_scans) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(handle, image.rgb.data(), int(image.width), 0, int(image.height), TJPF_RGB,
                                 &out, &size, TJSAMP_420, 75, TJFLAG_PROGRESSIVE);
  std::string jpeg = failed ? std::string() : std::string(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(handle);
  if (failed) throw std::runtime_error("jpeg write");
  const std::size_t end = jpeg.size() - 2;  // EOI
  // Finds the last SOS marker. Entropy-coded data follows each 0xFF with a stuffed zero or a
  // restart marker, so this pair cannot turn up inside the scan's data.
  const std::size_t last = jpeg.rfind("\xFF\xDA");
  // The copy runs from SOS up to EOI. Tables defined before that scan are not repeated; they stay
  // in force for the copies.
  const std::string scan = jpeg.substr(last, end - last);
  std::string repeated = jpeg.substr(0, end);
  repeated.reserve(end + scan.size() * extra_scans + 2);
  for (std::size_t i = 0; i < extra_scans; ++i) repeated += scan;
  return repeated + "\xFF\xD9";
}

// Writes the tables, the frame and the scans by hand, with one-symbol Huffman tables so that zero
// bits are valid data. `side` should be a multiple of 1024: only then do runs of 16384 blocks
// cover the (side/8)² blocks exactly.
std::string flat_many_scan_jpeg(std::uint32_t side, std::size_t scans) {
  const std::uint64_t blocks = std::uint64_t{side / 8} * (side / 8);
  std::string out = "\xFF\xD8" + segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
  out += segment(0xC2, std::string(1, '\x08') + be16(static_cast<std::uint16_t>(side)) +
                           be16(static_cast<std::uint16_t>(side)) + std::string("\x01\x01\x11\x00", 4));
  // DC: category 0 alone, code 0. AC: end-of-band runs of 2^14 blocks, code 0.
  out += segment(0xC4, std::string("\x00\x01", 2) + std::string(15, '\0') + std::string(1, '\0'));
  out += segment(0xC4, std::string("\x10\x01", 2) + std::string(15, '\0') + "\xE0");
  // Each block costs one zero bit in the DC scan: side 8192 has 1024*1024 blocks, hence 131072
  // bytes.
  out += segment(0xDA, std::string("\x01\x01\x00\x00\x00\x00", 6)) + std::string(blocks / 8, '\0');
  // A run takes 15 bits, the one-bit code and 14 zero extension bits. Side 8192 needs 64 runs, so
  // 960 bits or 120 bytes an AC scan.
  const std::uint64_t runs = blocks / 16384;
  const std::string ac =
      segment(0xDA, std::string("\x01\x01\x00\x01\x3F\x00", 6)) + std::string((runs * 15 + 7) / 8, '\0');
  out.reserve(out.size() + ac.size() * scans + 2);
  // Counting starts at 1 because the DC scan is the first one: 70 scans mean 69 AC copies.
  for (std::size_t i = 1; i < scans; ++i) out += ac;
  return out + "\xFF\xD9";
}

std::vector<ScanRefusedJpeg> scan_refused_jpegs() {
  // The first picture is tiny and exceeds the scan count; the second has only 70 scans, well under
  // 500, so its area times its scans is what must get it refused.
  return {{"scans", progressive_jpeg_bytes(quadrants(64, 48), 600),
           "Progressive JPEG image has more than 500 scans"},
          {"costly", flat_many_scan_jpeg(8192, 70), "Progressive JPEG image is too costly to decode"}};
}

std::string jpeg_scan_script(std::uint32_t width, std::uint32_t height,
                             const std::vector<std::pair<std::uint8_t, std::uint8_t>>& components,
                             const std::vector<std::vector<std::uint8_t>>& scans) {
  std::string frame = std::string(1, '\x08') + be16(static_cast<std::uint16_t>(height)) +
                      be16(static_cast<std::uint16_t>(width)) + std::string(1, char(components.size()));
  // The braced list builds the string from single characters, so the zero that names the
  // quantisation table is kept.
  for (const auto& [id, sampling] : components) frame += std::string{char(id), char(sampling), '\0'};
  std::string out = "\xFF\xD8" + segment(0xC2, frame);
  for (const std::vector<std::uint8_t>& scan : scans) {
    std::string header(1, char(scan.size()));
    for (std::uint8_t id : scan) header += std::string{char(id), '\0'};
    // The 16 bytes stand in for entropy-coded data and hold no 0xFF, so a walk over markers goes
    // on to the next real one.
    out += segment(0xDA, header + std::string("\x00\x3F\x00", 3)) + std::string(16, '\x55');
  }
  return out + "\xFF\xD9";
}

std::string with_exif_orientation(std::string jpeg, std::uint16_t orientation, bool big_endian) {
  auto u16 = [big_endian](std::uint16_t v) { return big_endian ? be16(v) : u16le(v); };
  auto u32 = [big_endian](std::uint32_t v) {
    return big_endian ? be16(static_cast<std::uint16_t>(v >> 16)) + be16(static_cast<std::uint16_t>(v))
                      : u32le(v);
  };
  // TIFF header, IFD0 at 8 with two entries (an unrelated tag first), no next IFD.
  std::string tiff = std::string(big_endian ? "MM" : "II") + u16(42) + u32(8) + u16(2);
  tiff += u16(0x010F) + u16(2) + u32(4) + std::string("ACME", 4);     // Make, inline ASCII
  // A SHORT sits at the start of the 4-byte value field in either byte order, so the two spare
  // bytes follow it: orientation 6 is 00 06 00 00 in Motorola order and 06 00 00 00 in Intel
  // order.
  tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);  // Orientation
  tiff += u32(0);
  // Offset 2 is just behind SOI, so the input must begin with that marker.
  jpeg.insert(2, segment(0xE1, std::string("Exif\0\0", 6) + tiff));
  return jpeg;
}

std::string padded_to(std::string jpeg, std::size_t size) {
  std::string padding;
  // 65533 bytes is the largest body whose length, with the two length bytes, still fits 16 bits.
  // Each segment adds 65537 bytes, so the result can pass `size` by up to 65536; a JPEG already
  // long enough is unchanged.
  const std::string body(65533, 'p');
  while (jpeg.size() + padding.size() < size) padding += segment(0xFE, body);
  jpeg.insert(2, padding);
  return jpeg;
}

std::string bmp24(const Image& image) {
  return bmp_file(info_header(image, static_cast<std::int32_t>(image.height), 24, 0), "",
                  rows_of(image, 3, false, [](const Rgb& c) {
                    // Bitmaps store a pixel as blue, green, red.
                    return std::string{char(c[2]), char(c[1]), char(c[0])};
                  }));
}

// Collects the palette in a first pass and writes the indices in a second. An index has 8 bits, so
// the image may hold at most 256 distinct colours.
std::string bmp8(const Image& image) {
  std::map<Rgb, std::uint8_t> indices;
  std::string palette;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const Rgb c = pixel(image, x, y);
      if (!indices.contains(c)) {
        // The index is read from the map's size before the insertion, so it matches the colour's
        // place in the palette: the first colour gets 0, the next 1.
        indices.emplace(c, static_cast<std::uint8_t>(indices.size()));
        palette += std::string{char(c[2]), char(c[1]), char(c[0]), '\0'};
      }
    }
  }
  return bmp_file(info_header(image, -static_cast<std::int32_t>(image.height), 8, 0,
                              static_cast<std::uint32_t>(indices.size())),
                  palette, rows_of(image, 1, true, [&indices](const Rgb& c) {
                    return std::string(1, static_cast<char>(indices.at(c)));
                  }));
}

std::string bmp32_bitfields(const Image& image) {
  // With compression 3 the masks follow the 40-byte header, so the pixels start at 14 + 40 + 12 =
  // 66.
  const std::string masks = u32le(0x00FF0000) + u32le(0x0000FF00) + u32le(0x000000FF);
  return bmp_file(info_header(image, static_cast<std::int32_t>(image.height), 32, 3) + masks, "",
                  rows_of(image, 4, false, [](const Rgb& c) {
                    return u32le((std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2]);
                  }));
}

std::string bmp16_565(const Image& image) {
  const std::string masks = u32le(0xF800) + u32le(0x07E0) + u32le(0x001F);
  return bmp_file(
      info_header(image, static_cast<std::int32_t>(image.height), 16, 3) + masks, "",
      rows_of(image, 2, false, [](const Rgb& c) {
        // Drops the low 3, 2 and 3 bits: colour (200, 100, 50) gives 25, 25 and 6, packed as
        // 0xCB26.
        return u16le(static_cast<std::uint16_t>(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3)));
      }));
}

std::string icon_dib(const Image& image) {
  std::string dib = info_header(image, static_cast<std::int32_t>(image.height * 2), 32, 0);
  dib += rows_of(image, 4, false, [](const Rgb& c) {
    return std::string{char(c[2]), char(c[1]), char(c[0]), '\xFF'};
  });
  // The mask has one bit a pixel and rows padded to 32 bits: width 48 gives (48+31)/32*4 = 8 bytes
  // a row.
  const std::size_t mask_stride = (image.width + 31) / 32 * 4;
  dib += std::string(mask_stride * image.height, '\0');
  return dib;
}

std::string ico(const std::vector<IconImage>& images) {
  std::string out = u16le(0) + u16le(1) + u16le(static_cast<std::uint16_t>(images.size()));
  // Data begins after the 6-byte header and 16 bytes an entry: with two images the first starts at
  // 38. The last loop must write the data in the order of the entries, or the offsets point at the
  // wrong image.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const IconImage& image : images) {
    // The size field is one byte, in which 0 stands for 256.
    out += static_cast<char>(image.width >= 256 ? 0 : image.width);
    out += static_cast<char>(image.height >= 256 ? 0 : image.height);
    out += std::string("\0\0", 2) + u16le(1) + u16le(image.bits) +
           u32le(static_cast<std::uint32_t>(image.data.size())) + u32le(offset);
    offset += static_cast<std::uint32_t>(image.data.size());
  }
  for (const IconImage& image : images) out += image.data;
  return out;
}

}  // namespace lorvane::images::fixtures
