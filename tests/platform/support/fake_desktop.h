// A desktop shell without a display for tests: a window that records the requests made of it, and desktop
// services that hold their dialogs open until the test closes them.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/desktop_services.h"

namespace lorvane::testing {

// Records every request in order ("size 1280x800", "position -8,30", "maximize", "show", "theme dark",
// "fullscreen on", "close", …) and answers questions from its fields. A field set to an error text makes
// that question or request fail.
class FakeWindow final : public platform::DesktopWindow {
 public:
  std::vector<std::string> requests;
  bool fullscreen = false;
  bool maximized = false;
  platform::PhysicalPosition position{40, 60};
  platform::PhysicalSize size{1280, 820};
  std::optional<std::string> fullscreen_error;
  std::optional<std::string> maximized_error;
  std::optional<std::string> position_error;
  std::optional<std::string> size_error;
  std::optional<std::string> show_error;
  std::optional<std::string> drag_error;

  const std::string& label() const override { return label_; }
  Result<bool> is_fullscreen() override;
  Result<bool> is_maximized() override;
  Result<platform::PhysicalPosition> outer_position() override;
  Result<platform::PhysicalSize> inner_size() override;
  Status set_inner_size(platform::PhysicalSize size) override;
  Status set_outer_position(platform::PhysicalPosition position) override;
  Status maximize() override;
  Status unmaximize() override;
  Status toggle_maximize() override;
  Status minimize() override;
  Status set_fullscreen(bool fullscreen) override;
  Status start_dragging() override;
  Status close() override;
  Status show() override;
  Status set_theme(platform::WindowTheme theme) override;

 private:
  std::string label_ = "main";
};

// Desktop services around an optional window. Dialogs may be asked for from any thread; each waits, open,
// until the test takes it and answers.
class FakeDesktop final : public platform::DesktopServices {
 public:
  struct OpenDialog {
    platform::FileDialog dialog;
    platform::FileDialogDone done;
  };

  platform::DesktopWindow* window = nullptr;
  std::optional<std::string> downloads;

  platform::DesktopWindow* main_window() override { return window; }
  void show_file_dialog(platform::FileDialog dialog, platform::FileDialogDone done) override;
  std::optional<std::string> download_dir() override { return downloads; }
  // Both answer at once with `action_outcome`, after noting the files.
  void copy_files_to_clipboard(std::vector<std::string> paths, platform::DesktopActionDone done) override;
  void drag_files_out(std::vector<std::string> paths, platform::DesktopActionDone done) override;

  Status action_outcome;
  std::vector<std::string> copied;
  std::vector<std::string> dragged;

  // The oldest dialog still open, once one has been asked for (nothing after 10 seconds without one).
  std::optional<OpenDialog> take_dialog();

 private:
  std::mutex mutex_;
  std::condition_variable asked_;
  std::vector<OpenDialog> open_;
};

class FakeApp final : public platform::DesktopApp {
 public:
  std::optional<platform::WindowOptions> created;
  std::unique_ptr<FakeWindow> window_made = std::make_unique<FakeWindow>();
  FakeDesktop desktop;

  void set_ipc_handler(platform::IpcHandler) override {}
  void set_close_handler(std::function<void(platform::DesktopWindow&)>) override {}
  platform::EventSink& events() override;
  platform::DesktopServices& services() override { return desktop; }
  Result<platform::DesktopWindow*> create_window(const platform::WindowOptions& options) override;
  platform::DesktopWindow* window(std::string_view label) override;
  Result<int> run(std::function<Status(platform::DesktopApp&)> setup) override;
  void release() override {}
};

}  // namespace lorvane::testing
