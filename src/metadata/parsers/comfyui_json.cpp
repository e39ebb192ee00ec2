// The entry point for ComfyUI JSON: prompt graphs, UI workflows and wrappers holding either or both.
#include "metadata/parsers/comfyui_json.h"

#include <array>
#include <utility>

#include "common/json.h"
#include "metadata/parsers/comfyui_prompt.h"
#include "metadata/parsers/comfyui_workflow.h"
#include "metadata/parsers/json_string_tracker.h"

namespace lorvane::metadata {
namespace {

// The tool type is set before anything is found, so callers have to judge a record by its other
// fields, as is_usable_ai_metadata does.
AiMetadata empty_comfyui_record() {
  AiMetadata record;
  record.tool_type = "comfyui";
  return record;
}

// A seed alone is not enough here, unlike in is_usable_ai_metadata: a wrapped prompt that gives
// only a seed or steps is dropped as a whole.
bool has_prompt_or_model(const AiMetadata& r) {
  return r.positive_prompt || r.model_name;
}

const json::Array* array_member(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v ? v->as_array() : nullptr;
}

}  // namespace

AiMetadata parse_comfyui_value(const json::Value& value) {
  AiMetadata record = empty_comfyui_record();
  const json::Object* object = value.as_object();
  if (object == nullptr) return record;

  const json::Value* prompt = object->find("prompt");
  const json::Value* workflow = object->find("workflow");
  // Either key marks a wrapper, whatever its value is. From here on the object's own "nodes" and
  // other members are not considered.
  if (prompt != nullptr || workflow != nullptr) {
    if (prompt != nullptr) {
      std::optional<AiMetadata> from_prompt;
      if (const std::optional<std::string_view> text = prompt->as_string()) {
        // A prompt stored as a string is JSON within JSON, so it takes the full path again, number
        // repair and shape dispatch included.
        from_prompt = parse_comfyui_json(*text);
      } else if (const json::Object* graph = prompt->as_object()) {
        from_prompt = empty_comfyui_record();
        parse_comfyui_api_prompt(*graph, *from_prompt);
      }
      if (from_prompt && has_prompt_or_model(*from_prompt)) record = std::move(*from_prompt);
    }
    // The workflow is read only when the prompt gave no positive text. The record may already hold
    // a model name and settings from the prompt, and the workflow parser then works on that same
    // record.
    if (!record.positive_prompt && workflow != nullptr) {
      const json::Object* wf = workflow->as_object();
      if (wf != nullptr && !wf->empty()) {
        if (const json::Array* nodes = array_member(*wf, "nodes")) {
          parse_comfyui_workflow(*nodes, array_member(*wf, "links"), record);
        }
      }
    }
    return record;
  }

  if (const json::Array* nodes = array_member(*object, "nodes")) {
    parse_comfyui_workflow(*nodes, array_member(*object, "links"), record);
  } else {
    // Without a "nodes" array the object itself is taken as the graph; members that do not look
    // like nodes are skipped by that parser.
    parse_comfyui_api_prompt(*object, record);
  }
  return record;
}

namespace {

bool is_repair_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Keeps longer words whole: NaN is a token in "NaN," but not in "NaNs".
bool ends_token(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return true;
  const char c = text[pos];
  return is_repair_space(c) || c == ',' || c == ']' || c == '}';
}

}  // namespace

std::string repair_number_tokens(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kTokens = {"-Infinity", "+Infinity", "Infinity", "NaN"};
  constexpr int kNothingYet = -1;
  std::string out;
  // null is one byte longer than NaN, so the output can outgrow the input; the spare 16 bytes
  // cover sixteen such tokens without a reallocation.
  out.reserve(text.size() + 16);
  JsonStringTracker strings;
  // An int, so that -1 cannot be mistaken for a byte of the text.
  int last = kNothingYet;  // the last significant byte outside strings
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (strings.feed(c)) {
      out.push_back(c);
      if (!strings.in_string()) last = '"';
      ++pos;
      continue;
    }
    if (is_repair_space(c)) {
      out.push_back(c);
      ++pos;
      continue;
    }
    // A value can start at the beginning of the text or after a comma, colon or opening bracket.
    // So [NaN,-Infinity] becomes [null,null], while the NaN in 1 NaN stays.
    if (last == kNothingYet || last == ',' || last == ':' || last == '[') {
      bool replaced = false;
      for (std::string_view token : kTokens) {
        if (text.substr(pos).starts_with(token) && ends_token(text, pos + token.size())) {
          out.append("null");
          // The last byte of null, recorded as if it had been copied, so a second token directly
          // after the first is not at a value start.
          last = 'l';
          pos += token.size();
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    // Copying byte by byte keeps multi-byte characters whole, and none of their bytes is a value start.
    out.push_back(c);
    last = static_cast<unsigned char>(c);
    ++pos;
  }
  return out;
}

AiMetadata parse_comfyui_json_after_failed_read(std::string_view text) {
  const std::string repaired = repair_number_tokens(text);
  if (Result<json::Value> value = json::parse(repaired); value.ok()) return parse_comfyui_value(*value);
  return empty_comfyui_record();
}

// Repair works on a full copy of the text, so it is left for texts whose first reading fails.
AiMetadata parse_comfyui_json(std::string_view text) {
  if (Result<json::Value> value = json::parse(text); value.ok()) return parse_comfyui_value(*value);
  return parse_comfyui_json_after_failed_read(text);
}

}  // namespace lorvane::metadata
