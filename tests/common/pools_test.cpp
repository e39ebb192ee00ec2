// Tests of the worker pools: throughput of many tasks, failures, growth and shrinking, shutdown and the
// joining of every worker, the split between the command runtime and the blocking pool, and the serial queue.
#include "common/pools.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/sync.h"
#include "support/eventually.h"
#include "support/failure_records.h"

namespace lorvane {
namespace {

using namespace std::chrono_literals;

using test::eventually;

// A one-shot gate the test opens once it has seen what it waits for.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

ThreadPool::Options fixed(std::size_t threads) {
  return {.name = "test-fixed", .min_threads = threads, .max_threads = threads, .keep_alive = 10'000ms};
}

TEST(ThreadPool, RunsManyTasksAndAnswersThroughHandles) {
  ThreadPool pool(fixed(4));
  std::atomic<int> ran{0};
  std::vector<TaskHandle<int>> handles;
  for (int i = 0; i < 2000; ++i) {
    handles.push_back(pool.spawn([i, &ran] {
      ran.fetch_add(1);
      return i * 3;
    }));
  }
  for (int i = 0; i < 2000; ++i) {
    Result<int> result = handles[static_cast<std::size_t>(i)].wait();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, i * 3);
  }
  EXPECT_EQ(ran.load(), 2000);
  EXPECT_EQ(pool.thread_count(), 4u);
}

TEST(ThreadPool, AFailingTaskReportsItsTextAndTheWorkerGoesOn) {
  ThreadPool pool(fixed(1));
  auto failed = pool.spawn([]() -> int { throw std::runtime_error("could not read the file"); });
  Result<int> result = failed.wait();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "could not read the file");

  Mutex<int> state(0);
  Status poisoned = pool.spawn([&] {
                          auto guard = state.lock();
                          throw std::runtime_error("inside the lock");
                        })
                        .wait();
  EXPECT_EQ(poisoned.error(), "inside the lock");
  EXPECT_TRUE(state.lock().poisoned());

  pool.post([] { throw 42; });  // not even a std::exception
  EXPECT_EQ(pool.spawn([] { return std::string("still working"); }).wait().value(), "still working");
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(ThreadPool, TakesMoveOnlyTasks) {
  ThreadPool pool(fixed(1));
  auto owned = std::make_unique<int>(41);
  auto handle = pool.spawn([owned = std::move(owned)] { return *owned + 1; });
  EXPECT_EQ(handle.wait().value(), 42);
}

TEST(ThreadPool, GrowsToItsCapAndNoFurther) {
  ThreadPool pool({.name = "test-cap", .min_threads = 0, .max_threads = 3, .keep_alive = 10'000ms});
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  Gate release;
  std::vector<TaskHandle<void>> handles;
  for (int i = 0; i < 9; ++i) {
    handles.push_back(pool.spawn([&] {
      int now = running.fetch_add(1) + 1;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      release.wait_for(10s);
      running.fetch_sub(1);
    }));
  }
  ASSERT_TRUE(eventually([&] { return running.load() == 3; }));
  EXPECT_EQ(pool.thread_count(), 3u);
  release.open();
  for (auto& handle : handles) EXPECT_TRUE(handle.wait().ok());
  EXPECT_EQ(peak.load(), 3);
}

TEST(ThreadPool, IdleThreadsAboveTheMinimumLeave) {
  ThreadPool pool({.name = "test-idle", .min_threads = 1, .max_threads = 4, .keep_alive = 20ms});
  Gate release;
  std::atomic<int> running{0};
  std::vector<TaskHandle<void>> handles;
  for (int i = 0; i < 4; ++i) {
    handles.push_back(pool.spawn([&] {
      running.fetch_add(1);
      release.wait_for(10s);
    }));
  }
  ASSERT_TRUE(eventually([&] { return running.load() == 4; }));
  EXPECT_EQ(pool.thread_count(), 4u);
  release.open();
  for (auto& handle : handles) EXPECT_TRUE(handle.wait().ok());
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 1; }));
  // The pool starts threads again when work comes back.
  EXPECT_EQ(pool.spawn([] { return 5; }).wait().value(), 5);
}

TEST(ThreadPool, DestructorFinishesQueuedTasks) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(fixed(2));
    for (int i = 0; i < 200; ++i) pool.post([&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 200);
}

// Marks the calling worker: its thread counts in `ended` once it has run to its very end. The mark goes
// as the thread's last act, after the worker's last look at its pool, and takes its time, so that a pool
// that does not wait for its threads to end is seen returning before they have.
struct ThreadEndMark {
  std::atomic<int>* ended = nullptr;
  ~ThreadEndMark() {
    if (ended == nullptr) return;
    std::this_thread::sleep_for(30ms);
    ended->fetch_add(1);
  }
};
thread_local ThreadEndMark thread_end_mark;
void mark_thread(std::atomic<int>& ended) {
  thread_end_mark.ended = &ended;
}

TEST(ThreadPool, ShutdownAndDestructorJoinEveryWorker) {
  struct Case {
    const char* name;
    std::size_t min_threads;
    bool by_destructor;
  };
  const Case cases[] = {
      {"workers kept for good, shut down", 3, false},
      {"workers started on demand, shut down", 0, false},
      {"workers kept for good, destroyed", 3, true},
      {"workers started on demand, destroyed", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> ended{0};
    std::atomic<int> running{0};
    Gate release;
    auto pool = std::make_unique<ThreadPool>(ThreadPool::Options{
        .name = "test-join", .min_threads = c.min_threads, .max_threads = 3, .keep_alive = 10'000ms});
    // Three tasks held at once, so three threads each carry a mark.
    for (int i = 0; i < 3; ++i) {
      pool->post([&] {
        mark_thread(ended);
        running.fetch_add(1);
        release.wait_for(10s);
      });
    }
    ASSERT_TRUE(eventually([&] { return running.load() == 3; }));
    release.open();
    if (c.by_destructor) {
      pool.reset();
    } else {
      EXPECT_TRUE(pool->shutdown());
    }
    EXPECT_EQ(ended.load(), 3);
  }
}

TEST(ThreadPool, WorkersThatLeftWhenIdleAreJoinedToo) {
  std::atomic<int> ended{0};
  ThreadPool pool({.name = "test-left", .min_threads = 0, .max_threads = 2, .keep_alive = 10ms});
  ASSERT_TRUE(pool.spawn([&] { mark_thread(ended); }).wait().ok());
  ASSERT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  EXPECT_TRUE(pool.shutdown());
  EXPECT_EQ(ended.load(), 1);
}

TEST(ThreadPool, ShutdownRunsQueuedWorkThenDropsWhatComesLater) {
  Gate release;
  std::atomic<int> ran{0};
  ThreadPool pool(fixed(1));
  pool.post([&] {
    release.wait_for(10s);
    ran.fetch_add(1);
  });
  for (int i = 0; i < 10; ++i) pool.post([&] { ran.fetch_add(1); });
  // A queued task that queues another while the pool drains.
  pool.post([&] {
    pool.post([&] { ran.fetch_add(1); });
    ran.fetch_add(1);
  });
  std::thread stopper([&] { EXPECT_TRUE(pool.shutdown(10s)); });
  release.open();
  stopper.join();
  EXPECT_EQ(ran.load(), 13);
  EXPECT_EQ(pool.thread_count(), 0u);
  auto late = pool.spawn([] { return 1; });
  EXPECT_FALSE(late.wait().ok());
}

TEST(ThreadPool, ShutdownFromItsOwnWorkerWaitsForTheOthersOnly) {
  std::atomic<int> ended{0};
  std::atomic<int> running{0};
  Gate release;
  ThreadPool pool(fixed(2));
  pool.post([&] {
    mark_thread(ended);
    running.fetch_add(1);
    release.wait_for(10s);
  });
  auto stopped = pool.spawn([&] {
    running.fetch_add(1);
    release.open();
    return pool.shutdown(10s);
  });
  Result<bool> result = stopped.wait();
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(*result);
  EXPECT_EQ(ended.load(), 1);
}

TEST(ThreadPool, AWorkerBusyPastTheLimitIsLeftToFinish) {
  Gate release;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  ThreadPool pool(fixed(1));
  pool.post([&] {
    started = true;
    release.wait_for(10s);
    finished = true;
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  EXPECT_FALSE(pool.shutdown(50ms));
  EXPECT_FALSE(finished.load());
  release.open();
  EXPECT_TRUE(eventually([&] { return finished.load(); }));
}

TEST(ProcessPoolsDeathTest, ShutdownJoinsEveryProcessPoolAndRunsWorkHandedOn) {
  // In a process of its own: the process-wide pools of this one stay up for the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<int> ended{0};
        static std::atomic<int> ran{0};
        static Gate release;
        ThreadPool& first = make_process_pool(fixed(1));
        ThreadPool& later = make_process_pool({.name = "test-later", .min_threads = 0, .max_threads = 2});
        first.post([&later] {
          mark_thread(ended);
          release.wait_for(10s);
          // Handed on as the pools drain: the pool made later is waited for after this one.
          later.post([] {
            mark_thread(ended);
            ran.fetch_add(1);
          });
          ran.fetch_add(1);
        });
        std::thread opener([] { release.open(); });
        const bool joined = shutdown_process_pools(10s);
        opener.join();
        std::_Exit(joined && ran.load() == 2 && ended.load() == 2 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ThreadPool, NamesItsThreads) {
  ThreadPool pool({.name = "cmd-worker", .min_threads = 1, .max_threads = 1, .keep_alive = 1000ms});
  std::string name = pool.spawn([] {
                           char buffer[16] = {};
                           pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                           return std::string(buffer);
                         })
                         .wait()
                         .value();
  EXPECT_EQ(name, "cmd-worker-0");
}

TEST(Pools, BlockingWorkNeverHoldsTheRuntimesThreads) {
  ThreadPool runtime(fixed(2));
  ThreadPool blocking({.name = "test-block", .min_threads = 0, .max_threads = 64, .keep_alive = 10'000ms});
  // Twenty long waits at once, more than the runtime has threads: each must get a thread of its own.
  constexpr int kWaits = 20;
  Gate release;
  std::atomic<int> waiting{0};
  std::vector<TaskHandle<bool>> waits;
  for (int i = 0; i < kWaits; ++i) {
    waits.push_back(blocking.spawn([&] {
      waiting.fetch_add(1);
      return release.wait_for(10s);
    }));
  }
  ASSERT_TRUE(eventually([&] { return waiting.load() == kWaits; }));
  // Meanwhile the runtime answers its tasks at once.
  std::vector<TaskHandle<int>> quick;
  for (int i = 0; i < 100; ++i) quick.push_back(runtime.spawn([i] { return i; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(quick[static_cast<std::size_t>(i)].wait().value(), i);
  EXPECT_EQ(waiting.load(), kWaits);
  release.open();
  for (auto& wait : waits) EXPECT_TRUE(wait.wait().value());
}

TEST(Pools, ProcessWidePoolsRunTasks) {
  EXPECT_GE(command_runtime().thread_count(), 2u);
  auto on_runtime = spawn([] { return 1; });
  auto on_blocking = spawn_blocking([] { return 2; });
  EXPECT_EQ(on_runtime.wait().value() + on_blocking.wait().value(), 3);
  EXPECT_EQ(&command_runtime(), &command_runtime());
  EXPECT_NE(static_cast<void*>(&command_runtime()), static_cast<void*>(&blocking_pool()));
}

// A task that throws is told under the queue's own name, and the tasks behind it still run, alone and in
// order.
TEST(SerialTaskQueue, RunsInOrderOneAtATimeAndOutlivesAThrowingTask) {
  test::FailureRecords reported;
  SerialTaskQueue queue("test_queue", "test task failed");
  std::promise<void> opened;
  std::shared_future<void> gate = opened.get_future().share();
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::vector<int> order;
  std::promise<void> done;
  queue.submit(Task([gate] { gate.wait(); }));
  for (int i = 0; i < 5; ++i) {
    queue.submit(Task([&, i] {
      const int now = ++running;
      most = std::max(most.load(), now);
      // Long enough for a second thread, were there one, to take the next task meanwhile.
      std::this_thread::sleep_for(2ms);
      order.push_back(i);
      --running;
      if (i == 2) throw std::runtime_error("the folder is gone");
    }));
  }
  queue.submit(Task([&] { done.set_value(); }));
  opened.set_value();
  done.get_future().wait();
  const std::vector<std::string> failures = reported.of("test_queue");
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(most.load(), 1);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures.front().find("\"message\":\"test task failed: the folder is gone\""), std::string::npos)
      << failures.front();
}

}  // namespace
}  // namespace lorvane
