// The readings of JSON values that the generator-metadata parsers share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace lorvane::metadata {

// An integer in the signed 64-bit range (never a number with a fraction or exponent).
inline std::optional<std::int64_t> integer_i64(const json::Value& v) {
  return v.is_integer() ? v.as_i64() : std::nullopt;
}

// An integer from 1 to 2^63 - 1.
inline std::optional<std::int64_t> positive_i64(const json::Value& v) {
  const std::optional<std::int64_t> n = integer_i64(v);
  return n && *n > 0 ? n : std::nullopt;
}

// An integer from 0 to 2^64 - 1, kept as its low 32 bits.
inline std::optional<std::uint32_t> low_u32(const json::Value& v) {
  const std::optional<std::uint64_t> n = v.is_u64() ? v.as_u64() : std::nullopt;
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// A 64-bit float rounded to the nearest 32-bit float; values beyond its range round to infinity as the
// hardware would, without the undefined out-of-range conversion.
inline float narrow_to_f32(double d) {
  constexpr double kOverflowBound = 0x1.ffffffp127;  // the largest float plus half a unit in the last place
  if (d >= kOverflowBound) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflowBound) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// Any number, as a 64-bit float narrowed to the record's 32-bit float.
inline std::optional<float> number_f32(const json::Value& v) {
  const std::optional<double> d = v.as_f64();
  if (!d) return std::nullopt;
  return narrow_to_f32(*d);
}

// A string value copied, when the value is one (null reads as absent).
inline std::optional<std::string> string_copy(const json::Value* v) {
  const std::optional<std::string_view> s = v ? v->as_string() : std::nullopt;
  if (!s) return std::nullopt;
  return std::string(*s);
}

inline std::optional<std::string_view> string_member(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v ? v->as_string() : std::nullopt;
}

// The value of the first of the keys that is present, whatever it holds; a present key whose value is
// unusable does not fall back to the next one.
inline const json::Value* first_present(const json::Object& object,
                                        std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const json::Value* v = object.find(key)) return v;
  }
  return nullptr;
}

}  // namespace lorvane::metadata
