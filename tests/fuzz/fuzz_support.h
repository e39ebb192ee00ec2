// What the fuzz targets share: the input as text, one input cut into parts, and the checks that hold for
// every record whatever the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "records/ai_metadata.h"

namespace lorvane::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Targets that take several texts read them from one input split at this byte (ASCII record separator),
// which no real text of the formats holds.
inline constexpr char kPartSeparator = '\x1E';
std::vector<std::string_view> split_parts(std::string_view input);

// Stops the run (abort, which the fuzzer and the replay count as a failure) with the reason on stderr.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

// A record as the parse cache and the page get it: its JSON form reads back as a record written the same
// way. The texts of a record read from valid UTF-8 must stay valid UTF-8, or the strict reader refuses them.
void check_record(const std::optional<AiMetadata>& record);

// An archive entry of that extension through the buffer readers and the parsers, its record checked.
void probe_buffer_checked(std::string_view bytes, std::string_view extension);

}  // namespace lorvane::fuzz

// The entry point every target defines; libFuzzer or the replay program calls it once per input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
