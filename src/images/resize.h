// Downscaling by area averaging: every target pixel is the mean of the source pixels its area covers,
// fractional coverage at the edges weighted by the covered fraction.
#pragma once

#include <cstdint>

#include "images/image.h"

namespace lorvane::images {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The size that fits in max x max: unchanged when both sides are at most max; otherwise both sides
// scaled by min(max / width, max / height) in double precision, rounded, each at least 1.
PixelSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t max);

// The image reduced to the target size, which is at most the image's own on each side (larger targets
// are clamped to it). Equal sizes give a copy.
Image downscale_area(const Image& source, PixelSize target);

}  // namespace lorvane::images
