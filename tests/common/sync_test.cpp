// Tests of the poisonable mutex and the channels.
#include "common/sync.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/thread_states.h"

namespace lorvane {
namespace {

using namespace std::chrono_literals;

// Marks the call a thread is about to block in. A test of waking a waiter, or of a waiter that must not
// return yet, acts once the system says that thread sleeps: any fixed pause is too short on a loaded
// machine, and the wake-up would then not be the one tested.
class BlockingCall {
 public:
  // Called by the blocking thread just before the call.
  void entering() { thread_ = static_cast<pid_t>(::syscall(SYS_gettid)); }

  // False when the thread has not gone to sleep within the deadline, as with a call that never blocks.
  bool wait_until_asleep() const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const pid_t thread = thread_.load(); thread != 0) {
        const std::optional<test::ThreadState> seen = test::thread_state(thread);
        if (seen && seen->state == 'S') return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

 private:
  std::atomic<pid_t> thread_{0};
};

void throw_while_holding(Mutex<int>& mutex) {
  try {
    auto guard = mutex.lock();
    *guard = 5;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonableMutex, AHolderThatThrowsPoisonsTheLock) {
  Mutex<int> mutex(0);
  {
    auto guard = mutex.lock();
    EXPECT_FALSE(guard.poisoned());
  }
  throw_while_holding(mutex);
  EXPECT_TRUE(mutex.is_poisoned());
  auto guard = mutex.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, 5);  // the data is still reachable for users that go on regardless
}

TEST(PoisonableMutex, FailureInAnotherThreadPoisonsForEveryone) {
  Mutex<std::vector<int>> mutex;
  std::thread failing([&] {
    try {
      auto guard = mutex.lock();
      guard->push_back(1);
      throw std::runtime_error("worker gave up");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();
  auto guard = mutex.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_TRUE(mutex.is_poisoned());  // asking while holding the lock must not deadlock
  EXPECT_EQ(guard->size(), 1u);
}

// Whether another thread could take the lock now.
template <typename M>
bool free_for_others(M& mutex) {
  bool got = false;
  std::thread([&] { got = mutex.try_lock().has_value(); }).join();
  return got;
}

TEST(PoisonableMutex, LockLiveHoldsALiveLockAndAnswersTheErrorForAPoisonedOne) {
  Mutex<int> mutex(0);
  {
    Result<Mutex<int>::Guard> live = mutex.lock_live();
    ASSERT_TRUE(live);
    **live = 3;
    EXPECT_FALSE(free_for_others(mutex));  // the guard inside the result holds the lock
  }
  EXPECT_TRUE(free_for_others(mutex));

  throw_while_holding(mutex);
  Result<Mutex<int>::Guard> refused = mutex.lock_live();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(free_for_others(mutex));  // a refusal holds nothing
  EXPECT_TRUE(mutex.is_poisoned());     // and cures nothing

  mutex.clear_poison();
  Result<Mutex<int>::Guard> again = mutex.lock_live();
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, 5);
}

TEST(PoisonableMutex, PlainMutexLockLiveLikewise) {
  PoisonableMutex mutex;
  ASSERT_TRUE(mutex.lock_live());
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  Result<PoisonableMutex::Guard> refused = mutex.lock_live();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kPoisonedLockMessage);
  EXPECT_TRUE(free_for_others(mutex));
}

TEST(PoisonableMutexDeathTest, LockOrExitEndsTheProcessOnlyForAPoisonedLock) {
  Mutex<int> mutex(0);
  {
    auto guard = mutex.lock_or_exit();
    *guard = 1;
  }
  throw_while_holding(mutex);
  EXPECT_EXIT((void)mutex.lock_or_exit(), ::testing::ExitedWithCode(101),
              "poisoned lock: another task failed inside");
}

TEST(PoisonableMutex, LockingInsideCatchOrDestructorsDoesNotPoison) {
  Mutex<int> mutex(0);
  // Taken and released within a handler: the exception is caught, nothing unwinds past the guard.
  try {
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
    auto guard = mutex.lock();
    *guard = 1;
  }
  EXPECT_FALSE(mutex.is_poisoned());

  // Taken and released by a destructor that runs during unwinding: that holder itself did not fail.
  struct LocksInDestructor {
    Mutex<int>& mutex;
    ~LocksInDestructor() { *mutex.lock() += 1; }
  };
  try {
    LocksInDestructor locker{mutex};
    throw std::runtime_error("y");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.is_poisoned());
  EXPECT_EQ(*mutex.lock(), 2);
}

TEST(PoisonableMutex, ExcludesAndTryLockFailsWhileHeld) {
  Mutex<long> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10'000; ++i) *counter.lock() += 1;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(*counter.lock(), 80'000);

  auto held = counter.lock();
  EXPECT_FALSE(free_for_others(counter));
  held.unlock();
  EXPECT_TRUE(counter.try_lock().has_value());
}

TEST(PoisonableMutex, GuardWorksWithConditionVariables) {
  Mutex<bool> ready(false);
  std::condition_variable changed;
  BlockingCall wait;
  std::thread setter([&] {
    EXPECT_TRUE(wait.wait_until_asleep());
    *ready.lock() = true;
    changed.notify_all();
  });
  auto guard = ready.lock();
  wait.entering();
  changed.wait(guard.native(), [&] { return *guard; });
  EXPECT_TRUE(*guard);
  guard.unlock();
  setter.join();
}

TEST(Channel, ManyProducersOneReceiverUntilDisconnect) {
  auto [tx, rx] = channel<int>();
  constexpr int kProducers = 6;
  constexpr int kEach = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([sender = tx, p]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(sender.send(p * kEach + i));
    });
  }
  { auto dropped = std::move(tx); }  // only the producers' copies are left
  std::vector<int> seen;
  while (auto value = rx.recv()) seen.push_back(*value);
  for (auto& producer : producers) producer.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kEach));
  std::vector<int> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> expected(kProducers * kEach);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(sorted, expected);
}

TEST(Channel, TryRecvAndTimeoutTellEmptyFromDisconnected) {
  auto [tx, rx] = channel<int>();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::kEmpty);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_timeout(20ms).status, RecvStatus::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);

  tx.send(7);
  auto got = rx.try_recv();
  EXPECT_EQ(got.status, RecvStatus::kValue);
  EXPECT_EQ(got.value, 7);

  tx.send(8);
  { auto last = std::move(tx); }
  // Items sent before the last sender left are still delivered.
  EXPECT_EQ(rx.recv_timeout(1s).value, 8);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::kDisconnected);
  EXPECT_EQ(rx.recv_timeout(1s).status, RecvStatus::kDisconnected);
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(Channel, RecvTimeoutWakesForALateSend) {
  auto [tx, rx] = channel<int>();
  BlockingCall receive;
  std::thread late([&, sender = std::move(tx)]() mutable {
    EXPECT_TRUE(receive.wait_until_asleep());
    sender.send(3);
  });
  receive.entering();
  auto got = rx.recv_timeout(20s);
  late.join();
  EXPECT_EQ(got.status, RecvStatus::kValue);
  EXPECT_EQ(got.value, 3);
}

TEST(Channel, SendersLearnThatTheReceiverIsGone) {
  auto [tx, rx] = channel<std::unique_ptr<int>>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(std::make_unique<int>(1)));
  auto value = std::make_unique<int>(2);
  EXPECT_EQ(tx.try_send(value), TrySendStatus::kDisconnected);
  ASSERT_NE(value, nullptr);  // not taken
}

TEST(Channel, CloseRefusesSendsButKeepsQueuedItems) {
  auto [tx, rx] = channel<int>();
  tx.send(1);
  rx.close();
  EXPECT_FALSE(tx.send(2));
  EXPECT_EQ(rx.try_recv().value, 1);
  // Senders still exist, but nothing more can come.
  EXPECT_EQ(rx.try_recv().status, RecvStatus::kDisconnected);
  EXPECT_FALSE(rx.recv().has_value());
  // A timed wait says so at once instead of sitting out its time and calling it a timeout: half its time
  // is more than any busy machine takes to answer at once.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_timeout(120s).status, RecvStatus::kDisconnected);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

TEST(Channel, CloseWakesABlockedReceiver) {
  auto [tx, rx] = channel<int>();
  auto& receiver = rx;  // clang 14 lets no lambda capture a structured binding
  BlockingCall receive;
  std::thread closer([&] {
    EXPECT_TRUE(receive.wait_until_asleep());
    receiver.close();
  });
  receive.entering();
  EXPECT_FALSE(rx.recv().has_value());
  closer.join();
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, DefaultSenderBelongsToNoChannel) {
  Sender<int> unset;
  EXPECT_TRUE(unset.is_closed());
  EXPECT_FALSE(unset.send(1));
  int value = 2;
  EXPECT_EQ(unset.try_send(value), TrySendStatus::kDisconnected);
  auto [tx, rx] = channel<int>();
  unset = tx;
  EXPECT_TRUE(unset.send(3));
  EXPECT_EQ(rx.recv(), 3);
}

TEST(BoundedChannel, FullQueueRefusesTrySendAndKeepsTheValue) {
  auto [tx, rx] = bounded_channel<std::unique_ptr<int>>(2);
  auto a = std::make_unique<int>(1);
  auto b = std::make_unique<int>(2);
  auto c = std::make_unique<int>(3);
  EXPECT_EQ(tx.try_send(a), TrySendStatus::kSent);
  EXPECT_EQ(tx.try_send(b), TrySendStatus::kSent);
  EXPECT_EQ(tx.try_send(c), TrySendStatus::kFull);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(*c, 3);
  EXPECT_EQ(**rx.recv(), 1);
  EXPECT_EQ(tx.try_send(c), TrySendStatus::kSent);
  EXPECT_EQ(rx.size(), 2u);
}

TEST(BoundedChannel, SendWaitsForRoom) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::atomic<bool> second_sent{false};
  BlockingCall send;
  std::thread sender([&, s = tx]() mutable {
    send.entering();
    s.send(2);
    second_sent = true;
  });
  EXPECT_TRUE(send.wait_until_asleep());
  EXPECT_FALSE(second_sent.load());
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv_timeout(5s).value, 2);
  sender.join();
  EXPECT_TRUE(second_sent.load());
}

TEST(BoundedChannel, BlockedSenderFailsWhenTheReceiverLeaves) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::atomic<int> outcome{-1};
  BlockingCall send;
  std::thread sender([&, s = tx]() mutable {
    send.entering();
    outcome = s.send(2) ? 1 : 0;
  });
  EXPECT_TRUE(send.wait_until_asleep());
  EXPECT_EQ(outcome.load(), -1);
  { auto gone = std::move(rx); }
  sender.join();
  EXPECT_EQ(outcome.load(), 0);
}

}  // namespace
}  // namespace lorvane
