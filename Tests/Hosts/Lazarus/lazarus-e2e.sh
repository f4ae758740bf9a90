#!/usr/bin/env bash
# Quorvex inside a real Lazarus IDE: builds the IDE with the package, starts it under Xvfb on a copy of the
# Calculator example's .lpi, opens the explorer through the View menu command the package registered, runs all
# tests from the rendered toolbar, checks both trees through the shim, double-clicks the failing test and checks
# the editor's file and line, saves a screenshot, runs the tests again after a save and after an unsaved edit in
# Lazarus's editor, runs the ticked tests, debugs the test at the cursor under Lazarus's debugger, stores a setting
# through the rendered options page, and toggles the project's define through the plug-in's item in the Project
# menu.
#
#   lazarus-e2e.sh SOURCE_DIR SHIM_LIBRARY PLUGIN_LIBRARY [SCREENSHOT.png]
#
# The IDE is driven through the package's probe directory (QUORVEX_LAZARUS_PROBE): commands in, what the
# explorer and the editor show out. Every wait is bounded.
set -euo pipefail

[ $# -ge 3 ] || { echo "usage: lazarus-e2e.sh SOURCE_DIR SHIM_LIBRARY PLUGIN_LIBRARY [SCREENSHOT.png]" >&2; exit 2; }
src=$(cd "$1" && pwd)
shim=$(readlink -f "$2")
plugin=$(readlink -f "$3")
screenshot=${4:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-lazarus.XXXXXX")
chmod 755 "$work" # as root, build-ide runs lazbuild as nobody inside it
ide_pid=""
cleanup() {
  # The IDE, its X server and whatever it started: one process group.
  if [ -n "$ide_pid" ]; then kill -TERM -- "-$ide_pid" 2>/dev/null || true; wait "$ide_pid" 2>/dev/null || true; fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "lazarus-e2e: $*" >&2
  for f in log.txt trees.txt editor.txt project.txt pictures.txt dropdown.txt; do
    [ -f "$work/probe/$f" ] && { echo "--- $f" >&2; tail -40 "$work/probe/$f" >&2; }
  done
  [ -f "$work/ide.log" ] && { echo "--- ide.log" >&2; tail -20 "$work/ide.log" >&2; }
  exit 1
}
# wait_until SECONDS WHAT COMMAND...: until COMMAND succeeds; fails naming WHAT when time is up or the IDE ends.
wait_until() {
  local end=$((SECONDS + $1)) seconds=$1 what=$2
  shift 2
  while [ $SECONDS -lt $end ]; do
    "$@" && return 0
    [ -n "$ide_pid" ] && ! kill -0 "$ide_pid" 2>/dev/null && fail "the IDE ended while waiting for $what"
    sleep 0.5
  done
  fail "no $what after $seconds s"
}
# wait_for FILE PATTERN SECONDS
wait_for() { wait_until "$3" "'$2' in $(basename "$1")" grep -qs -- "$2" "$1"; }
command_() { printf '%s\n' "$@" >"$work/probe/command.tmp" && mv "$work/probe/command.tmp" "$work/probe/command"; }

mkdir -p "$work/project/Examples" "$work/probe" "$work/xdg/config" "$work/xdg/runtime" "$work/home"
chmod 700 "$work/xdg/runtime"
cp -r "$src/Examples/Calculator" "$work/project/Examples/Calculator"
cp -r "$src/Clients" "$work/project/Clients"
rm -rf "$work/project/Examples/Calculator/bin" "$work/project/Examples/Calculator/lib"
lpi="$work/project/Examples/Calculator/CalculatorTests.lpi"

# QUORVEX_LAZARUS_IDE names an IDE that build-ide made already (to try changes of the shim without a rebuild).
ide=${QUORVEX_LAZARUS_IDE:-$work/ide}
if [ -n "${QUORVEX_LAZARUS_IDE:-}" ] && [ -x "$ide/config/bin/lazarus" ]; then
  lazarus="$ide/config/bin/lazarus"
else
  lazarus=$("$src/Hosts/Lazarus/build-ide" "$ide" | tail -1) || fail "the IDE with the package was not built"
fi

# The IDE runs as the caller (it writes the project's build output into the copy); lazbuild above did not.
QUORVEX_LAZARUS_SHIM="$shim" QUORVEX_PLUGIN="$plugin" QUORVEX_LAZARUS_PROBE="$work/probe" \
  XDG_CONFIG_HOME="$work/xdg/config" XDG_RUNTIME_DIR="$work/xdg/runtime" HOME="$work/home" \
  setsid xvfb-run -a -s "-screen 0 1280x900x24" "$lazarus" --pcp="$ide/config" "$lpi" >"$work/ide.log" 2>&1 &
ide_pid=$!

wait_for "$work/probe/log.txt" "Quorvex: started with 1 View menu items" 90
command_ "view-menu Quorvex Explorer"
wait_for "$work/probe/log.txt" "Quorvex: the explorer is shown" 60
# With progress every result travels at once, so the test that aborts the process is named.
command_ "click Show progress" "click Run all"
# Both trees hold the failing test once the run is over (the build comes first).
wait_for "$work/probe/trees.txt" "TestAverage" 180
wait_for "$work/probe/trees.txt" "while this test was running" 60
trees="$work/probe/trees.txt"
grep -q "^FixturesTree:" "$trees" || fail "no fixtures tree in what the shim shows"
[ "$(grep -c "TestAverage" "$trees")" -ge 2 ] || fail "the failing test is not in both trees"
grep -q "^Failed (1)" "$trees" || fail "the results tree shows no group of one failed test"
grep -q "TestEvaluateSum" "$trees" || fail "the fixtures tree lacks a passing test"
grep -q "ended with signal 6 (SIGABRT) while this test was running" "$trees" ||
  fail "the test that aborted the process is not named"

# The toolbar shows the plug-in's pictures, and so do the rows of both trees; the fixtures tree has check boxes.
command_ "pictures"
wait_for "$work/probe/pictures.txt" "^Run all=1\$" 20
grep -q "^ResultsTree=[1-9]" "$work/probe/pictures.txt" || fail "the results tree shows no pictures"
grep -q "^FixturesTree=[1-9]" "$work/probe/pictures.txt" || fail "the fixtures tree shows no pictures"
grep -q "^FixturesTree.checks=[1-9]" "$work/probe/pictures.txt" || fail "the fixtures tree shows no check boxes"
if grep -v "\.checks=" "$work/probe/pictures.txt" | grep -q "=0\$"; then fail "a tool button shows no picture"; fi

# The picture shows the explorer with the results, before the editor comes to the front.
if [ -n "$screenshot" ]; then
  command_ "screenshot $work/shot.png"
  wait_for "$work/probe/log.txt" "probe: screenshot" 20
  sleep 1
  [ -s "$work/shot.png" ] || fail "no screenshot"
  cp "$work/shot.png" "$screenshot"
fi
command_ "dblclick ResultsTree TestAverage"
line=$(grep -n "AssertEquals('average of 1, 2 and 2'" "$work/project/Examples/Calculator/ArithmeticTests.pas" | cut -d: -f1)
wait_for "$work/probe/editor.txt" "ArithmeticTests.pas:$line\$" 30

# TestAverage as the trees show it: failing, or passing with nothing failed.
average_fails() { grep -q "^Failed (1)" "$trees" && grep -q "TestAverage" "$trees"; }
average_passes() { ! grep -q "^Failed" "$trees" && grep -q "TestAverage" "$trees"; }
runs_ended() { [ "$(grep -c "CalculatorTests \(ended\|exited\) with" "$work/probe/log.txt")" -ge "$1" ]; }
# wait_runs N: until the Nth test process of the session has ended, and a second more: edits and runs before then
# are ignored or refused, as the last run still counts as busy.
wait_runs() {
  wait_until 120 "end of test process $1" runs_ended "$1"
  sleep 2
}
results() { sed -n '/^ResultsTree:/,/^FixturesTree:/p' "$trees"; }

# Continuous testing. After a save: with "Run test after saving" pressed, the failing test fixed in Lazarus's editor
# and saved there runs again and passes. When idle: with "Run tests continuously" pressed instead, an edit that is
# not saved breaks it again, and the run that follows shows it failing.
command_ "click Run test after saving" "edit-save [1, 2, 2]|[1, 2, 3]"
wait_for "$work/probe/log.txt" "probe: saved .*ArithmeticTests.pas" 20
wait_until 120 "TestAverage passing" average_passes
wait_runs 2
command_ "click Run test after saving" "click Run tests continuously" "edit [1, 2, 3]|[1, 2, 2]"
wait_for "$work/probe/log.txt" "probe: edited .*ArithmeticTests.pas" 20
wait_until 120 "TestAverage failing" average_fails
wait_runs 3

# Run selected: with the arithmetic unit ticked in the fixtures tree, only its tests run, so the process is not
# aborted by the aborting test this time.
command_ "click Run tests continuously" "check FixturesTree ArithmeticTests" "click Run selected"
wait_runs 4
grep -q "CalculatorTests exited with code" "$work/probe/log.txt" || fail "the run of the ticked tests ran more of them"

# Debug test at cursor: the test the cursor is in runs alone under Lazarus's debugger (FpDebug).
command_ "click Clear" "cursor AssertEquals('2 + 3'" "click Debug test at cursor"
wait_for "$trees" "^Success (1)" 120
command_ "expand ResultsTree Success"
wait_for "$trees" "^  TArithmeticTests.TestAdd" 20
[ "$(results | grep -c "^[A-Z][a-z]* (")" -eq 1 ] || fail "debugging TestAdd ran other tests: $(results | tr '\n' ' ')"

# Tools > Options > Quorvex: a box ticked on the rendered page is stored on OK, and shows ticked when opened again.
command_ "options"
wait_for "$work/probe/log.txt" "Quorvex: the options page is shown" 30
command_ "options-click cbRunAffectedFirst" "options-ok"
wait_for "$work/probe/log.txt" "Quorvex: the options page stored its settings" 30
rm -f "$work/probe/log.txt" # the package opens it for every line
command_ "options"
wait_for "$work/probe/log.txt" "Quorvex: the options page is shown" 30
command_ "options-state"
wait_for "$work/probe/options.txt" "^cbRunAffectedFirst=1" 20
command_ "options-cancel"

# Project > Quorvex Project: the plug-in's item clears the define in Lazarus's own project (unsaved), and the explorer
# takes it for no test project; a second click sets it again.
project_state() { rm -f "$work/probe/project.txt"; command_ "project-state"; wait_for "$work/probe/project.txt" "$1" 20; }
project_state "^Quorvex Project=1\$"
grep -q "^Default.CustomOptions=-dQUORVEX\$" "$work/probe/project.txt" || fail "the default mode lacks -dQUORVEX"
command_ "project-menu Quorvex Project"
wait_for "$work/probe/log.txt" "Quorvex: Quorvex Project is clear" 20
project_state "^Quorvex Project=0\$"
grep -q "^Default.CustomOptions=\$" "$work/probe/project.txt" || fail "the item left the define in Lazarus's project"
command_ "project-menu Quorvex Project"
wait_for "$work/probe/log.txt" "Quorvex: Quorvex Project is ticked" 20
project_state "^Default.CustomOptions=-dQUORVEX\$"

# The group-by button's drop-down menu: picking "Fixture" ticks it there and groups the results by fixture.
command_ "dropdown Group_by Fixture"
wait_for "$work/probe/dropdown.txt" "^\[x\] Fixture\$" 20
grep -q "^\[ \] Type\$" "$work/probe/dropdown.txt" || fail "grouping by fixture left \"Type\" ticked"

command_ "quit"
echo "lazarus-e2e: the explorer ran the Calculator tests inside Lazarus; the failing test opened at line $line;" \
  "runs followed a save and an idle edit; the ticked tests ran alone; the test at the cursor ran under the debugger;" \
  "the options page stored a setting; the project item toggled the define in Lazarus's project"
