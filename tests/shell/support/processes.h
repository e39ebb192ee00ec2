// Process ids for tests of code that tells running programs from ended ones.
#pragma once

#include <sys/types.h>

namespace lorvane::testing {

// The id of a child process that has ended and been reaped, so no process runs under it (until the system
// hands the id out again, which takes a full turn of the id space).
pid_t ended_process();

}  // namespace lorvane::testing
