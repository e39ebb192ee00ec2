// The SD WebUI parameter text: prompt lines, the negative prompt and the settings line.
#include "metadata/parsers/sdwebui.h"

#include <optional>
#include <string>

#include "common/text.h"
#include "metadata/parsers/number_text.h"
#include "metadata/parsers/patterns.h"
#include "metadata/parsers/prompt_tags.h"
#include "metadata/parsers/text_match.h"

namespace lorvane::metadata {
namespace {

// Walks the text line by line, gathering positive lines until a line opens with the negative
// prefix and negative lines from there on. The first line that opens with the settings prefix ends
// the walk, and its key and value pairs are read last. Both prefixes are matched with exact letter
// case at the very start of a line.
constexpr std::string_view kNegativePrefix = "Negative prompt:";
constexpr std::string_view kSettingsPrefix = "Steps:";

// A line break between pieces, none before the first; an empty piece leaves an empty buffer empty.
void append_piece(std::string& buffer, std::string_view piece) {
  if (!buffer.empty()) buffer.push_back('\n');
  buffer.append(piece);
}

std::optional<std::string> trimmed_or_absent(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void read_settings_line(std::string_view line, AiMetadata& record) {
  std::size_t pos = 0;
  while (std::optional<PatternMatch> match = SDWEBUI_PARAM_RE.find(line, pos)) {
    // The match ends at the comma or the end of the line, so the next search starts past this
    // value.
    pos = match->end;
    // The pattern lets white space into the end of a key, so "Seed : 5" needs this trim.
    const LowerText key(text::trim(match->group1));
    const std::string_view value = text::trim(match->group2);
    const std::string_view k = key.view();
    if (k == "seed") {
      // A repeated key overwrites the earlier value, even with nothing: "Seed: 5, Seed: x" leaves
      // the seed absent.
      record.seed = parse_decimal_i64(value);
    } else if (k == "steps") {
      record.steps = parse_decimal_u32(value);
    } else if (k == "model") {
      record.model_name = std::string(value);
    } else if (k == "sampler") {
      record.sampler = std::string(value);
    } else if (k == "cfg scale") {
      record.cfg_scale = parse_decimal_f32(value);
    }
  }
}

}  // namespace

AiMetadata parse_sdwebui_parameters(std::string_view text) {
  AiMetadata record;
  record.tool_type = "sdwebui";
  record.raw_parameters_text = std::string(text);

  std::string positive;
  std::string negative;
  bool in_negative = false;
  std::optional<std::string_view> settings_line;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t line_feed = text.find('\n', pos);
    std::string_view line;
    if (line_feed == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, line_feed - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      pos = line_feed + 1;
    }

    // Repeated prefixes are stripped together. Once here, later plain lines belong to the negative
    // prompt; there is no way back to the positive one.
    if (line.starts_with(kNegativePrefix)) {
      while (line.starts_with(kNegativePrefix)) line.remove_prefix(kNegativePrefix.size());
      const std::string_view rest = text::trim(line);
      if (!rest.empty()) append_piece(negative, rest);
      in_negative = true;
    } else if (line.starts_with(kSettingsPrefix)) {
      settings_line = line;
      // Lines after the settings line reach no field but the raw text.
      break;
    } else {
      append_piece(in_negative ? negative : positive, line);
    }
  }

  // Blank prompts become absent rather than empty, and tags come from the trimmed text.
  record.positive_prompt = trimmed_or_absent(positive);
  if (record.positive_prompt) record.tags = split_prompt_tags(*record.positive_prompt);
  record.negative_prompt = trimmed_or_absent(negative);
  if (settings_line) read_settings_line(*settings_line, record);
  return record;
}

}  // namespace lorvane::metadata
