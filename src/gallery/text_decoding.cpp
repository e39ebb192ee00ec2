// decode_text_bytes: the marked-text decoding, with lossy UTF-8 where it fails.
#include "gallery/text_decoding.h"

#include <optional>
#include <utility>

#include "common/text.h"
#include "common/text_encodings.h"

namespace lorvane::gallery {

std::string decode_text_bytes(std::string_view bytes) {
  std::optional<std::string> decoded = text::decode_marked_text(bytes);
  if (decoded) return std::move(*decoded);
  return text::decode_utf8_lossy(bytes);
}

}  // namespace lorvane::gallery
