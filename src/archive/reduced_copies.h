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

#include "images/picture_heads.h"

namespace lorvane::archive {

struct ReducedBlob {
  std::string mime;
  std::string bytes;
};

// A cover that can neither be thumbnailed nor be served as it is: its header declares more pixels than
// the decoder takes, or it is plainly a bomb (see unthumbnailed_cover_route).
inline constexpr std::string_view kCoverNotServable = "Cover image is too large to serve without a thumbnail";

// Covers served as their own bytes are held, cached and stored below this size; from it on they are
// streamed from the archive and stored nowhere, so that no cover grows the catalog by more.
inline constexpr std::uint64_t kCoverUnchangedMaxBytes = 8ull << 20;

// A compressed entry from kCoverUnchangedMaxBytes on that expands more than this many times is no
// picture: the data of every picture format that reaches a cover unthumbnailed (GIF, AVIF, a damaged
// PNG, JPEG or WebP) is already entropy-coded, and Deflate gains a few per cent on it; a tenth of
// Deflate's own limit (1032 to 1) is reached only by an entry made mostly of one repeated filler.
inline constexpr std::uint64_t kCoverBombRatio = 100;

// The leading bytes read to judge a cover before the whole entry is read: enough for the header of every
// picture format, a JPEG's EXIF and ICC segments included in the usual cases.
inline constexpr std::size_t kCoverHeadBytes = 1 << 20;

// The pixel size a picture's header declares, from its first bytes: PNG, JPEG, WebP, GIF and BMP by
// their headers, AVIF by the largest image extent ("ispe") it declares; none when it cannot be read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_pixel_size(std::string_view head);

// Whether the header declares more pixels than the decoder takes: such a cover is refused unread, being
// neither decoded nor fit to hand a browser as it is.
bool header_over_pixel_cap(std::string_view head);

// The sizes of a cover's entry as its directory record declares them.
struct CoverEntrySizes {
  std::uint64_t declared = 0;
  std::uint64_t compressed = 0;
  bool stored = false;  // kept without compression
};

// What becomes of a cover of which no thumbnail can be made.
enum class UnthumbnailedCover {
  Refused,   // plainly a bomb: declared over the entry limit, or compressed past kCoverBombRatio
  Held,      // below kCoverUnchangedMaxBytes: read whole, cached and stored
  Streamed,  // from kCoverUnchangedMaxBytes on: served from the archive as it is read, stored nowhere
};
UnthumbnailedCover unthumbnailed_cover_route(const CoverEntrySizes& sizes);

using images::kPictureMetadataAllowance;

// The most bytes a file of a format the thumbnailer decodes (PNG, JPEG, WebP, BMP, ICO) can take for a
// picture of that pixel size: its pixels at the widest pixel format (16-bit RGBA, 8 bytes a pixel) left
// uncompressed, a filter byte a row for each of up to two passes over it, a sixty-fourth more for the
// framing of uncompressed data (stored Deflate blocks, chunk headers), and kPictureMetadataAllowance.
// Saturates instead of wrapping.
std::uint64_t decodable_picture_max_bytes(std::uint32_t width, std::uint32_t height);

// Whether a cover the thumbnailer decodes, of the pixel size its header declares, is plainly a bomb: its
// entry is one that unthumbnailed_cover_route refuses, and it declares more bytes than its pixels and
// the metadata its chunks declare (images::PictureHead::declared_metadata) can take. Such a cover is
// refused before more than its head is read; any other is read and thumbnailed.
bool decodable_cover_is_bomb(const CoverEntrySizes& sizes, std::pair<std::uint32_t, std::uint32_t> pixels,
                             std::uint64_t declared_metadata = 0);

// Whether a cover the thumbnailer decodes is plainly a bomb by the verdict on its first bytes: its entry
// is one that unthumbnailed_cover_route refuses, and those bytes stop following the format, or it
// declares more bytes than a file with that frame can take (images::PictureHead::most_bytes), or a
// JPEG's segments run on past kPictureMetadataAllowance without its frame. No honest picture does any of
// these, so such a cover is refused before more than its head is inflated.
bool decodable_head_is_bomb(const CoverEntrySizes& sizes, const images::PictureHead& head);

// The JPEG thumbnail of a cover that fits in 512 x 512 at quality 75, from any decodable picture
// (recognised by its bytes); none for a GIF, an AVIF or a picture that cannot be decoded.
std::optional<ReducedBlob> cover_thumbnail(std::string_view entry_bytes);

// The entry itself under the MIME of its name.
ReducedBlob unchanged_entry(std::string entry_bytes, std::string_view entry_name);

// The display copy of a JPEG page (upright, within 1920 x 1920, quality 85, 4:2:2, its ICC profile kept),
// or the page unchanged where the copy would not serve better (see images::jpeg_display_copy).
ReducedBlob display_copy_from_entry(std::string entry_bytes, std::string_view entry_name);

}  // namespace lorvane::archive
