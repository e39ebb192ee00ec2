// The process itself: its environment, starting the program anew, and ending without destructors.
#pragma once

#include <string_view>
#include <vector>

#include "common/result.h"

namespace lorvane::platform {

// Sets an environment variable, replacing any value it had. Only before the program starts threads.
Status set_environment(std::string_view name, std::string_view value);

// Starts the running executable again, with no arguments, this process's standard handles and its
// environment less the variable `leave_out` (none when empty), without waiting for it.
Status spawn_self(std::string_view leave_out);

// The entries of a null-terminated environment other than `name`'s, null-terminated again.
std::vector<char*> environment_without(char** environment, std::string_view name);

// Joins the process-wide pools' workers (those done within a moment), flushes the standard streams and
// ends the process at once with `code`: no static destructors run while worker and web-view threads
// still do. Sanitizer builds check for leaks first.
[[noreturn]] void end_process(int code);

// Writes `message` and a line break to the error output, then ends the process at once with code 101.
[[noreturn]] void fatal_exit(std::string_view message);

}  // namespace lorvane::platform
