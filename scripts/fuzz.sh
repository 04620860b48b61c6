#!/usr/bin/env bash
# Builds the libFuzzer harnesses (every fuzz/*.cpp) with clang under
# AddressSanitizer + UndefinedBehaviorSanitizer and runs each for a while on
# a copy of its seed corpus (fuzz/corpus/<harness>/; the seeds themselves
# are never changed). Exits non-zero when a harness crashes or reports.
#   scripts/fuzz.sh [seconds per harness, default 60] [harness ...]
#   VEX_FUZZ_BUILD_DIR  build directory (default build-fuzz)
#   VEX_FUZZ_JOBS       parallel fuzzing jobs per harness (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=${VEX_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${VEX_FUZZ_JOBS:-1}

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ not found" >&2
  exit 2
fi

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do
    [ -e "$src" ] || continue
    harnesses+=("$(basename "$src" .cpp)")
  done
fi
if [ ${#harnesses[@]} -eq 0 ]; then
  echo "fuzz.sh: no harnesses in fuzz/"
  exit 0
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEX_BUILD_FUZZ=ON -DVEX_BUILD_TESTS=OFF \
  -DVEX_SANITIZE="address;undefined" >/dev/null
ninja -C "$build" "${harnesses[@]}"
build=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/vexfuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=0
for h in "${harnesses[@]}"; do
  corpus="$work/$h"
  mkdir -p "$corpus" "$work/$h-artifacts"
  if [ -d "fuzz/corpus/$h" ]; then
    cp -r "fuzz/corpus/$h/." "$corpus/"
  fi
  echo "== $h: ${seconds}s"
  parallel=()
  if [ "$jobs" -gt 1 ]; then
    parallel=(-fork="$jobs")
  fi
  # Run inside the scratch directory: libFuzzer may leave files in the
  # current directory.
  if ! (cd "$work" && "$build/fuzz/$h" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2560 "${parallel[@]}" -print_final_stats=1 \
        -artifact_prefix="$work/$h-artifacts/" "$corpus") > "$work/$h.log" 2>&1; then
    failed=1
    echo "fuzz.sh: $h failed; last lines of its log:" >&2
    tail -n 60 "$work/$h.log" >&2
    for a in "$work/$h-artifacts"/*; do
      [ -e "$a" ] || continue
      mkdir -p "$build/fuzz-artifacts"
      cp "$a" "$build/fuzz-artifacts/$h-$(basename "$a")"
      echo "fuzz.sh: reproducer kept as $build/fuzz-artifacts/$h-$(basename "$a")" >&2
    done
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb|cov:" "$work/$h.log" | tail -n 3 || true
  fi
done
exit $failed
