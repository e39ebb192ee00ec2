// The page pack: every file of the built page with its path and MIME type, in one zstd frame.
//
// Layout of the decompressed bytes (little-endian): the magic "LVPK", a u32 format version, a u32 file
// count, then per file a u32 path length, a u32 MIME type length, a u32 data length and those three byte
// runs. Paths are relative to the page root with "/" separators ("index.html", "assets/index-1a2b.js").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lorvane::platform {

// One file to put into a pack.
struct PageFileInput {
  std::string path;
  std::string content_type;
  std::string bytes;
};

// One file found in a pack; the views point into the pack and live as long as it does.
struct PagePackEntry {
  std::string_view path;
  std::string_view content_type;
  std::string_view bytes;
};

// Builds the compressed pack. Fails on a duplicate or empty path, or when compression fails.
Result<std::string> encode_page_pack(std::vector<PageFileInput> files, int compression_level);

// A decompressed pack, read once; lookups need no lock and copy nothing. Not copyable (the entries point
// into its own buffer), movable.
class PagePack {
 public:
  // Checks and decompresses a pack; any damage is an error, never a partial pack.
  static Result<PagePack> decode(std::span<const unsigned char> compressed);

  PagePack(const PagePack&) = delete;
  PagePack& operator=(const PagePack&) = delete;
  PagePack(PagePack&&) noexcept = default;
  PagePack& operator=(PagePack&&) noexcept = default;

  // The file at `path` below the page root; "" and "/" name "index.html", a leading "/" is ignored.
  std::optional<PagePackEntry> find(std::string_view path) const;

  const std::vector<PagePackEntry>& entries() const { return entries_; }

 private:
  PagePack() = default;

  std::vector<char> data_;  // a vector keeps its buffer when moved, so the entries' views stay valid
  std::vector<PagePackEntry> entries_;  // sorted by path
};

}  // namespace lorvane::platform
