// What the producers of archive covers and display copies make of an entry's bytes once they are read:
// a JPEG thumbnail of the cover, or a display copy of a large JPEG page, and where neither can be made
// the entry itself under the MIME of its name. Pure functions over bytes; the caching, the stored
// thumbnails and the entry reading around them belong to their callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lorvane::archive {

struct ReducedBlob {
  std::string mime;
  std::string bytes;
};

// A cover that can neither be thumbnailed nor be served as it is: too long, or its header declares more
// pixels than the decoder takes (or cannot be read).
inline constexpr std::string_view kCoverNotServable = "Cover image is too large to serve without a thumbnail";

// Covers are served as their own bytes only below this size; beyond it only a thumbnail is served.
inline constexpr std::uint64_t kCoverUnchangedMaxBytes = 8ull << 20;

// The leading bytes read to judge a cover before the whole entry is read: enough for the header of every
// picture format, a JPEG's EXIF and ICC segments included in the usual cases.
inline constexpr std::size_t kCoverHeadBytes = 1 << 20;

// The pixel size a picture's header declares, from its first bytes: PNG, JPEG, WebP, GIF and BMP by
// their headers, AVIF by the largest image extent ("ispe") it declares; none when it cannot be read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_pixel_size(std::string_view head);

// Whether a cover may be served as its own bytes when no thumbnail can be made of it: shorter than
// kCoverUnchangedMaxBytes, with a readable header within the decoder's pixel cap.
bool cover_servable_unchanged(std::uint64_t declared_size, std::string_view head);

// Whether reading the whole entry can give a cover at all, judged from its first bytes and its declared
// size: a picture the decoder takes and whose header (when it is in `head`) is within the pixel cap, or
// one that may be served unchanged.
bool cover_worth_reading(std::uint64_t declared_size, std::string_view head);

// The cover as served and stored: a JPEG that fits in 512 x 512 at quality 75 from any decodable picture
// (recognised by its bytes); an entry that cannot be thumbnailed (a GIF, an AVIF, a damaged picture)
// unchanged where cover_servable_unchanged allows, otherwise nothing.
std::optional<ReducedBlob> cover_from_entry(std::string entry_bytes, std::string_view entry_name,
                                            std::uint64_t declared_size);

// The display copy of a JPEG page (upright, within 1920 x 1920, quality 85, 4:2:2, its ICC profile kept),
// or the page unchanged where the copy would not serve better (see images::jpeg_display_copy).
ReducedBlob display_copy_from_entry(std::string entry_bytes, std::string_view entry_name);

}  // namespace lorvane::archive
