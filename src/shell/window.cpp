// The main window "main": its creation with the saved geometry, the geometry saved at exit, the theme.
#include "shell/window.h"

#include <system_error>

#include "shell/data_dir.h"
#include "shell/settings_file.h"
#include "shell/window_geometry.h"

namespace lorvane::shell {

Status app_setup(platform::DesktopApp& app, const std::filesystem::path& data_dir,
                 const AppSettings& snapshot, bool disable_gpu) {
  const std::filesystem::path web_data = data_dir / ".webview";
  std::error_code error;
  std::filesystem::create_directories(web_data, error);
  if (error) return make_error("cannot create " + web_data.string() + ": " + error.message());

  platform::WindowOptions options;
  options.label = kMainWindowLabel;
  options.title = "Lorvane";
  options.page = "index.html";
  options.width = 1280;
  options.height = 820;
  options.min_width = 800;
  options.min_height = 550;
  options.decorations = false;
  options.visible = false;
  options.theme = window_theme_from_setting(snapshot.theme);
  options.web_data_dir = web_data;
  options.disable_gpu = disable_gpu;
  Result<platform::DesktopWindow*> created = app.create_window(options);
  if (!created.ok()) return std::move(created).take_error();
  platform::DesktopWindow& window = **created;

  if (auto size = restorable_inner_size(snapshot.window_width, snapshot.window_height)) {
    if (Status set = window.set_inner_size(*size); !set.ok()) return set;
  }
  if (auto position = restorable_outer_position(snapshot.window_x, snapshot.window_y)) {
    if (Status set = window.set_outer_position(*position); !set.ok()) return set;
  }
  if (snapshot.is_maximized.value_or(false)) {
    if (Status set = window.maximize(); !set.ok()) return set;
  }
  return window.show();
}

void save_window_state(platform::DesktopWindow& window, const std::filesystem::path& data_dir) {
  Result<bool> fullscreen = window.is_fullscreen();
  if (fullscreen.ok() && *fullscreen) return;
  Result<bool> maximized = window.is_maximized();
  if (!maximized.ok()) return;

  const std::filesystem::path path = settings_path(data_dir);
  // A poisoned lock saves nothing, like every other failure here.
  Result<PoisonableMutex::Guard> guard = settings_lock().lock_live();
  if (!guard) return;
  Result<AppSettings> stored = read_settings_file(path);
  if (!stored.ok()) return;
  AppSettings settings = std::move(stored).value();
  if (*maximized) {
    store_window_state(settings, true, platform::PhysicalPosition{}, platform::PhysicalSize{});
  } else {
    store_window_state(settings, false, window.outer_position(), window.inner_size());
  }
  // Written even when nothing changed; a failure at exit has nobody left to tell.
  (void)write_settings_file(path, settings);
}

Status set_window_theme(platform::DesktopWindow& window, const std::optional<std::string>& theme) {
  Result<platform::WindowTheme> wanted = window_theme_from_request(theme);
  if (!wanted.ok()) return std::move(wanted).take_error();
  return window.set_theme(*wanted);
}

}  // namespace lorvane::shell
