// The desktop shell around the page: one native window with its web view, and the event loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/web_host.h"

namespace lorvane::platform {

enum class WindowTheme { kSystem, kLight, kDark };

// Screen pixels (logical units times the scale factor).
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The JSON forms the page reads, in the window's events and in the answers to its requests alike:
// {"x":…,"y":…} and {"width":…,"height":…}.
std::string position_json(PhysicalPosition position);
std::string size_json(PhysicalSize size);

// What the window is created with. Sizes here are logical (scale-independent) units.
struct WindowOptions {
  std::string label;
  std::string title;
  std::string page;  // path below the page root, such as "index.html"
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool decorations = false;
  bool visible = false;
  WindowTheme theme = WindowTheme::kSystem;
  std::filesystem::path web_data_dir;
  bool disable_gpu = false;
};

// The main window. Every call is made on the main thread; a question the window system cannot answer
// returns an error.
class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  virtual const std::string& label() const = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Status set_inner_size(PhysicalSize size) = 0;
  virtual Status set_outer_position(PhysicalPosition position) = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status minimize() = 0;
  virtual Status set_fullscreen(bool fullscreen) = 0;
  // Moves the window with the pointer from the last button press on the page.
  virtual Status start_dragging() = 0;
  // Asks the window to close as its window manager would: the close handler decides what follows.
  virtual Status close() = 0;
  virtual Status show() = 0;
  virtual Status set_theme(WindowTheme theme) = 0;
};

class DesktopServices;

// The application: its windows, the page's transport and the event loop of the main thread.
class DesktopApp {
 public:
  virtual ~DesktopApp() = default;

  // Installed before `run`. Command calls the shell does not answer itself go to the handler.
  virtual void set_ipc_handler(IpcHandler handler) = 0;
  // Called on the main thread when a window is asked to close or is destroyed. The handler decides
  // what happens; the window is neither closed nor destroyed by the shell first.
  virtual void set_close_handler(std::function<void(DesktopWindow&)> handler) = 0;

  // Events to the page of every window; safe from any thread.
  virtual EventSink& events() = 0;
  // What the page's commands may ask of the desktop; lives as long as the application.
  virtual DesktopServices& services() = 0;

  virtual Result<DesktopWindow*> create_window(const WindowOptions& options) = 0;
  virtual DesktopWindow* window(std::string_view label) = 0;

  // Runs `setup` on the main thread once the loop is ready, then the loop itself. A setup error is
  // returned as is, and so is the loop's own end; neither normally happens, the close handler ends the
  // process first.
  virtual Result<int> run(std::function<Status(DesktopApp&)> setup) = 0;

  // Releases what the shell holds that must not outlive the process silently (the web view's
  // processes), before the process ends without running destructors.
  virtual void release() = 0;
};

}  // namespace lorvane::platform
