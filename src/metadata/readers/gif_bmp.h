// GIF and BMP: their pixel sizes, which both carry in the first bytes of the file.
#pragma once

#include <string_view>

#include "metadata/probe.h"

namespace lorvane::readers {

MediaDimensions gif_size_from_header(std::string_view bytes);

// Core (12-byte) and info (40 bytes or more) headers; a negative height (top-down bitmap) counts by its
// absolute value.
MediaDimensions bmp_size_from_header(std::string_view bytes);

}  // namespace lorvane::readers
