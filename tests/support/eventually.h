// Waiting for a state another thread brings about: polled until it holds, bounded only against a fault
// that would otherwise hang the suite (a loaded machine can take many seconds for what takes milliseconds).
#pragma once

#include <chrono>
#include <thread>

namespace lorvane::test {

inline constexpr std::chrono::seconds kHangGuard{60};

// Whether `done` came to hold within the bound.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::steady_clock::duration bound = kHangGuard) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace lorvane::test
