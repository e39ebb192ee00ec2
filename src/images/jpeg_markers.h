// What display copies take from a JPEG's header segments besides its pixels: the EXIF orientation and
// the embedded ICC profile; and the ICC profile written back into an encoded JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "images/image.h"
#include "images/jpeg_scans.h"

namespace lorvane::images {

struct JpegMarkers {
  std::uint8_t orientation = 1;  // EXIF tag 0x0112, 1 to 8; 1 when absent or out of range
  std::string icc_profile;       // the APP2 "ICC_PROFILE" chunks joined in sequence; empty when absent
};

// Walks the segments before the first scan. An ICC profile with a missing, repeated or inconsistent chunk
// is dropped whole; an unreadable EXIF block leaves the orientation at 1.
JpegMarkers read_jpeg_markers(std::string_view jpeg);

// The image turned upright for an EXIF orientation (2 mirrored, 3 half turn, 4 flipped, 5 transposed,
// 6 quarter turn clockwise, 7 transversed, 8 quarter turn anticlockwise); 1 and anything else unchanged.
Image apply_orientation(Image image, std::uint8_t orientation);

// The JPEG with the profile inserted as APP2 chunks after its SOI and JFIF segments; an empty profile,
// or bytes that do not start with SOI, leave it unchanged.
std::string embed_icc_profile(std::string jpeg, std::string_view profile);

}  // namespace lorvane::images
