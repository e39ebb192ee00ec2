// JPEG reader: the frame-header size and the first EXIF and XMP APP1 segments of a JPEG file or buffer.
#pragma once

#include <string_view>

#include "metadata/probe.h"
#include "metadata/readers/byte_source.h"

namespace lorvane::readers {

// Walks the segments from the source's position up to the first start of scan.
MediaProbe probe_jpeg(ByteSource& source);

// The size-only walk over headers (the fallback of read_media_dimensions when the first bytes did not
// hold the frame header): from the source's position, not found at a start of scan or a damaged segment.
MediaDimensions jpeg_size_walk(ByteSource& source);

// Size from the first bytes of a JPEG, stepping over stray bytes between segments.
MediaDimensions jpeg_size_from_header(std::string_view bytes);

}  // namespace lorvane::readers
