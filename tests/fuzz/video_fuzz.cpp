// The MP4 and Matroska readers over an archive entry held in memory: every input is read as both.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = lorvane::fuzz::as_text(data, size);
  lorvane::fuzz::probe_buffer_checked(bytes, "mp4");
  lorvane::fuzz::probe_buffer_checked(bytes, "mkv");
  return 0;
}
