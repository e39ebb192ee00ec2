// The process itself: its environment, starting the program anew, and ending without destructors.
#pragma once

#include <string_view>

#include "common/result.h"

namespace lorvane::platform {

// Sets an environment variable, replacing any value it had.
Status set_environment(std::string_view name, std::string_view value);
void unset_environment(std::string_view name);

// Starts the running executable again, with no arguments and this process's standard handles, without
// waiting for it.
Status spawn_self();

// Flushes the standard streams and ends the process at once with `code`: no static destructors run
// while worker and web-view threads still do.
[[noreturn]] void end_process(int code);

// Writes `message` and a line break to the error output, then ends the process with code 101.
[[noreturn]] void fatal_exit(std::string_view message);

}  // namespace lorvane::platform
