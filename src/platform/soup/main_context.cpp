// Running work on the main thread's GLib loop from any thread.
#include "platform/soup/main_context.h"

#include <glib.h>

#include <utility>

namespace lorvane::platform {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void invoke_on_main(std::function<void()> work) {
  // An idle source rather than g_main_context_invoke: the latter runs at once on the owning thread, which
  // would finish a request from inside its own handler or reorder events against queued ones.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(work)), destroy);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace lorvane::platform
