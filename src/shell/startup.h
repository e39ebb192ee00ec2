// Start-up of the desktop program, the two orderly ends of the process, and the page's calls handed to
// the dispatcher.
#pragma once

#include "platform/desktop.h"
#include "platform/web_host.h"
#include "shell/dispatcher.h"

namespace lorvane::shell {

// Hands one call from the page to the dispatcher and carries its answer back; `window` is the calling
// window (null where there is none). Shared by every transport.
void dispatch_page_call(const Dispatcher& dispatcher, platform::IpcCall call, void* window);

// The program's entry: reads the settings, builds the application state, opens the window and gives
// the main thread to its event loop. The process ends inside: 0 after a close or a relaunch, 101 after
// a fatal start-up error.
[[noreturn]] void run(platform::DesktopApp& app);

}  // namespace lorvane::shell
