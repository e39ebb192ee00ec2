// What a command body sees of its call: the application state, its arguments, and ways to answer later:
// from the blocking pool, or from whatever finishes the work (a dialog that closes).
#pragma once

#include <string_view>
#include <utility>

#include "commands/app_state.h"
#include "commands/call.h"
#include "commands/command_args.h"
#include "commands/command_table.h"
#include "commands/reply.h"
#include "common/pools.h"

namespace lorvane::commands {

// Runs `produce` and answers the call with its reply. Bodies report failures as error replies; one that
// throws all the same (memory exhausted, a library's exception) still answers, with the exception's text,
// so the page never waits for an answer that cannot come.
template <typename F>
void answer_with(Resolver& resolver, std::string_view command, F&& produce);

class CommandContext {
 public:
  CommandContext(AppState& state, const CommandSpec& spec, Call& call, ThreadPool& blocking)
      : state_(state), spec_(spec), call_(call), args_(spec, call.args), blocking_(blocking) {}
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  AppState& state() const { return state_; }
  std::string_view name() const { return spec_.name; }
  const CommandArgs& args() const { return args_; }

  // Hands the rest of the command to the blocking pool: `job` (a callable returning a Reply) runs there and
  // its reply answers the call. Pull the arguments first and let the job own what it uses: the call is gone
  // once the body returns. The body returns what this gives back.
  template <typename F>
  Reply run_blocking(F&& job) {
    blocking_.post(Task([resolver = std::move(call_.resolver), name = spec_.name,
                         job = std::forward<F>(job)]() mutable { answer_with(resolver, name, job); }));
    return Reply::handed_on_marker();
  }

  // As run_blocking, but `job` (a callable taking Resolver&) answers through it exactly once, on the
  // blocking pool or, having moved it on, from whatever finishes the work. A job that throws before it
  // answered or moved the resolver on answers with the exception's text.
  template <typename F>
  Reply run_blocking_answering_later(F&& job) {
    blocking_.post(
        Task([resolver = std::move(call_.resolver), name = spec_.name, job = std::forward<F>(job)]() mutable {
          answer_with(resolver, name, [&resolver, &job] {
            job(resolver);
            return Reply::handed_on_marker();
          });
        }));
    return Reply::handed_on_marker();
  }

  // Hands the call's resolver to `start` (a callable taking a Resolver), which answers through it exactly
  // once, now or from any thread later. Pull the arguments first. The body returns what this gives back.
  template <typename F>
  Reply answer_later(F&& start) {
    std::forward<F>(start)(std::move(call_.resolver));
    return Reply::handed_on_marker();
  }

 private:
  AppState& state_;
  const CommandSpec& spec_;
  Call& call_;
  CommandArgs args_;
  ThreadPool& blocking_;
};

// One line on the error output about a command whose body failed.
void report_command_failure(std::string_view command, std::string_view failure);

template <typename F>
void answer_with(Resolver& resolver, std::string_view command, F&& produce) {
  try {
    Reply reply = produce();
    if (!reply.handed_on()) resolver.resolve(std::move(reply));
  } catch (...) {
    std::string failure = describe_task_failure(std::current_exception());
    report_command_failure(command, failure);
    resolver.resolve(Reply::error(std::move(failure)));
  }
}

}  // namespace lorvane::commands
