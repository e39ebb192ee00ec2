// Running work on a GLib loop from any thread.
#include "platform/linux/main_context.h"

#include <pthread.h>

#include <future>
#include <thread>
#include <utility>

namespace lorvane::platform {
namespace {

// GLib calls this with the heap copy that invoke_on made; it only runs the function and leaves the
// deleting to destroy, which GLib calls once the source goes, even if it was never dispatched.
gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void invoke_on(GMainContext* context, std::function<void()> work) {
  // An idle source rather than g_main_context_invoke: the latter runs at once on the owning thread, which
  // would finish a request from inside its own handler or reorder events against queued ones.
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where busy default-priority sources could hold the
  // work back indefinitely; one shared priority also keeps queued work in order.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(work)), destroy);
  g_source_attach(source, context);
  // Attaching gave the context its own reference, so the source lives on until it has run.
  g_source_unref(source);
}

ContextRef hold_context(GMainContext* context) {
  return ContextRef(g_main_context_ref(context), g_main_context_unref);
}

void invoke_on_main(std::function<void()> work) {
  invoke_on(nullptr, std::move(work));
}

struct LoopThread::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
};

LoopThread::LoopThread(Context context, const char* name) : state_(std::make_unique<State>()) {
  // Either branch yields a reference this object owns, so the destructor can unref without knowing
  // which context was chosen.
  state_->context =
      context == Context::kOwn ? g_main_context_new() : g_main_context_ref(g_main_context_default());
  state_->loop = g_main_loop_new(state_->context, FALSE);
  std::promise<void> running;
  std::future<void> started = running.get_future();
  state_->thread = std::thread([state = state_.get(), &running, name] {
    pthread_setname_np(pthread_self(), name);
    g_main_context_acquire(state->context);
    g_main_context_push_thread_default(state->context);
    // Fulfilled from inside the loop, so the constructor returns only once the loop is
    // dispatching.
    invoke_on(state->context, [&running] { running.set_value(); });
    g_main_loop_run(state->loop);
    g_main_context_pop_thread_default(state->context);
    g_main_context_release(state->context);
  });
  started.wait();
}

LoopThread::~LoopThread() {
  GMainLoop* loop = state_->loop;
  // The quit takes its turn behind work already queued, which therefore still runs before the
  // thread is joined.
  invoke_on(state_->context, [loop] { g_main_loop_quit(loop); });
  state_->thread.join();
  g_main_loop_unref(loop);
  g_main_context_unref(state_->context);
}

// Must be called from another thread: on the loop's own thread the wait would block the very loop
// that has to run `work`.
void LoopThread::run_and_wait(std::function<void()> work) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  invoke_on(state_->context, [&work, &done] {
    work();
    done.set_value();
  });
  finished.wait();
}

GMainContext* LoopThread::context() const {
  return state_->context;
}

}  // namespace lorvane::platform
