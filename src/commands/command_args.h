// Pulling a command's arguments out of its call, with the dispatcher's error texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/call.h"
#include "commands/command_table.h"
#include "common/json.h"
#include "common/json_record.h"
#include "common/result.h"

namespace lorvane::commands {

// "invalid args `{key}` for command `{name}`: {reason}".
std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view reason);

// The arguments of one call, read by key into typed values. Keys the command does not declare are never
// looked at; a value is read only when its key is pulled. A failure is the complete invalid-args text,
// ready to be the call's answer.
class CommandArgs {
 public:
  CommandArgs(const CommandSpec& spec, const CallArgs& args) : spec_(&spec), args_(&args) {}

  // A key that must be present. A missing key fails with "command {name} missing required key {key}", a
  // value that does not read as T (null included) with the JSON reader's message.
  template <typename T>
  Result<T> required(std::string_view key) const {
    return required<T>(key, [](json::Reader& r, T& out) { return read_into(r, out); });
  }

  // A key that may be missing or null.
  template <typename T>
  Result<std::optional<T>> optional(std::string_view key) const {
    return optional<T>(key, [](json::Reader& r, T& out) { return read_into(r, out); });
  }

  // The same with a reader of the caller's: `read(json::Reader&, T&) -> Status`.
  template <typename T, typename F>
  Result<T> required(std::string_view key, F&& read) const {
    Result<const json::Value*> value = lookup(key);
    if (!value) return std::move(value).take_error();
    if (*value == nullptr) return fail(key, missing_key_reason(key));
    Result<T> out = json::from_value<T>(**value, std::forward<F>(read));
    if (!out) return fail(key, out.error());
    return out;
  }

  // Refuses the call when an argument that names a file or folder (is_path_key), alone or in a list,
  // holds a NUL: the system cuts a path at its first NUL, so such a call would act on another path than
  // the one it names. Checked before the body runs, so nothing touches the disk for it.
  Status refuse_paths_with_nul() const;

  template <typename T, typename F>
  Result<std::optional<T>> optional(std::string_view key, F&& read) const {
    Result<const json::Value*> value = lookup(key);
    if (!value) return std::move(value).take_error();
    if (*value == nullptr || (*value)->is_null()) return std::optional<T>();
    Result<T> out = json::from_value<T>(**value, std::forward<F>(read));
    if (!out) return fail(key, out.error());
    return std::optional<T>(std::move(out).value());
  }

 private:
  // The value under `key`, null when the key is absent (or the arguments are no object); a failure for a
  // byte payload, which holds no keys.
  Result<const json::Value*> lookup(std::string_view key) const;
  std::string missing_key_reason(std::string_view key) const;
  Error fail(std::string_view key, std::string_view reason) const;

  const CommandSpec* spec_;
  const CallArgs* args_;
};

}  // namespace lorvane::commands
