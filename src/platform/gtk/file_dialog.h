// Native file choosers (GtkFileChooserNative) for the desktop services.
#pragma once

#include <gtk/gtk.h>

#include "platform/desktop_services.h"

namespace lorvane::platform::gtk {

// Main thread only. Shows `dialog` modal to `parent` (none: free-standing); `done` gets the chosen local
// paths once it is closed, none when it was cancelled.
void show_file_dialog(GtkWindow* parent, const FileDialog& dialog, FileDialogDone done);

}  // namespace lorvane::platform::gtk
