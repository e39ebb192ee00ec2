// AiMetadata and LoraInfo: the generation metadata of one file or archive entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"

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

// ---- JSON forms
// Written: one compact object with all twelve keys in declared order, absent values as null, the 32-bit
// floats in their shortest form (non-finite as null). Read: the object by name (tool_type, loras and tags
// required, unknown keys skipped, a repeated key failing) or an array of the twelve values by position;
// LoraInfo likewise as {name, weight} or [name, weight]. A null weight reads as NaN, so that a record
// written with a non-finite weight reads back.

// Appends the record, or null for none.
void serialize_ai_metadata(const std::optional<AiMetadata>& record, json::Writer& out);
std::string ai_metadata_json(const std::optional<AiMetadata>& record);

// The `cfg_scale` member: key and number, or null when absent or not finite.
void write_cfg_scale_field(bool present, float value, json::Writer& object);

// The LoRA list as an array of {"name", "weight"} objects; also the text of the `loras_json` column.
void serialize_lora_list(const std::vector<LoraInfo>& loras, json::Writer& out);
std::string lora_list_json(const std::vector<LoraInfo>& loras);

// Record readers and writers from one field list each, usable with json::from_text / from_value and
// inside other records.
Status read_into(json::Reader& r, LoraInfo& out);
Status read_into(json::Reader& r, AiMetadata& out);
void write_value(json::Writer& w, const LoraInfo& lora);
void write_value(json::Writer& w, const AiMetadata& record);

// A LoRA list (a JSON array), as the `loras_json` column holds it.
Result<std::vector<LoraInfo>> deserialize_lora_info(std::string_view json_text);

// The stored analysis of one archive entry: the record (or none) and the pixel size (or none), as the JSON
// array [record-or-null, [width, height]-or-null].
struct EntryAnalysis {
  std::optional<AiMetadata> metadata;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;

  friend bool operator==(const EntryAnalysis&, const EntryAnalysis&) = default;
};
std::string serialize_entry_analysis(const EntryAnalysis& analysis);
Result<EntryAnalysis> deserialize_ai_metadata(std::string_view json_text);

}  // namespace lorvane
