// Lower-cased views shared by the metadata parsers.
#include "metadata/parsers/text_match.h"

#include "common/text.h"

namespace lorvane::metadata {

// Views the caller's text when it is already lower-case ASCII, so that text must outlive the
// object; otherwise fills its own storage, with the Unicode conversion for bytes from 0x80 up.
LowerText::LowerText(std::string_view text) {
  bool ascii = true;
  bool has_upper = false;
  for (char ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b >= 0x80) {
      ascii = false;
      break;
    }
    has_upper = has_upper || text::ascii_lower(ch) != ch;
  }
  if (ascii && !has_upper) {
    view_ = text;
    return;
  }
  storage_ = ascii ? text::ascii_lower(text) : text::to_lower(text);
  view_ = storage_;
}

}  // namespace lorvane::metadata
