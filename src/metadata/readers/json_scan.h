// Finding embedded JSON objects in decoded container text: the marker byte strings, the object start, the
// balanced-brace cut and the forward scan over every object of a text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace lorvane::readers {

inline constexpr std::string_view kObjectStart = "{\"";
inline constexpr std::string_view kNodesKey = "\"nodes\":";
inline constexpr std::string_view kInputsKey = "\"inputs\":";
inline constexpr std::string_view kClassTypeKey = "\"class_type\":";
inline constexpr std::string_view kQuotedNodes = "\"nodes\"";
inline constexpr std::string_view kBareClassType = "class_type";
inline constexpr std::string_view kBareNodes = "nodes";

inline bool contains(std::string_view text, std::string_view marker) {
  return text.find(marker) != std::string_view::npos;
}

// Byte offset of the first left brace directly followed by a quotation mark, searching from `from`.
std::optional<std::size_t> find_json_object_start(std::string_view text, std::size_t from = 0);

// The text without U+0000 at its start and end; NULs inside stay.
std::string_view trim_nul_chars(std::string_view text);

// The object at the very start of the text, up to and including the brace that closes it, skipping braces
// inside strings; nothing when the text does not start with a left brace or ends first. Not a JSON check.
std::optional<std::string_view> extract_balanced_json(std::string_view text);

// Bytes a byte scan may walk over in one call. A forward scan for embedded objects cuts each object where
// it starts and resumes two bytes further when the cut runs off the end, so a hostile text full of
// unbalanced starts (or of overlapping item boxes) would make it quadratic; once a call has walked this
// much, far more than any real tag or movie box needs, it stops with what it found.
class ScanBudget {
 public:
  static constexpr std::size_t kDefaultBytes = std::size_t{256} << 20;
  explicit ScanBudget(std::size_t bytes = kDefaultBytes) : left_(bytes) {}
  // Charges `bytes`; false once the budget is spent.
  bool spend(std::size_t bytes) {
    left_ = bytes < left_ ? left_ - bytes : 0;
    return left_ > 0;
  }
  bool exhausted() const { return left_ == 0; }

 private:
  std::size_t left_;
};

namespace detail {
// Length of the balanced object at the start of `text` (0 when there is none) and how many bytes the
// walk looked at.
struct BalancedCut {
  std::size_t length;
  std::size_t walked;
};
BalancedCut cut_balanced_json(std::string_view text);
}  // namespace detail

// Calls `visit(object)` for each balanced object met by a forward scan: find the next object start, cut
// the object there (none: resume two bytes further), visit it, resume after it. A visit that returns true
// ends the scan, and so does a spent budget.
template <typename Visit>
void scan_json_objects(std::string_view text, ScanBudget& budget, Visit&& visit) {
  std::size_t from = 0;
  while (!budget.exhausted()) {
    std::optional<std::size_t> start = find_json_object_start(text, from);
    if (!start) return;
    detail::BalancedCut cut = detail::cut_balanced_json(text.substr(*start));
    budget.spend(cut.walked + (*start - from));
    if (cut.length == 0) {
      from = *start + 2;
      continue;
    }
    if (visit(text.substr(*start, cut.length))) return;
    from = *start + cut.length;
  }
}

}  // namespace lorvane::readers
