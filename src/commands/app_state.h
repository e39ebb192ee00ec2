// AppState: the one application state handed to every command and to both URI-scheme handlers.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/desktop_services.h"
#include "platform/web_host.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::commands {

// Built once at start-up and never replaced. Members are added by the subsystems that own them; each
// carries its own lock, AppState has none.
struct AppState {
  // Where every kept file lives. The desktop program sets it from resolve_data_dir(); other programs and
  // tests point it elsewhere. Every path of the settings, logs and catalog is taken from here.
  std::filesystem::path data_dir;

  // The desktop the page runs in: its window, native dialogs, the user's folders. Null in a program
  // without a window, where the main-thread commands do not exist and the dialogs are not available.
  platform::DesktopServices* desktop = nullptr;

  // `relaunch_app`: saves the window, stops the program, starts it anew and ends this process; never
  // returns. Empty in a program without a window.
  std::function<void()> relaunch_app;

  // Named events with JSON payloads to the page, from any thread; null where no page listens.
  platform::EventSink* events = nullptr;

  // Wakes the background analysis after a settings save so it re-reads its profile; empty until a worker
  // exists.
  std::function<void()> wake_metadata_worker;

  // ---- Catalog store
  // lorvane.db in data_dir, opened once by init_database at start-up and shared by every command and
  // background thread.
  std::shared_ptr<catalog::Database> db;
};

}  // namespace lorvane::commands
