#!/usr/bin/env bash
# Many small files: `tavor create -m 0`, `extract` and `list -l` against tar (and 7zz for the
# listing), measured in the same run on the same trees; prints one row per case with the number
# of files, the tavor time, the peer's time and the ratio (tavor time / peer time, best of 3;
# lower is better) beside its goal.
#   - one folder of 50,000 / 100,000 / 200,000 files: create vs tar -cf (goal <= 4x, and the
#     time per file about the same at every size);
#   - 100,000 files in 1,000 folders that all repeat the same 100 names: create -m 0 vs tar -cf
#     (<= 3x);
#   - a real tree (/usr/share/doc and /usr/include): create -m 0 vs tar -cf (<= 2x; also shown
#     against tar with its archive flushed, as create flushes its container), extract vs
#     tar -xf (<= 1.5x), list -l vs 7zz l (<= 1x).
#   bench/many_files_vs_tar.sh [TAVOR]     (default build/native/bin/tavor)
# SIZES="50000 100000" picks the flat-folder sizes (SIZES=" " none); TREE="dir ..." picks the real tree;
# BEFORE=/path/to/an/older/tavor adds a column with that build's time for the same work.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tavor=$(realpath "${1:-$root/build/native/bin/tavor}")
before=${BEFORE:+$(realpath "$BEFORE")}
sizes=${SIZES:-50000 100000 200000}
tree=${TREE:-/usr/share/doc /usr/include}
command -v bc >/dev/null || { echo "many_files_vs_tar.sh: needs bc" >&2; exit 1; }
command -v 7zz >/dev/null ||
  sudo -n apt-get -o DPkg::Lock::Timeout=600 install -y 7zip >/dev/null 2>&1 ||
  apt-get -o DPkg::Lock::Timeout=600 install -y 7zip >/dev/null ||
  { echo "many_files_vs_tar.sh: needs 7zz (package 7zip)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tavor-many.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Best wall time of 3 runs of a command, in seconds; $pre runs before each (untimed).
best() {
  local b="" s e d
  for _ in 1 2 3; do
    if [ -n "${pre:-}" ]; then eval "$pre"; fi
    s=$(date +%s.%N)
    # Exit status 1 is a warning (a file not stored); only worse counts as a failure.
    "$@" >/dev/null 2>&1 || [ $? -eq 1 ] || { echo "many_files_vs_tar.sh: failed: $*" >&2; exit 1; }
    e=$(date +%s.%N)
    d=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc)" = 1 ]; then b=$d; fi
  done
  echo "$b"
}
ratio() { echo "scale=2; $1 / $2" | bc; }
# row WORK FILES TAVOR_S PEER_S GOAL [BEFORE_S]
row() {
  local extra=""
  [ -n "${6:-}" ] && extra=$(printf '   before %8.3f s (%sx)' "$6" "$(ratio "$6" "$4")")
  printf '%-36s %8s %9.3f %9.3f %7sx   goal %s%s\n' "$1" "$2" "$3" "$4" "$(ratio "$3" "$4")" \
    "$5" "$extra"
}
# Times the tavor command line "$@" (with TAVOR standing for the binary) for this build and,
# with BEFORE, for the older one; sets t_tv and t_old.
time_tavor() {
  t_tv=$(best "$tavor" "$@")
  t_old=""
  if [ -n "$before" ]; then t_old=$(best "$before" "$@"); fi
}

# Figures swing with the machine's load: it is printed before and after them.
load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || uptime)"; }
load
printf '%-36s %8s %9s %9s %8s\n' work files "tavor s" "peer s" ratio

for n in $sizes; do
  echo "generating $n files in one folder..."
  python3 - "$n" <<'PY'
import os, sys
n = int(sys.argv[1])
d = 'flat%d' % n
os.makedirs(d, exist_ok=True)
for i in range(n):
    with open('%s/file%06d.txt' % (d, i), 'wb') as f:
        f.write(b'x' * (i * 37 % 3000))
PY
  pre="rm -f flat.tar"
  t_tar=$(best tar -cf flat.tar "flat$n")
  pre="rm -f flat.tsfs"
  time_tavor create -q -m 0 flat.tsfs "flat$n"
  row "create -m 0, one folder vs tar -cf" "$n" "$t_tv" "$t_tar" "<= 4x" "$t_old"
  echo "  per file: tavor $(echo "scale=1; $t_tv * 1000000 / $n" | bc) us," \
    "tar $(echo "scale=1; $t_tar * 1000000 / $n" | bc) us"
  rm -rf "flat$n" flat.tar flat.tsfs
done

echo "generating 100,000 files in folders that repeat the same 100 names..."
python3 - <<'PY'
import os
for d in range(1000):
    p = 'rep/pkg%04d' % d
    os.makedirs(p, exist_ok=True)
    for k in range(100):
        with open('%s/name%03d' % (p, k), 'wb') as f:
            f.write(b'y' * ((d * 7 + k * 13) % 2000))
PY
pre="rm -f rep.tar"
t_tar=$(best tar -cf rep.tar rep)
pre="rm -f rep.tsfs"
time_tavor create -q -m 0 rep.tsfs rep
row "create -m 0, repeated names" 100000 "$t_tv" "$t_tar" "<= 3x" "$t_old"
rm -rf rep rep.tar rep.tsfs

echo "copying the real tree ($tree)..."
mkdir real
for d in $tree; do cp -a "$d" real/ 2>/dev/null || true; done
# Links and special files are not stored by the container; tar gets the same regular files.
find real ! -type d ! -type f -delete
files=$(find real -type f | wc -l)
echo "  $files files, $(du -sm real | cut -f1) MiB"
pre="rm -f real.tar"
t_tar=$(best tar -cf real.tar real)
pre="rm -f real.tsfs"
time_tavor create -q -m 0 real.tsfs real
row "create -m 0, real tree vs tar -cf" "$files" "$t_tv" "$t_tar" "<= 2x" "$t_old"
# Create flushes the container to the disk before it reports success; tar leaves its archive to
# the system's write-back. For comparison, tar followed by a flush of its archive (sync FILE):
pre="rm -f real.tar"
t_tar_sync=$(best sh -c 'tar -cf real.tar real && sync real.tar')
echo "  tar -cf with its archive flushed (as create flushes): $(printf '%.3f' "$t_tar_sync") s," \
  "ratio $(ratio "$t_tv" "$t_tar_sync")x"
pre="rm -rf xt && mkdir xt"
t_tar=$(best tar -xf real.tar -C xt)
pre="rm -rf xv && mkdir xv"
time_tavor extract -q real.tsfs -C xv
row "extract, real tree vs tar -xf" "$files" "$t_tv" "$t_tar" "<= 1.5x" "$t_old"
# Names that differ only in letter case are stored once (with a warning), so only tar has them all.
differ=$(diff -r xt/real xv/real | grep -v "^Only in xt" || true)
if [ -n "$differ" ]; then
  echo "  extracted trees DIFFER"
else
  echo "  extracted trees identical (but for names stored once)"
fi
pre=""
7zz a -bd -mx0 real.7z real >/dev/null
t_7z=$(best 7zz l real.7z)
time_tavor list -l real.tsfs
row "list -l, real tree vs 7zz l" "$files" "$t_tv" "$t_7z" "<= 1x" "$t_old"
load
