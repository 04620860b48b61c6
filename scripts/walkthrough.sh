#!/usr/bin/env bash
# A short walk through a controller's system directory with vexctl.
#   scripts/walkthrough.sh VEXCTL ROOT
# ROOT is a copy of examples/target/ with the helper modules installed
# (scripts/demo.sh makes one). Every step prints the command and its output.
set -uo pipefail
vexctl_bin=$1
root=$2
failures=0

step() {
  printf '\n$ vexctl %s\n' "$*"
  "$vexctl_bin" --root "$root" "$@"
  local rc=$?
  [ $rc -eq 0 ] || echo "(exit status $rc)"
  return $rc
}
expect_ok() { step "$@" || failures=$((failures + 1)); }
expect_fail() { if step "$@"; then failures=$((failures + 1)); fi; }

echo "== the module"
expect_ok version

echo
echo "== which settings apply (kiv.ini over the built-in defaults)"
expect_ok settings cache
expect_ok settings client
expect_ok settings client --remote
expect_ok settings server

echo
echo "== offline storages: endpoints from the jar"
expect_ok jar endpoint store1
expect_ok jar endpoint store2
expect_ok jar endpoint store1
expect_ok jar add-pid store1 4711
expect_ok jar cookie set 42
expect_ok jar show

echo
echo "== the server's identity: created once, then stable"
expect_ok jar identity
expect_ok jar identity
expect_ok url

echo
echo "== the jar's checksum, before and after a hand edit"
expect_ok ini verify vexjar.ini
printf 'NextEndpt = 61999\r\n' >> "$root/c/zo-rt/system/vexjar.ini"
echo
echo "(edited vexjar.ini by hand)"
expect_fail ini verify vexjar.ini
echo
echo "(the next open by the library finds the damage and quarantines the jar)"
expect_ok jar endpoint store3
expect_ok ini verify vexjar.ini

echo
echo "== types and GUIDs"
expect_ok type "reference array"
expect_ok guid new

echo
if [ $failures -ne 0 ]; then
  echo "walk-through: $failures step(s) did not behave as expected"
  exit 1
fi
echo "walk-through: every step behaved as expected"
