#!/usr/bin/env bash
# The real window's checks (tests/e2e/window.test.mjs) on a display of their own: Xvfb with openbox, since
# moves, maximising and Alt+F4 need a window manager. Screenshots and logs go to test-artifacts/window.
# Usage: run-window.sh BUILD_DIR [NODE_TEST_OPTION...], e.g. --test-name-pattern=viewer for one phase.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:?usage: tests/e2e/run-window.sh BUILD_DIR}"
for tool in Xvfb openbox xdotool xwininfo xprop import WebKitWebDriver node gst-launch-1.0 sqlite3 python3 dbus-daemon xclip cc pkg-config; do
  command -v "$tool" >/dev/null || { echo "run-window: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
if [ ! -x "$build/lorvane" ]; then
  echo "run-window: $build/lorvane is missing; build it first" >&2
  exit 1
fi

artifacts=test-artifacts/window
mkdir -p "$artifacts"
rm -f "$artifacts"/*
helpers=()
cleanup() {
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

display=
for n in $(seq 91 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "run-window: no free display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$artifacts/xvfb.log" 2>&1 &
helpers+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY=$display
openbox >"$artifacts/openbox.log" 2>&1 &
helpers+=($!)
# The window manager announces itself on the root window once it manages windows.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" ||
  { echo "run-window: the window manager did not start" >&2; exit 1; }

export LORVANE_BUILD_DIR="$(cd "$build" && pwd)"
# The program checks for leaks as it ends (a leak turns its exit code into 1, which the checks see). Full
# allocation stacks let the suppressions name the platform libraries' functions.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:fast_unwind_on_malloc=0"
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
node --test --test-reporter=spec "${@:2}" tests/e2e/window.test.mjs
