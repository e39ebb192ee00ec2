// The page's requests to the shell itself ("plugin:window|…", "plugin:dialog|…", …), answered here.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/gtk/main_window.h"
#include "platform/web_host.h"

namespace lorvane::platform::gtk {

inline bool is_shell_request(std::string_view name) {
  return name.starts_with("plugin:");
}

// What a shell request needs besides its window.
struct ShellContext {
  MainWindow* window = nullptr;
  std::string asset_base;  // empty while there is no asset server
};

// Answers one shell request through `responder` (at once or after a dialog closes). `close` is asked
// of the window's close handler and answers nothing when that ends the process.
void handle_shell_request(const ShellContext& shell, std::string_view name, std::string_view body,
                          std::shared_ptr<IpcResponder> responder);

}  // namespace lorvane::platform::gtk
