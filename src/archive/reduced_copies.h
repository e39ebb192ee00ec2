// What the producers of archive covers and display copies make of an entry's bytes once they are read:
// a JPEG thumbnail of the cover, or a display copy of a large JPEG page, and where neither can be made
// the entry itself under the MIME of its name. Pure functions over bytes; the caching, the stored
// thumbnails and the entry reading around them belong to their callers.
#pragma once

#include <string>
#include <string_view>

namespace lorvane::archive {

struct ReducedBlob {
  std::string mime;
  std::string bytes;
};

// The cover as served and stored: a JPEG that fits in 512 x 512 at quality 75 from any decodable picture
// (recognised by its bytes); any other entry (a GIF, an AVIF, a damaged picture) unchanged.
ReducedBlob cover_from_entry(std::string entry_bytes, std::string_view entry_name);

// The display copy of a JPEG page (upright, within 1920 x 1920, quality 85, 4:2:2, its ICC profile kept),
// or the page unchanged where the copy would not serve better (see images::jpeg_display_copy).
ReducedBlob display_copy_from_entry(std::string entry_bytes, std::string_view entry_name);

}  // namespace lorvane::archive
