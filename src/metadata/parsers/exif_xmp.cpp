// Generation metadata found in the raw text of EXIF blocks and XMP packets.
#include "metadata/parsers/exif_xmp.h"

#include <string>
#include <utility>

#include "common/text.h"
#include "metadata/parsers/comfyui_json.h"
#include "metadata/parsers/sdwebui.h"
#include "metadata/parsers/text_match.h"
#include "metadata/readers/json_scan.h"

namespace lorvane::metadata {
namespace {

// The character-code prefix of an EXIF user comment written in UTF-16.
constexpr std::string_view kUnicodeCommentMarker{"UNICODE\0", 8};

bool has_sdwebui_marker(std::string_view text) {
  return contains(text, "Negative prompt:") || contains(text, "Steps:");
}

bool has_comment_marker(std::string_view text) {
  return has_sdwebui_marker(text) || contains(text, "masterpiece");
}

// A ComfyUI prompt or workflow object inside the EXIF text; the workflow fills what the prompt graph left
// open and is kept as the raw workflow.
std::optional<AiMetadata> comfyui_from_exif_text(std::string_view text) {
  const std::optional<std::string_view> prompt = find_json_after_key(text, PROMPT_KEY_RE);
  const std::optional<std::string_view> workflow = find_json_after_key(text, WORKFLOW_KEY_RE);
  if (!prompt && !workflow) return std::nullopt;

  AiMetadata record = parse_comfyui_json(prompt ? *prompt : *workflow);
  // Without a prompt object the record was read from the workflow already; reading it again adds nothing.
  if (!record.positive_prompt && prompt && workflow) {
    AiMetadata from_workflow = parse_comfyui_json(*workflow);
    if (from_workflow.positive_prompt) {
      record.positive_prompt = std::move(from_workflow.positive_prompt);
      record.tags = std::move(from_workflow.tags);
    }
    if (!record.negative_prompt) record.negative_prompt = std::move(from_workflow.negative_prompt);
    if (!record.model_name) record.model_name = std::move(from_workflow.model_name);
    if (!record.seed) record.seed = from_workflow.seed;
  }
  if (workflow) record.raw_workflow_json = std::string(*workflow);
  return record;
}

// The user comment written as "UNICODE", a zero byte and UTF-16 of either byte order.
std::optional<AiMetadata> from_unicode_comment(std::string_view exif) {
  const std::size_t marker = exif.find(kUnicodeCommentMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view units = exif.substr(marker + kUnicodeCommentMarker.size());
  if (units.empty()) return std::nullopt;

  std::string comment = text::decode_utf16_lossy(units, /*big_endian=*/true);
  if (!has_comment_marker(comment)) {
    comment = text::decode_utf16_lossy(units, /*big_endian=*/false);
    if (!has_comment_marker(comment)) return std::nullopt;
  }
  if (has_sdwebui_marker(comment)) return parse_sdwebui_parameters(comment);
  if (const std::optional<std::string_view> prompt = find_json_after_key(comment, PROMPT_KEY_RE)) {
    return parse_comfyui_json(*prompt);
  }
  return std::nullopt;
}

std::optional<AiMetadata> from_exif(std::string_view exif) {
  const std::string text = text::decode_utf8_lossy(exif);
  if (std::optional<AiMetadata> record = comfyui_from_exif_text(text)) return record;
  if (has_sdwebui_marker(text)) return parse_sdwebui_parameters(text);
  return from_unicode_comment(exif);
}

}  // namespace

std::optional<std::string_view> find_json_after_key(std::string_view text, const KeyBracePattern& key) {
  const std::optional<PatternMatch> match = key.find(text);
  if (!match) return std::nullopt;
  return readers::extract_balanced_json(text.substr(match->end - 1));  // the match ends at the brace
}

std::optional<AiMetadata> parse_exif_xmp_text(std::optional<std::string_view> exif,
                                              std::optional<std::string_view> xmp) {
  if (exif) {
    if (std::optional<AiMetadata> record = from_exif(*exif)) return record;
  }
  if (xmp) {
    const std::string text = text::decode_utf8_lossy(*xmp);
    if (const std::optional<std::string_view> prompt = find_json_after_key(text, PROMPT_KEY_RE)) {
      return parse_comfyui_json(*prompt);
    }
  }
  return std::nullopt;
}

}  // namespace lorvane::metadata
