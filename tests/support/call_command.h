// Runs one call through a dispatcher and waits for its answer.
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <string_view>

#include "commands/call.h"
#include "commands/dispatcher.h"
#include "commands/reply.h"
#include "common/json.h"

namespace lorvane::test {

// How long a call that outran its patience may still take before the process is ended instead.
inline constexpr std::chrono::minutes kRunningCallLimit{10};

// Fails the test: call `name` gave no answer within `patience`.
void report_unanswered(std::string_view name, std::chrono::seconds patience);
// Ends the process: call `name` still runs after kRunningCallLimit.
[[noreturn]] void end_under_running_call(std::string_view name);

// The answer of call `name`; fails the test when none comes within `patience`, yet returns only once the
// call has answered: the call still runs on the state and dispatcher the test holds, and returning would
// free them under it. A call that never ends is the runner's time limit to report.
template <typename Answer>
Answer await_answer(std::future<Answer>& answer, std::string_view name, std::chrono::seconds patience) {
  if (answer.wait_for(patience) != std::future_status::ready) {
    report_unanswered(name, patience);
    if (answer.wait_for(kRunningCallLimit) != std::future_status::ready) end_under_running_call(name);
  }
  return answer.get();
}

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
