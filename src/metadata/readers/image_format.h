// Picture formats recognised by their first bytes, and the pixel size read from those bytes alone.
#pragma once

#include <string_view>

#include "metadata/probe.h"

namespace lorvane {

// PNG, JPEG, WebP, GIF or BMP by their magic bytes, in that order; Unrecognised otherwise.
ImageFormat sniff_image_format(std::string_view bytes);

// The size in the header of that format, looking only at the bytes given; no plausibility check, so a
// zero width is a found size of zero.
MediaDimensions image_size_from_header(std::string_view bytes, ImageFormat format);

}  // namespace lorvane
