#!/usr/bin/env bash
# Save-to-run latency of quorvex watch: the watch runs on a copy of the Calculator example (output to a file, keys
# from a pipe), this script saves a unit SAVES times as an editor does (a new file renamed over the old one) and
# reads from the watch's lines when the run started (the run command of the after-save trigger, before the build)
# and when the test process started (after the build of the changed unit). Each save waits for the run before it to
# end. Prints the figures of every save and their minimum, median and maximum.
# Target: save to run start at most the after-save delay (500 ms, the engine's) plus 50 ms.
#
#   Bench/watch-latency.sh            # builds quorvex and the plug-in in build/release if needed
#   QUORVEX=path/to/quorvex SAVES=20 Bench/watch-latency.sh
#
# Exit status: 0 target met, 1 the watch failed, 2 above target.
set -euo pipefail
cd "$(dirname "$0")/.."

saves=${SAVES:-10}
delay=500
allowance=50
if [ -z "${QUORVEX:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target quorvex Quorvex290 >/dev/null
  QUORVEX=build/release/Hosts/Console/quorvex
fi
[ -x "$QUORVEX" ] || { echo "watch-latency.sh: $QUORVEX is not built" >&2; exit 1; }
QUORVEX=$(realpath "$QUORVEX")

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-watch-latency.XXXXXX")
watch_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/Examples" "$work/config" "$work/runtime" "$work/data"
cp -r Examples/Calculator "$work/Examples/"
cp -r Clients "$work/"
unit="$work/Examples/Calculator/ArithmeticTests.pas"
log="$work/watch.log"
mkfifo "$work/keys"
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" \
  "$QUORVEX" watch "$work/Examples/Calculator/CalculatorTests.dproj" <"$work/keys" >"$log" 2>&1 &
watch_pid=$!
exec 3>"$work/keys"

# Waits (at most 60 s) until the log holds at least $2 lines matching $1.
wait_for() {
  local i
  for ((i = 0; i < 600; i++)); do
    [ "$(grep -c -- "$1" "$log" || true)" -ge "$2" ] && return 0
    kill -0 "$watch_pid" 2>/dev/null || { echo "watch-latency.sh: the watch ended:" >&2; cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  echo "watch-latency.sh: no \"$1\" (#$2) in the watch's lines:" >&2
  cat "$log" >&2
  exit 1
}

# Milliseconds since the epoch of the clock time "HH:MM:SS.mmm" of a line, taken on the day of $2 (ms).
epoch_ms() {
  local ms
  ms=$(date -d "$1" +%s%3N)
  # Around midnight the line's clock time belongs to the day before or after.
  if ((ms - $2 > 43200000)); then ms=$((ms - 86400000)); elif (($2 - ms > 43200000)); then ms=$((ms + 86400000)); fi
  echo "$ms"
}

wait_for "watching .* source files" 1
starts=()
processes=()
printf '%-6s %12s %14s %18s\n' save "seen (ms)" "run start (ms)" "test process (ms)"
for ((k = 1; k <= saves; k++)); do
  # The run before has ended (its process is gone), so the trigger does not wait for it.
  [ "$k" -gt 1 ] && wait_for "the test process \(exited\|ended\)" $((k - 1))
  sleep 0.3
  cp "$unit" "$unit.new"
  echo "// save $k" >>"$unit.new"
  saved=$(date +%s%3N)
  mv "$unit.new" "$unit"
  wait_for "run $k started" 1
  wait_for "the test process started" "$k"
  seen=$(epoch_ms "$(grep -- "saved ArithmeticTests.pas" "$log" | sed -n "${k}p" | cut -d' ' -f1)" "$saved")
  start=$(epoch_ms "$(grep -- "run $k started" "$log" | head -1 | cut -d' ' -f1)" "$saved")
  process=$(epoch_ms "$(grep -- "the test process started" "$log" | sed -n "${k}p" | cut -d' ' -f1)" "$saved")
  starts+=($((start - saved)))
  processes+=($((process - saved)))
  printf '%-6s %12d %14d %18d\n' "$k" $((seen - saved)) $((start - saved)) $((process - saved))
done
printf q >&3

summary() {
  local sorted
  sorted=($(printf '%s\n' "$@" | sort -n))
  echo "min ${sorted[0]}  median ${sorted[$((${#sorted[@]} / 2))]}  max ${sorted[$((${#sorted[@]} - 1))]}"
}
echo "save to run start:    $(summary "${starts[@]}") ms (target: at most $((delay + allowance)))"
echo "save to test process: $(summary "${processes[@]}") ms (the build of the changed unit included)"
worst=$(printf '%s\n' "${starts[@]}" | sort -n | tail -1)
[ "$worst" -le $((delay + allowance)) ] || exit 2
