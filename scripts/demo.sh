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
# The modules a controller has in its system directory: vexutils.out itself,
# GUID creation, the code page and a sample data dictionary.
for m in vexutils.out zorpcs.out vexcodepage.out vexdemodict.out; do
  cp "$build/modules/$m" "$scratch/c/zo-rt/system/"
done

echo "example controller copied to $scratch"
scripts/walkthrough.sh "$build/bin/vexctl" "$scratch"
echo "the controller's files are in $scratch"
