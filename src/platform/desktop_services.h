// The desktop as the page's commands reach it: the window the page runs in, native file dialogs, the
// user's folders, the clipboard and dragging files out, with the work that must happen on the main thread
// carried out there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/desktop.h"

namespace lorvane::platform {

// The answer of a request that needs the desktop, in a program without a window.
inline constexpr std::string_view kNoDesktopMessage = "not available without the desktop window";

// A native file chooser.
struct FileDialog {
  enum class Mode : std::uint8_t { kOpenFiles, kOpenFolder, kSave };
  Mode mode = Mode::kOpenFiles;
  // Open modes only: more than one file or folder may be chosen.
  bool multiple = false;
  // Empty: the toolkit's own title.
  std::string title;
  // A folder to start in, a file to preselect, or (saving) a bare file name to propose; empty: none.
  std::string default_path;
  // Folder mode: a chosen folder that the chooser itself made while it was open and that is still empty
  // is removed again (platform/chosen_folder.h); its path is answered all the same, so that what the
  // caller does with it fails as for any folder that is not there.
  bool remove_stray_new_folder = false;
};

// The chosen paths in the dialog's order; empty when it was cancelled.
using FileDialogDone = std::function<void(std::vector<std::string> paths)>;

// The outcome of an action carried out on the main thread; runs there.
using DesktopActionDone = std::function<void(Status outcome)>;

// Thread-safety: main_window is called on the main thread, as every call on the window is (the
// main-thread commands run there); the other members may be called from any thread and move what must
// run on the main thread there themselves. The services outlive every command.
class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  // The window the page runs in; null until it has been created.
  virtual DesktopWindow* main_window() = 0;

  // Shows the dialog on the main thread, over the main window when there is one; `done` runs on the main
  // thread once the dialog is closed.
  virtual void show_file_dialog(FileDialog dialog, FileDialogDone done) = 0;

  // The user's download folder; nothing when the desktop names none.
  virtual std::optional<std::string> download_dir() = 0;

  // Puts the files on the clipboard as a file manager's copy does (text/uri-list,
  // x-special/gnome-copied-files, and the paths as text); `done` gets the outcome.
  virtual void copy_files_to_clipboard(std::vector<std::string> paths, DesktopActionDone done) = 0;

  // Drags the files out of the main window from the pointer's held button, offered for copying only.
  // `done` runs once the drag is over, a drop and a cancel alike, or at once with the error when it cannot
  // start (no window, a file that is gone).
  virtual void drag_files_out(std::vector<std::string> paths, DesktopActionDone done) = 0;
};

}  // namespace lorvane::platform
