// Our own readers of Windows bitmaps and icons: every field comes from the file, so every offset and
// length is checked against the bytes before it is used.
#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "images/readers.h"

namespace lorvane::images::readers {

namespace {

constexpr std::string_view kUnsupportedBitmapMessage = "Bitmap encoding is not supported";

// The cast to an unsigned byte keeps values of 0x80 and up from sign-extending. Neither this nor
// the two readers below check bounds, so the caller must have done so.
std::uint32_t u8(std::string_view s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]);
}
// Least significant byte first: the bytes 34 12 read as 0x1234.
std::uint32_t u16(std::string_view s, std::size_t at) {
  return u8(s, at) | (u8(s, at + 1) << 8);
}
std::uint32_t u32(std::string_view s, std::size_t at) {
  return u16(s, at) | (u16(s, at + 2) << 16);
}

Error failure(std::string_view text) {
  return make_error(std::string(text));
}

// One colour channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t top = 0;  // the largest value of the field

  // An empty mask returns early: its top would be 0, which the call operator divides by. For
  // 0x03E0 the shift is 5 and top is 31.
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    top = (std::uint64_t{mask} >> shift);
    // A mask with holes counts as its full span.
    top = (std::uint64_t{1} << (64 - std::countl_zero(top))) - 1;
  }
  // Scales with rounding to nearest: 16 in a 5-bit field gives (16 * 255 + 15) / 31 = 132, and 31
  // gives 255. The arithmetic is 64-bit because a mask may cover all 32 bits.
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (mask == 0) return 0;
    return static_cast<std::uint8_t>(((std::uint64_t{pixel & mask} >> shift) * 255 + top / 2) / top);
  }
};

// A device-independent bitmap: dib starts at its header; pixels is where its rows start (in a file the
// header's offset field says, in an icon right after the palette when not given).
struct Dib {
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows top to bottom
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t header_size = 0;
  std::uint32_t colours_used = 0;
  std::array<std::uint32_t, 3> masks{};  // red, green, blue
  bool has_masks = false;
};

Result<Dib> read_dib_header(std::string_view dib) {
  if (dib.size() < 4) return failure(kTruncatedImageMessage);
  Dib header;
  header.header_size = u32(dib, 0);
  // The 12-byte header has unsigned 16-bit sides, so its rows are stored bottom to top and it
  // carries neither masks nor a colour count.
  if (header.header_size == 12) {
    if (dib.size() < 12) return failure(kTruncatedImageMessage);
    header.width = u16(dib, 4);
    header.height = u16(dib, 6);
    header.bits = u16(dib, 10);
    return header;
  }
  // A header size of at least 40 that also fits in the data covers the fixed-offset reads below,
  // the last of which ends at byte 36.
  if (header.header_size < 40 || header.header_size > dib.size()) return failure(kTruncatedImageMessage);
  header.width = static_cast<std::int32_t>(u32(dib, 4));
  // The signed cast is what lets a negative height through as the top-down marker.
  header.height = static_cast<std::int32_t>(u32(dib, 8));
  header.bits = u16(dib, 14);
  header.compression = u32(dib, 16);
  header.colours_used = u32(dib, 32);
  if (header.compression == 3 || header.compression == 6) {
    // Bit fields sit inside the longer headers, right after the 40-byte one.
    if (dib.size() < 40 + 12) return failure(kTruncatedImageMessage);
    // With a 40-byte header these masks lie past the header's own size, which is why the length is
    // tested again before reading them.
    header.masks = {u32(dib, 40), u32(dib, 44), u32(dib, 48)};
    header.has_masks = true;
  } else if (header.compression != 0) {
    return failure(kUnsupportedBitmapMessage);
  }
  return header;
}

// The header's bytes plus the masks that follow a 40-byte header.
std::size_t palette_start(const Dib& header) {
  std::size_t at = header.header_size;
  // Longer headers already count the masks in their size. After a 40-byte header the palette
  // starts at 52, or at 56 when the compression is 6, whose fourth mask is stepped over and not
  // used.
  if (header.header_size == 40 && header.has_masks) at += header.compression == 6 ? 16 : 12;
  return at;
}

// Validates everything first: sides, depth, palette, then the whole pixel area at once, so the row
// loop can read without further checks. pixel_at counts from the start of dib and is ignored
// unless pixel_at_given is set.
Result<Image> decode_dib(std::string_view dib, std::size_t pixel_at, bool pixel_at_given, bool icon,
                         std::uint64_t max_pixels) {
  Result<Dib> parsed = read_dib_header(dib);
  if (!parsed) return std::move(parsed).take_error();
  const Dib& header = *parsed;
  std::int64_t height = header.height;
  const bool top_down = height < 0;
  // The height is held in 64 bits, so negating the lowest 32-bit value does not overflow.
  if (top_down) height = -height;
  // An icon header of 32 x 64 describes a 32 x 32 picture. A height of 1 halves to 0 and is
  // refused below.
  if (icon) height /= 2;  // the colour rows, then the mask's
  if (header.width <= 0 || height <= 0 || header.width > 0x7FFFFFFF || height > 0x7FFFFFFF)
    return failure(kCorruptImageMessage);
  // Runs before make_image, so an oversized header costs no pixel memory.
  if (Status fits = check_pixel_count(header.width, height, max_pixels); !fits)
    return std::move(fits).take_error();

  const std::uint32_t bits = header.bits;
  const bool paletted = bits == 1 || bits == 4 || bits == 8;
  if (!paletted && bits != 16 && bits != 24 && bits != 32) return failure(kUnsupportedBitmapMessage);
  if (header.has_masks && bits != 16 && bits != 32) return failure(kUnsupportedBitmapMessage);

  // The palette: BGR triples after a core header, BGRX quads otherwise.
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  const std::size_t entry_size = header.header_size == 12 ? 3 : 4;
  std::size_t palette_size = 0;
  const std::size_t palette_at = palette_start(header);
  if (paletted) {
    palette_size = std::size_t{1} << bits;
    // A colour count of 0, or one above what the depth can index, means the full table: 16 entries
    // at 4 bits.
    if (header.colours_used != 0 && header.colours_used < palette_size) palette_size = header.colours_used;
    if (palette_at + palette_size * entry_size > dib.size()) return failure(kTruncatedImageMessage);
    for (std::size_t i = 0; i < palette_size; ++i) {
      const std::size_t at = palette_at + i * entry_size;
      // Entries are stored blue first and turned to red, green, blue here, so the row loop can
      // copy them as they are.
      palette[i] = {static_cast<std::uint8_t>(dib[at + 2]), static_cast<std::uint8_t>(dib[at + 1]),
                    static_cast<std::uint8_t>(dib[at])};
    }
  }
  // Without a palette, palette_size is 0 and the pixels follow the header and masks directly.
  if (!pixel_at_given) pixel_at = palette_at + palette_size * entry_size;

  const auto width = static_cast<std::uint32_t>(header.width);
  const auto rows = static_cast<std::uint32_t>(height);
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, and (120 + 31) /
  // 32 * 4 gives 16.
  const std::uint64_t stride = ((std::uint64_t{width} * bits + 31) / 32) * 4;
  // pixel_at is compared first so that the subtraction cannot wrap. The last row must have its
  // padding too.
  if (pixel_at > dib.size() || stride * rows > dib.size() - pixel_at) return failure(kTruncatedImageMessage);

  std::array<Channel, 3> channels;
  if (header.has_masks) {
    channels = {Channel(header.masks[0]), Channel(header.masks[1]), Channel(header.masks[2])};
  } else if (bits == 16) {
    // 16-bit pixels without masks are read as 5 bits per channel, the top bit ignored.
    channels = {Channel(0x7C00), Channel(0x03E0), Channel(0x001F)};
  }

  Image image = make_image(width, rows);
  for (std::uint32_t y = 0; y < rows; ++y) {
    // Bottom-up files store the last row first: of 3 rows, output row 0 comes from stored row 2.
    const std::uint32_t source_row = top_down ? y : rows - 1 - y;
    const std::string_view row = dib.substr(pixel_at + source_row * stride, stride);
    std::uint8_t* out = image.rgb.data() + static_cast<std::size_t>(y) * width * 3;
    for (std::uint32_t x = 0; x < width; ++x, out += 3) {
      if (paletted) {
        const std::uint32_t bit = x * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12: byte 1,
        // shift 0, so the low half of that byte.
        const std::uint32_t index = (u8(row, bit / 8) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // An index past a short palette is black.
        if (index < palette_size) std::copy(palette[index].begin(), palette[index].end(), out);
      } else if (bits == 24 || (bits == 32 && !header.has_masks)) {
        // At 32 bits without masks the fourth byte of each pixel is skipped.
        const std::size_t at = std::size_t{x} * (bits / 8);
        out[0] = static_cast<std::uint8_t>(row[at + 2]);
        out[1] = static_cast<std::uint8_t>(row[at + 1]);
        out[2] = static_cast<std::uint8_t>(row[at]);
      } else {
        const std::uint32_t pixel = bits == 16 ? u16(row, x * 2) : u32(row, x * 4);
        for (int c = 0; c < 3; ++c) out[c] = channels[c](pixel);
      }
    }
  }
  return image;
}

}  // namespace

Result<Image> decode_bmp(std::string_view bytes, std::uint64_t max_pixels) {
  if (bytes.size() < 14 + 4) return failure(kTruncatedImageMessage);
  const std::size_t pixel_at = u32(bytes, 10);
  // A smaller offset would point into the 14-byte file header, and the subtraction below would
  // wrap.
  if (pixel_at < 14) return failure(kCorruptImageMessage);
  // The stored offset counts from the start of the file, while decode_dib counts from the header
  // at byte 14: 54 becomes 40.
  return decode_dib(bytes.substr(14), pixel_at - 14, true, false, max_pixels);
}

// Picks one directory entry, the largest by area and then by bit depth, and decodes that alone.
// The directory's sizes only steer the choice; the picture's real size comes from its own header.
Result<Image> decode_ico(std::string_view bytes, std::uint64_t max_pixels) {
  if (bytes.size() < 6) return failure(kTruncatedImageMessage);
  const std::uint32_t count = u16(bytes, 4);
  std::size_t best = 0;
  std::uint64_t best_area = 0;
  std::uint32_t best_bits = 0;
  bool found = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + std::size_t{i} * 16;
    // A directory cut short still offers the entries that are complete.
    if (at + 16 > bytes.size()) break;
    // A side of 0 means 256.
    const std::uint64_t w = u8(bytes, at) == 0 ? 256 : u8(bytes, at);
    const std::uint64_t h = u8(bytes, at + 1) == 0 ? 256 : u8(bytes, at + 1);
    const std::uint32_t entry_bits = u16(bytes, at + 6);
    // On a full tie the earlier entry stays.
    if (!found || w * h > best_area || (w * h == best_area && entry_bits > best_bits)) {
      best = at;
      best_area = w * h;
      best_bits = entry_bits;
      found = true;
    }
  }
  if (!found) return failure(kTruncatedImageMessage);
  const std::uint64_t length = u32(bytes, best + 8);
  const std::uint64_t offset = u32(bytes, best + 12);
  // Comparing the length with what remains after the offset avoids a sum that could wrap.
  if (offset > bytes.size() || length > bytes.size() - offset) return failure(kTruncatedImageMessage);
  const std::string_view data = bytes.substr(offset, length);
  if (data.starts_with(kPngSignature)) return decode_png(data, max_pixels);
  // Icon data has no pixel offset of its own, so decode_dib works it out from the palette's end
  // and halves the height.
  return decode_dib(data, 0, false, true, max_pixels);
}

}  // namespace lorvane::images::readers
