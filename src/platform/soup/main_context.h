// Running work on the main thread's GLib loop from any thread.
#pragma once

#include <functional>

namespace lorvane::platform {

// Queues `work` on the default main context; it runs there in the order queued. Called on the main
// thread itself while the loop runs, it still waits its turn, so a caller never re-enters itself.
void invoke_on_main(std::function<void()> work);

}  // namespace lorvane::platform
