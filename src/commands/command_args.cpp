// Argument lookup in a call and the texts of the dispatcher's argument errors.
#include "commands/command_args.h"

#include <algorithm>
#include <cassert>

#include "platform/web_host.h"

namespace lorvane::commands {

// Builds the not-found reply and the argument errors, and finds argument values by key. The typed
// readers of CommandArgs go through lookup, and their failures go through fail, which wraps a
// reason in the text of invalid_args_text. The path check is separate: it walks the command's
// declared keys before the body pulls one.
Reply Reply::not_found(std::string_view name) {
  return Reply(Kind::kNotFound, platform::command_not_found_text(name), {});
}

std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key);
  text.append("` for command `");
  text.append(name);
  text.append("`: ");
  text.append(reason);
  return text;
}

Result<const json::Value*> CommandArgs::lookup(std::string_view key) const {
  // A key the table does not list for the command is a slip in the body, not in the call.
  assert(spec_->declares(key));
  if (std::holds_alternative<RawPayload>(*args_)) {
    std::string reason = "command ";
    reason.append(spec_->name);
    reason.append(" expected a value for key ");
    reason.append(key);
    reason.append(" but the call carried raw bytes");
    return fail(key, reason);
  }
  // A null pointer here is no failure: required turns it into the missing-key error, optional into
  // an empty value.
  return std::get<json::Value>(*args_).find(key);
}

std::string CommandArgs::missing_key_reason(std::string_view key) const {
  std::string reason = "command ";
  reason.append(spec_->name);
  reason.append(" missing required key ");
  reason.append(key);
  return reason;
}

Status CommandArgs::refuse_paths_with_nul() const {
  const json::Value* object = std::get_if<json::Value>(args_);
  // Raw bytes have no keys to check; a body that pulls one gets the failure from lookup.
  if (object == nullptr) return {};
  const auto holds_nul = [](const json::Value& value) {
    std::optional<std::string_view> text = value.as_string();
    return text && text->find('\0') != std::string_view::npos;
  };
  for (std::string_view key : spec_->keys) {
    if (key.empty() || !is_path_key(key)) continue;
    const json::Value* value = object->find(key);
    if (value == nullptr) continue;
    bool refused = holds_nul(*value);
    // One bad element refuses the whole list. Elements without a string value pass here and are
    // left to the typed reader.
    if (const json::Array* list = value->as_array(); list != nullptr && !refused)
      refused = std::any_of(list->begin(), list->end(), holds_nul);
    if (refused) return fail(key, "a path holds a NUL character");
  }
  return {};
}

Error CommandArgs::fail(std::string_view key, std::string_view reason) const {
  return make_error(invalid_args_text(spec_->name, key, reason));
}

}  // namespace lorvane::commands
