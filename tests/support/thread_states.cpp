#include "support/thread_states.h"

#include <fstream>

namespace lorvane::test {

std::optional<ThreadState> thread_state(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // "tid (name) state ...", where the name may hold anything, parentheses included.
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size())
    return std::nullopt;
  return ThreadState{line.substr(open + 1, close - open - 1), line[close + 2]};
}

}  // namespace lorvane::test
