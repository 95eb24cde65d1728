#!/usr/bin/env bash
# Runs the Windows tool's short read commands (cat, check, list, list -l) many times at once under
# Wine, with busy loops beside them, and counts the runs that crashed. Short runs end while the
# worker threads they started may still be starting up; this is the run that showed such
# crashes (about 1 run in 100 under load). Usage: wine-exit-soak.sh [RUNS_PER_LOOP] (default 125,
# 8 loops a command).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/win32/bin/tavor.exe
native=$root/build/native/bin/tavor
[ -x "$tool" ] && [ -x "$native" ] || { echo "wine-exit-soak: build the native and win32 presets first" >&2; exit 1; }
runs=${1:-125}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavor-soak.XXXXXX")
busy=()
cleanup() { kill "${busy[@]}" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/src/sub"
for i in $(seq 1 400); do echo "line $i of the text"; done >"$work/src/text.txt"
echo inside >"$work/src/sub/deep.txt"
"$native" create -q -m 1 "$work/c.tsfs" "$work/src/text.txt" "$work/src/sub" || exit 1
"$root/scripts/wine-prefix.sh" || exit 1
for _ in 1 2 3 4 5 6; do (while :; do :; done) & busy+=($!); done
loop() {
  local i rc
  for i in $(seq 1 "$runs"); do
    timeout 60 "$root/scripts/wine-run.sh" "$tool" "$@" </dev/null >/dev/null 2>&1
    rc=$?
    # check, list (-l) and cat answer 0 here; anything else is a crash or a hang.
    [ "$rc" -eq 0 ] || echo "$rc"
  done
}
status=0
for cmd in "cat c.tsfs /text.txt" "check c.tsfs" "list c.tsfs" "list -l c.tsfs"; do
  cd "$work"
  for j in 1 2 3 4 5 6 7 8; do loop $cmd >"$work/bad-$j" & done
  wait $(jobs -p | grep -v -x -F "$(printf '%s\n' "${busy[@]}")")
  bad=$(cat "$work"/bad-* | wc -l)
  echo "$cmd: $bad of $((8 * runs)) runs failed $(cat "$work"/bad-* | sort | uniq -c | tr -s ' \n' ' ')"
  [ "$bad" -eq 0 ] || status=1
done
exit $status
