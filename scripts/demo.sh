#!/usr/bin/env bash
# The main job: builds vexutils and vexctl, copies the example controller
# (examples/target/) to a scratch directory and walks through it with vexctl.
#   scripts/demo.sh [SCRATCH_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=${VEX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VEX_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
ninja -C "$build" vexctl vexutils_module $(ninja -C "$build" -t targets all | grep -q '^vex_example_modules:' && echo vex_example_modules) >/dev/null

scratch=${1:-$(mktemp -d "${TMPDIR:-/tmp}/vex-demo.XXXXXX")}
mkdir -p "$scratch"
cp -a examples/target/. "$scratch/"
# The helper modules a controller has (GUID creation and friends).
for m in "$build"/modules/*.out; do
  [ "$(basename "$m")" = vexutils.out ] && continue
  cp "$m" "$scratch/c/zo-rt/system/"
done
vexctl() { "$build/bin/vexctl" --root "$scratch" "$@"; }
step() { printf '\n$ vexctl %s\n' "$*"; vexctl "$@"; }

echo "example controller copied to $scratch"
step version
step types
step type "reference array"
echo
echo "walk-through finished; the controller's files are in $scratch"
