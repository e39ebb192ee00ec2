// The SD WebUI parameter text, alone and as a text entry of an archive (markers, then ComfyUI keys).
#include <cstddef>
#include <cstdint>

#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "metadata/parsers/sdwebui.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = lorvane::fuzz::as_text(data, size);
  const lorvane::AiMetadata record = lorvane::metadata::parse_sdwebui_parameters(text);
  if (record.raw_parameters_text != text) lorvane::fuzz::fail("the parameter text was not kept whole");
  if (lorvane::text::is_valid_utf8(text)) lorvane::fuzz::check_record(record);
  lorvane::fuzz::probe_buffer_checked(text, "txt");
  return 0;
}
