// lorvane-headless: the back end without a window, for tests, benchmarks and diagnosis.
#include <cstdio>
#include <cstring>

#include "headless.h"

namespace {

struct Subcommand {
  const char* name;
  int (*run)(int argc, char** argv);
};

constexpr Subcommand kSubcommands[] = {
    {"call", lorvane::headless::run_call},
};

int usage() {
  std::fputs(
      "usage: lorvane-headless call NAME 'JSON' [--data DIR]\n"
      "  call   runs one command through the dispatcher and prints its answer\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  for (const Subcommand& subcommand : kSubcommands) {
    if (std::strcmp(argv[1], subcommand.name) == 0) return subcommand.run(argc - 2, argv + 2);
  }
  return usage();
}
