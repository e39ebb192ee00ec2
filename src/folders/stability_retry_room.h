// Room among the recovery thread's delayed stability retries, shared by the worker that sends them and the
// recovery thread that holds them. The thread refuses a stability retry once it holds its class's capacity,
// and a refusal is answered by a resync of every watched folder; in a storm of new files those resyncs
// would each walk every folder again to catalogue a few thousand more. So the worker waits for a place
// before it sends one: the held retries stay within their bound and no file's change is dropped.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace lorvane::folders {

class StabilityRetryRoom {
 public:
  explicit StabilityRetryRoom(std::size_t capacity) : capacity_(capacity) {}

  // Takes a place for a stability retry about to be sent, waiting up to `patience` while every place is
  // taken. The place is taken even when the wait ran out (the retry is sent and meets the thread's own
  // refusal); false says so.
  bool take(std::chrono::milliseconds patience);
  // A retry that held a place left the thread's queue, was refused, or was never delivered.
  void give_back();
  std::size_t taken() const;
  // Every place is taken: a stability retry sent now would wait.
  bool full() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t taken_ = 0;
};

}  // namespace lorvane::folders
