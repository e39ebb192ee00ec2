// The ComfyUI entry point (shape dispatch, wrappers, strings holding JSON, the NaN/Infinity repair).
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "metadata/parsers/comfyui_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = lorvane::fuzz::as_text(data, size);
  const lorvane::AiMetadata record = lorvane::metadata::parse_comfyui_json(text);
  if (record.tool_type != "comfyui") lorvane::fuzz::fail("a ComfyUI record of another tool");
  if (lorvane::text::is_valid_utf8(text)) lorvane::fuzz::check_record(record);
  // Valid JSON holds no such token outside its strings, so the repair leaves it as it is.
  if (lorvane::json::parse(text).ok() && lorvane::metadata::repair_number_tokens(text) != text) {
    lorvane::fuzz::fail("the number repair changed valid JSON");
  }
  return 0;
}
