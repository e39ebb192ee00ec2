// Search tags derived from a prompt text.
#include "metadata/parsers/prompt_tags.h"

#include <cstdint>
#include <functional>
#include <unordered_set>

#include "common/text.h"

namespace lorvane::metadata {
namespace {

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

constexpr std::size_t kMinTagChars = 2;
constexpr std::size_t kMaxTagChars = 40;

// The tags taken so far, held by their index in the result so that the duplicate test copies nothing.
class TakenTags {
 public:
  explicit TakenTags(const std::vector<std::string>& tags) : set_(16, Hash{&tags}, Equal{&tags}) {}

  // True when tags[index] was not taken before; it is then remembered.
  bool insert(std::uint32_t index) { return set_.insert(index).second; }

 private:
  struct Hash {
    const std::vector<std::string>* tags;
    std::size_t operator()(std::uint32_t i) const { return std::hash<std::string>{}((*tags)[i]); }
  };
  struct Equal {
    const std::vector<std::string>* tags;
    bool operator()(std::uint32_t a, std::uint32_t b) const { return (*tags)[a] == (*tags)[b]; }
  };
  std::unordered_set<std::uint32_t, Hash, Equal> set_;
};

// Appends the tag of one piece to `tags` when it qualifies and is new.
void take_piece(std::string_view piece, std::vector<std::string>& tags, TakenTags& taken) {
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
  const std::size_t count = chars_before_end - kept_chars;
  if (count < kMinTagChars || count > kMaxTagChars) return;

  std::string tag;
  tag.reserve(end - begin);
  for (char32_t c : text::CodePoints(piece.substr(begin, end - begin))) {
    if (is_bracket(c)) {
      tag.push_back(' ');
    } else {
      text::append_lower_char(tag, c);
    }
  }
  const std::string_view trimmed = text::trim(tag);
  if (trimmed.starts_with("lora:") || trimmed.starts_with("speech bubble:")) return;
  if (trimmed.size() != tag.size()) tag = std::string(trimmed);

  tags.push_back(std::move(tag));
  if (!taken.insert(static_cast<std::uint32_t>(tags.size() - 1))) tags.pop_back();
}

}  // namespace

std::vector<std::string> split_prompt_tags(std::string_view text) {
  std::vector<std::string> tags;
  TakenTags taken(tags);
  std::size_t piece_begin = 0;
  for (text::CodePoints::Iterator it = text::CodePoints(text).begin(); it.offset() < text.size(); ++it) {
    if (!is_tag_separator(*it)) continue;
    take_piece(text.substr(piece_begin, it.offset() - piece_begin), tags, taken);
    piece_begin = it.offset() + it.length();
  }
  take_piece(text.substr(piece_begin), tags, taken);
  return tags;
}

}  // namespace lorvane::metadata
