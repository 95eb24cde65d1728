#!/usr/bin/env bash
# Cost of the rollback journal and its flushes: each change below runs with the journal (the
# default) and with SFS_NO_JOURNAL=1 (the same binary, journaling off), best of 3 wall times
# (RUNS=N for more); prints the ratio (journal time / no-journal time; goal <= 1.3x on every row).
#   - add of 10,000 small files to a container holding one file;
#   - add of one 1 GiB file (-m 0, so that the row measures writing, not compressing);
#   - rm -r of a folder of 10,000 files.
#   bench/journal_cost.sh [TAVOR]     (default build/native/bin/tavor)
# The work folder lies under build/ (same disk as the build), or under $BENCH_DIR.
# FILES=N and BIG_MIB=N change the sizes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tavor=${1:-$root/build/native/bin/tavor}
files=${FILES:-10000}
big_mib=${BIG_MIB:-1024}
base=${BENCH_DIR:-$root/build}
mkdir -p "$base"
work=$(mktemp -d "$base/journal-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Wall time of one run of a command, in seconds; $pre runs before it (untimed).
timed() {
  local s e
  [ -n "${pre:-}" ] && eval "$pre"
  sync
  s=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc
}
smaller() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }
ratio() { echo "scale=2; $1 / $2" | bc; }
row() { printf '%-36s %10.3f %12.3f %7sx   goal <= 1.3x\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"; }
# Journal on vs off for one command, best of $runs each; the runs alternate, so that both see
# the same load of a shared disk.
runs=${RUNS:-3}
both() {
  local label=$1 on="" off="" k
  shift
  for ((k = 0; k < runs; k++)); do
    on=$(smaller "$on" "$(timed env -u SFS_NO_JOURNAL "$@")")
    off=$(smaller "$off" "$(timed env SFS_NO_JOURNAL=1 "$@")")
  done
  row "$label" "$on" "$off"
}

echo "generating $files small files and a $big_mib MiB file in $work ..."
python3 - "$files" <<'PY'
import os, sys
n = int(sys.argv[1])
os.makedirs('small', exist_ok=True)
for i in range(n):
    with open('small/file%06d.txt' % i, 'wb') as f:
        f.write((b'line %d of a small file\n' % i) * (1 + i % 40))
PY
head -c $((big_mib << 20)) /dev/urandom >big.bin
echo "seed" >seed.txt
"$tavor" create -q one.tsfs seed.txt
"$tavor" create -q many.tsfs seed.txt small
"$tavor" check -q many.tsfs

printf '%-36s %10s %12s %8s\n' work "journal s" "no-journal s" ratio
pre="cp one.tsfs box.tsfs"
both "add, $files small files" "$tavor" add -q box.tsfs small
pre="cp one.tsfs box.tsfs"
both "add -m 0, one $big_mib MiB file" "$tavor" add -q -m 0 box.tsfs big.bin
pre="cp many.tsfs box.tsfs"
both "rm -r, a folder of $files files" "$tavor" rm -r box.tsfs small
pre=""
"$tavor" check -q box.tsfs && echo "  the last container checks OK"
