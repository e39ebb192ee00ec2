// The desktop's file actions through GIO: default programs of the shared MIME database and the desktop
// files, the file manager over D-Bus, the freedesktop trash.
#include "platform/desktop_actions.h"

#include <gio/gio.h>

#include <string>

namespace lorvane::platform {
namespace {

// Long enough for a file manager to start on activation, short enough that a hung one does not hold the
// command for good.
constexpr int kFileManagerTimeoutMs = 10000;

struct FileRef {
  explicit FileRef(const std::string& path) : file(g_file_new_for_path(path.c_str())) {}
  ~FileRef() { g_object_unref(file); }
  FileRef(const FileRef&) = delete;
  FileRef& operator=(const FileRef&) = delete;
  GFile* file;
};

std::string take_uri(GFile* file) {
  char* uri = g_file_get_uri(file);
  std::string out(uri);
  g_free(uri);
  return out;
}

Status take_error(GError* error) {
  std::string text = error->message != nullptr ? error->message : "unknown error";
  g_error_free(error);
  return make_error(std::move(text));
}

Status launch_default_for(GFile* file) {
  const std::string uri = take_uri(file);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return take_error(error);
  return {};
}

Status show_items(GFile* file) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return take_error(error);
  const std::string uri = take_uri(file);
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs,
      nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) return take_error(error);
  g_variant_unref(reply);
  return {};
}

}  // namespace

Status open_with_default_app(const std::string& path) {
  FileRef file(path);
  return launch_default_for(file.file);
}

Status reveal_in_file_manager(const std::string& path) {
  FileRef file(path);
  if (show_items(file.file).ok()) return {};
  GFile* parent = g_file_get_parent(file.file);
  if (parent == nullptr) return launch_default_for(file.file);
  Status opened = launch_default_for(parent);
  g_object_unref(parent);
  return opened;
}

Status move_to_trash(const std::string& path) {
  FileRef file(path);
  GError* error = nullptr;
  if (!g_file_trash(file.file, nullptr, &error)) return take_error(error);
  return {};
}

}  // namespace lorvane::platform
