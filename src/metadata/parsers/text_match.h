// Lower-cased views and substring tests shared by the metadata parsers.
#pragma once

#include <string>
#include <string_view>

namespace lorvane::metadata {

// The full Unicode lower-case form of a text. Most texts the parsers test (node types, input names) are
// ASCII, often already lower-case: those are lower-cased without ICU, or not copied at all.
class LowerText {
 public:
  explicit LowerText(std::string_view text);
  LowerText(const LowerText&) = delete;
  LowerText& operator=(const LowerText&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::string storage_;
  std::string_view view_;
};

inline bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

template <typename Needles>
bool contains_any(std::string_view text, const Needles& needles) {
  for (std::string_view needle : needles) {
    if (contains(text, needle)) return true;
  }
  return false;
}

}  // namespace lorvane::metadata
