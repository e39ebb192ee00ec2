// The filter that tells prompt text from widget words, file names, headings and assistant instructions.
#include "metadata/parsers/prompt_text_filter.h"

#include <array>

#include "common/text.h"
#include "metadata/parsers/text_match.h"

namespace lorvane::metadata {
namespace {

// Decides by fixed word lists, applied to a trimmed and lower-cased copy of the text, and the
// first rule that matches rejects it. Each list is matched in its own way: heading words anywhere
// in the text, widget words against the whole of it, suffixes at its end and openers at its start.
// Text that no rule matches counts as prompt text. Because the text is lower-cased before the
// comparison, list entries must be written in lower case or they never match.
constexpr std::array<std::string_view, 10> kHeadingWords = {
    "stage",    "system",    "prompt architect", "scenario",     "vfx",
    "compiler", "assistant", "guideline",        "instructions", "role:"};

// Compared with the whole text, so "Euler" alone is rejected while "image of a cat" passes.
constexpr std::array<std::string_view, 19> kWidgetWords = {"auto",
                                                           "ddim",
                                                           "none",
                                                           "true",
                                                           "euler",
                                                           "image",
                                                           "fixed",
                                                           "false",
                                                           "normal",
                                                           "bicubic",
                                                           "dpm++_2m",
                                                           "bilinear",
                                                           "dpm++_sde",
                                                           "randomize",
                                                           "increment",
                                                           "decrement",
                                                           "nearest-exact",
                                                           "euler_ancestral",
                                                           "target dimensions"};

// Only the ending counts: a longer sentence that ends in ".png" is rejected too, whereas one that
// names such a file in the middle passes.
constexpr std::array<std::string_view, 5> kMediaSuffixes = {".png", ".jpg", ".jpeg", ".webp", ".mp4"};

// Matched at the start only, so "system:" further inside a prompt does no harm.
constexpr std::array<std::string_view, 10> kInstructionOpeners = {"you are an expert prompt engineer",
                                                                  "you are a prompt engineer",
                                                                  "you are a helpful assistant",
                                                                  "you are a helpful, creative assistant",
                                                                  "you are an ai",
                                                                  "system prompt:",
                                                                  "system:",
                                                                  "task: expand the user's prompt",
                                                                  "describe this image in vivid detail",
                                                                  "<@input>"};

}  // namespace

bool is_not_prompt_text(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  // Leaving here on empty text also keeps the front() call below valid.
  if (trimmed.empty()) return true;
  const LowerText lower(trimmed);
  const std::string_view l = lower.view();
  // The heading words are common in real prompts, so they count only when the text opens with '#'.
  // "# Stage 1" is rejected, while "a singer on stage" and "# sunset" pass this rule.
  if (trimmed.front() == '#' && contains_any(l, kHeadingWords)) return true;
  for (std::string_view word : kWidgetWords) {
    if (l == word) return true;
  }
  for (std::string_view suffix : kMediaSuffixes) {
    if (l.ends_with(suffix)) return true;
  }
  for (std::string_view opener : kInstructionOpeners) {
    if (l.starts_with(opener)) return true;
  }
  return false;
}

}  // namespace lorvane::metadata
