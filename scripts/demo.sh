#!/usr/bin/env bash
# The main job: builds vexutils and vexctl, copies the example controller
# (examples/target/) to a scratch directory and walks through it with vexctl.
#   scripts/demo.sh [SCRATCH_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# The modules a controller has in its system directory (vexutils.out itself,
# GUID creation, the code page and a sample data dictionary), each beside the
# build target that makes it.
modules=(
  vexutils.out:vexutils_module
  zorpcs.out:zorpcs_module
  vexcodepage.out:vexcodepage_module
  vexdemodict.out:vexdemodict_module
)

build=${VEX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VEX_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
targets=(vexctl)
for m in "${modules[@]}"; do targets+=("${m#*:}"); done
ninja -C "$build" "${targets[@]}" >/dev/null

scratch=${1:-$(mktemp -d "${TMPDIR:-/tmp}/vex-demo.XXXXXX")}
mkdir -p "$scratch"
cp -a examples/target/. "$scratch/"
for m in "${modules[@]}"; do
  file=${m%%:*}
  if [ ! -f "$build/modules/$file" ]; then
    echo "demo: $build/modules/$file is missing: the build target ${m#*:} should have made it" >&2
    exit 1
  fi
  cp "$build/modules/$file" "$scratch/c/zo-rt/system/"
done

echo "example controller copied to $scratch"
scripts/walkthrough.sh "$build/bin/vexctl" "$scratch"
echo "the controller's files are in $scratch"
