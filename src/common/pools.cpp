// The worker pools behind command bodies and blocking work, and the process-wide instances.
#include "common/pools.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/failure_log.h"

namespace lorvane {

namespace detail {

struct PoolState {
  using Options = ThreadPool::Options;
  Options options;
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_exited;
  std::deque<Task> queue;
  std::size_t live = 0;
  std::size_t idle = 0;
  std::size_t next_index = 0;
  bool stopping = false;
};

}  // namespace detail

namespace {

void run_task(Task& task) {
  try {
    task();
  } catch (...) {
    // A failed task must not take its worker with it; say what happened, as the task itself could not.
    std::string what = describe_task_failure(std::current_exception());
    report_failure("task", "task failed: " + what);
  }
}

void worker_loop(const std::shared_ptr<detail::PoolState>& state, std::size_t index);

// Called with state->mutex held.
void start_worker(const std::shared_ptr<detail::PoolState>& state) {
  std::size_t index = state->next_index++;
  ++state->live;
  std::thread([state, index] { worker_loop(state, index); }).detach();
}

void worker_loop(const std::shared_ptr<detail::PoolState>& state, std::size_t index) {
  set_current_thread_name(state->options.name + "-" + std::to_string(index));
  std::unique_lock<std::mutex> lock(state->mutex);
  auto has_work = [&] { return !state->queue.empty() || state->stopping; };
  for (;;) {
    if (!state->queue.empty()) {
      Task task = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      run_task(task);
      task = Task();  // captured state is released before the lock is taken again
      lock.lock();
      continue;
    }
    if (state->stopping) break;
    ++state->idle;
    bool woken = true;
    if (state->live > state->options.min_threads) {
      woken = state->work_ready.wait_for(lock, state->options.keep_alive, has_work);
    } else {
      state->work_ready.wait(lock, has_work);
    }
    --state->idle;
    if (!woken && state->live > state->options.min_threads) break;
  }
  if (--state->live == 0) state->all_exited.notify_all();
}

}  // namespace

std::string describe_task_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

ThreadPool::ThreadPool(Options options) : state_(std::make_shared<detail::PoolState>()) {
  options.max_threads = std::max<std::size_t>(options.max_threads, 1);
  options.min_threads = std::min(options.min_threads, options.max_threads);
  state_->options = std::move(options);
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (std::size_t i = 0; i < state_->options.min_threads; ++i) start_worker(state_);
}

ThreadPool::~ThreadPool() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stopping = true;
  // Workers drain the queue before they leave; make sure someone is there to do it.
  if (!state_->queue.empty() && state_->live == 0) start_worker(state_);
  state_->work_ready.notify_all();
  state_->all_exited.wait(lock, [&] { return state_->live == 0; });
}

void ThreadPool::post(Task task) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->queue.push_back(std::move(task));
  // Idle workers that were woken but have not yet taken their task still count as idle; start another
  // thread once the queue outgrows them.
  if (state_->idle >= state_->queue.size()) {
    state_->work_ready.notify_one();
  } else if (state_->live < state_->options.max_threads) {
    start_worker(state_);
  } else if (state_->idle > 0) {
    state_->work_ready.notify_one();
  }
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->live;
}

ThreadPool& command_runtime() {
  static ThreadPool* pool = new ThreadPool(ThreadPool::Options{
      .name = "cmd-worker",
      .min_threads = std::max(2u, std::thread::hardware_concurrency()),
      .max_threads = std::max(2u, std::thread::hardware_concurrency()),
      .keep_alive = std::chrono::milliseconds(10'000),
  });
  return *pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool* pool = new ThreadPool(ThreadPool::Options{
      .name = "blocking",
      .min_threads = 0,
      .max_threads = 64,
      .keep_alive = std::chrono::milliseconds(10'000),
  });
  return *pool;
}

void set_current_thread_name(std::string_view name) {
  // The kernel keeps 15 bytes and a terminator.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace lorvane
