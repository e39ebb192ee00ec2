// AppHandle: how background work reaches the application: the page's events and the one AppState.
#pragma once

#include <string_view>

#include "commands/app_state.h"

namespace lorvane::commands {

// Copies are cheap and may move to any thread. The state it names lives until the process ends.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(AppState* state) : state_(state) {}

  // The managed state; null in a handle of no application (the caller then skips what needed it).
  AppState* state() const { return state_; }

  // Emits one named event with its JSON payload to every page; false when there is no page to tell.
  bool emit(std::string_view name, std::string_view payload_json) const {
    if (state_ == nullptr || state_->events == nullptr) return false;
    state_->events->emit(name, payload_json);
    return true;
  }

 private:
  AppState* state_ = nullptr;
};

}  // namespace lorvane::commands
