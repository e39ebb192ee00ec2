// Process ids for the shell's tests.
#include "shell/support/processes.h"

#include <sys/wait.h>
#include <unistd.h>

namespace lorvane::testing {

pid_t ended_process() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace lorvane::testing
