// The AI steps' read-ahead: the next sub-batch read and parsed while the worker writes and sleeps.
#pragma once

#include <tbb/task_group.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "catalog/analysis_writer.h"

namespace lorvane::analysis {

// The next sub-batch of a normal run, read and parsed on the pools while the worker thread sleeps
// between sub-batches. Only the reading moves earlier: the sub-batch is still taken, or dropped, after
// the checks that come before it, and one that had to wait out a pause is read again.
class ReadAhead {
 public:
  ~ReadAhead() {
    try {
      settle();
    } catch (...) {
      // A failure of work nobody takes any more is nobody's to hear.
    }
  }

  template <typename Work>
  void start(std::size_t begin, Work work) {
    settle();
    begin_ = begin;
    group_.run([this, work = std::move(work)] { parsed_ = work(); });
    running_ = true;
  }

  // The sub-batch starting at `begin`, when it was read ahead and is still fresh.
  std::optional<std::vector<catalog::ParsedItem>> take(std::size_t begin) {
    if (!running_) return std::nullopt;
    settle();
    if (stale_ || begin != begin_) {
      stale_ = false;
      parsed_.clear();
      return std::nullopt;
    }
    return std::move(parsed_);
  }

  void mark_stale() { stale_ = running_ || stale_; }

 private:
  void settle() {
    if (!running_) return;
    running_ = false;
    group_.wait();
  }

  tbb::task_group group_;
  std::vector<catalog::ParsedItem> parsed_;
  std::size_t begin_ = 0;
  bool running_ = false;
  bool stale_ = false;
};

}  // namespace lorvane::analysis
