// Running work on the main thread's GLib loop from any thread.
#pragma once

#include <functional>
#include <memory>

namespace lorvane::platform {

// Queues `work` on the default main context; it runs there in the order queued. Called on the main
// thread itself while the loop runs, it still waits its turn, so a caller never re-enters itself.
void invoke_on_main(std::function<void()> work);

// Runs the main loop on a thread of its own, for programs and tests whose own thread is busy
// elsewhere; stopped and joined when destroyed.
class LoopThread {
 public:
  LoopThread();
  ~LoopThread();
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Runs `work` on the loop's thread and waits for it.
  void run_and_wait(std::function<void()> work);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lorvane::platform
