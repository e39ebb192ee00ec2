// The main window's geometry and theme rules.
#include "shell/window_geometry.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace lorvane::shell {
namespace {

// Rounds half away from zero and clamps into [low, high]; `value` is finite.
template <typename Int>
Int round_and_clamp(double value) {
  double rounded = std::round(value);
  constexpr double low = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double high = static_cast<double>(std::numeric_limits<Int>::max());
  if (rounded <= low) return std::numeric_limits<Int>::min();
  if (rounded >= high) return std::numeric_limits<Int>::max();
  return static_cast<Int>(rounded);
}

}  // namespace

std::optional<platform::PhysicalSize> restorable_inner_size(std::optional<double> width,
                                                            std::optional<double> height) {
  if (!width || !height || !std::isfinite(*width) || !std::isfinite(*height)) return std::nullopt;
  if (!(*width > 200.0) || !(*height > 200.0)) return std::nullopt;
  return platform::PhysicalSize{round_and_clamp<std::uint32_t>(*width),
                                round_and_clamp<std::uint32_t>(*height)};
}

std::optional<platform::PhysicalPosition> restorable_outer_position(std::optional<double> x,
                                                                    std::optional<double> y) {
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
  return platform::PhysicalPosition{round_and_clamp<std::int32_t>(*x), round_and_clamp<std::int32_t>(*y)};
}

platform::WindowTheme window_theme_from_setting(const std::optional<std::string>& theme) {
  if (theme && *theme == "dark") return platform::WindowTheme::kDark;
  if (theme && *theme == "light") return platform::WindowTheme::kLight;
  return platform::WindowTheme::kSystem;
}

Result<platform::WindowTheme> window_theme_from_request(const std::optional<std::string>& theme) {
  if (!theme || *theme == "system") return platform::WindowTheme::kSystem;
  if (*theme == "dark") return platform::WindowTheme::kDark;
  if (*theme == "light") return platform::WindowTheme::kLight;
  return make_error("unsupported theme: " + *theme);
}

}  // namespace lorvane::shell
