// WebP reader: the canvas or frame size and the EXIF and XMP chunks of a WebP (RIFF) file or buffer.
#pragma once

#include <string_view>

#include "metadata/probe.h"
#include "metadata/readers/byte_source.h"

namespace lorvane::readers {

// Walks the RIFF chunks from the source's position within the RIFF size; the last EXIF and XMP chunks
// win, VP8X's canvas size wins over frame sizes, and otherwise the first VP8L or VP8 frame gives it.
MediaProbe probe_webp(ByteSource& source);

// The size-only walk (the fallback of read_media_dimensions): the first VP8X, VP8L or VP8 chunk decides.
MediaDimensions webp_size_walk(ByteSource& source);

// Size from the first bytes of a WebP.
MediaDimensions webp_size_from_header(std::string_view bytes);

}  // namespace lorvane::readers
