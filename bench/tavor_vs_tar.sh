#!/usr/bin/env bash
# Times `tavor create -m 1`, `tavor list` and `tavor extract` on a generated tree (10,000 small
# files and a few large ones, 256 MiB in all) against tar with gzip on the same tree, in the
# same run, and prints the speed ratios (above 1: tavor is faster).
#   bench/tavor_vs_tar.sh [TAVOR]     (default build/native/bin/tavor)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tavor=${1:-$root/build/native/bin/tavor}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavor-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "generating the tree..."
python3 - <<'PY'
import os, random
random.seed(7)
words = [b'alpha', b'beta', b'gamma', b'delta', b'installer', b'container', b'page', b'block',
         b'stream', b'folder', b'file', b'tavor', b'zlib', b'checksum', b'\n']
def text(n):
    out = bytearray()
    while len(out) < n:
        out += random.choice(words) + b' '
    return bytes(out[:n])
total = 0
for i in range(10000):
    d = 'tree/small/d%03d' % (i // 100)
    os.makedirs(d, exist_ok=True)
    n = random.randint(200, 12000)
    with open('%s/f%05d.txt' % (d, i), 'wb') as f:
        f.write(text(n))
    total += n
os.makedirs('tree/large', exist_ok=True)
left = 256 * 1024 * 1024 - total
for k in range(4):
    n = left // 4
    with open('tree/large/big%d.bin' % k, 'wb') as f:
        # half compressible text, half random
        f.write(text(n // 2))
        f.write(os.urandom(n - n // 2))
PY
sync

t() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }

tar_c=$(t tar -czf tree.tgz tree)
tar_t=$(t tar -tzf tree.tgz)
rm -rf xt && mkdir xt
tar_x=$(t tar -xzf tree.tgz -C xt)
tv_c=$(t "$tavor" create -q -m 1 tree.tsfs tree)
tv_l=$(t "$tavor" list tree.tsfs)
rm -rf xv && mkdir xv
tv_x=$(t "$tavor" extract -q tree.tsfs -C xv)
diff -r tree xv/tree >/dev/null && same=yes || same=NO

printf '%-10s %10s %10s %8s\n' step "tar+gzip s" "tavor s" "ratio"
printf '%-10s %10.2f %10.2f %8s\n' create "$tar_c" "$tv_c" "$(ratio "$tar_c" "$tv_c")"
printf '%-10s %10.2f %10.2f %8s\n' list "$tar_t" "$tv_l" "$(ratio "$tar_t" "$tv_l")"
printf '%-10s %10.2f %10.2f %8s\n' extract "$tar_x" "$tv_x" "$(ratio "$tar_x" "$tv_x")"
echo "sizes: tar.gz $(stat -c %s tree.tgz) bytes, container $(stat -c %s tree.tsfs) bytes; extracted tree identical: $same"
echo "goals: create and extract ratio >= 0.8; list of 10,000 entries under 0.5 s"
