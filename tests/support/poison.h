// Poisoning a lock on purpose, as a holder that fails inside it would.
#pragma once

#include <stdexcept>

#include "common/sync.h"

namespace lorvane::test {

template <typename Lock>
void poison(Lock& mutex) {
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace lorvane::test
