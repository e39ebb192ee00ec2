// Start-up of the desktop program around the one program assembly.
#pragma once

#include "platform/asset_http.h"
#include "platform/desktop.h"

namespace lorvane::app {

// The program's entry: reads the settings, starts the program, opens the window and gives the main thread
// to its event loop. The process ends inside: 0 after a close or a relaunch, 101 after a fatal start-up
// error. `start_assets` serves the asset schemes the page loads its media from.
[[noreturn]] void run(platform::DesktopApp& app, platform::AssetServiceStarter start_assets);

}  // namespace lorvane::app
