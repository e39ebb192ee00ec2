// The NovelAI settings object of a picture's comment.
#include "metadata/parsers/novelai.h"

#include <string>

#include "metadata/parsers/json_values.h"
#include "metadata/parsers/prompt_tags.h"

namespace lorvane::metadata {

// Starts from a record that carries just the tool type and copies each recognised member over on
// its own, so a member of the wrong kind costs its own field and no other.
AiMetadata parse_novelai_json(const json::Value& value) {
  AiMetadata record;
  record.tool_type = "novelai";
  const json::Object* object = value.as_object();
  if (object == nullptr || object->empty()) return record;

  if (const std::optional<std::string_view> prompt = string_member(*object, "prompt")) {
    // An empty prompt string still counts as present: the field then holds an empty text.
    record.positive_prompt = std::string(*prompt);
    record.tags = split_prompt_tags(*prompt);
  }
  if (const std::optional<std::string_view> uc = string_member(*object, "uc")) {
    record.negative_prompt = std::string(*uc);
  }
  if (const json::Value* seed = object->find("seed")) record.seed = integer_i64(*seed);
  // Larger counts wrap: 4294967297 is stored as 1.
  if (const json::Value* steps = object->find("steps")) record.steps = low_u32(*steps);
  if (const json::Value* scale = object->find("scale")) record.cfg_scale = number_f32(*scale);
  if (const std::optional<std::string_view> sampler = string_member(*object, "sampler")) {
    record.sampler = std::string(*sampler);
  }
  return record;
}

}  // namespace lorvane::metadata
