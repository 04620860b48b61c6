#!/usr/bin/env bash
# Builds the library, its modules and tools, and runs every test.
#   scripts/test.sh                 plain build in build/
#   VEX_SANITIZE="address;undefined" VEX_BUILD_DIR=build-asan scripts/test.sh
#   VEX_TEST_REGEX=ConcurrencyTest  run only the tests whose names match
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=${VEX_BUILD_DIR:-build}
jobs=${VEX_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE="${VEX_BUILD_TYPE:-RelWithDebInfo}" \
  -DVEX_SANITIZE="${VEX_SANITIZE:-}" >/dev/null
ninja -C "$build" -j "$jobs"

args=(--test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error)
if [ -n "${VEX_TEST_REGEX:-}" ]; then
  args+=(-R "$VEX_TEST_REGEX")
fi
ctest "${args[@]}"
