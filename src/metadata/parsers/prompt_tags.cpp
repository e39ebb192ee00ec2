// Search tags derived from a prompt text.
#include "metadata/parsers/prompt_tags.h"

#include "common/text.h"
#include "metadata/parsers/unique_list.h"

namespace lorvane::metadata {
namespace {

// Cuts a prompt into pieces at separator characters and turns each piece into at most one tag. A
// piece is measured first, from its first to its last character that is neither white space nor a
// bracket, and a lower-cased copy is built only when that length qualifies. Both steps walk code
// points, so multi-byte characters are never split.
bool is_tag_separator(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U',' || c == U';' || c == 0x3001 || c == 0x3002 || c == 0x30FB;
}

bool is_bracket(char32_t c) {
  switch (c) {
    case U'(':
    case U')':
    case U'<':
    case U'>':
    case U'[':
    case U'\\':
    case U']':
    case U'{':
    case U'}':
      return true;
    default:
      return false;
  }
}

// Both limits are inclusive and count code points, not bytes.
constexpr std::size_t kMinTagChars = 2;
constexpr std::size_t kMaxTagChars = 40;

using TagList = UniqueList<std::string, TextKey>;

// Appends the tag of one piece to `tags` when it qualifies and is new.
void take_piece(std::string_view piece, TagList& tags) {
  // These starting values mean that nothing is kept yet; a piece of mere brackets and white space
  // leaves them so and is dropped below.
  std::size_t begin = piece.size();
  std::size_t end = 0;
  std::size_t kept_chars = 0;
  std::size_t chars_before_end = 0;
  std::size_t chars = 0;
  for (text::CodePoints::Iterator it = text::CodePoints(piece).begin(); it.offset() < piece.size(); ++it) {
    ++chars;
    const char32_t c = *it;
    if (text::is_white_space(c) || is_bracket(c)) continue;
    if (begin == piece.size()) {
      begin = it.offset();
      kept_chars = chars - 1;
    }
    end = it.offset() + it.length();
    chars_before_end = chars;
  }
  if (begin >= end) return;
  // For "(cat)" one character is skipped in front and the last kept one is the fourth, so the
  // count is 4 - 1 = 3.
  const std::size_t count = chars_before_end - kept_chars;
  if (count < kMinTagChars || count > kMaxTagChars) return;

  std::string tag;
  tag.reserve(end - begin);
  for (char32_t c : text::CodePoints(piece.substr(begin, end - begin))) {
    if (is_bracket(c)) {
      // Brackets inside the piece become spaces, so "red(hat" gives "red hat".
      tag.push_back(' ');
    } else {
      text::append_lower_char(tag, c);
    }
  }
  const std::string_view trimmed = text::trim(tag);
  // The outer brackets are gone by now, so "<lora:x:1>" arrives as "lora:x:1".
  if (trimmed.starts_with("lora:") || trimmed.starts_with("speech bubble:")) return;
  if (trimmed.size() != tag.size()) tag = std::string(trimmed);

  tags.add(tag, [&] { return std::move(tag); });
}

}  // namespace

std::vector<std::string> split_prompt_tags(std::string_view text) {
  TagList tags;
  std::size_t piece_begin = 0;
  for (text::CodePoints::Iterator it = text::CodePoints(text).begin(); it.offset() < text.size(); ++it) {
    if (!is_tag_separator(*it)) continue;
    take_piece(text.substr(piece_begin, it.offset() - piece_begin), tags);
    piece_begin = it.offset() + it.length();
  }
  // The last piece has no separator behind it.
  take_piece(text.substr(piece_begin), tags);
  return tags.take();
}

}  // namespace lorvane::metadata
