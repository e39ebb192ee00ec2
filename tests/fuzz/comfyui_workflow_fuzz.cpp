// The UI-workflow reader on any JSON: an object's `nodes` and `links`, or an array read as the nodes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "metadata/parsers/comfyui_workflow.h"

namespace json = lorvane::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lorvane::Result<json::Value> value = json::parse(lorvane::fuzz::as_text(data, size));
  if (!value.ok()) return 0;
  const json::Array* nodes = value->as_array();
  const json::Array* links = nullptr;
  if (const json::Object* workflow = value->as_object()) {
    const json::Value* found = workflow->find("nodes");
    nodes = found ? found->as_array() : nullptr;
    found = workflow->find("links");
    links = found ? found->as_array() : nullptr;
  }
  if (nodes == nullptr) return 0;
  lorvane::AiMetadata record;
  record.tool_type = "comfyui";
  lorvane::metadata::parse_comfyui_workflow(*nodes, links, record);
  lorvane::fuzz::check_record(record);
  return 0;
}
