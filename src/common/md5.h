// MD5 digests (RFC 1321) as raw bytes or lower-case hex text, through OpenSSL. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lorvane {

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest md5_digest(std::string_view bytes);

// The digest as 32 lower-case hex digits, high four bits of each byte first.
std::string md5_hex(std::string_view bytes);

// As md5_hex, written into a caller's buffer of 32 chars (no terminator).
void md5_hex_into(std::string_view bytes, char (&out)[32]);

// Hex text of a digest into a caller's buffer, and back: hex_to_digest accepts exactly 32 hex digits of
// either case and answers false otherwise.
void digest_to_hex(const Md5Digest& digest, char (&out)[32]);
bool hex_to_digest(std::string_view hex, Md5Digest& out);

}  // namespace lorvane
