/*
 * Weighs an archive entry's leading bytes and recorded sizes before its cover is decoded, and
 * turns whole entries into JPEG covers or display copies. The pixel size read from the header
 * feeds the pixel cap and the byte bound, while the recorded sizes alone pick the route for a
 * cover without a thumbnail. The two bomb tests matter only where that route is a refusal:
 * make_cover still tries to decode such an entry when both clear it. No state is kept between
 * calls.
 */
#include "archive/reduced_copies.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "archive/zip_index.h"
#include "images/decode.h"
#include "images/image.h"
#include "images/thumbnails.h"
#include "metadata/readers/image_format.h"
#include "platform/asset_responses.h"

namespace lorvane::archive {

namespace {

using PixelSize = std::pair<std::uint32_t, std::uint32_t>;

// The caller guarantees four bytes from `at`; nothing is checked here.
std::uint32_t u32be(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    // Through unsigned char, since a signed 0x80 would widen to 0xFFFFFF80 and spoil the higher
    // bytes.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// An ISO base media file whose file-type box names an AVIF brand, major or compatible.
bool is_avif(std::string_view head) {
  if (head.size() < 16 || head.substr(4, 4) != "ftyp") return false;
  // The box's own size ends the brand list, cut to the bytes at hand: a size of 24 gives brands at
  // 8, 16 and 20.
  const std::size_t end = std::min<std::size_t>(head.size(), u32be(head, 0));
  for (std::size_t at = 8; at + 4 <= end; at += 4) {
    if (at == 12) continue;  // the minor version
    const std::string_view brand = head.substr(at, 4);
    if (brand == "avif" || brand == "avis") return true;
  }
  return false;
}

// The largest extent of the image spatial extent properties within the bytes: the primary image, its
// grid and its thumbnails each declare one, and the decoder would have to hold the largest.
std::optional<PixelSize> avif_extent(std::string_view head) {
  std::optional<PixelSize> largest;
  for (std::size_t at = head.find("ispe"); at != std::string_view::npos; at = head.find("ispe", at + 1)) {
    // size, type, version and flags, width, height
    if (at < 4 || at + 16 > head.size() || u32be(head, at - 4) < 20) continue;
    // Areas are compared in 64 bits, as 65536 x 65536 would wrap to 0 in 32.
    const PixelSize extent{u32be(head, at + 8), u32be(head, at + 12)};
    if (!largest ||
        std::uint64_t{extent.first} * extent.second > std::uint64_t{largest->first} * largest->second)
      largest = extent;
  }
  return largest;
}

}  // namespace

std::optional<PixelSize> header_pixel_size(std::string_view head) {
  // A recognised format is final: if its size cannot be read, the AVIF search is not tried.
  if (const ImageFormat format = sniff_image_format(head); format != ImageFormat::Unrecognised) {
    const MediaDimensions found = image_size_from_header(head, format);
    if (!found.is_found()) return std::nullopt;
    return PixelSize{found.width, found.height};
  }
  if (is_avif(head)) return avif_extent(head);
  return std::nullopt;
}

bool header_over_pixel_cap(std::string_view head) {
  const std::optional<PixelSize> size = header_pixel_size(head);
  if (!size) return false;
  // A side of 0 declares no pixels at all: a damaged header, not a bomb.
  const Status decodable = images::check_pixel_count(size->first, size->second);
  return !decodable.ok() && decodable.error() == images::kTooManyPixelsMessage;
}

UnthumbnailedCover unthumbnailed_cover_route(const CoverEntrySizes& sizes) {
  if (sizes.declared > kMaxEntryBytes) return UnthumbnailedCover::Refused;
  // Small entries are held whatever their ratio, which also keeps a declared size of 0 from the
  // subtraction below. Were the ratio 100, 1000 declared bytes would be refused at 9 compressed
  // bytes and streamed at 10.
  if (sizes.declared < kCoverUnchangedMaxBytes) return UnthumbnailedCover::Held;
  // compressed x ratio < declared, divided so that a compressed size the record may claim up to 2^64
  // cannot wrap.
  if (!sizes.stored && sizes.compressed <= (sizes.declared - 1) / kCoverBombRatio)
    return UnthumbnailedCover::Refused;
  return UnthumbnailedCover::Streamed;
}

// Saturates instead of wrapping, and no declared size exceeds the saturated bound. For 1000 x
// 1000, a row takes 8002 bytes and the picture 8002000; a 64th more makes 8127031, before the
// metadata allowance.
std::uint64_t decodable_picture_max_bytes(std::uint32_t width, std::uint32_t height) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kWidestPixelBytes = 8;
  constexpr std::uint64_t kFilterBytesPerRow = 2;
  const std::uint64_t row = std::uint64_t{width} * kWidestPixelBytes + kFilterBytesPerRow;
  if (height != 0 && row > kMax / height) return kMax;
  const std::uint64_t pixels = row * height;
  if (pixels > kMax - pixels / 64) return kMax;
  const std::uint64_t framed = pixels + pixels / 64;
  if (framed > kMax - kPictureMetadataAllowance) return kMax;
  return framed + kPictureMetadataAllowance;
}

// The excess over the bound is compared with the declared metadata, because adding that to a
// saturated bound would wrap.
bool decodable_cover_is_bomb(const CoverEntrySizes& sizes, PixelSize pixels,
                             std::uint64_t declared_metadata) {
  const std::uint64_t most = decodable_picture_max_bytes(pixels.first, pixels.second);
  return unthumbnailed_cover_route(sizes) == UnthumbnailedCover::Refused && sizes.declared > most &&
         sizes.declared - most > declared_metadata;
}

bool decodable_head_is_bomb(const CoverEntrySizes& sizes, const images::PictureHead& head) {
  if (unthumbnailed_cover_route(sizes) != UnthumbnailedCover::Refused) return false;
  // make_cover has already retried with a longer head, so a frame still out of reach counts
  // against the entry.
  if (head.breaks_format || head.frame_lies_further()) return true;
  return head.most_bytes && sizes.declared > *head.most_bytes;
}

std::optional<ReducedBlob> cover_thumbnail(std::string_view entry_bytes) {
  std::optional<std::string> thumbnail =
      images::make_jpeg_thumbnail(entry_bytes, images::kCoverMaxSide, images::kCoverQuality);
  if (!thumbnail) return std::nullopt;
  return ReducedBlob{"image/jpeg", std::move(*thumbnail)};
}

ReducedBlob unchanged_entry(std::string entry_bytes, std::string_view entry_name) {
  return {std::string(platform::mime_for_extension(entry_name)), std::move(entry_bytes)};
}

// The entry's bytes are moved only once no copy came back, as the encoder reads them first.
ReducedBlob display_copy_from_entry(std::string entry_bytes, std::string_view entry_name) {
  std::optional<std::string> copy = images::jpeg_display_copy(entry_bytes);
  if (copy) return {"image/jpeg", std::move(*copy)};
  return unchanged_entry(std::move(entry_bytes), entry_name);
}

}  // namespace lorvane::archive
