// The worker pools behind command bodies and blocking work, and the process-wide instances.
#include "common/pools.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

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
  // Workers that have not left yet, by index; one that leaves moves itself to `left`, to be joined.
  std::unordered_map<std::size_t, std::thread> threads;
  std::vector<std::thread> left;
  std::size_t live = 0;
  std::size_t idle = 0;
  std::size_t next_index = 0;
  bool stopping = false;
  // A shutdown waited for the workers: what is posted from now on is dropped.
  bool joined = false;
};

}  // namespace detail

namespace {

void run_task(Task& task, std::string_view failure_category = "task",
              std::string_view failure_text = "task failed") {
  try {
    task();
  } catch (...) {
    // A failed task must not take its worker with it; say what happened, as the task itself could not.
    std::string what = describe_task_failure(std::current_exception());
    report_failure(failure_category, std::string(failure_text) + ": " + what);
  }
}

// The pool whose worker the calling thread is, if any: a shutdown from there cannot wait for itself.
thread_local const detail::PoolState* current_pool = nullptr;

void worker_loop(const std::shared_ptr<detail::PoolState>& state, std::size_t index);

// Called with state->mutex held, which the new worker takes before it looks at `threads`.
void start_worker(const std::shared_ptr<detail::PoolState>& state) {
  std::size_t index = state->next_index++;
  ++state->live;
  state->threads.emplace(index, std::thread([state, index] { worker_loop(state, index); }));
}

// Called with state->mutex held. After this the worker only returns; it touches nothing of the pool's.
void leave(detail::PoolState& state, std::size_t index) {
  if (auto self = state.threads.find(index); self != state.threads.end()) {
    state.left.push_back(std::move(self->second));
    state.threads.erase(self);
  }
  --state.live;
  state.all_exited.notify_all();
}

void join_all(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) thread.join();
  threads.clear();
}

void worker_loop(const std::shared_ptr<detail::PoolState>& state, std::size_t index) {
  current_pool = state.get();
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
  leave(*state, index);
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
  shutdown();
}

bool ThreadPool::shutdown(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      limit == std::chrono::milliseconds::max() ? Clock::time_point::max() : Clock::now() + limit;
  stop();
  return join(deadline);
}

void ThreadPool::stop() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->stopping = true;
  // Workers drain the queue before they leave; make sure someone is there to do it.
  if (!state_->joined && !state_->queue.empty() && state_->live == 0) start_worker(state_);
  state_->work_ready.notify_all();
}

bool ThreadPool::join(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::thread> joining;
  bool all_left = true;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    const std::size_t self = current_pool == state_.get() ? 1 : 0;
    auto gone = [&] { return state_->live <= self; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      state_->all_exited.wait(lock, gone);
    } else {
      all_left = state_->all_exited.wait_until(lock, deadline, gone);
    }
    state_->joined = true;
    joining = std::move(state_->left);
    state_->left.clear();
    // What is still here is the calling worker or one busy past the deadline: it ends on its own, and its
    // leaving finds no entry of its own any more.
    for (auto& [index, thread] : state_->threads) thread.detach();
    state_->threads.clear();
    if (!all_left) {
      std::fprintf(stderr, "%s: %zu workers still busy at shutdown\n", state_->options.name.c_str(),
                   state_->live - self);
    }
  }
  join_all(joining);
  return all_left;
}

void ThreadPool::post(Task task) {
  std::vector<std::thread> left;
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Workers that ended on their own are joined here, outside the lock.
  left.swap(state_->left);
  if (state_->joined) {
    // Nobody is left to run it; it goes (its captures released) once the lock is let go.
    Task dropped = std::move(task);
    lock.unlock();
    join_all(left);
    return;
  }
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
  lock.unlock();
  join_all(left);
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->live;
}

namespace {

struct ProcessPools {
  std::mutex mutex;
  std::vector<ThreadPool*> pools;
};

// Never destroyed: the pools in it outlive every static destructor that might still post to them.
ProcessPools& process_pools() {
  static ProcessPools* pools = new ProcessPools;
  return *pools;
}

}  // namespace

ThreadPool& make_process_pool(ThreadPool::Options options) {
  auto* pool = new ThreadPool(std::move(options));
  ProcessPools& all = process_pools();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.pools.push_back(pool);
  return *pool;
}

bool shutdown_process_pools(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<ThreadPool*> pools;
  {
    ProcessPools& all = process_pools();
    std::lock_guard<std::mutex> lock(all.mutex);
    pools = all.pools;
  }
  for (ThreadPool* pool : pools) pool->stop();
  bool joined = true;
  for (ThreadPool* pool : pools) joined = pool->join(deadline) && joined;
  return joined;
}

ThreadPool& command_runtime() {
  static ThreadPool& pool = make_process_pool(ThreadPool::Options{
      .name = "cmd-worker",
      .min_threads = std::max(2u, std::thread::hardware_concurrency()),
      .max_threads = std::max(2u, std::thread::hardware_concurrency()),
      .keep_alive = std::chrono::milliseconds(10'000),
  });
  return pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool& pool = make_process_pool(ThreadPool::Options{
      .name = "blocking",
      .min_threads = 0,
      .max_threads = 64,
      .keep_alive = std::chrono::milliseconds(10'000),
  });
  return pool;
}

struct SerialTaskQueue::State {
  std::string failure_category;
  std::string failure_text;
  std::mutex mutex;
  std::deque<Task> tasks;
  bool draining = false;  // a thread is running the queue
};

namespace {

void drain(const std::shared_ptr<SerialTaskQueue::State>& state) {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(state->mutex);
      if (state->tasks.empty()) {
        state->draining = false;
        return;
      }
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    run_task(task, state->failure_category, state->failure_text);
  }
}

}  // namespace

SerialTaskQueue::SerialTaskQueue(std::string failure_category, std::string failure_text)
    : state_(std::make_shared<State>()) {
  state_->failure_category = std::move(failure_category);
  state_->failure_text = std::move(failure_text);
}

void SerialTaskQueue::submit(Task task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    if (state_->draining) return;
    state_->draining = true;
  }
  // The thread holds the state, so it outlives the queue object if it must. When no thread can be started,
  // the caller runs the queue itself rather than leave it waiting for a thread that never comes.
  try {
    std::thread([state = state_] { drain(state); }).detach();
  } catch (const std::system_error&) {
    drain(state_);
  }
}

void set_current_thread_name(std::string_view name) {
  // The kernel keeps 15 bytes and a terminator.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace lorvane
