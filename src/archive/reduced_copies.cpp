#include "archive/reduced_copies.h"

#include <algorithm>
#include <optional>

#include "images/decode.h"
#include "images/image.h"
#include "images/thumbnails.h"
#include "metadata/readers/image_format.h"
#include "platform/asset_responses.h"

namespace lorvane::archive {

namespace {

using PixelSize = std::pair<std::uint32_t, std::uint32_t>;

ReducedBlob reduced_or_unchanged(std::optional<std::string> reduced, std::string entry_bytes,
                                 std::string_view entry_name) {
  if (reduced) return {"image/jpeg", std::move(*reduced)};
  return {std::string(platform::mime_for_extension(entry_name)), std::move(entry_bytes)};
}

std::uint32_t u32be(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// An ISO base media file whose file-type box names an AVIF brand, major or compatible.
bool is_avif(std::string_view head) {
  if (head.size() < 16 || head.substr(4, 4) != "ftyp") return false;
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
    const PixelSize extent{u32be(head, at + 8), u32be(head, at + 12)};
    if (!largest ||
        std::uint64_t{extent.first} * extent.second > std::uint64_t{largest->first} * largest->second)
      largest = extent;
  }
  return largest;
}

bool within_pixel_cap(const std::optional<PixelSize>& size) {
  return size && images::check_pixel_count(size->first, size->second).ok();
}

}  // namespace

std::optional<PixelSize> header_pixel_size(std::string_view head) {
  if (const ImageFormat format = sniff_image_format(head); format != ImageFormat::Unrecognised) {
    const MediaDimensions found = image_size_from_header(head, format);
    if (!found.is_found()) return std::nullopt;
    return PixelSize{found.width, found.height};
  }
  if (is_avif(head)) return avif_extent(head);
  return std::nullopt;
}

bool cover_servable_unchanged(std::uint64_t declared_size, std::string_view head) {
  return declared_size < kCoverUnchangedMaxBytes && within_pixel_cap(header_pixel_size(head));
}

bool cover_worth_reading(std::uint64_t declared_size, std::string_view head) {
  // Over the cap the decoder refuses it, and it is not served as it is either.
  if (!within_pixel_cap(header_pixel_size(head))) return false;
  return images::sniff_image_kind(head) != images::ImageKind::Other ||
         declared_size < kCoverUnchangedMaxBytes;
}

std::optional<ReducedBlob> cover_from_entry(std::string entry_bytes, std::string_view entry_name,
                                            std::uint64_t declared_size) {
  std::optional<std::string> thumbnail =
      images::make_jpeg_thumbnail(entry_bytes, images::kCoverMaxSide, images::kCoverQuality);
  if (!thumbnail && !cover_servable_unchanged(declared_size, entry_bytes)) return std::nullopt;
  return reduced_or_unchanged(std::move(thumbnail), std::move(entry_bytes), entry_name);
}

ReducedBlob display_copy_from_entry(std::string entry_bytes, std::string_view entry_name) {
  std::optional<std::string> copy = images::jpeg_display_copy(entry_bytes);
  return reduced_or_unchanged(std::move(copy), std::move(entry_bytes), entry_name);
}

}  // namespace lorvane::archive
