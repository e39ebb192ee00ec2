// lorvane-headless: the back end without a window, for tests, benchmarks and diagnosis.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "headless.h"
#include "platform/process.h"

namespace {

// Turns the first command-line argument into a call of the matching subcommand and ends the
// process with the status it returns. A missing or unknown name prints the usage text and gives
// status 2.
struct Subcommand {
  const char* name;
  int (*run)(int argc, char** argv);
};

// The usage text is written separately, so a new row here needs its own lines there too.
constexpr Subcommand kSubcommands[] = {
    {"call", lorvane::headless::run_call},
    {"serve", lorvane::headless::run_serve},
    {"probe", lorvane::headless::run_probe},
};

int usage() {
  std::fputs(
      "usage: lorvane-headless call NAME 'JSON' [--data DIR] [--wait SECONDS]\n"
      "       lorvane-headless serve [--data DIR] [--port N] [--asset-idle-timeout SECONDS]\n"
      "       lorvane-headless probe FILE\n"
      "  call   runs one command through the dispatcher and prints its answer; starts the background\n"
      "         worker (and the folder watcher for folder commands), then waits until the worker is\n"
      "         idle, at most --wait seconds (3600; 0 ends at the answer)\n"
      "  serve  serves the page, its commands and events on 127.0.0.1 for a browser; --port 0 picks a\n"
      "         free port and prints it\n"
      "  probe  prints what the metadata readers find in a file and its generation metadata\n",
      stderr);
  // The subcommands return the same 2 for their own usage errors.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 2;
  if (argc < 2) {
    status = usage();
  } else {
    const Subcommand* chosen = nullptr;
    for (const Subcommand& subcommand : kSubcommands) {
      if (std::strcmp(argv[1], subcommand.name) == 0) chosen = &subcommand;
    }
    // Program and subcommand names are dropped: for "probe a.png" argc is 3, and the handler gets
    // argc 1 with argv[0] "a.png".
    status = chosen ? chosen->run(argc - 2, argv + 2) : usage();
  }
  // The pools' threads may still be running: end without static destructors, as the desktop program does.
  lorvane::platform::end_process(status);
}
