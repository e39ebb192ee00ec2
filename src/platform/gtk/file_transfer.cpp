// The clipboard and drag sources of files: GTK's selection targets filled on demand from a list of URIs.
#include "platform/gtk/file_transfer.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace lorvane::platform::gtk {
namespace {

enum TargetInfo : guint { kUriList = 1, kGnomeCopiedFiles = 2, kText = 3 };

std::string uri_of(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out(uri);
  g_free(uri);
  g_object_unref(file);
  return out;
}

struct FileList {
  std::vector<std::string> paths;
  std::vector<std::string> uris;

  explicit FileList(std::vector<std::string> given) : paths(std::move(given)) {
    uris.reserve(paths.size());
    for (const std::string& path : paths) uris.push_back(uri_of(path));
  }

  void fill(GtkSelectionData* data, guint info) const {
    switch (info) {
      case kUriList: {
        std::vector<gchar*> list;
        list.reserve(uris.size() + 1);
        for (const std::string& uri : uris) list.push_back(const_cast<gchar*>(uri.c_str()));
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
        break;
      }
      case kGnomeCopiedFiles: {
        std::string text = "copy";
        for (const std::string& uri : uris) text.append("\n").append(uri);
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
        break;
      }
      default: {
        std::string text;
        for (const std::string& path : paths) {
          if (!text.empty()) text.push_back('\n');
          text += path;
        }
        gtk_selection_data_set_text(data, text.c_str(), static_cast<gint>(text.size()));
        break;
      }
    }
  }
};

GtkTargetList* clipboard_targets() {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(list, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 0,
                      kGnomeCopiedFiles);
  gtk_target_list_add(list, gdk_atom_intern_static_string("text/uri-list"), 0, kUriList);
  gtk_target_list_add_text_targets(list, kText);
  return list;
}

// The drag under way: its files, the signal handlers on the source and whom to tell when it ends.
struct Drag {
  GtkWidget* source = nullptr;
  std::unique_ptr<FileList> files;
  DesktopActionDone done;
  gulong data_handler = 0;
  gulong end_handler = 0;
};

Drag* g_drag = nullptr;

// GTK carries every drag through a window of its own, a 1x1 popup off screen, and keeps it shown between
// drags for the next one, on a list it keeps with the screen. Titled after the program like every window
// of it, it would stand beside the main window for the rest of the run, and be found by anything that
// looks for the window by its title. So it goes once GTK has put it back, after the drag's end; the next
// drag makes a new one.
gboolean end_idle_drag_windows(gpointer screen) {
  auto* idle = static_cast<GSList*>(g_object_steal_data(G_OBJECT(screen), "gtk-dnd-ipc-widgets"));
  for (GSList* item = idle; item != nullptr; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
  g_slist_free(idle);
  return G_SOURCE_REMOVE;
}

void finish_drag(Status outcome) {
  std::unique_ptr<Drag> drag(g_drag);
  g_drag = nullptr;
  g_signal_handler_disconnect(drag->source, drag->data_handler);
  g_signal_handler_disconnect(drag->source, drag->end_handler);
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, end_idle_drag_windows,
                  g_object_ref(gtk_widget_get_screen(drag->source)), g_object_unref);
  drag->done(std::move(outcome));
}

}  // namespace

Status copy_files_to_clipboard(const std::vector<std::string>& paths) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = clipboard_targets();
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* files = new FileList(paths);
  const gboolean owned = gtk_clipboard_set_with_data(
      clipboard, targets, static_cast<guint>(count),
      [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
        static_cast<const FileList*>(owner)->fill(data, info);
      },
      [](GtkClipboard*, gpointer owner) { delete static_cast<FileList*>(owner); }, files);
  gtk_target_table_free(targets, count);
  if (!owned) {
    delete files;
    return make_error("the clipboard cannot be taken");
  }
  // Keep the files on the clipboard after the program ends where a clipboard manager runs.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

void drag_files_out(GtkWidget* source, const std::vector<std::string>& paths, DesktopActionDone done) {
  if (g_drag != nullptr) return done(make_error("a drag is already under way"));
  std::vector<std::string> canonical;
  canonical.reserve(paths.size());
  for (const std::string& path : paths) {
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(path, error);
    if (error) return done(make_error(error.message()));
    canonical.push_back(real.string());
  }
  auto drag = std::make_unique<Drag>();
  drag->source = source;
  drag->files = std::make_unique<FileList>(std::move(canonical));
  drag->done = std::move(done);
  drag->data_handler = g_signal_connect(
      source, "drag-data-get",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
        if (g_drag != nullptr) g_drag->files->fill(data, info);
      }),
      nullptr);
  drag->end_handler =
      g_signal_connect(source, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                         if (g_drag != nullptr) finish_drag(Status{});
                       }),
                       nullptr);
  g_drag = drag.release();

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, kUriList);
  // The button is still held from the press on the page; GTK takes the pointer from the current event.
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(source, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (context == nullptr) finish_drag(make_error("the drag cannot start"));
}

}  // namespace lorvane::platform::gtk
