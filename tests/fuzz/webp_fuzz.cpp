// The WebP reader over an archive entry held in memory, and the EXIF/XMP parsers behind it.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = lorvane::fuzz::as_text(data, size);
  lorvane::fuzz::probe_buffer_checked(bytes, "webp");
  return 0;
}
