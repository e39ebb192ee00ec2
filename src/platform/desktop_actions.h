// What the desktop does with a file, without a window: open it with its default program, show it in the
// file manager, move it to the trash. The Linux code speaks GIO and D-Bus; no path ever goes through a
// shell or a command line, so any file name reaches the desktop as it is.
//
// Thread-safety: every function may be called from any thread; each blocks only for its own call.
#pragma once

#include <string>

#include "common/result.h"

namespace lorvane::platform {

// Hands the file's URI to the desktop's default program for its type and returns once that program was
// started, never waiting for it. The error: GIO's text (no program for the type, a program that cannot
// be started).
Status open_with_default_app(const std::string& path);

// Asks the file manager (org.freedesktop.FileManager1 ShowItems on the session bus) to show the file
// selected; when none answers, opens the folder holding it with the default program for folders.
Status reveal_in_file_manager(const std::string& path);

// Moves the file or folder into the desktop's trash (the Trash of the user's data folder, or the mount's
// own), restorable from there with its .trashinfo. Never deletes instead: a mount without a trash is an
// error. The error: GIO's text.
Status move_to_trash(const std::string& path);

}  // namespace lorvane::platform
