// decode_text_bytes: the one rule that turns the bytes of a text file or a text entry into text.
#pragma once

#include <string>
#include <string_view>

namespace lorvane::gallery {

// text::decode_marked_text (valid UTF-8 unchanged, a byte-order mark stays as U+FEFF; otherwise UTF-8 or
// UTF-16 after their marks, else Shift_JIS); when the chosen decoding meets any malformed sequence, the
// whole input is read as UTF-8 with U+FFFD for each malformed sequence. Never fails.
std::string decode_text_bytes(std::string_view bytes);

}  // namespace lorvane::gallery
