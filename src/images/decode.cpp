// The format sniffing and the readers over libpng, libwebp and libjpeg-turbo.
#include "images/decode.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <memory>

#include "images/jpeg_markers.h"
#include "images/readers.h"
#include "images/resize.h"

namespace lorvane::images {

namespace readers {

Result<Image> decode_png(std::string_view bytes, std::uint64_t max_pixels) {
  // The simplified API keeps libpng's longjmp inside libpng: a damaged file is a failed call here.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    std::string message = png.message[0] != '\0' ? png.message : std::string(kCorruptImageMessage);
    png_image_free(&png);
    return make_error(std::move(message));
  }
  if (Status fits = check_pixel_count(png.width, png.height, max_pixels); !fits) {
    png_image_free(&png);
    return std::move(fits).take_error();
  }
  // Read with alpha so that libpng does not blend it onto a background, then keep the colour alone.
  png.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
    std::string message = png.message[0] != '\0' ? png.message : std::string(kCorruptImageMessage);
    png_image_free(&png);
    return make_error(std::move(message));
  }
  Image image = make_image(png.width, png.height);
  const std::size_t pixels = static_cast<std::size_t>(png.width) * png.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    image.rgb[i * 3] = rgba[i * 4];
    image.rgb[i * 3 + 1] = rgba[i * 4 + 1];
    image.rgb[i * 3 + 2] = rgba[i * 4 + 2];
  }
  return image;
}

Result<Image> decode_webp(std::string_view bytes, std::uint64_t max_pixels) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK)
    return make_error(std::string(kCorruptImageMessage));
  if (features.has_animation) return make_error(std::string(kUnsupportedImageMessage));
  if (features.width <= 0 || features.height <= 0) return make_error(std::string(kCorruptImageMessage));
  if (Status fits = check_pixel_count(features.width, features.height, max_pixels); !fits)
    return std::move(fits).take_error();
  Image image =
      make_image(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height));
  // RGB output leaves any alpha out, unblended.
  if (!WebPDecodeRGBInto(data, bytes.size(), image.rgb.data(), image.rgb.size(), features.width * 3))
    return make_error(std::string(kCorruptImageMessage));
  return image;
}

}  // namespace readers

namespace {

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

ImageKind sniff_image_kind(std::string_view bytes) {
  if (bytes.starts_with(readers::kPngSignature)) return ImageKind::Png;
  if (bytes.starts_with("\xFF\xD8\xFF")) return ImageKind::Jpeg;
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return ImageKind::WebP;
  if (bytes.starts_with("BM")) return ImageKind::Bmp;
  if (bytes.size() >= 6 && bytes.starts_with(std::string_view("\0\0\1\0", 4)) &&
      (bytes[4] != 0 || bytes[5] != 0))
    return ImageKind::Ico;
  return ImageKind::Other;
}

Result<DecodedImage> decode_jpeg(std::string_view bytes, const DecodeOptions& options) {
  std::unique_ptr<void, TjDeleter> handle(tjInitDecompress());
  if (!handle) return make_error(std::string(tjGetErrorStr2(nullptr)));
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colourspace) != 0)
    return make_error(std::string(tjGetErrorStr2(handle.get())));
  if (width <= 0 || height <= 0) return make_error(std::string(kEmptyImageMessage));
  // Checked on the stored size: libjpeg's own buffers (whole coefficient planes of a progressive file)
  // follow it whatever the output scale.
  if (Status fits = check_pixel_count(width, height, options.max_pixels); !fits)
    return std::move(fits).take_error();

  // The decoder's own limit stops it only after the scans it allows have been decoded, and counts scans
  // alone: what they cost is judged from the markers before anything is decoded.
  if (std::optional<std::string_view> refused =
          jpeg_scan_refusal(walk_jpeg_segments(bytes, kMaxJpegScans + 1)))
    return make_error(std::string(*refused));

  int out_width = width, out_height = height;
  if (options.fit_within > 0) {
    const PixelSize wanted = fit_within(width, height, options.fit_within);
    int factor_count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&factor_count);
    for (int i = 0; factors && i < factor_count; ++i) {
      const tjscalingfactor f = factors[i];
      if (f.num >= f.denom) continue;  // reductions only
      const int w = TJSCALED(width, f);
      const int h = TJSCALED(height, f);
      if (static_cast<std::uint32_t>(w) >= wanted.width && static_cast<std::uint32_t>(h) >= wanted.height &&
          w < out_width) {
        out_width = w;
        out_height = h;
      }
    }
  }

  DecodedImage decoded;
  decoded.stored_width = static_cast<std::uint32_t>(width);
  decoded.stored_height = static_cast<std::uint32_t>(height);
  decoded.image = make_image(static_cast<std::uint32_t>(out_width), static_cast<std::uint32_t>(out_height));
  if (tjDecompress2(handle.get(), data, size, decoded.image.rgb.data(), out_width, 0, out_height, TJPF_RGB,
                    TJFLAG_LIMITSCANS) != 0) {
    // Warnings (a truncated scan, stray bytes between segments) still leave a whole picture, the missing
    // part grey, as viewers show it; errors leave none.
    if (tjGetErrorCode(handle.get()) != TJERR_WARNING)
      return make_error(std::string(tjGetErrorStr2(handle.get())));
  }
  return decoded;
}

Result<DecodedImage> decode_image(std::string_view bytes, const DecodeOptions& options) {
  Result<Image> image = make_error(std::string(kUnsupportedImageMessage));
  switch (sniff_image_kind(bytes)) {
    case ImageKind::Jpeg:
      return decode_jpeg(bytes, options);
    case ImageKind::Png:
      image = readers::decode_png(bytes, options.max_pixels);
      break;
    case ImageKind::WebP:
      image = readers::decode_webp(bytes, options.max_pixels);
      break;
    case ImageKind::Bmp:
      image = readers::decode_bmp(bytes, options.max_pixels);
      break;
    case ImageKind::Ico:
      image = readers::decode_ico(bytes, options.max_pixels);
      break;
    case ImageKind::Other:
      break;
  }
  if (!image) return std::move(image).take_error();
  DecodedImage decoded;
  decoded.stored_width = image->width;
  decoded.stored_height = image->height;
  decoded.image = std::move(image).value();
  return decoded;
}

}  // namespace lorvane::images
