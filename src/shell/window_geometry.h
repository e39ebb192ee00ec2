// The main window's geometry and theme rules: what a saved record restores, what a closing window saves.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "platform/desktop.h"

namespace lorvane::shell {

// The saved inner size, when both sides are present, finite and each greater than 200 (tested before
// rounding half away from zero).
std::optional<platform::PhysicalSize> restorable_inner_size(std::optional<double> width,
                                                            std::optional<double> height);

// The saved outer position, whenever both coordinates are present and finite; no bound but the clamp.
std::optional<platform::PhysicalPosition> restorable_outer_position(std::optional<double> x,
                                                                    std::optional<double> y);

// The theme a window is created with: "dark" and "light" name theirs, anything else follows the system.
platform::WindowTheme window_theme_from_setting(const std::optional<std::string>& theme);

// The theme `set_window_theme` asks for: absent, null or "system" follow the system; other texts than
// "dark" and "light" (matched exactly) fail with "unsupported theme: {theme}".
Result<platform::WindowTheme> window_theme_from_request(const std::optional<std::string>& theme);

// The geometry a window that is not fullscreen leaves in the settings at exit. A maximized window only
// marks itself maximized, keeping the normal geometry saved before; otherwise position and size are
// stored when both were read and the size exceeds 200 on both sides, else nothing changes.
template <typename Settings>
void store_window_state(Settings& settings, bool maximized,
                        const Result<platform::PhysicalPosition>& position,
                        const Result<platform::PhysicalSize>& size) {
  if (maximized) {
    settings.is_maximized = true;
    return;
  }
  if (!position.ok() || !size.ok()) return;
  if (size->width <= 200 || size->height <= 200) return;
  settings.window_x = static_cast<double>(position->x);
  settings.window_y = static_cast<double>(position->y);
  settings.window_width = static_cast<double>(size->width);
  settings.window_height = static_cast<double>(size->height);
  settings.is_maximized = false;
}

}  // namespace lorvane::shell
