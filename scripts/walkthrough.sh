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
# expect_out STATUS PATTERN ARGS...: the step exits with STATUS and its
# output (standard output and error) holds the extended regular expression.
expect_out() {
  local want=$1 pattern=$2
  shift 2
  local out rc
  out=$(step "$@" 2>&1)
  rc=$?
  printf '%s\n' "$out"
  if [ "$rc" -ne "$want" ] || ! grep -Eq -- "$pattern" <<<"$out"; then
    echo "(expected status $want and output matching: $pattern)"
    failures=$((failures + 1))
  fi
}
sys="$root/c/zo-rt/system"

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
echo "(a hand edit that is meant: store9 listed by hand, then accepted, so the library opens it as valid)"
printf 'store9 = 62050\r\n' >> "$sys/vexjar.ini"
expect_out 1 'vexjar.ini: damaged' ini verify vexjar.ini
expect_out 0 '^\+store9 = 62050' ini accept vexjar.ini --yes
expect_out 0 'vexjar.ini: valid' ini verify vexjar.ini
expect_out 0 '^62050$' jar endpoint store9

echo
echo "== installed components: the registrar's start-up merges the fragments"
expect_out 1 'quarantined +/c/zo-rt/system/broken.ver' fragment check broken.ver
expect_out 0 'quarantined +/c/zo-rt/system/broken.ver: .*broken.ver_[0-9]{8}(_[0-9]+)?\.bad' scan
expect_out 0 'unchanged +/c/zo-rt/system/valves.ver' scan
expect_out 1 "quarantined copy: /c/zo-rt/system/broken.ver_[0-9]{8}(_[0-9]+)?\.bad \(see 'vexctl fragment check" status
expect_out 0 'resource +TrendDisplay .*PnP "display/trend"' components
expect_out 0 'fragment: /c/zo-rt/system/valves.ver' component PumpExpert
expect_out 0 'PumpExpert' binding object {5B0D3C1E-7A44-4C2B-9E61-0F3A2B4C5D60}
expect_out 0 '^Valve faceplate;Trend chart$' resource displays.out Title --separator ';'
expect_out 0 'DemoDictionary .* loaded' dictionaries --load
expect_out 0 'DemoDictionary: update flag reset' -v dd reset-flags
expect_out 0 '^0$' schema
expect_out 0 'config3.vex' config-path

echo
echo "(an installer replaces demodict.ver: a new time stamp; the listings, which"
echo " read the database as stored, say that the installation moved on)"
touch -d '2030-01-01 12:00' "$sys/demodict.ver"
expect_out 0 '1 fragment changed since the last scan' components dd
expect_out 0 'merged again +/c/zo-rt/system/demodict.ver .*DemoDictionary' scan
echo
echo "(plantdict.ver is deleted)"
rm -f "$sys/plantdict.ver"
expect_out 0 'removed +PlantDictionary' scan
expect_out 0 '^dd +vexdd' components
echo
echo "(vex.ver is edited by hand: it no longer matches its companion vex.ve5)"
printf '; hand edit\r\n' >> "$sys/vex.ver"
expect_out 0 'vex.ver: digest mismatch; the damaged file is /c/zo-rt/system/vex.ver_[0-9]{8}(_[0-9]+)?\.bad' scan
expect_out 0 'object +ValveExpert' components
echo
echo "(why was broken.ver set aside? its quarantined copy tells)"
bad=$(cd "$sys" && set -- broken.ver_*.bad && printf '%s' "$1")
expect_out 1 'the INI reader refuses it' fragment check "$bad"

echo
echo "== fragments waiting in /c/tmp/install: checked before they are installed"
inst=/c/tmp/install
expect_out 0 'mixers.ver: it would merge cleanly' fragment check $inst/mixers.ver
expect_out 1 'error: +\[OddDictionary\] SchemaVersion "abc" is not a number' fragment check $inst/schema-not-a-number.ver
expect_out 1 'error: .*leaves the system directory' fragment check $inst/file-leaves-system.ver
expect_out 1 'error: .*has no Identifier' fragment check $inst/identifier-missing.ver
expect_out 1 'error: .*is not a GUID' fragment check $inst/identifier-not-a-guid.ver
expect_out 1 'error: .*built-in data dictionary' fragment check $inst/builtin-dictionary.ver
expect_out 1 "error: .*\[Registration\] is the registrar's own bookkeeping" fragment check $inst/bookkeeping-sections.ver
expect_out 0 'warning: .*says 3 binding classes but lists 1' fragment check $inst/binding-classes-count.ver
expect_out 0 'warning: .*\[M1\] appears more than once' fragment check $inst/duplicate-section.ver
expect_out 0 'warning: .*its PnP, a key of experts' fragment check $inst/pnp-on-dictionary.ver
expect_out 0 'warning: .*names a module that does not exist' fragment check $inst/module-missing.ver
expect_out 0 "warning: .*sets the database's own CacheSize" fragment check $inst/settings-section.ver
expect_out 0 'warning: .*\[Stray\] is not listed' fragment check $inst/section-not-listed.ver
expect_out 1 'warning' fragment check --strict $inst/module-missing.ver
expect_out 0 'warning: +ValveExpert was brought by /c/zo-rt/system/valves.ver: this fragment takes it over' \
  fragment check $inst/takes-over.ver
echo
echo "(the two sound ones are installed; the scan reports the take-over)"
cp "$root$inst/mixers.ver" "$root$inst/takes-over.ver" "$sys/"
expect_out 0 'taken over +ValveExpert: /c/zo-rt/system/takes-over.ver takes it over from /c/zo-rt/system/valves.ver' scan
expect_out 0 'warning: +ValveExpert is held from /c/zo-rt/system/takes-over.ver, which took it over' fragment check valves.ver
echo
echo "(takes-over.ver is deleted: valves.ver gets ValveExpert back)"
rm -f "$sys/takes-over.ver"
expect_out 0 'given back +ValveExpert' scan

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
