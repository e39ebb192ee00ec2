// AiMetadata and LoraInfo: the generation metadata of one file or archive entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// One LoRA reference: the file or model name as the parser found it and its strength.
struct LoraInfo {
  std::string name;
  float weight = 1.0f;

  friend bool operator==(const LoraInfo&, const LoraInfo&) = default;
};

// Fields in declared order; the JSON key order follows it. A file without generation metadata has no
// record at all (std::optional<AiMetadata> empty), never an empty one.
struct AiMetadata {
  std::string tool_type;  // "comfyui", "sdwebui" or "novelai"
  std::optional<std::string> positive_prompt;
  std::optional<std::string> negative_prompt;
  std::optional<std::string> model_name;
  std::vector<LoraInfo> loras;  // in the order the parser found them
  std::optional<std::int64_t> seed;
  std::optional<std::uint32_t> steps;
  std::optional<std::string> sampler;
  std::optional<float> cfg_scale;
  std::optional<std::string> raw_workflow_json;
  std::optional<std::string> raw_parameters_text;
  std::vector<std::string> tags;  // search keywords derived from the positive prompt

  friend bool operator==(const AiMetadata&, const AiMetadata&) = default;
};

}  // namespace lorvane
