// Magic-byte sniffing of pictures and the dispatch to each format's header size.
#include "metadata/readers/image_format.h"

#include "metadata/readers/gif_bmp.h"
#include "metadata/readers/jpeg.h"
#include "metadata/readers/png.h"
#include "metadata/readers/webp.h"

namespace lorvane {

ImageFormat sniff_image_format(std::string_view bytes) {
  if (bytes.starts_with(readers::kPngSignature)) return ImageFormat::Png;
  // The start-of-image marker is FF D8; the third byte is the lead of the marker after it.
  if (bytes.starts_with("\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  // RIFF also opens WAV and AVI files, so the form type at offset 8 decides. The size test comes
  // first because substr throws when its start lies past the end.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return ImageFormat::WebP;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return ImageFormat::Gif;
  if (bytes.starts_with("BM")) return ImageFormat::Bmp;
  return ImageFormat::Unrecognised;
}

MediaDimensions image_size_from_header(std::string_view bytes, ImageFormat format) {
  // The format should come from sniffing these same bytes, since the GIF and BMP readers don't
  // check the signature again.
  switch (format) {
    case ImageFormat::Png:
      return readers::png_size_from_header(bytes);
    case ImageFormat::Jpeg:
      return readers::jpeg_size_from_header(bytes);
    case ImageFormat::WebP:
      return readers::webp_size_from_header(bytes);
    case ImageFormat::Gif:
      return readers::gif_size_from_header(bytes);
    case ImageFormat::Bmp:
      return readers::bmp_size_from_header(bytes);
    case ImageFormat::Unrecognised:
      break;
  }
  return {};
}

}  // namespace lorvane
