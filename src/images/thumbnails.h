// The two reduced forms of a picture that archives serve: cover thumbnails and display copies of large
// JPEG pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane::images {

inline constexpr std::uint32_t kCoverMaxSide = 512;
inline constexpr std::uint8_t kCoverQuality = 75;
inline constexpr std::uint32_t kDisplayCopyMaxSide = 1920;
inline constexpr int kDisplayCopyQuality = 85;
// JPEG entries from this size on are re-encoded even when they already fit.
inline constexpr std::uint64_t kDisplayCopyMinBytes = 8ull << 20;

// A JPEG that fits in max x max from any decodable picture (PNG, JPEG, WebP, BMP, ICO, sniffed from the
// bytes): a JPEG turned upright by its EXIF orientation first, scaled down by area averaging when larger,
// re-encoded at its size otherwise, alpha dropped.
// Nothing for another format or a picture that cannot be decoded or encoded.
std::optional<std::string> make_jpeg_thumbnail(std::string_view bytes, std::uint32_t max,
                                               std::uint8_t quality);

// The display copy of a JPEG page: upright by its EXIF orientation, fitted into 1920 x 1920, quality 85,
// 4:2:2, its ICC profile kept, no EXIF. Nothing where the page itself is to be served: it cannot be
// decoded or encoded, it already fits and is shorter than 8 MiB, or it was not scaled and the copy is not
// shorter than the page.
std::optional<std::string> jpeg_display_copy(std::string_view jpeg);

}  // namespace lorvane::images
