// What display copies take from a JPEG's header segments besides its pixels: the EXIF orientation and
// the embedded ICC profile; the ICC profile written back into an encoded JPEG; and the segments and scans
// of a JPEG walked as a decoder meets them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "images/image.h"

namespace lorvane::images {

struct JpegMarkers {
  std::uint8_t orientation = 1;  // EXIF tag 0x0112, 1 to 8; 1 when absent or out of range
  std::string icc_profile;       // the APP2 "ICC_PROFILE" chunks joined in sequence; empty when absent
};

// Walks the segments before the first scan. An ICC profile with a missing, repeated or inconsistent chunk
// is dropped whole; an unreadable EXIF block leaves the orientation at 1.
JpegMarkers read_jpeg_markers(std::string_view jpeg);

// The segments of a JPEG (or of its first bytes) in the order a decoder reads them.
struct JpegLayout {
  std::size_t scans = 0;  // start-of-scan segments, counted up to the walk's limit
  // From the first frame header (SOF0 to SOF15): its pixel size and number of components.
  bool frame_seen = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t components = 0;
  // A byte that is neither a marker nor fill where a marker belongs (a decoder passes over such bytes
  // with a warning), or a segment whose length field is below its own two bytes.
  bool broken = false;
  bool ended = false;  // the end-of-image marker was reached
};

// Walks from SOI to EOI or the end of the bytes, passing over each scan's entropy-coded data to its next
// marker; stops once `scan_limit` scans are counted. Bytes that do not start with SOI give an empty,
// broken layout.
JpegLayout walk_jpeg_segments(std::string_view jpeg, std::size_t scan_limit);

// The image turned upright for an EXIF orientation (2 mirrored, 3 half turn, 4 flipped, 5 transposed,
// 6 quarter turn clockwise, 7 transversed, 8 quarter turn anticlockwise); 1 and anything else unchanged.
Image apply_orientation(Image image, std::uint8_t orientation);

// The JPEG with the profile inserted as APP2 chunks after its SOI and JFIF segments; an empty profile,
// or bytes that do not start with SOI, leave it unchanged.
std::string embed_icc_profile(std::string jpeg, std::string_view profile);

}  // namespace lorvane::images
