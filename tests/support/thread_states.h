// What the kernel says of this process's threads, for tests that act once a thread sleeps instead of after
// a fixed pause.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace lorvane::test {

struct ThreadState {
  std::string name;
  char state = '?';  // 'R' running, 'S' asleep, 'D' waiting for the disk, ...
};

// The name and state of thread `thread` of this process; nullopt once it is gone.
std::optional<ThreadState> thread_state(pid_t thread);

}  // namespace lorvane::test
