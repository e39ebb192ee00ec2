#!/usr/bin/env bash
# The memory (PSS) of the real window with a generated catalog of 1,000,000 items (bench/window_memory.mjs),
# under Xvfb. The window is driven through WebKitWebDriver, so it needs a build that allows automation: an
# optimised one of its own in build/window-bench, made first when missing. Figures go to the terminal and
# to test-artifacts/bench/window_memory.json. Not part of scripts/test: it reports figures and gates
# nothing.
# Usage: bench/run-window-memory.sh [options of window_memory.mjs, e.g. --items=100000 --step-seconds=30]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/window-bench
for tool in Xvfb WebKitWebDriver sqlite3 node; do
  command -v "$tool" >/dev/null || { echo "run-window-memory: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
if [ ! -x "$build/lorvane" ] || [ ! -x "$build/lorvane-headless" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLORVANE_AUTOMATION=ON
  cmake --build "$build" -j 8 --target lorvane lorvane-headless
fi
mkdir -p test-artifacts/bench
exec node bench/window_memory.mjs "$build" --json=test-artifacts/bench/window_memory.json "$@"
