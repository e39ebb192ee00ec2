// From a media probe to the generation metadata of a file: which found piece counts and which parser reads
// it.
#include "metadata/from_probe.h"

#include <cstdint>
#include <utility>

#include "common/json.h"
#include "metadata/parsers/comfyui_json.h"
#include "metadata/parsers/exif_xmp.h"
#include "metadata/parsers/novelai.h"
#include "metadata/parsers/sdwebui.h"
#include "metadata/parsers/text_match.h"

namespace lorvane {
namespace {

using metadata::contains;

std::optional<std::string_view> view_of(const std::optional<std::string>& blob) {
  return blob ? std::optional<std::string_view>(*blob) : std::nullopt;
}

TextChunk* first_of_kind(std::vector<TextChunk>& chunks, ChunkKind kind) {
  for (TextChunk& chunk : chunks) {
    if (chunk.kind == kind) return &chunk;
  }
  return nullptr;
}

// The prompt graph, with the workflow beside it as the raw workflow and as the source of a positive
// prompt the graph lacks.
AiMetadata from_prompt_and_workflow(const TextChunk& prompt, TextChunk* workflow) {
  AiMetadata record = metadata::parse_comfyui_json(prompt.text);
  if (workflow == nullptr) return record;
  if (!record.positive_prompt) {
    AiMetadata from_workflow = metadata::parse_comfyui_json(workflow->text);
    if (from_workflow.positive_prompt) {
      record.positive_prompt = std::move(from_workflow.positive_prompt);
      record.tags = std::move(from_workflow.tags);
    }
  }
  record.raw_workflow_json = std::move(workflow->text);
  return record;
}

// The markers of SD WebUI parameter text, which win over any JSON the same text holds.
bool has_sdwebui_markers(std::string_view text) {
  return contains(text, "Negative prompt:") || contains(text, "Steps:");
}

// A text file: SD WebUI text by its markers, ComfyUI JSON by its keys when usable, else any JSON text as
// NovelAI. The text is read as JSON once at most.
std::optional<AiMetadata> from_text_file(const std::string& text) {
  if (has_sdwebui_markers(text)) return metadata::parse_sdwebui_parameters(text);
  const bool comfyui_keys = contains(text, "\"nodes\"") || contains(text, "\"class_type\"");
  if (comfyui_keys) {
    Result<json::Value> value = json::parse(text);
    AiMetadata record = value.ok() ? metadata::parse_comfyui_value(*value)
                                   : metadata::parse_comfyui_json_after_failed_read(text);
    if (is_usable_ai_metadata(record)) return record;
    if (value.ok()) return metadata::parse_novelai_json(*value);
    return std::nullopt;
  }
  if (Result<json::Value> value = json::parse(text); value.ok()) return metadata::parse_novelai_json(*value);
  return std::nullopt;
}

// Chunks carrying EXIF text (sources 1 and 3) or XMP text (2 and 4), which no reader writes today.
std::optional<AiMetadata> from_exif_or_xmp_chunk(const TextChunk& chunk) {
  switch (static_cast<std::uint8_t>(chunk.source)) {
    case 1:
    case 3:
      return metadata::parse_exif_xmp_text(chunk.text, std::nullopt);
    case 2:
    case 4:
      return metadata::parse_exif_xmp_text(std::nullopt, chunk.text);
    default:
      return std::nullopt;
  }
}

}  // namespace

bool is_usable_ai_metadata(const AiMetadata& record) {
  return record.positive_prompt || record.model_name || record.seed;
}

bool has_usable_comfyui_metadata(std::string_view json) {
  return is_usable_ai_metadata(metadata::parse_comfyui_json(json));
}

std::optional<AiMetadata> parse_plain_text_metadata(std::string_view text) {
  if (has_sdwebui_markers(text)) return metadata::parse_sdwebui_parameters(text);
  if (contains(text, "\"nodes\"") || contains(text, "\"class_type\"") || contains(text, "\"last_node_id\"")) {
    AiMetadata record = metadata::parse_comfyui_json(text);
    if (is_usable_ai_metadata(record)) return record;
  }
  return std::nullopt;
}

std::optional<AiMetadata> ai_metadata_from_probe(MediaProbe probe) {
  if (probe.exif || probe.xmp) {
    if (std::optional<AiMetadata> record =
            metadata::parse_exif_xmp_text(view_of(probe.exif), view_of(probe.xmp))) {
      return record;
    }
  }

  const TextChunk* prompt = first_of_kind(probe.chunks, ChunkKind::PromptJson);
  TextChunk* workflow = first_of_kind(probe.chunks, ChunkKind::WorkflowJson);
  if (prompt != nullptr) return from_prompt_and_workflow(*prompt, workflow);
  if (workflow != nullptr) {
    AiMetadata record = metadata::parse_comfyui_json(workflow->text);
    record.raw_workflow_json = std::move(workflow->text);
    return record;
  }
  if (const TextChunk* parameters = first_of_kind(probe.chunks, ChunkKind::ParametersText)) {
    return metadata::parse_sdwebui_parameters(parameters->text);
  }
  if (const TextChunk* comment = first_of_kind(probe.chunks, ChunkKind::CommentText)) {
    if (Result<json::Value> value = json::parse(comment->text); value.ok()) {
      return metadata::parse_novelai_json(*value);
    }
  }

  for (const TextChunk& chunk : probe.chunks) {
    std::optional<AiMetadata> record =
        chunk.kind == ChunkKind::PlainText && chunk.source == ChunkSource::FileText
            ? from_text_file(chunk.text)
            : from_exif_or_xmp_chunk(chunk);
    if (record) return record;
  }
  return std::nullopt;
}

}  // namespace lorvane
