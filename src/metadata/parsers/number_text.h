// Strict readers of decimal numbers written as text (the values of SD WebUI settings lines).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvane::metadata {

// An optional sign, then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

// An optional plus sign, then decimal digits only, within the unsigned 32-bit range.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

// An optional sign, then digits with an optional decimal point and an optional exponent (at least one digit
// before or after the point), or one of inf, infinity and nan in any letter case. Read as the nearest
// 32-bit float; values beyond its range become infinities or zeros.
std::optional<float> parse_decimal_f32(std::string_view text);

}  // namespace lorvane::metadata
