// Embedded JSON objects: object start, NUL trimming and the balanced-brace cut.
#include "metadata/readers/json_scan.h"

#include "metadata/parsers/json_string_tracker.h"

namespace lorvane::readers {

std::optional<std::size_t> find_json_object_start(std::string_view text, std::size_t from) {
  std::size_t at = text.find(kObjectStart, from);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::string_view trim_nul_chars(std::string_view text) {
  std::size_t begin = text.find_first_not_of('\0');
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of('\0');
  return text.substr(begin, end - begin + 1);
}

namespace detail {

// Every character that matters here is ASCII, and no byte of a multi-byte UTF-8 character is, so walking
// bytes walks the characters.
BalancedCut cut_balanced_json(std::string_view text) {
  if (text.empty() || text[0] != '{') return {0, std::size_t{text.empty() ? 0u : 1u}};
  std::size_t depth = 0;
  metadata::JsonStringTracker strings;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (strings.feed(c)) continue;
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) return {i + 1, i + 1};
      --depth;
    }
  }
  return {0, text.size()};
}

}  // namespace detail

std::optional<std::string_view> extract_balanced_json(std::string_view text) {
  detail::BalancedCut cut = detail::cut_balanced_json(text);
  if (cut.length == 0) return std::nullopt;
  return text.substr(0, cut.length);
}

}  // namespace lorvane::readers
