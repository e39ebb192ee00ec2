// The fixed text patterns of the metadata parsers, as hand-written matchers with one find interface.
//
// They replace three small regular expressions. Written by hand, each one runs in time linear in the text
// (a backtracking engine takes quadratic time on a long settings line without a colon), needs no
// compilation and is a constant that every thread shares read-only.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace lorvane::metadata {

// One match: the byte range of the whole match and up to two captured groups (views into the text).
struct PatternMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view group1;
  std::string_view group2;
};

// (?i)"?KEY"?\s*:\s*\{ : a key, in any letter case (Unicode simple case folding, so the Kelvin sign matches
// k), with optional quotation marks around it, a colon with optional white space on both sides, and an
// opening brace, which is the last byte of the match. KEY is lower-case ASCII.
class KeyBracePattern {
 public:
  constexpr explicit KeyBracePattern(std::string_view key) : key_(key) {}

  // The leftmost match starting at or after byte `from`, or nothing.
  std::optional<PatternMatch> find(std::string_view text, std::size_t from = 0) const;

 private:
  std::string_view key_;
};

// (\w[\w\s]*):\s*([^,]+) : a key of word characters and white space that starts with a word character, a
// colon, optional white space and a value of at least one character that is not a comma. \w and \s are the
// Unicode classes. group1 is the key, group2 the value.
class SettingPairPattern {
 public:
  constexpr SettingPairPattern() = default;

  std::optional<PatternMatch> find(std::string_view text, std::size_t from = 0) const;
};

inline constexpr KeyBracePattern WORKFLOW_KEY_RE{"workflow"};
inline constexpr KeyBracePattern PROMPT_KEY_RE{"prompt"};
inline constexpr SettingPairPattern SDWEBUI_PARAM_RE{};

}  // namespace lorvane::metadata
