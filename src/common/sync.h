// Locks and queues shared by threads: a mutex that remembers a holder failing inside it, and multi-producer
// channels (unbounded and bounded) with disconnect detection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace lorvane {

// ---- Meeting a poisoned lock
// A lock is poisoned when a holder's stack unwound through its guard: what it guards may be half changed.
// Errors are values here, so a poisoned lock never becomes an exception that could end a thread of its
// own (the metadata worker, a watcher) far from where the lock was taken. Each lock site takes one of:
//   lock_live()     for an operation that returns errors: its Result holds the guard, or the error
//                   kPoisonedLockMessage, which the operation hands back to its caller as it is (one whose
//                   failure is dropped by design, such as a save at exit, drops it and skips its work);
//   lock_or_exit()  for an operation that has no way to report one: a poisoned lock ends the process
//                   (kPoisonedLockMessage on the error output, exit code 101);
//   lock()          for the few that go on with what they find, poisoned or not (the parse cache).

// The answer of an operation that finds its lock poisoned and reports it.
inline constexpr std::string_view kPoisonedLockMessage = "poisoned lock: another task failed inside";

inline Error poisoned_lock_error() {
  return make_error(std::string(kPoisonedLockMessage));
}

// Ends the process as every fatal failure does: no static destructors run while other threads may still
// use what they would destroy. Straight to stderr: the error log's own writer may hold the poisoned lock.
[[noreturn]] inline void exit_on_poisoned_lock() {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(kPoisonedLockMessage.size()), kPoisonedLockMessage.data());
  std::fflush(stderr);
  std::_Exit(101);
}

// A mutex that becomes poisoned when a guard is released while an exception unwinds the holder's stack.
// Locking a poisoned mutex with lock() still succeeds and the guard says whether it was poisoned;
// lock_live() and lock_or_exit() decide for the caller (see above). Thread-safe.
class PoisonableMutex {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept
        : mutex_(other.mutex_),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_),
          was_poisoned_(other.was_poisoned_) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = other.mutex_;
        lock_ = std::move(other.lock_);
        exceptions_ = other.exceptions_;
        was_poisoned_ = other.was_poisoned_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    // The mutex was poisoned when this guard took it.
    bool poisoned() const { return was_poisoned_; }
    bool owns_lock() const { return lock_.owns_lock(); }
    void unlock() { release(); }

    // The underlying lock, for waiting on a std::condition_variable.
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    friend class PoisonableMutex;
    Guard(PoisonableMutex& mutex, std::unique_lock<std::mutex> lock)
        : mutex_(&mutex),
          lock_(std::move(lock)),
          exceptions_(std::uncaught_exceptions()),
          was_poisoned_(mutex.poisoned_.load()) {}

    void release() {
      if (!lock_.owns_lock()) return;
      if (std::uncaught_exceptions() > exceptions_) mutex_->poisoned_ = true;
      lock_.unlock();
    }

    PoisonableMutex* mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool was_poisoned_;
  };

  PoisonableMutex() = default;
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  Guard lock() { return Guard(*this, std::unique_lock<std::mutex>(mutex_)); }

  // Waits like lock(); a poisoned mutex is released again and answers the poisoned-lock error.
  Result<Guard> lock_live() {
    Guard guard = lock();
    if (guard.poisoned()) return poisoned_lock_error();
    return guard;
  }

  // Waits like lock(); a poisoned mutex ends the process.
  Guard lock_or_exit() {
    Guard guard = lock();
    if (guard.poisoned()) exit_on_poisoned_lock();
    return guard;
  }

  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(*this, std::move(lock));
  }

  // Takes no lock, so a holder may ask too.
  bool is_poisoned() const { return poisoned_.load(); }
  void clear_poison() { poisoned_.store(false); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// A guarded value that lends out what may be used only under its lock (a connection's statements) and so
// must be told, still under the lock, each time the lock is about to go, to check that nothing is still out.
template <typename T>
concept ChecksLoansAtUnlock = requires(T& value) {
  value.before_unlock();
};

// A value reachable only through a guard of its PoisonableMutex.
template <typename T>
class Mutex {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        before_release();
        lock_ = std::move(other.lock_);
        value_ = other.value_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { before_release(); }

    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    bool poisoned() const { return lock_.poisoned(); }
    void unlock() {
      before_release();
      lock_.unlock();
    }
    // A wait on a condition variable lets the lock go unseen by the value, so a value that checks its
    // loans offers none.
    std::unique_lock<std::mutex>& native() requires(!ChecksLoansAtUnlock<T>) { return lock_.native(); }

   private:
    friend class Mutex;
    Guard(PoisonableMutex::Guard lock, T* value) : lock_(std::move(lock)), value_(value) {}

    void before_release() {
      if constexpr (ChecksLoansAtUnlock<T>) {
        if (lock_.owns_lock()) value_->before_unlock();
      }
    }

    PoisonableMutex::Guard lock_;
    T* value_;
  };

  template <typename... Args>
  explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  Guard lock() { return Guard(mutex_.lock(), &value_); }

  // As PoisonableMutex::lock_live and lock_or_exit.
  Result<Guard> lock_live() {
    Result<PoisonableMutex::Guard> lock = mutex_.lock_live();
    if (!lock) return std::move(lock).take_error();
    return Guard(std::move(lock).value(), &value_);
  }
  Guard lock_or_exit() { return Guard(mutex_.lock_or_exit(), &value_); }

  std::optional<Guard> try_lock() {
    auto lock = mutex_.try_lock();
    if (!lock) return std::nullopt;
    return Guard(std::move(*lock), &value_);
  }

  bool is_poisoned() const { return mutex_.is_poisoned(); }
  void clear_poison() { mutex_.clear_poison(); }

 private:
  PoisonableMutex mutex_;
  T value_;
};

// ---- Channels
// ----------------------------------------------------------------------------------------------

enum class TrySendStatus { kSent, kFull, kDisconnected };
enum class RecvStatus { kValue, kEmpty, kTimeout, kDisconnected };

template <typename T>
struct RecvResult {
  RecvStatus status;
  std::optional<T> value;  // set exactly when status is kValue
};

namespace detail {

template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable readable;  // an item arrived or the last sender left
  std::condition_variable writable;  // room appeared or the receiver left
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 1;
  bool receiving = true;  // the receiver exists and has not closed

  // Nothing more can arrive: every sender is gone or the receiver closed.
  bool finished() const { return senders == 0 || !receiving; }
};

}  // namespace detail

template <typename T>
class Receiver;

// The sending end. Copies share the channel; the channel is disconnected for the receiver when the last
// copy is gone. Thread-safe.
template <typename T>
class Sender {
 public:
  // A sender of no channel: every send fails. For members filled in later.
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { drop(); }

  // Queues the value, waiting for room on a bounded channel. False when the receiver is gone or closed; the
  // value is then dropped.
  bool send(T value) {
    if (!state_) return false;
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->capacity != 0) {
      state_->writable.wait(lock,
                            [&] { return !state_->receiving || state_->items.size() < state_->capacity; });
    }
    if (!state_->receiving) return false;
    state_->items.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return true;
  }

  // Queues the value only when that needs no wait. The value is moved from only on kSent, so the caller
  // still holds it after kFull or kDisconnected.
  TrySendStatus try_send(T& value) {
    if (!state_) return TrySendStatus::kDisconnected;
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!state_->receiving) return TrySendStatus::kDisconnected;
    if (state_->capacity != 0 && state_->items.size() >= state_->capacity) return TrySendStatus::kFull;
    state_->items.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return TrySendStatus::kSent;
  }

  // The receiver is gone or closed.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->receiving;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void drop() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end; one per channel, movable, not copyable. Items sent before the last sender left (or
// before close) are still received; after that, recv answers nothing. Thread-safe.
template <typename T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { drop(); }

  // Waits for the next item; nothing once the channel is empty and every sender is gone.
  std::optional<T> recv() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->finished(); });
    return pop(lock);
  }

  RecvResult<T> try_recv() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->items.empty()) {
      return {state_->finished() ? RecvStatus::kDisconnected : RecvStatus::kEmpty, std::nullopt};
    }
    return {RecvStatus::kValue, pop(lock)};
  }

  template <typename Rep, typename Period>
  RecvResult<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    bool ready = state_->readable.wait_for(lock, timeout,
                                           [&] { return !state_->items.empty() || state_->finished(); });
    if (!ready) return {RecvStatus::kTimeout, std::nullopt};
    if (state_->items.empty()) return {RecvStatus::kDisconnected, std::nullopt};
    return {RecvStatus::kValue, pop(lock)};
  }

  // Refuses further sends; items already queued can still be received, then recv answers nothing.
  void close() {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->receiving = false;
    }
    state_->writable.notify_all();
    state_->readable.notify_all();
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->items.size();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->items.front()));
    state_->items.pop_front();
    bool bounded = state_->capacity != 0;
    lock.unlock();
    if (bounded) state_->writable.notify_one();
    return value;
  }

  void drop() {
    if (!state_) return;
    std::deque<T> orphans;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->receiving = false;
      orphans.swap(state_->items);
    }
    state_->writable.notify_all();
    state_.reset();
    // Items are destroyed here, outside the lock: their destructors may send on other channels.
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel without a bound: send never waits.
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  return make_channel<T>(0);
}

// A channel holding at most `capacity` items (at least 1): send waits for room, try_send answers kFull.
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  return make_channel<T>(capacity == 0 ? 1 : capacity);
}

}  // namespace lorvane
