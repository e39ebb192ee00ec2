#include "archive/reduced_copies.h"

#include <optional>

#include "images/thumbnails.h"
#include "platform/asset_responses.h"

namespace lorvane::archive {

namespace {

ReducedBlob reduced_or_unchanged(std::optional<std::string> reduced, std::string entry_bytes,
                                 std::string_view entry_name) {
  if (reduced) return {"image/jpeg", std::move(*reduced)};
  return {std::string(platform::mime_for_extension(entry_name)), std::move(entry_bytes)};
}

}  // namespace

ReducedBlob cover_from_entry(std::string entry_bytes, std::string_view entry_name) {
  std::optional<std::string> thumbnail =
      images::make_jpeg_thumbnail(entry_bytes, images::kCoverMaxSide, images::kCoverQuality);
  return reduced_or_unchanged(std::move(thumbnail), std::move(entry_bytes), entry_name);
}

ReducedBlob display_copy_from_entry(std::string entry_bytes, std::string_view entry_name) {
  std::optional<std::string> copy = images::jpeg_display_copy(entry_bytes);
  return reduced_or_unchanged(std::move(copy), std::move(entry_bytes), entry_name);
}

}  // namespace lorvane::archive
