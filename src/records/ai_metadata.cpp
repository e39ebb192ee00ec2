// JSON writing and reading of AiMetadata and LoraInfo, and the stored analysis pair of archive entries.
#include "records/ai_metadata.h"

#include <limits>

namespace lorvane {

namespace {

// A null weight stands for a weight that was not finite when written.
Status read_weight(json::Reader& r, LoraInfo& out) {
  // The flag tells null apart from a number: if it stays false, the value has not been read yet
  // and is left for the float read below.
  bool was_null = false;
  if (Status s = r.read_null_if(was_null); !s) return s;
  if (was_null) {
    // NaN never equals itself, so a record holding one is unequal even to its own copy under the
    // defaulted ==. An infinite weight was also written as null, so it comes back as NaN too and
    // its sign is lost.
    out.weight = std::numeric_limits<float>::quiet_NaN();
    return {};
  }
  return json::read_into(r, out.weight);
}

void write_weight(json::Writer& w, const LoraInfo& lora) {
  w.f32(lora.weight);  // NaN and infinities are written as null
}

const json::RecordType<LoraInfo>& lora_type() {
  // Built once, on the first call, and shared by reading and writing. The weight needs its own
  // reader and writer because the field is a plain float with no empty state: null has to become
  // NaN. The optional cfg_scale can simply stay empty.
  static const json::RecordType<LoraInfo> type(
      "LoraInfo", {
                      json::field<&LoraInfo::name>("name", json::Missing::kRequired),
                      json::field<LoraInfo>("weight", json::Missing::kRequired, &read_weight, &write_weight),
                  });
  return type;
}

// The one list of the record's fields: reading in both shapes and the written object follow it.
const json::RecordType<AiMetadata>& ai_metadata_type() {
  using json::field;
  using json::Missing;
  // The position of an entry matters as well as its key. In the array form, ["comfyui", "a cat",
  // ...] puts "a cat" into positive_prompt because that entry is second. Inserting or moving an
  // entry therefore changes what stored arrays mean, along with the order of the written keys.
  static const json::RecordType<AiMetadata> type(
      "AiMetadata", {
                        field<&AiMetadata::tool_type>("tool_type", Missing::kRequired),
                        field<&AiMetadata::positive_prompt>("positive_prompt"),
                        field<&AiMetadata::negative_prompt>("negative_prompt"),
                        field<&AiMetadata::model_name>("model_name"),
                        field<&AiMetadata::loras>("loras", Missing::kRequired),
                        field<&AiMetadata::seed>("seed"),
                        field<&AiMetadata::steps>("steps"),
                        field<&AiMetadata::sampler>("sampler"),
                        field<&AiMetadata::cfg_scale>("cfg_scale"),  // a non-finite float is written as null
                        field<&AiMetadata::raw_workflow_json>("raw_workflow_json"),
                        field<&AiMetadata::raw_parameters_text>("raw_parameters_text"),
                        field<&AiMetadata::tags>("tags", Missing::kRequired),
                    });
  return type;
}

// Shared by the outer [record, size] pair and the inner [width, height] pair, since both must have
// two elements.
constexpr std::string_view kPairExpected = "a tuple of size 2";

Status read_size(json::Reader& r, std::optional<std::pair<std::uint32_t, std::uint32_t>>& out) {
  bool was_null = false;
  // One test covers two outcomes: a failed read returns its error, while a null returns success
  // with `out` untouched.
  if (Status s = r.read_null_if(was_null); !s || was_null) return s;
  std::pair<std::uint32_t, std::uint32_t> size{};
  Status s = json::read_tuple(r, 2, kPairExpected, [&](json::Reader& rr, std::size_t index) {
    // For [640, 480] this runs with index 0 and then 1, giving first = 640 and second = 480.
    return json::read_into(rr, index == 0 ? size.first : size.second);
  });
  // The pair is stored only once both numbers have been read, so a failure on the height never
  // leaves a width with a made-up 0 beside it.
  if (s) out = size;
  return s;
}

}  // namespace

// Adds one member to an object the caller has already opened. The key is written even when
// `present` is false, and `value` is then ignored.
void write_cfg_scale_field(bool present, float value, json::Writer& object) {
  object.member("cfg_scale", present ? std::optional<float>(value) : std::nullopt);
}

void serialize_lora_list(const std::vector<LoraInfo>& loras, json::Writer& out) {
  json::write_value(out, loras);
}

std::string lora_list_json(const std::vector<LoraInfo>& loras) {
  return json::to_text(loras);
}

void serialize_ai_metadata(const std::optional<AiMetadata>& record, json::Writer& out) {
  json::write_value(out, record);
}

std::string ai_metadata_json(const std::optional<AiMetadata>& record) {
  return json::to_text(record);
}

void write_value(json::Writer& w, const LoraInfo& lora) {
  lora_type().write(w, lora);
}

void write_value(json::Writer& w, const AiMetadata& record) {
  ai_metadata_type().write(w, record);
}

Status read_into(json::Reader& r, LoraInfo& out) {
  return json::read_record(r, lora_type(), out);
}

Status read_into(json::Reader& r, AiMetadata& out) {
  return json::read_record(r, ai_metadata_type(), out);
}

// Each element goes through the LoraInfo reader, so [{"name":"a","weight":0.5}] and [["a",0.5]]
// give the same list. One bad element fails the whole call; no partial list is returned.
Result<std::vector<LoraInfo>> deserialize_lora_info(std::string_view json_text) {
  return json::from_text<std::vector<LoraInfo>>(json_text, [](json::Reader& r, std::vector<LoraInfo>& out) {
    return json::read_list(r, out, [](json::Reader& rr, LoraInfo& lora) { return read_into(rr, lora); });
  });
}

// Both positions are always filled, because the reader insists on two elements. No record with a
// size of 640 by 480 gives [null,[640,480]], and an analysis with neither gives [null,null].
std::string serialize_entry_analysis(const EntryAnalysis& analysis) {
  std::string text;
  json::Writer out(text);
  out.begin_array();
  serialize_ai_metadata(analysis.metadata, out);
  if (analysis.size) {
    out.begin_array();
    out.u64(analysis.size->first);
    out.u64(analysis.size->second);
    out.end_array();
  } else {
    out.null();
  }
  out.end_array();
  return text;
}

// The inverse of serialize_entry_analysis: it reads the whole pair, not a lone record. Text
// holding just a metadata object fails here; read_into for AiMetadata handles that form.
Result<EntryAnalysis> deserialize_ai_metadata(std::string_view json_text) {
  return json::from_text<EntryAnalysis>(json_text, [](json::Reader& r, EntryAnalysis& out) {
    return json::read_tuple(r, 2, kPairExpected, [&](json::Reader& rr, std::size_t index) {
      if (index == 0) return json::read_into(rr, out.metadata);
      return read_size(rr, out.size);
    });
  });
}

}  // namespace lorvane
