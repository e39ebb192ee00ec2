// The subcommands of lorvane-headless, one per file.
#pragma once

namespace lorvane::headless {

// `call NAME 'JSON' [--data DIR]`; argv starts after "call".
int run_call(int argc, char** argv);

}  // namespace lorvane::headless
