// The command dispatcher: finds a call's command, runs it where it belongs and answers the call once.
#pragma once

#include "commands/app_state.h"
#include "commands/call.h"
#include "commands/command_table.h"
#include "common/pools.h"

namespace lorvane::commands {

// Thread-safety: dispatch may be called from any thread, but the main-thread commands run on the calling
// thread, so the desktop program calls it from its main thread. The table, the state and the pools must
// outlive every call in flight.
class Dispatcher {
 public:
  // Runs commands on the process-wide command runtime and blocking pool.
  Dispatcher(const CommandTable& table, AppState& state);
  Dispatcher(const CommandTable& table, AppState& state, ThreadPool& runtime, ThreadPool& blocking);

  // Answers the call exactly once (except relaunch_app, which ends the process):
  // - a name that is no command, or one whose body is not built, at once with "Command {name} not found";
  //   the main-thread commands count as such where the program has no desktop (AppState::desktop null);
  // - a main-thread command here, before returning;
  // - any other command later, from the command runtime (its arguments are read there).
  // Returns whether the name was a command. Never waits for a command's work.
  bool dispatch(Call call) const;

 private:
  const CommandTable& table_;
  AppState& state_;
  ThreadPool& runtime_;
  ThreadPool& blocking_;
};

}  // namespace lorvane::commands
