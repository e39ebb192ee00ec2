#!/usr/bin/env bash
# Scrolling the gallery through a generated catalog of 1,000,000 items (bench/gallery_scroll.mjs) against the
# release build of lorvane-headless, which it builds first when missing. Figures go to the terminal and to
# test-artifacts/bench/gallery_scroll.json. Not part of scripts/test: it reports figures and gates nothing.
# Usage: bench/run-gallery-scroll.sh [options of gallery_scroll.mjs, e.g. --items=100000 --layout=Masonry]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
if [ ! -x "$build/lorvane-headless" ]; then
  cmake --preset release
  cmake --build --preset release -j 8 --target lorvane-headless
fi
if [ ! -d frontend/node_modules/playwright-core ]; then
  echo "run-gallery-scroll: frontend/node_modules is missing; run scripts/setup" >&2
  exit 1
fi
mkdir -p test-artifacts/bench
exec node bench/gallery_scroll.mjs "$build" --json=test-artifacts/bench/gallery_scroll.json "$@"
