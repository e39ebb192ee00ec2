// Loads of big- and little-endian integers from byte strings, for the readers of file formats; the caller
// has checked the bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lorvane::bytes {

// Builds unsigned integers from single bytes, so the result depends neither on the machine's byte
// order nor on alignment. The wider loads go through this one, whose cast keeps a byte such as
// 0xFF at 255 where char is signed.
inline std::uint8_t byte_at(std::string_view b, std::size_t i) {
  return static_cast<std::uint8_t>(b[i]);
}

inline std::uint16_t load_be16(std::string_view b, std::size_t i) {
  return static_cast<std::uint16_t>(byte_at(b, i) << 8 | byte_at(b, i + 1));
}

// Bytes 34 12 (hex) give 0x1234.
inline std::uint16_t load_le16(std::string_view b, std::size_t i) {
  return static_cast<std::uint16_t>(byte_at(b, i) | byte_at(b, i + 1) << 8);
}

inline std::uint32_t load_le24(std::string_view b, std::size_t i) {
  return std::uint32_t{byte_at(b, i)} | std::uint32_t{byte_at(b, i + 1)} << 8 |
         std::uint32_t{byte_at(b, i + 2)} << 16;
}

// Each byte is widened before its shift; as a promoted int, 0x80 << 24 would not fit.
inline std::uint32_t load_be32(std::string_view b, std::size_t i) {
  return std::uint32_t{byte_at(b, i)} << 24 | std::uint32_t{byte_at(b, i + 1)} << 16 |
         std::uint32_t{byte_at(b, i + 2)} << 8 | std::uint32_t{byte_at(b, i + 3)};
}

inline std::uint32_t load_le32(std::string_view b, std::size_t i) {
  return std::uint32_t{byte_at(b, i)} | std::uint32_t{byte_at(b, i + 1)} << 8 |
         std::uint32_t{byte_at(b, i + 2)} << 16 | std::uint32_t{byte_at(b, i + 3)} << 24;
}

inline std::uint64_t load_be64(std::string_view b, std::size_t i) {
  // The high half becomes 64 bits wide first, since shifting a 32-bit value by 32 is undefined.
  return std::uint64_t{load_be32(b, i)} << 32 | load_be32(b, i + 4);
}

}  // namespace lorvane::bytes
