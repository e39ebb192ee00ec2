// The table of the page's 80 commands and of its requests to the shell itself ("plugin:window|…", …): for
// each name its argument keys, where it runs and its body.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/reply.h"

namespace lorvane::commands {

class CommandContext;

// Where a command runs: on the command runtime, or at once on the thread that dispatches (the main thread
// of the desktop program) because it acts on the window; such a command exists only where the program has
// a desktop.
enum class RunsOn : std::uint8_t { kRuntime, kMainThread };

inline constexpr std::size_t kMaxCommandKeys = 5;

struct CommandSpec {
  std::string_view name;
  // Argument keys in the order the body takes them; unused slots are empty.
  std::array<std::string_view, kMaxCommandKeys> keys;
  RunsOn runs;

  bool declares(std::string_view key) const;
};

// Whether the argument under `key` names a file or folder on disk (alone, or as a list of them), in any
// command that takes it.
bool is_path_key(std::string_view key);

// A command body: pulls its arguments from the context and answers with a reply. A body that hands its
// work to the blocking pool returns what CommandContext::run_blocking gave it.
using CommandBody = Reply (*)(CommandContext& context);

// The page's commands.
inline constexpr std::size_t kCommandCount = 80;
// The page's requests to the shell, named "plugin:GROUP|NAME": the window, dialogs, folders, the shell
// itself. Answered like commands, but no command of the system.
inline constexpr std::size_t kShellRequestCount = 17;

// The names with their bodies. A name whose body is not installed is answered as an unknown name. Filled
// once at start-up, then only read (lookups are safe from any thread once filling is done).
class CommandTable {
 public:
  // Every name, no body.
  CommandTable();

  // Installs the body of `name`, which must be one of the table's names (a wrong name is a programming
  // error and stops the program).
  void set_body(std::string_view name, CommandBody body);

  struct Entry {
    const CommandSpec* spec;
    CommandBody body;
  };

  // The command named exactly `name` when its body is installed, else nothing. No allocation.
  const Entry* find(std::string_view name) const;

  // Every command's spec in table order, bodies or not.
  static const std::array<CommandSpec, kCommandCount>& specs();
  // Every shell request's spec in table order.
  static const std::array<CommandSpec, kShellRequestCount>& shell_request_specs();

 private:
  // Index into the entries of the exact name (the commands, then the shell requests), or their count.
  static std::size_t index_of(std::string_view name);

  std::array<Entry, kCommandCount + kShellRequestCount> entries_;
};

}  // namespace lorvane::commands
