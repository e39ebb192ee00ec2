// Running work on a GLib loop from any thread.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

namespace lorvane::platform {

// Queues `work` on `context` (nullptr: the default main context); it runs there in the order queued.
// Called on the context's own thread while its loop runs, it still waits its turn, so a caller never
// re-enters itself.
void invoke_on(GMainContext* context, std::function<void()> work);

// A context held by whatever may still hand it work from another thread.
using ContextRef = std::shared_ptr<GMainContext>;
ContextRef hold_context(GMainContext* context);

// invoke_on the default main context.
void invoke_on_main(std::function<void()> work);

// Runs a main loop on a thread of its own: the default main context's, for programs and tests whose own
// thread is busy elsewhere, or a context of the thread's own, which no other loop ever runs. Stopped and
// joined when destroyed.
class LoopThread {
 public:
  enum class Context { kDefault, kOwn };

  explicit LoopThread(Context context = Context::kDefault, const char* name = "glib-loop");
  ~LoopThread();
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Runs `work` on the loop's thread, with the loop's context as its thread-default, and waits for it.
  void run_and_wait(std::function<void()> work);
  // The context the loop runs (the default main context for Context::kDefault).
  GMainContext* context() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lorvane::platform
