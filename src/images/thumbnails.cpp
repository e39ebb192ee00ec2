#include "images/thumbnails.h"

#include <algorithm>

#include "images/decode.h"
#include "images/jpeg_encode.h"
#include "images/jpeg_markers.h"
#include "images/resize.h"

namespace lorvane::images {

std::optional<std::string> make_jpeg_thumbnail(std::string_view bytes, std::uint32_t max,
                                               std::uint8_t quality) {
  if (max == 0) return std::nullopt;
  Result<DecodedImage> decoded = decode_image(bytes, DecodeOptions{.fit_within = max});
  if (!decoded) return std::nullopt;
  // Upright like the display copy of the same page; fitting into a square does not depend on it, so the
  // reduced decode could come first.
  const std::uint8_t orientation =
      sniff_image_kind(bytes) == ImageKind::Jpeg ? read_jpeg_markers(bytes).orientation : 1;
  const Image upright = apply_orientation(std::move(decoded->image), orientation);
  const bool turned = orientation >= 5;
  // The target comes from the stored size, whatever scale the decoder chose.
  const PixelSize target = fit_within(turned ? decoded->stored_height : decoded->stored_width,
                                      turned ? decoded->stored_width : decoded->stored_height, max);
  Image image = downscale_area(upright, target);
  Result<std::string> jpeg = encode_jpeg(image, quality, ChromaSampling::Half2x2);
  if (!jpeg) return std::nullopt;
  return std::move(jpeg).value();
}

std::optional<std::string> jpeg_display_copy(std::string_view jpeg) {
  const JpegMarkers markers = read_jpeg_markers(jpeg);
  // Fitting into a square does not depend on the orientation, so the reduced decode can come first.
  Result<DecodedImage> decoded = decode_jpeg(jpeg, DecodeOptions{.fit_within = kDisplayCopyMaxSide});
  if (!decoded) return std::nullopt;
  const std::uint32_t larger = std::max(decoded->stored_width, decoded->stored_height);
  const bool scales = larger > kDisplayCopyMaxSide;
  if (!scales && jpeg.size() < kDisplayCopyMinBytes) return std::nullopt;
  Image image = apply_orientation(std::move(decoded->image), markers.orientation);
  if (scales) {
    const bool turned = markers.orientation >= 5;
    const PixelSize target =
        fit_within(turned ? decoded->stored_height : decoded->stored_width,
                   turned ? decoded->stored_width : decoded->stored_height, kDisplayCopyMaxSide);
    image = downscale_area(image, target);
  }
  Result<std::string> copy =
      encode_jpeg(image, kDisplayCopyQuality, ChromaSampling::Half2x1, markers.icc_profile);
  if (!copy) return std::nullopt;
  if (!scales && copy->size() >= jpeg.size()) return std::nullopt;
  return std::move(copy).value();
}

}  // namespace lorvane::images
