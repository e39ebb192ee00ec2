// The picture decoders on any bytes, under a small pixel cap so that one input stays fast: beside not
// crashing, a decoded image holds exactly its pixels, a reduced JPEG decode never falls below the fitted
// size, and what a display copy does next (orientation, downscaling, encoding) works on it. The header
// judgement of archive covers, and what a head says of its format, run on the same bytes. The seeds in
// seeds/image_decode/ come from lorvane_fuzz_seed_writer.
#include <string>

#include "archive/reduced_copies.h"
#include "fuzz/fuzz_support.h"
#include "images/decode.h"
#include "images/jpeg_encode.h"
#include "images/jpeg_markers.h"
#include "images/picture_heads.h"
#include "images/resize.h"

namespace {

using namespace lorvane::images;
using lorvane::fuzz::fail;

constexpr std::uint64_t kFuzzMaxPixels = 1 << 22;
constexpr std::uint32_t kFuzzFit = 48;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = lorvane::fuzz::as_text(data, size);
  const JpegMarkers markers = read_jpeg_markers(bytes);
  if (markers.orientation < 1 || markers.orientation > 8) fail("an orientation outside 1 to 8");

  const bool refused_by_header = lorvane::archive::header_over_pixel_cap(bytes);
  if (refused_by_header && !lorvane::archive::header_pixel_size(bytes))
    fail("refused by its header without a header size");

  // Read from hostile bytes like the decoders: run under the sanitizers for what they find.
  (void)judge_picture_head(bytes);
  ScanCheck check;
  for (std::size_t at = 0; at < bytes.size() && check.feed(bytes.substr(at, 7)); at += 7) {
  }
  (void)check.refusal();

  lorvane::Result<DecodedImage> decoded =
      decode_image(bytes, DecodeOptions{.fit_within = kFuzzFit, .max_pixels = kFuzzMaxPixels});
  if (!decoded) return 0;
  // Decoded under a cap far below the decoder's own: a header past that one is misread.
  if (refused_by_header) fail("a decodable picture refused by its header");
  const Image& image = decoded->image;
  if (image.width == 0 || image.height == 0) fail("an empty image decoded");
  if (image.rgb.size() != std::size_t{image.width} * image.height * 3) fail("pixels of another size");
  if (std::uint64_t{decoded->stored_width} * decoded->stored_height > kFuzzMaxPixels) fail("past the cap");
  const PixelSize fitted = fit_within(decoded->stored_width, decoded->stored_height, kFuzzFit);
  if (image.width < fitted.width || image.height < fitted.height) fail("decoded below the fitted size");
  if (image.width > decoded->stored_width || image.height > decoded->stored_height)
    fail("decoded above size");

  Image upright = apply_orientation(decoded->image, markers.orientation);
  const bool turned = markers.orientation >= 5;
  if (upright.width != (turned ? image.height : image.width)) fail("orientation lost a side");
  const Image small = downscale_area(upright, fit_within(upright.width, upright.height, kFuzzFit));
  if (small.width > kFuzzFit || small.height > kFuzzFit) fail("downscaled past the box");
  lorvane::Result<std::string> jpeg = encode_jpeg(small, 75, ChromaSampling::Half2x1, markers.icc_profile);
  if (!jpeg) fail("a decoded image that does not encode", jpeg.error());
  // A profile read from at most 255 chunks always fits back into them.
  if (read_jpeg_markers(*jpeg).icc_profile != markers.icc_profile)
    fail("the ICC profile did not survive encoding");
  return 0;
}
