// MediaDimensions: the pixel size a reader found, as the parse cache and the analysis writers carry it.
#pragma once

#include <cstdint>

namespace lorvane {

// `found` is kept as a 32-bit 0 or 1 because the parse cache and the analysis writers carry the record as
// is; width and height mean nothing while it is 0.
struct MediaDimensions {
  std::uint32_t found = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  static constexpr MediaDimensions of(std::uint32_t w, std::uint32_t h) { return {1, w, h}; }
  constexpr bool is_found() const { return found != 0; }
  friend constexpr bool operator==(const MediaDimensions&, const MediaDimensions&) = default;
};

}  // namespace lorvane
