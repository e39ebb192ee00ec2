// Runs one call through a dispatcher and waits for its answer.
#pragma once

#include <string>

#include "common/json.h"
#include "commands/call.h"
#include "commands/dispatcher.h"
#include "commands/reply.h"

namespace lorvane::test {

// The call's answer; fails the test (and answers an error) when none comes within 10 seconds.
commands::Reply call_with_args(const commands::Dispatcher& dispatcher, std::string name,
                               commands::CallArgs args);

// The same with the arguments given as JSON text.
commands::Reply call_command(const commands::Dispatcher& dispatcher, std::string name, std::string_view json_args);

}  // namespace lorvane::test
