// What the leading bytes of a picture tell before the rest of it is read: its format and frame, whether
// they still follow the format's chunk or marker structure, the most bytes a file with that frame can
// need, and what its scans cost to decode. A file that stops being its format, declares more than its
// frame can use, or would take the decoder too long need not be read and decoded whole to be turned
// away.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "images/decode.h"
#include "images/jpeg_scans.h"

namespace lorvane::images {

// Room for what a picture holds besides its pixels and the chunks whose lengths it declares: segments
// of a JPEG after its frame, the encoder's slack, bytes after a WebP's RIFF size that decoders never
// read. Also how far past its first bytes a JPEG is read to find its frame header: an ICC profile, at
// most 255 APP2 segments, is just under 16 MiB.
inline constexpr std::uint64_t kPictureMetadataAllowance = 16ull << 20;

// The verdict on a picture from its first bytes (or all of them), made here alone and asked by the
// archive covers, the page's asset responses and the decoder: its format, the pixel size its frame
// declares, whether those bytes break its format, the most bytes a file with that frame can take, and
// for a JPEG its segments and scans as far as the bytes go.
struct PictureHead {
  ImageKind kind = ImageKind::Other;
  // From the frame header: PNG's IHDR, JPEG's first SOF, WebP's VP8X canvas or its VP8 / VP8L header,
  // a bitmap's info header. None when the bytes do not reach it.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> frame;
  // The bytes, as far as they go, stop following the format in a way no honest file does: a PNG chunk
  // whose type is not four letters, a first chunk that is no valid IHDR, image data whose zlib stream is
  // damaged; a JPEG byte that is neither a marker nor fill where a marker belongs, or a segment shorter
  // than its length field; a WebP chunk whose FourCC is not printable, or an image chunk without its
  // signature. Bytes that end within a chunk or a scan break nothing; other formats never break here.
  bool breaks_format = false;
  // Of the chunks and segments seen besides the picture's data (text chunks of a workflow, EXIF, XMP,
  // ICC), the bytes their lengths declare: real data however large, counted whole even where it runs past
  // the bytes judged.
  std::uint64_t declared_metadata = 0;
  // The most bytes the file can take: its declared metadata, what its frame can need for the picture (a
  // PNG its filtered rows for the depth, colour type and interlacing of its IHDR, an eighth more once
  // deflated; a JPEG 1 KiB for each 8 x 8 block of each component; a WebP its RIFF size), and
  // kPictureMetadataAllowance. None for another format or without the frame. Saturates.
  std::optional<std::uint64_t> most_bytes;
  // A JPEG's segments and scans as far as the bytes go (empty for other formats).
  JpegLayout jpeg;

  // A JPEG whose segments go on past the bytes judged without its frame header yet: reading on finds it.
  bool frame_lies_further() const;
  // Why the picture is not to be decoded, nor handed to a browser that would decode it: a progressive
  // JPEG whose scans, as far as counted, jpeg_scan_refusal refuses.
  std::optional<std::string_view> scan_refusal() const;
};

PictureHead judge_picture_head(std::string_view bytes);

// The same judgement of a JPEG's scans as the bytes of a file are read piece by piece: only a
// progressive JPEG is walked past its frame header, to its end, so that another file is judged from its
// first piece.
class ScanCheck {
 public:
  // False once no further piece can change the verdict.
  bool feed(std::string_view piece);
  std::optional<std::string_view> refusal() const;

 private:
  JpegWalker walker_;
  std::string first_;  // the first bytes, until they say whether the file is a JPEG
  bool jpeg_ = false;
  bool decided_ = false;
};

}  // namespace lorvane::images
