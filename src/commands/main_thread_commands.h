// The two commands that act on the window and therefore run on the main thread; the desktop program
// provides them, a program without a window leaves them out.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace lorvane::commands {

class MainThreadCommands {
 public:
  virtual ~MainThreadCommands() = default;

  // `set_window_theme`: `window` is the calling web view's window as the shell handed it over; `theme` is
  // the argument as sent, nothing when it was absent or null. Answers null or an error text.
  virtual Status set_window_theme(void* window, const std::optional<std::string>& theme) = 0;

  // `relaunch_app`: starts the program again and ends this process; never answers.
  [[noreturn]] virtual void relaunch_app() = 0;
};

}  // namespace lorvane::commands
