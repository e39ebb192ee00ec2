// Native file choosers: open files, open a folder, save, started at a default path.
#include "platform/gtk/file_dialog.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/chosen_folder.h"

namespace lorvane::platform::gtk {
namespace {

struct Pending {
  FileDialogDone done;
  FileDialog::Mode mode = FileDialog::Mode::kOpenFiles;
  bool remove_stray_new_folder = false;
  std::int64_t opened_ns = 0;
};

// The folder an open dialog of this run last came back with: the chosen folder, or the chosen files' one.
std::string& last_chosen_folder() {
  static std::string folder;
  return folder;
}

// Where an open dialog starts when the caller names no folder. GTK's own start is its recent files, where
// a typed location leads nowhere and nothing can be chosen.
std::string start_folder() {
  const std::string& last = last_chosen_folder();
  if (!last.empty() && g_file_test(last.c_str(), G_FILE_TEST_IS_DIR)) return last;
  return g_get_home_dir();
}

void remember_chosen_folder(const std::vector<std::string>& paths, FileDialog::Mode mode) {
  if (paths.empty() || mode == FileDialog::Mode::kSave) return;
  if (mode == FileDialog::Mode::kOpenFolder) {
    last_chosen_folder() = paths.front();
    return;
  }
  gchar* folder = g_path_get_dirname(paths.front().c_str());
  last_chosen_folder() = folder;
  g_free(folder);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      paths.emplace_back(static_cast<char*>(item->data));
    }
    g_slist_free_full(files, g_free);
  }
  g_object_unref(dialog);
  if (pending->remove_stray_new_folder) {
    for (const std::string& path : paths) (void)remove_stray_new_folder(path, pending->opened_ns);
  }
  remember_chosen_folder(paths, pending->mode);
  pending->done(std::move(paths));
}

// Points the dialog at `default_path`: a folder opens there, a file is preselected, and a bare name
// (save dialogs) is offered as the new file's name. Whether it named the folder the dialog opens in.
bool apply_default_path(GtkFileChooser* chooser, const std::string& default_path, bool saving) {
  if (default_path.empty()) return false;
  if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    return true;
  }
  if (default_path.find('/') == std::string::npos) {
    if (saving) gtk_file_chooser_set_current_name(chooser, default_path.c_str());
    return false;
  }
  if (g_file_test(default_path.c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_set_filename(chooser, default_path.c_str());
    return true;
  }
  gchar* folder = g_path_get_dirname(default_path.c_str());
  gchar* base = g_path_get_basename(default_path.c_str());
  const bool in_folder = g_file_test(folder, G_FILE_TEST_IS_DIR);
  if (in_folder) gtk_file_chooser_set_current_folder(chooser, folder);
  if (saving) gtk_file_chooser_set_current_name(chooser, base);
  g_free(folder);
  g_free(base);
  return in_folder;
}

}  // namespace

void show_file_dialog(GtkWindow* parent, const FileDialog& dialog, FileDialogDone done) {
  const bool saving = dialog.mode == FileDialog::Mode::kSave;
  GtkFileChooserAction action = saving ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : dialog.mode == FileDialog::Mode::kOpenFolder
                                    ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      dialog.title.empty() ? nullptr : dialog.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, !saving && dialog.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // A save dialog starts in a folder of GTK's own choosing.
  if (!apply_default_path(chooser, dialog.default_path, saving) && !saving) {
    gtk_file_chooser_set_current_folder(chooser, start_folder().c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  auto* pending = new Pending{std::move(done), dialog.mode,
                              dialog.mode == FileDialog::Mode::kOpenFolder && dialog.remove_stray_new_folder,
                              file_clock_now_ns()};
  g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace lorvane::platform::gtk
