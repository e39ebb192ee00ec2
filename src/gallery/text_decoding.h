// decode_text_bytes: the one rule that turns the bytes of a text file or a text entry into text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvane::gallery {

// Valid UTF-8 is the text unchanged (a byte-order mark stays as U+FEFF). Otherwise the first bytes choose
// UTF-8 (EF BB BF), UTF-16LE (FF FE) or UTF-16BE (FE FF) for the bytes after the mark, else Shift_JIS for
// every byte; when the chosen decoding meets any malformed sequence, the whole input is read as UTF-8
// with U+FFFD for each malformed sequence. Never fails.
std::string decode_text_bytes(std::string_view bytes);

// Shift_JIS as the WHATWG Encoding Standard decodes it, or nothing at the first malformed sequence.
std::optional<std::string> decode_shift_jis(std::string_view bytes);

}  // namespace lorvane::gallery
