// Running work on the main thread's GLib loop from any thread.
#include "platform/soup/main_context.h"

#include <glib.h>

#include <future>
#include <thread>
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

struct LoopThread::State {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread thread;
};

LoopThread::LoopThread() : state_(std::make_unique<State>()) {
  std::promise<void> running;
  std::future<void> started = running.get_future();
  state_->thread = std::thread([loop = state_->loop, &running] {
    g_main_context_acquire(nullptr);
    invoke_on_main([&running] { running.set_value(); });
    g_main_loop_run(loop);
    g_main_context_release(nullptr);
  });
  started.wait();
}

LoopThread::~LoopThread() {
  GMainLoop* loop = state_->loop;
  invoke_on_main([loop] { g_main_loop_quit(loop); });
  state_->thread.join();
  g_main_loop_unref(loop);
}

void LoopThread::run_and_wait(std::function<void()> work) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  invoke_on_main([&work, &done] {
    work();
    done.set_value();
  });
  finished.wait();
}

}  // namespace lorvane::platform
