// AppState: the one application state handed to every command and to both URI-scheme handlers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/desktop_services.h"
#include "platform/web_host.h"

namespace lorvane {
struct AiMetadata;
}
namespace lorvane::catalog {
class Database;
}
namespace lorvane::folders {
class WatchedFolderSets;
struct RemovingFolders;
}  // namespace lorvane::folders
namespace lorvane::folder_tracking {
class WatcherHandle;
}
namespace lorvane::analysis {
class MetadataWorker;
}
namespace lorvane::shell {
class UnreadableLog;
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

  // Wakes the background analysis after a settings save so it re-reads its profile; set with the worker,
  // before the first command can run.
  std::function<void()> wake_metadata_worker;

  // ---- Catalog store
  // lorvane.db in data_dir, opened once by init_database at start-up and shared by every command and
  // background thread.
  std::shared_ptr<catalog::Database> db;

  // ---- Folder tracking and background analysis: shared handles built once at start-up, in this order.
  // The folders whose changes are watched (persistent and temporary), each set keyed by folder key.
  std::shared_ptr<folders::WatchedFolderSets> folders;
  // The one metadata worker; its thread runs every catalog job of scans and watcher changes.
  std::shared_ptr<analysis::MetadataWorker> worker;
  // Folders whose removal or background clean-up still runs.
  std::shared_ptr<folders::RemovingFolders> removing_folders;
  // The one file-system watcher, empty until start_background_workers starts it.
  std::shared_ptr<folder_tracking::WatcherHandle> watcher;
  // The unusable names that the subfolder listings met, told once each for the whole run: the sidebar asks
  // again after every catalog change. Null: they are not told.
  std::shared_ptr<shell::UnreadableLog> unusable_subfolder_names;

  // ---- Gallery and media delivery
  // The URL base the page loads the asset schemes from ("http://127.0.0.1:PORT/TOKEN/"), set by the
  // assembly when the asset server starts; empty without one.
  std::string asset_base;
  // The path a temporary preview folder holds for an item id (resolve_temp_item_path), asked before the
  // catalog by every id-based item operation; set by the assembly to the process's temporary folders.
  std::function<std::optional<std::string>(const std::string& id)> resolve_temp_item_path;
  // Drops the item of that id from the temporary preview folders (forget_temp_item) once its file went to
  // the trash; set by the assembly with resolve_temp_item_path.
  std::function<void(const std::string& id)> forget_temp_item;
  // The bytes of one entry of a ZIP archive by name (read_archive_entry_within), for the text viewer:
  // nothing, unread, when the entry declares more than the limit; empty while archives cannot be read,
  // and every archive entry is then an unsupported format.
  std::function<Result<std::optional<std::string>>(const std::string& archive_path,
                                                   const std::string& entry_name, std::uint64_t limit)>
      read_archive_entry_by_name;
  // The generation metadata of one archive entry, the archive named by its item id
  // (read_archive_entry_metadata), for the viewer's batched lookup; empty while archives cannot be analysed.
  std::function<Result<std::optional<AiMetadata>>(const std::string& archive_id,
                                                  const std::string& entry_name)>
      read_archive_entry_metadata;
};

}  // namespace lorvane::commands
