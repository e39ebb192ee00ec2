// The main window "main": its creation with the saved geometry, the geometry saved at exit, the theme.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/desktop.h"
#include "shell/settings.h"

namespace lorvane::shell {

inline constexpr const char* kMainWindowLabel = "main";

// The setup hook: creates the web view's data folder and the hidden window, restores size, position and
// maximized state from the start-up snapshot, then shows it. Any failure is the setup error, and the
// steps after it are skipped.
Status app_setup(platform::DesktopApp& app, const std::filesystem::path& data_dir,
                 const AppSettings& snapshot, bool disable_gpu);

// Stores the window's geometry into settings.json under the settings lock; reports nothing.
void save_window_state(platform::DesktopWindow& window, const std::filesystem::path& data_dir);

// The body of `set_window_theme`.
Status set_window_theme(platform::DesktopWindow& window, const std::optional<std::string>& theme);

}  // namespace lorvane::shell
