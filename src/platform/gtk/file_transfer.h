// Files leaving the window as a file manager hands them on: the clipboard's copied files and a drag out.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/desktop_services.h"

namespace lorvane::platform::gtk {

// Main thread only. Owns the clipboard with the files (their URIs as text/uri-list and as a copy in
// x-special/gnome-copied-files, their paths as text) until another program takes it.
Status copy_files_to_clipboard(const std::vector<std::string>& paths);

// Main thread only. Starts a drag of the files, their canonical paths as text/uri-list offered for copying,
// from `source` (the main window) and the pointer's held button. `done` runs on the main thread once the
// drag ends, dropped or cancelled alike; at once with the error when a file is gone or the drag cannot
// start. One drag at a time.
void drag_files_out(GtkWidget* source, const std::vector<std::string>& paths, DesktopActionDone done);

}  // namespace lorvane::platform::gtk
