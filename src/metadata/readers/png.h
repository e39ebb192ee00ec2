// PNG reader: the IHDR size and the generators' text chunks (tEXt, iTXt) of a PNG file or buffer.
#pragma once

#include <string_view>

#include "metadata/probe.h"
#include "metadata/readers/byte_source.h"

namespace lorvane::readers {

inline constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Metadata payload a PNG or WebP file may contribute in all; a chunk larger than what is left is skipped.
inline constexpr std::uint64_t kTextBudget = 16 * 1024 * 1024;

// Walks the chunks from the source's position: the last "prompt", "workflow", "parameters" and "Comment"
// texts (in that order, not in file order) and the IHDR size. Pixel data are skipped, never read. The walk
// ends at IEND, at a chunk longer than what is left and at a type that is not four ASCII letters, keeping
// what it found before.
MediaProbe probe_png(ByteSource& source);

// Size from the first bytes of a PNG (signature and IHDR within them).
MediaDimensions png_size_from_header(std::string_view bytes);

}  // namespace lorvane::readers
