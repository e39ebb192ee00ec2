// Pictures built at test time, for the image, archive and fuzz suites: pixel patterns, and their PNG, JPEG
// (with EXIF and ICC segments), BMP and ICO encodings, written with the same libraries the decoders use or
// byte by byte for BMP and ICO.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "images/image.h"

namespace lorvane::images::fixtures {

using Rgb = std::array<std::uint8_t, 3>;

// Four flat quadrants: red top left, green top right, blue bottom left, white bottom right.
inline constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
Image quadrants(std::uint32_t width, std::uint32_t height);

// Every pixel a repeatable pseudo-random colour: hard to compress.
Image noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);

Rgb pixel(const Image& image, std::uint32_t x, std::uint32_t y);

// True when every channel is within tolerance.
bool near(const Rgb& a, const Rgb& b, int tolerance = 24);

// Expects the four quadrant colours in the corners of an image of any size.
void expect_quadrants(const Image& image, int tolerance = 24);

// 8-bit RGB PNG; with alpha, every pixel's alpha is the given value.
std::string png_bytes(const Image& image);
std::string png_bytes_with_alpha(const Image& image, std::uint8_t alpha);
// 16 bits per channel (linear light; 0 and 255 map to 0 and 65535).
std::string png16_bytes(const Image& image);

// 8-bit RGB PNG whose image data is deflated at level 0 (stored blocks): as long as its filtered rows.
std::string png_stored_bytes(const Image& image);

// Lossless WebP.
std::string webp_bytes(const Image& image);

// A JPEG at quality 90 (4:4:4), then an EXIF APP1 holding the orientation (in Motorola or Intel order)
// and any ICC profile, both right after SOI.
std::string jpeg_bytes(const Image& image, int quality = 90);
// A progressive JPEG (4:2:0) whose last scan is repeated `extra_scans` more times before EOI: each copy
// is a few bytes that a decoder still passes over the whole image for.
std::string progressive_jpeg_bytes(const Image& image, std::size_t extra_scans = 0);
// A flat grey progressive JPEG of side x side pixels and one component: a DC scan, then the same AC scan
// `scans - 1` times, each a few bytes of end-of-band runs that a decoder still passes over every block
// for. Small to build and to store whatever its size; costly to decode.
std::string flat_many_scan_jpeg(std::uint32_t side, std::size_t scans);
// JPEGs whose scans the decoder refuses, each with the text it is refused with: past 500 scans of a tiny
// picture, and a few dozen scans over the largest picture decoded (under 200 KiB).
struct ScanRefusedJpeg {
  const char* what;
  std::string bytes;
  std::string_view refusal;
};
std::vector<ScanRefusedJpeg> scan_refused_jpegs();
// The headers of a progressive JPEG without its entropy-coded data: a frame of these components (id,
// sampling factors as 0xHV) and one scan a list of component ids: what a scan walk counts, no picture.
std::string jpeg_scan_script(std::uint32_t width, std::uint32_t height,
                             const std::vector<std::pair<std::uint8_t, std::uint8_t>>& components,
                             const std::vector<std::vector<std::uint8_t>>& scans);
std::string with_exif_orientation(std::string jpeg, std::uint16_t orientation, bool big_endian = true);
// Pads the JPEG with comment segments after SOI until it is at least that long.
std::string padded_to(std::string jpeg, std::size_t size);

// Bitmaps: 24-bit bottom-up; 8-bit through a palette (top-down, the palette the distinct colours of the
// image, at most 256); 32-bit and 16-bit with bit fields (32: 0x00FF0000/0x0000FF00/0x000000FF,
// 16: 5-6-5).
std::string bmp24(const Image& image);
std::string bmp8(const Image& image);
std::string bmp32_bitfields(const Image& image);
std::string bmp16_565(const Image& image);

// A device-independent bitmap as icons hold it: 32-bit, height doubled, an all-zero AND mask.
std::string icon_dib(const Image& image);
// An icon directory of the images (each a PNG or a DIB), the sizes written as given.
struct IconImage {
  std::uint32_t width;
  std::uint32_t height;
  std::uint16_t bits;
  std::string data;
};
std::string ico(const std::vector<IconImage>& images);

// The bytes of a segment or chunk patched to declare another size.
std::string u32le(std::uint32_t v);
std::string u16le(std::uint16_t v);

}  // namespace lorvane::images::fixtures
