// The subcommands of lorvane-headless, one per file.
#pragma once

namespace lorvane::headless {

// `call NAME 'JSON' [--data DIR]`; argv starts after "call".
int run_call(int argc, char** argv);

// `serve [--data DIR] [--port N]`; argv starts after "serve".
int run_serve(int argc, char** argv);

// `probe FILE`: the readers' findings and the generation metadata of one file; argv starts after "probe".
int run_probe(int argc, char** argv);

}  // namespace lorvane::headless
