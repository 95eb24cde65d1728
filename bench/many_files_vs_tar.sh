#!/usr/bin/env bash
# Many small files: `tavor create -m 0`, `extract` and `list -l` against tar (and 7zz for the
# listing), measured in the same run on the same trees; prints each ratio (tavor time / peer
# time, best of 3; lower is better) beside its goal.
#   - one folder of 20,000 / 50,000 / 200,000 files: create vs tar -cf (goal <= 4x, and the
#     time per file about the same at every size);
#   - a real tree (/usr/share/doc and /usr/include): create -m 0 vs tar -cf (<= 2x), extract vs
#     tar -xf (<= 1.5x), list -l vs 7zz l (<= 1x);
#   - 100,000 files in 1,000 folders that all repeat the same 100 names: create -m 0 vs tar -cf
#     (<= 3x).
#   bench/many_files_vs_tar.sh [TAVOR]     (default build/native/bin/tavor)
# SIZES="20000 50000" limits the flat-folder sizes; TREE="dir ..." picks the real tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tavor=${1:-$root/build/native/bin/tavor}
sizes=${SIZES:-20000 50000 200000}
tree=${TREE:-/usr/share/doc /usr/include}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavor-many.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Best wall time of 3 runs of a command, in seconds; $pre runs before each (untimed).
best() {
  local b="" s e d
  for _ in 1 2 3; do
    [ -n "${pre:-}" ] && eval "$pre"
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    d=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc)" = 1 ]; then b=$d; fi
  done
  echo "$b"
}
ratio() { echo "scale=2; $1 / $2" | bc; }
row() { printf '%-44s %9.3f %9.3f %7sx   goal %s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4"; }

printf '%-44s %9s %9s %8s\n' work "tavor s" "peer s" ratio

echo "generating flat folders..."
for n in $sizes; do
  python3 - "$n" <<'PY'
import os, sys
n = int(sys.argv[1])
d = 'flat%d' % n
os.makedirs(d, exist_ok=True)
for i in range(n):
    with open('%s/file%06d.txt' % (d, i), 'wb') as f:
        f.write(b'x' * (i * 37 % 3000))
PY
done
for n in $sizes; do
  pre="rm -f flat.tar flat.tsfs"
  t_tar=$(best tar -cf flat.tar "flat$n")
  t_tv=$(best "$tavor" create -q -m 0 flat.tsfs "flat$n")
  row "create, $n files in one folder vs tar -cf" "$t_tv" "$t_tar" "<= 4x"
  echo "  per file: $(echo "scale=1; $t_tv * 1000000 / $n" | bc) us"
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
pre="rm -f rep.tar rep.tsfs"
t_tar=$(best tar -cf rep.tar rep)
t_tv=$(best "$tavor" create -q -m 0 rep.tsfs rep)
row "create -m 0, 100,000 files, repeated names" "$t_tv" "$t_tar" "<= 3x"
rm -rf rep rep.tar rep.tsfs

echo "copying the real tree ($tree)..."
mkdir real
for d in $tree; do cp -a "$d" real/ 2>/dev/null || true; done
# Links and special files are not stored by the container; tar gets the same regular files.
find real ! -type d ! -type f -delete
echo "  $(find real -type f | wc -l) files, $(du -sm real | cut -f1) MiB"
pre="rm -f real.tar real.tsfs"
t_tar=$(best tar -cf real.tar real)
t_tv=$(best "$tavor" create -q -m 0 real.tsfs real)
row "create -m 0, real tree vs tar -cf" "$t_tv" "$t_tar" "<= 2x"
pre="rm -rf xt && mkdir xt"
t_tar=$(best tar -xf real.tar -C xt)
pre="rm -rf xv && mkdir xv"
t_tv=$(best "$tavor" extract -q real.tsfs -C xv)
row "extract, real tree vs tar -xf" "$t_tv" "$t_tar" "<= 1.5x"
diff -r xt/real xv/real >/dev/null && echo "  extracted trees identical" || echo "  extracted trees DIFFER"
pre=""
7zz a -bd -mx0 real.7z real >/dev/null
t_7z=$(best 7zz l real.7z)
t_tv=$(best "$tavor" list -l real.tsfs)
row "list -l, real tree vs 7zz l" "$t_tv" "$t_7z" "<= 1x"
