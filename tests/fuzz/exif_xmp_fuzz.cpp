// The EXIF and XMP text search. The input is the EXIF bytes, then (after a part separator) the XMP packet;
// an empty part stands for a missing one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "metadata/parsers/exif_xmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = lorvane::fuzz::split_parts(lorvane::fuzz::as_text(data, size));
  auto part = [&](std::size_t i) -> std::optional<std::string_view> {
    if (i >= parts.size() || parts[i].empty()) return std::nullopt;
    return parts[i];
  };
  lorvane::fuzz::check_record(lorvane::metadata::parse_exif_xmp_text(part(0), part(1)));
  return 0;
}
