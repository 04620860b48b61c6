#!/usr/bin/env bash
# Compares the ABI of a build with the baseline kept in abi/ (libabigail's
# abidw and abidiff, Debian package abigail-tools: scripts/setup.sh installs
# it with VEX_WITH_ABI=1).
#   scripts/abi-check.sh [BUILD_DIR]            check (default build/)
#   scripts/abi-check.sh --update [BUILD_DIR]   write the build's ABI as the baseline
#
# Two dumps: the module (libvexutils.so.MAJOR.MINOR.PATCH, the functions and
# variables it exports with the types they reach) and the probe of the
# public headers' types (every interface and record, also those only
# QueryInterface hands out). The platform library is not part of the ABI: its
# header is not installed, and only the module and vexctl, built with it,
# link it.
# A change to anything the baseline holds (a removed or changed function,
# variable, type or interface method) is a break: the check fails unless the
# soname's major number differs from the baseline's, which says the ABI was
# allowed to change. Additions are compatible: they pass, and are named so
# that the baseline can take them at the next release.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd -P)

update=0
if [ "${1:-}" = "--update" ]; then
  update=1
  shift
fi
build=${1:-build}
baseline=abi

for tool in abidw abidiff; do
  if ! command -v "$tool" >/dev/null; then
    echo "abi-check: $tool is missing (apt-get install abigail-tools, or VEX_WITH_ABI=1 scripts/setup.sh)" >&2
    exit 2
  fi
done

# The real files the build's names lead to (a build folder may still hold
# the files of an earlier version).
module=$(readlink -f "$build/modules/vexutils.out" || true)
probe=$build/abi/libvexutils_abi_probe.so
for f in "$module" "$probe"; do
  if [ -z "$f" ] || [ ! -f "$f" ]; then
    echo "abi-check: $build has no built module and ABI probe (build it first)" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One dump, without paths of the machine it was made on.
dump() { # NAME FILE [HEADERS_DIR]
  local headers=()
  [ -n "${3:-}" ] && headers=(--headers-dir "$3")
  abidw "${headers[@]}" --drop-private-types --exported-interfaces-only --no-corpus-path --no-show-locs \
    --no-comp-dir-path --type-id-style hash --out-file "$work/$1.raw" "$2"
  sed -e "s|path='$source_dir/|path='|g" "$work/$1.raw" > "$work/$1.abi"
}
dump libvexutils "$module" include/vexutils
dump interfaces "$probe" include/vexutils

if [ "$update" = 1 ]; then
  mkdir -p "$baseline"
  for name in libvexutils interfaces; do
    cp "$work/$name.abi" "$baseline/$name.abi"
  done
  echo "abi-check: baseline updated from $build ($(basename "$module")); commit abi/"
  exit 0
fi

major_of() { # the major number of the soname recorded in an ABI dump
  # The first match only, and no pipe whose status depends on who exits first.
  sed -n "s/.*<abi-corpus[^>]* soname='[^']*\.so\.\([0-9]*\)'.*/\1/;T;p;q" "$1"
}
base_major=$(major_of "$baseline/libvexutils.abi")
this_major=$(major_of "$work/libvexutils.abi")

broken=0
for name in libvexutils interfaces; do
  if [ ! -f "$baseline/$name.abi" ]; then
    echo "abi-check: no baseline $baseline/$name.abi (scripts/abi-check.sh --update)" >&2
    exit 2
  fi
  # What changed in what the baseline holds; additions are left out.
  set +e
  abidiff --no-added-syms "$baseline/$name.abi" "$work/$name.abi" > "$work/$name.diff" 2>&1
  rc=$?
  abidiff "$baseline/$name.abi" "$work/$name.abi" > "$work/$name.all" 2>&1
  set -e
  if [ $((rc & 3)) -ne 0 ]; then
    echo "abi-check: abidiff could not compare $name:" >&2
    cat "$work/$name.diff" >&2
    exit 2
  fi
  if [ "$rc" -ne 0 ]; then
    broken=1
    echo "abi-check: $name: the ABI of the baseline changed:"
    cat "$work/$name.diff"
  elif grep -q "Added" "$work/$name.all"; then
    echo "abi-check: $name: additions the baseline does not hold yet (compatible):"
    grep -E "Added|^  \[A\]" "$work/$name.all" || true
  fi
done

if [ "$broken" = 1 ]; then
  if [ -n "$base_major" ] && [ "$this_major" != "$base_major" ]; then
    echo "abi-check: the ABI changed with the major version ($base_major -> $this_major): allowed;" \
      "make the new ABI the baseline with scripts/abi-check.sh --update"
    exit 0
  fi
  echo "abi-check: FAILED: the ABI changed without a change of the major version (still $this_major)." >&2
  echo "  Undo the change, or raise VEXUTILS_VERSION_MAJOR in include/vexutils/vexversion.h and run" >&2
  echo "  scripts/abi-check.sh --update (README, \"The ABI and its baseline\")." >&2
  exit 1
fi
echo "abi-check: the ABI of $(basename "$module") keeps the baseline's (major $base_major)"
