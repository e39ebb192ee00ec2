// Runs one call through a dispatcher and waits for its answer.
#pragma once

#include <string>

#include "common/json.h"
#include "shell/call.h"
#include "shell/dispatcher.h"
#include "shell/reply.h"

namespace lorvane::testing {

// The call's answer; fails the test (and answers an error) when none comes within 10 seconds.
shell::Reply call_with_args(const shell::Dispatcher& dispatcher, std::string name, shell::CallArgs args,
                            void* window = nullptr);

// The same with the arguments given as JSON text.
shell::Reply call_command(const shell::Dispatcher& dispatcher, std::string name, std::string_view json_args);

}  // namespace lorvane::testing
