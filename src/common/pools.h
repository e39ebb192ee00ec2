// Thread pools: the command runtime (a fixed set of workers for command bodies) and the blocking pool
// (grows on demand for long waits and file work, so those never hold the runtime's workers); and the serial
// queue, whose tasks must not overlap.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/result.h"

namespace lorvane {

// A move-only callable taking nothing and returning nothing (std::function requires copyable targets).
class Task {
 public:
  Task() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
  Task(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;

  void operator()() { impl_->call(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call() = 0;
  };
  template <typename F>
  struct Model final : Concept {
    explicit Model(F&& f) : f(std::move(f)) {}
    explicit Model(const F& f) : f(f) {}
    void call() override { f(); }
    F f;
  };
  std::unique_ptr<Concept> impl_;
};

// The text of the exception that ended a task, for its handle and for the error output.
std::string describe_task_failure(std::exception_ptr failure);

// The outcome of a spawned task. Dropping the handle detaches the task; it still runs.
template <typename T>
class TaskHandle {
 public:
  explicit TaskHandle(std::future<T> future) : future_(std::move(future)) {}
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;

  // Waits for the task; its value, or the failure text when it threw. Call once.
  Result<T> wait() {
    try {
      if constexpr (std::is_void_v<T>) {
        future_.get();
        return {};
      } else {
        return Result<T>(future_.get());
      }
    } catch (...) {
      return make_error(describe_task_failure(std::current_exception()));
    }
  }

  bool ready() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

 private:
  std::future<T> future_;
};

namespace detail {
struct PoolState;
}  // namespace detail

// A pool of named worker threads taking tasks from one queue, first in first out, several at a time.
// Threads start on demand up to max_threads; above min_threads, a thread idle for keep_alive ends.
// A task that throws is reported on the error output (or through its handle) and the worker goes on.
// Thread-safe. Every worker is joined: by the pool itself once it ended on its own, and at shutdown or
// destruction, which run the tasks already queued first.
class ThreadPool {
 public:
  struct Options {
    std::string name;  // thread name prefix, e.g. "cmd-worker" (names are cut to 15 bytes)
    std::size_t min_threads = 0;
    std::size_t max_threads = 1;
    std::chrono::milliseconds keep_alive{10'000};
  };

  explicit ThreadPool(Options options);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // Runs the task on a worker; no result.
  void post(Task task);

  // Runs f on a worker; its result or failure through the handle.
  template <typename F>
  auto spawn(F&& f) -> TaskHandle<std::invoke_result_t<std::decay_t<F>&>> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    std::packaged_task<R()> job(std::forward<F>(f));
    TaskHandle<R> handle(job.get_future());
    post(Task(std::move(job)));
    return handle;
  }

  // Threads alive now.
  std::size_t thread_count() const;

  // Lets the workers run what is queued (tasks queued meanwhile included), then joins them. Waits at most
  // `limit` for that; a worker still busy then is left to finish on its own, and false says so. A task
  // posted once the wait is over is dropped unrun (a handle waiting for it fails). On one of the pool's
  // own workers, that worker is left out of the wait. Later calls return at once.
  bool shutdown(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

 private:
  friend bool shutdown_process_pools(std::chrono::milliseconds limit);
  // The first half of shutdown: the workers told to leave once the queue is empty.
  void stop();
  // The second half: waits until `deadline` for the workers to leave and joins them.
  bool join(std::chrono::steady_clock::time_point deadline);

  // Shared with the worker threads: one left running past a shutdown's limit still uses it.
  std::shared_ptr<detail::PoolState> state_;
};

// Runs the tasks handed to it one at a time, in the order they came, on a thread of its own that lives
// while there is work and ends when the queue is empty. A task that throws is reported as a failure of
// `failure_category` with the message "FAILURE_TEXT: WHY", and the queue goes on. Any thread may submit.
class SerialTaskQueue {
 public:
  SerialTaskQueue(std::string failure_category, std::string failure_text);
  void submit(Task task);

  // Shared with the thread running the queue.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Makes a pool that lives as long as the process and that shutdown_process_pools stops; for a
// function-local static of its owner, made on first use.
ThreadPool& make_process_pool(ThreadPool::Options options);

// Shuts down every pool make_process_pool made, within `limit` in all; true when every worker was joined.
// All are told to stop at once, so that they drain side by side, and are waited for in the order they
// were made: a task of one may hand work to a pool made after it. Called as the process ends, while what
// the tasks use is still alive; the pools stay usable objects that drop what is posted to them.
bool shutdown_process_pools(std::chrono::milliseconds limit);

// The process-wide pools, created on first use. The command runtime has one worker per core (at least 2);
// the blocking pool grows to 64 threads and lets idle ones go after 10 s.
ThreadPool& command_runtime();
ThreadPool& blocking_pool();

template <typename F>
auto spawn(F&& f) {
  return command_runtime().spawn(std::forward<F>(f));
}

// A runtime task that waits on this handle holds its runtime thread all the same; let the blocking task
// finish the work itself (answer the request, send the result) when the wait may be long.
template <typename F>
auto spawn_blocking(F&& f) {
  return blocking_pool().spawn(std::forward<F>(f));
}

// Names the calling thread as the system shows it (at most 15 bytes are kept).
void set_current_thread_name(std::string_view name);

}  // namespace lorvane
