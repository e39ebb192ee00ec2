// What the leading bytes of a PNG, JPEG or WebP file tell before the rest of it is read: whether they
// still follow the format's chunk or marker structure, and the most bytes a file with that header can
// need. Both judge a picture from a bounded head, so that a file that stops being its format, or that
// declares more than its own header can use, need not be read and decoded whole to be turned away.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvane::images {

// Room for what a picture holds besides its pixels (text chunks of a generation workflow, EXIF, XMP,
// ICC): a JPEG carries an ICC profile of at most 255 APP2 segments, just under 16 MiB, and the workflow
// chunks of generated PNGs run from kilobytes to a few MiB.
inline constexpr std::uint64_t kPictureMetadataAllowance = 16ull << 20;

// Whether the head of a PNG, JPEG or WebP file, as far as it goes, breaks its format's structure in a way
// no honest file does: a PNG chunk whose type is not four letters, a first chunk that is no valid IHDR,
// image data whose zlib stream is damaged, or chunks besides the image data declaring more than
// kPictureMetadataAllowance; a JPEG byte that is neither a marker nor fill where a marker belongs, or a
// segment shorter than its length field; a WebP chunk whose FourCC is not printable, an image chunk
// without its signature, or other chunks past the allowance. A head that ends within a chunk or a scan
// breaks nothing; other formats are never broken here.
bool picture_head_breaks_format(std::string_view head);

// The most bytes a file with this header can take for its picture: a PNG its filtered rows for the depth,
// colour type and interlacing of its IHDR, at most an eighth larger once deflated and framed in chunks;
// a JPEG 1 KiB for each 8 x 8 block of each component its frame declares; a WebP no more than its RIFF
// size; each with kPictureMetadataAllowance besides. None for another format, or when the head does not
// reach the header that says it. Saturates instead of wrapping.
std::optional<std::uint64_t> picture_format_max_bytes(std::string_view head);

}  // namespace lorvane::images
