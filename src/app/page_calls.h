// The page's command calls, as any transport brings them, handed to the dispatcher and answered back.
#pragma once

#include "commands/dispatcher.h"
#include "platform/web_host.h"

namespace lorvane::app {

// Reads the body as the call's JSON arguments (bytes that are no JSON travel as a raw payload) and answers
// through the call's responder exactly once.
void dispatch_page_call(const commands::Dispatcher& dispatcher, platform::IpcCall call);

}  // namespace lorvane::app
