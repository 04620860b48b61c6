#!/usr/bin/env bash
# Runs the README's main job the way a newcomer does: clones this repository
# (its committed HEAD) into a scratch folder and runs scripts/demo.sh there,
# with nothing built. A step the main job relies on but does not do itself
# (an install, a build target) then fails here rather than for a newcomer.
# The scratch folder is removed afterwards unless VEX_KEEP_CLONE=1.
#   scripts/fresh-clone-demo.sh [TIMES]    (runs it TIMES times, default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
times=${1:-1}

for ((n = 1; n <= times; ++n)); do
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/vex-clone.XXXXXX")
  git clone --quiet --no-hardlinks "$repo" "$scratch/vexutils"
  # The clone's own build folder, never the caller's: VEX_BUILD_DIR unset.
  if ! (cd "$scratch/vexutils" && env -u VEX_BUILD_DIR scripts/demo.sh "$scratch/target") >"$scratch/demo.log" 2>&1; then
    cat "$scratch/demo.log"
    echo "fresh-clone demo: run $n of $times failed (kept in $scratch)" >&2
    exit 1
  fi
  # The main job leaves nothing the operator did not ask for: no process logs.
  if [ -e "$scratch/target/c/tmp/KIV/Logs" ]; then
    echo "fresh-clone demo: run $n left process logs in $scratch/target/c/tmp/KIV/Logs" >&2
    exit 1
  fi
  tail -n 3 "$scratch/demo.log"
  [ "${VEX_KEEP_CLONE:-0}" = 1 ] || rm -rf "$scratch"
  echo "fresh-clone demo: run $n of $times passed"
done
