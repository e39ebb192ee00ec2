#include "images/picture_heads.h"

#include <zlib.h>

#include <array>
#include <limits>

#include "common/byte_order.h"
#include "images/jpeg_markers.h"
#include "images/readers.h"

namespace lorvane::images {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  return a > kMax - b ? kMax : a + b;
}

std::uint64_t multiply(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kMax / a ? kMax : a * b;
}

using bytes::byte_at;
using bytes::load_be32;
using bytes::load_le32;

bool is_letter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// ---- PNG ----

constexpr std::size_t kPngHeaderEnd = 8 + 8 + 13;  // signature, IHDR's length, type and body

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 0;
  std::uint8_t channels = 0;
  bool interlaced = false;
};

// IHDR as the decoder accepts it: sides from 1 to 2^31 - 1, a bit depth its colour type allows,
// compression and filter method 0, no interlacing or Adam7.
std::optional<PngHeader> png_header(std::string_view head) {
  if (head.size() < kPngHeaderEnd || load_be32(head, 8) != 13 || head.substr(12, 4) != "IHDR")
    return std::nullopt;
  PngHeader png{load_be32(head, 16), load_be32(head, 20), byte_at(head, 24), 0, byte_at(head, 28) == 1};
  const std::uint8_t colour = byte_at(head, 25);
  const auto depth_in = [&](std::initializer_list<std::uint8_t> depths) {
    for (std::uint8_t d : depths)
      if (d == png.depth) return true;
    return false;
  };
  switch (colour) {
    case 0:
      png.channels = depth_in({1, 2, 4, 8, 16}) ? 1 : 0;
      break;
    case 3:
      png.channels = depth_in({1, 2, 4, 8}) ? 1 : 0;
      break;
    case 2:
      png.channels = depth_in({8, 16}) ? 3 : 0;
      break;
    case 4:
      png.channels = depth_in({8, 16}) ? 2 : 0;
      break;
    case 6:
      png.channels = depth_in({8, 16}) ? 4 : 0;
      break;
    default:
      break;
  }
  constexpr std::uint32_t kLargestSide = 0x7FFFFFFF;
  if (png.channels == 0 || png.width == 0 || png.height == 0 || png.width > kLargestSide ||
      png.height > kLargestSide || byte_at(head, 26) != 0 || byte_at(head, 27) != 0 || byte_at(head, 28) > 1)
    return std::nullopt;
  return png;
}

// The filtered rows the image data inflates to: a filter byte and the packed pixels of every row, of
// each of Adam7's seven passes when interlaced.
std::uint64_t png_filtered_bytes(const PngHeader& png) {
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  static constexpr std::array<Pass, 7> kAdam7 = {
      {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
  static constexpr std::array<Pass, 1> kWhole = {{{0, 0, 1, 1}}};
  const auto rows_of = [&](const Pass& pass) {
    if (png.width <= pass.x0 || png.height <= pass.y0) return std::uint64_t{0};
    const std::uint64_t width = (std::uint64_t{png.width} - pass.x0 + pass.dx - 1) / pass.dx;
    const std::uint64_t height = (std::uint64_t{png.height} - pass.y0 + pass.dy - 1) / pass.dy;
    const std::uint64_t row = (width * png.channels * png.depth + 7) / 8;
    return multiply(height, row + 1);
  };
  std::uint64_t total = 0;
  if (png.interlaced) {
    for (const Pass& pass : kAdam7) total = add(total, rows_of(pass));
  } else {
    for (const Pass& pass : kWhole) total = add(total, rows_of(pass));
  }
  return total;
}

// Inflates the start of a PNG's zlib stream, chunk by chunk, to see that it is one: enough output to
// have passed the stream's first blocks, not the whole picture.
class ZlibProbe {
 public:
  ZlibProbe() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~ZlibProbe() {
    if (ok_) inflateEnd(&stream_);
  }
  ZlibProbe(const ZlibProbe&) = delete;
  ZlibProbe& operator=(const ZlibProbe&) = delete;

  // False once the data is not zlib.
  bool feed(std::string_view data) {
    if (!ok_ || done_) return true;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    while (stream_.avail_in > 0 && !done_) {
      stream_.next_out = scratch_.data();
      stream_.avail_out = static_cast<uInt>(scratch_.size());
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_STREAM_END || stream_.total_out >= kEnoughOutput) {
        done_ = true;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return false;
      } else if (status == Z_BUF_ERROR && stream_.avail_out != 0) {
        break;  // wants more input
      }
    }
    return true;
  }

 private:
  static constexpr uLong kEnoughOutput = 4u << 20;
  z_stream stream_{};
  bool ok_ = false;
  bool done_ = false;
  std::array<Bytef, 64 * 1024> scratch_{};
};

// Whether the head breaks the format; the declared lengths of the chunks besides the image data are
// added to `metadata`.
bool png_head_breaks(std::string_view head, std::uint64_t& metadata) {
  if (head.size() < 16) return false;
  if (head.size() >= kPngHeaderEnd && !png_header(head)) return true;
  if (load_be32(head, 8) != 13 || head.substr(12, 4) != "IHDR") return true;
  ZlibProbe image_data;
  std::uint64_t at = 8;
  while (at + 8 <= head.size()) {
    const std::uint32_t length = load_be32(head, at);
    const std::string_view type = head.substr(at + 4, 4);
    if (length > 0x7FFFFFFF) return true;
    for (char c : type)
      if (!is_letter(static_cast<std::uint8_t>(c))) return true;
    if (type == "IEND") return false;
    if (type == "IDAT") {
      const std::uint64_t end = std::min<std::uint64_t>(head.size(), at + 8 + length);
      if (!image_data.feed(head.substr(at + 8, end - (at + 8)))) return true;
    } else if (type != "IHDR") {
      metadata = add(metadata, 12 + std::uint64_t{length});
    }
    at += 12 + std::uint64_t{length};
  }
  return false;
}

std::optional<std::uint64_t> png_max_bytes(std::string_view head) {
  const std::optional<PngHeader> png = png_header(head);
  if (!png) return std::nullopt;
  const std::uint64_t filtered = png_filtered_bytes(*png);
  // Deflate's stored blocks and an encoder's fixed codes stay well within an eighth; so does the framing
  // of chunks of 8 KiB and more.
  constexpr std::uint64_t kSignatureHeaderAndEnd = 8 + 25 + 12;
  return add(add(add(filtered, filtered / 8), kSignatureHeaderAndEnd), kPictureMetadataAllowance);
}

// ---- JPEG ----

std::optional<std::uint64_t> jpeg_max_bytes(const JpegLayout& layout) {
  if (!layout.frame_seen || layout.width == 0 || layout.height == 0 || layout.components == 0)
    return std::nullopt;
  // Each block of each component: a baseline block's codes take at most 209 bytes (16-bit codes and 11
  // bits of DC, 10 of each AC coefficient), twice that when every byte is stuffed; progressive scans
  // split the same bits and add their own codes. Blocks beyond the sides fill the last MCUs.
  constexpr std::uint64_t kBytesPerBlock = 1024;
  const std::uint64_t blocks = (std::uint64_t{layout.width} / 8 + 2) * (std::uint64_t{layout.height} / 8 + 2);
  return add(multiply(multiply(blocks, layout.components), kBytesPerBlock), kPictureMetadataAllowance);
}

// ---- WebP ----

constexpr std::size_t kRiffHeader = 12;  // "RIFF", size, "WEBP"

std::uint32_t load_le24(std::string_view s, std::size_t at) {
  return byte_at(s, at) | (byte_at(s, at + 1) << 8) | (byte_at(s, at + 2) << 16);
}

// Whether the head breaks the format; the declared lengths of the chunks besides the image data are
// added to `metadata`, and the canvas or the first image's size is the frame.
bool webp_head_breaks(std::string_view head, std::uint64_t& metadata,
                      std::optional<std::pair<std::uint32_t, std::uint32_t>>& frame) {
  if (head.size() < kRiffHeader) return false;
  const std::uint64_t riff_end = std::uint64_t{load_le32(head, 4)} + 8;
  std::uint64_t at = kRiffHeader;
  while (at + 8 <= head.size() && at + 8 <= riff_end) {
    const std::string_view fourcc = head.substr(at, 4);
    for (char c : fourcc) {
      const auto b = static_cast<std::uint8_t>(c);
      if (b < 0x20 || b > 0x7E) return true;
    }
    const std::uint32_t size = load_le32(head, at + 4);
    const std::uint64_t data = at + 8;
    if (fourcc == "VP8 ") {
      // The frame tag, then the key frame's start code and its 14-bit sides.
      if (data + 6 <= head.size() && head.substr(data + 3, 3) != "\x9D\x01\x2A") return true;
      if (!frame && data + 10 <= head.size())
        frame = {{static_cast<std::uint32_t>(load_le24(head, data + 6) & 0x3FFF),
                  static_cast<std::uint32_t>(load_le24(head, data + 8) & 0x3FFF)}};
    } else if (fourcc == "VP8L") {
      if (data + 1 <= head.size() && byte_at(head, data) != 0x2F) return true;
      if (!frame && data + 5 <= head.size()) {
        const std::uint32_t bits = load_le32(head, data + 1);
        frame = {{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1}};
      }
    } else if (fourcc == "VP8X") {
      if (!frame && data + 10 <= head.size())
        frame = {{load_le24(head, data + 4) + 1, load_le24(head, data + 7) + 1}};
    } else if (fourcc != "ALPH" && fourcc != "ANIM" && fourcc != "ANMF") {
      metadata = add(metadata, 8 + std::uint64_t{size} + (size & 1));
    }
    at = data + size + (size & 1);
  }
  return false;
}

}  // namespace

bool PictureHead::frame_lies_further() const {
  return kind == ImageKind::Jpeg && !jpeg.frame_seen && !jpeg.broken && !jpeg.ended;
}

std::optional<std::string_view> PictureHead::scan_refusal() const {
  if (kind != ImageKind::Jpeg || !jpeg.progressive) return std::nullopt;
  return jpeg_scan_refusal(jpeg);
}

PictureHead judge_picture_head(std::string_view bytes) {
  PictureHead head;
  head.kind = sniff_image_kind(bytes);
  switch (head.kind) {
    case ImageKind::Png: {
      head.breaks_format = png_head_breaks(bytes, head.declared_metadata);
      if (const std::optional<PngHeader> png = png_header(bytes)) {
        head.frame = {{png->width, png->height}};
        head.most_bytes = add(*png_max_bytes(bytes), head.declared_metadata);
      }
      break;
    }
    case ImageKind::Jpeg: {
      JpegWalker walker;
      walker.feed(bytes);
      head.jpeg = walker.layout();
      head.breaks_format = head.jpeg.broken;
      head.declared_metadata = head.jpeg.bytes_before_frame;
      if (head.jpeg.frame_seen) head.frame = {{head.jpeg.width, head.jpeg.height}};
      if (const std::optional<std::uint64_t> most = jpeg_max_bytes(head.jpeg))
        head.most_bytes = add(*most, head.declared_metadata);
      break;
    }
    case ImageKind::WebP: {
      head.breaks_format = webp_head_breaks(bytes, head.declared_metadata, head.frame);
      // Decoders read no further than the RIFF size, which counts every chunk.
      head.most_bytes = add(std::uint64_t{load_le32(bytes, 4)} + 8, kPictureMetadataAllowance);
      break;
    }
    case ImageKind::Bmp:
      if (bytes.size() >= 26 && load_le32(bytes, 14) >= 40) {
        const auto height = static_cast<std::int32_t>(load_le32(bytes, 22));
        head.frame = {{load_le32(bytes, 18), height < 0 ? 0u - static_cast<std::uint32_t>(height)
                                                        : static_cast<std::uint32_t>(height)}};
      }
      break;
    case ImageKind::Ico:
    case ImageKind::Other:
      break;
  }
  return head;
}

bool ScanCheck::feed(std::string_view piece) {
  if (decided_) return false;
  if (!jpeg_) {
    const std::size_t before = first_.size();
    first_.append(piece.substr(0, 3 - before));
    if (first_.size() < 3) return true;
    if (sniff_image_kind(first_) != ImageKind::Jpeg) {
      decided_ = true;
      return false;
    }
    jpeg_ = true;
    piece.remove_prefix(first_.size() - before);
    walker_.feed(first_);
  }
  const bool more = walker_.feed(piece);
  const JpegLayout& layout = walker_.layout();
  decided_ = !more || (layout.frame_seen && !layout.progressive);
  return !decided_;
}

std::optional<std::string_view> ScanCheck::refusal() const {
  if (!jpeg_ || !walker_.layout().progressive) return std::nullopt;
  return jpeg_scan_refusal(walker_.layout());
}

}  // namespace lorvane::images
