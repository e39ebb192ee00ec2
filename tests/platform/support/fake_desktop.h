// A desktop shell without a display for tests: a window that records the requests made of it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace lorvane::testing {

// Records every request in order ("size 1280x800", "position -8,30", "maximize", "show", "theme dark")
// and answers questions from its fields. A field set to an error text makes that question or request fail.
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

  const std::string& label() const override { return label_; }
  Result<bool> is_fullscreen() override;
  Result<bool> is_maximized() override;
  Result<platform::PhysicalPosition> outer_position() override;
  Result<platform::PhysicalSize> inner_size() override;
  Status set_inner_size(platform::PhysicalSize size) override;
  Status set_outer_position(platform::PhysicalPosition position) override;
  Status maximize() override;
  Status show() override;
  Status set_theme(platform::WindowTheme theme) override;

 private:
  std::string label_ = "main";
};

class FakeApp final : public platform::DesktopApp {
 public:
  std::optional<platform::WindowOptions> created;
  std::unique_ptr<FakeWindow> window_made = std::make_unique<FakeWindow>();

  void set_ipc_handler(platform::IpcHandler) override {}
  void set_close_handler(std::function<void(platform::DesktopWindow&)>) override {}
  void set_asset_base(std::string) override {}
  platform::EventSink& events() override;
  Result<platform::DesktopWindow*> create_window(const platform::WindowOptions& options) override;
  platform::DesktopWindow* window(std::string_view label) override;
  Result<int> run(std::function<Status(platform::DesktopApp&)> setup) override;
  void release() override {}
};

}  // namespace lorvane::testing
