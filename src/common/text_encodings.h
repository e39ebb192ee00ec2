// The decodings of bytes that carry no declared encoding: UTF-8, UTF-16 after its byte-order mark, and
// Shift_JIS, as text files, text entries and entry names of archives are read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvane::text {

// Valid UTF-8 is the text unchanged (a byte-order mark stays as U+FEFF). Otherwise the first bytes choose
// UTF-8 (EF BB BF, at least 3 bytes), UTF-16LE (FF FE) or UTF-16BE (FE FF) for the bytes after the mark,
// else Shift_JIS for every byte; nothing when the chosen decoding meets a malformed sequence (an odd
// final byte or a lone surrogate of UTF-16, an invalid pair of Shift_JIS, invalid UTF-8 after its mark),
// so that each caller picks its own fallback.
std::optional<std::string> decode_marked_text(std::string_view bytes);

// Shift_JIS as the WHATWG Encoding Standard decodes it, or nothing at the first malformed sequence.
std::optional<std::string> decode_shift_jis(std::string_view bytes);

}  // namespace lorvane::text
