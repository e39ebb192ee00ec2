// The prompt-graph walk on any JSON object: links, cycles, upstream texts and seeds.
#include <cstddef>
#include <cstdint>

#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "metadata/parsers/comfyui_prompt.h"

namespace json = lorvane::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = lorvane::fuzz::as_text(data, size);
  lorvane::Result<json::Value> value = json::parse(text);
  if (!value.ok()) return 0;
  // The graph points into the parsed value, so that value must stay alive and unchanged until the
  // walk ends. JSON with anything but an object at its top level is passed over, not counted as a
  // failure.
  const json::Object* graph = value->as_object();
  if (graph == nullptr) return 0;
  lorvane::AiMetadata record;
  record.tool_type = "comfyui";
  lorvane::metadata::parse_comfyui_api_prompt(*graph, record);
  lorvane::fuzz::check_record(record);
  return 0;
}
