// The blob form of every compressed text in the catalog: one Zstandard frame at level 3, or the plain UTF-8
// bytes when compression failed. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvane::catalog {

inline constexpr int kRawBlobLevel = 3;

// True when the bytes begin with the Zstandard frame magic 28 B5 2F FD.
bool has_zstd_magic(std::string_view bytes);

// One frame of the bytes at level 3 without a dictionary; a copy of the input when compression fails.
// An empty text still gives a (short) frame.
std::string compress_text(std::string_view bytes);

// The text of a blob: a frame decompressed (valid UTF-8 only), else the bytes themselves when they are
// valid UTF-8; nothing for an empty, undecodable or non-UTF-8 value.
std::optional<std::string> decode_raw_blob(std::string_view blob);

}  // namespace lorvane::catalog
