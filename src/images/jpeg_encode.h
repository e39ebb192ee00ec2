// JPEG encoding through libjpeg-turbo, at a quality scaled as libjpeg's standard tables do (below 50 by
// 5000 / q per cent, else by 200 - 2q per cent, each value kept within 1 to 255).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "images/image.h"

namespace lorvane::images {

enum class ChromaSampling : std::uint8_t {
  Half2x2,  // 4:2:0, libjpeg's default: thumbnails
  Half2x1,  // 4:2:2, chroma halved across only: display copies
};

// The image as a baseline JPEG; a non-empty ICC profile is embedded in APP2 segments. No EXIF is written.
Result<std::string> encode_jpeg(const Image& image, int quality, ChromaSampling sampling,
                                std::string_view icc_profile = {});

}  // namespace lorvane::images
