#!/usr/bin/env bash
# Browser tests: the built page in Debian's Chromium against `lorvane-headless serve` from the build folder $1.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:?usage: tests/e2e/run-browser.sh BUILD_DIR}"
if [ ! -x "$build/lorvane-headless" ]; then
  echo "run-browser: $build/lorvane-headless is missing; build it first" >&2
  exit 1
fi
if [ ! -d frontend/node_modules/playwright-core ]; then
  echo "run-browser: frontend/node_modules is missing; run scripts/setup" >&2
  exit 1
fi
export LORVANE_BUILD_DIR="$(cd "$build" && pwd)"
# lorvane-headless serve checks for leaks as it ends; the tests fail on a report.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
# After the build folder come options for node --test (--test-name-pattern=…) and, when only some files
# should run, those files; without files every suite runs but the window's, which needs a display of its
# own (run-window.sh runs it).
options=()
suites=()
for arg in "${@:2}"; do
  case "$arg" in
    *.test.mjs) suites+=("$arg") ;;
    *) options+=("$arg") ;;
  esac
done
if [ ${#suites[@]} -eq 0 ]; then
  for suite in tests/e2e/*.test.mjs; do
    [ "$suite" = tests/e2e/window.test.mjs ] || suites+=("$suite")
  done
fi
exec node --test --test-reporter=spec "${options[@]+"${options[@]}"}" "${suites[@]}"
