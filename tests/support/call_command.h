// Runs one call through a dispatcher and waits for its answer.
#pragma once

#include <chrono>
#include <string>

#include "commands/call.h"
#include "commands/dispatcher.h"
#include "commands/reply.h"
#include "common/json.h"

namespace lorvane::test {

// The call's answer; fails the test when none comes within `patience` (a bound for faults only: calls
// that walk large trees on a loaded machine are given more). Either way it returns only once the call has
// ended, since the call uses what the caller holds, and answers what the call answered.
commands::Reply call_with_args(const commands::Dispatcher& dispatcher, std::string name,
                               commands::CallArgs args,
                               std::chrono::seconds patience = std::chrono::seconds(10));

// The same with the arguments given as JSON text.
commands::Reply call_command(const commands::Dispatcher& dispatcher, std::string name,
                             std::string_view json_args,
                             std::chrono::seconds patience = std::chrono::seconds(10));

}  // namespace lorvane::test
