/*
 * Compresses an RGB picture in memory with TurboJPEG, then passes the finished bytes on to have
 * the colour profile inserted.
 */
#include "images/jpeg_encode.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "images/jpeg_markers.h"

namespace lorvane::images {

Result<std::string> encode_jpeg(const Image& image, int quality, ChromaSampling sampling,
                                std::string_view icc_profile) {
  // The compressor reads the pixels through a bare pointer, so a buffer that does not match the
  // sides must not reach it.
  if (image.width == 0 || image.height == 0 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
    return make_error(std::string(kEmptyImageMessage));
  struct Deleter {
    void operator()(void* handle) const { tjDestroy(handle); }
  };
  std::unique_ptr<void, Deleter> handle(tjInitCompress());
  if (!handle) return make_error(std::string(tjGetErrorStr2(nullptr)));
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const int subsampling = sampling == ChromaSampling::Half2x1 ? TJSAMP_422 : TJSAMP_420;
  // With out null and no flags, TurboJPEG allocates the output itself, and that buffer has to go
  // back through tjFree.
  const int failed = tjCompress2(handle.get(), image.rgb.data(), static_cast<int>(image.width), 0,
                                 static_cast<int>(image.height), TJPF_RGB, &out, &out_size, subsampling,
                                 std::clamp(quality, 1, 100), 0);
  // Taken into ownership before the result is tested, so the failure path frees it too.
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, &tjFree);
  if (failed != 0) return make_error(std::string(tjGetErrorStr2(handle.get())));
  std::string jpeg(reinterpret_cast<const char*>(out), out_size);
  return embed_icc_profile(std::move(jpeg), icc_profile);
}

}  // namespace lorvane::images
