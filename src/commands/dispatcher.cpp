// Dispatch of one call: lookup, the main thread or the command runtime, and the one answer.
#include "commands/dispatcher.h"

#include <utility>

#include "commands/command_args.h"
#include "commands/command_context.h"
#include "common/failure_log.h"

namespace lorvane::commands {

// Takes a call from its name to its answer: the lookup, then the body, either here or in a task on
// the runtime pool. Both routes call run_body inside answer_with, so a refused path becomes an
// error reply and an exception is logged through this function and answered.
void report_command_failure(std::string_view command, std::string_view failure) {
  report_failure("command", "command " + std::string(command) + " failed: " + std::string(failure));
}

Dispatcher::Dispatcher(const CommandTable& table, AppState& state)
    : Dispatcher(table, state, command_runtime(), blocking_pool()) {}

Dispatcher::Dispatcher(const CommandTable& table, AppState& state, ThreadPool& runtime, ThreadPool& blocking)
    : table_(table), state_(state), runtime_(runtime), blocking_(blocking) {}

namespace {

Reply run_body(const CommandTable::Entry& entry, CommandContext& context) {
  if (Status paths = context.args().refuse_paths_with_nul(); !paths) return Reply::error(paths.error());
  return entry.body(context);
}

}  // namespace

bool Dispatcher::dispatch(Call call) const {
  const CommandTable::Entry* entry = table_.find(call.name);
  // Dropping the entry sends the call down the unknown-name branch, so no window command runs
  // without a desktop.
  if (entry != nullptr && entry->spec->runs == RunsOn::kMainThread && state_.desktop == nullptr) {
    entry = nullptr;
  }
  if (entry == nullptr) {
    call.resolver.resolve(Reply::not_found(call.name));
    return false;
  }

  if (entry->spec->runs == RunsOn::kMainThread) {
    CommandContext context(state_, *entry->spec, call, blocking_);
    // A body that handed its call on has emptied call.resolver, so a later exception here is
    // logged but resolves nothing.
    answer_with(call.resolver, entry->spec->name, [&] { return run_body(*entry, context); });
    return true;
  }

  // The task owns the call, and the context is built inside it because it refers to that call.
  runtime_.post(Task([entry, state = &state_, blocking = &blocking_, call = std::move(call)]() mutable {
    CommandContext context(*state, *entry->spec, call, *blocking);
    answer_with(call.resolver, entry->spec->name, [&] { return run_body(*entry, context); });
  }));
  return true;
}

}  // namespace lorvane::commands
