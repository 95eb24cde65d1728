#!/usr/bin/env bash
# Speed of the cipher and of the block codecs against peers on the same data, measured in the
# same run (best of 3), printed as ratios Tavor time / peer time next to their goals:
#   protected read     `tavor cat -p` of 512 MiB, less the open's password check, vs `cat`
#   protected create   `tavor create -m 0 -p` vs `tavor create -m 0`, best of 5 each, run in
#                      turns, both writing to a tmpfs (/dev/shm) when it has room for them, so
#                      that the disk's write-back does not decide the row (the script says where)
#   create -m 1        of 120 MB of text vs `pigz -1`
#   create -m 8        vs `bzip2 -6` and vs `lbzip2 -6`
#   extract            of that container vs `bzip2 -d` and `lbzip2 -d`
#   the tree           the same kind of text as its many small files: create -m 8, extract and
#                      check vs tar piped through bzip2 and lbzip2
#   bench/speed_vs_peers.sh [TAVOR]     (default build/native/bin/tavor)
# SPEED_ROWS=protected-create in the environment measures that row alone.
# TAVOR_THREADS=1 in the environment gives the figures of one thread.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tavor=${1:-$root/build/native/bin/tavor}
for tool in pigz bzip2 lbzip2; do
  command -v "$tool" >/dev/null ||
    sudo -n apt-get -o DPkg::Lock::Timeout=600 install -y "$tool" >/dev/null 2>&1 ||
    apt-get -o DPkg::Lock::Timeout=600 install -y "$tool" >/dev/null
done
work=$(mktemp -d "${TMPDIR:-/tmp}/tavor-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
pw=--password=bench-password

# Best of three runs of a command, in seconds.
best() {
  local b="" s e d
  for _ in 1 2 3; do
    s=$(date +%s.%N)
    "$@" >/dev/null
    e=$(date +%s.%N)
    d=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc)" = 1 ]; then b=$d; fi
  done
  echo "$b"
}
# Best of N runs of a command, the runs of the two commands taken in turns, so that a change of
# the machine's load touches both: prints "bestA bestB".
best_pair() {
  local n=$1 a="" b="" s e d
  shift
  local -a one=() two=()
  while [ "$1" != "--" ]; do one+=("$1"); shift; done
  shift
  two=("$@")
  for _ in $(seq "$n"); do
    s=$(date +%s.%N); "${one[@]}" >/dev/null; e=$(date +%s.%N)
    d=$(echo "$e - $s" | bc)
    if [ -z "$a" ] || [ "$(echo "$d < $a" | bc)" = 1 ]; then a=$d; fi
    s=$(date +%s.%N); "${two[@]}" >/dev/null; e=$(date +%s.%N)
    d=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc)" = 1 ]; then b=$d; fi
  done
  echo "$a $b"
}
# The protected create row: its containers go to a tmpfs when that has room for two of them.
protected_create() {
  out=$work
  if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR==2 {print $4}')" -gt $((3 * 512 * 1024)) ]; then
    out=$(mktemp -d /dev/shm/tavor-speed.XXXXXX)
    trap 'rm -rf "$work" "$out"' EXIT
  fi
  read -r t_c0 t_c0p < <(best_pair 5 "$tavor" create -q -m 0 "$out/c0.tsfs" big.bin -- \
    "$tavor" create -q -m 0 "$pw" "$out/c0p.tsfs" big.bin)
  rm -f "$out/c0.tsfs" "$out/c0p.tsfs"
}
ratio() { echo "scale=3; $1 / $2" | bc | sed 's/^\./0./'; }
row() { printf '%-52s %9.3f %9.3f %8s   %s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4"; }

echo "preparing the data..."
head -c $((512 * 1024 * 1024)) /dev/urandom >big.bin
if [ "${SPEED_ROWS:-}" = protected-create ]; then
  sync
  load=$(cut -d' ' -f1 /proc/loadavg)
  protected_create
  printf '%-52s %9s %9s %8s   %s\n' work "tavor s" "peer s" ratio goal
  printf '%-52s %9.3f %9.3f %8s   %s\n' "protected create -m 0 vs unprotected" "$t_c0p" "$t_c0" \
    "$(echo "scale=3; $t_c0p / $t_c0" | bc | sed 's/^\./0./')" "<= 1.5"
  echo "written to: $out; threads: ${TAVOR_THREADS:-all}; load before: $load"
  exit 0
fi
# 120 MB of text: C headers and documentation of this machine, repeated when there is less.
: >text.txt
while [ "$(stat -c %s text.txt)" -lt 120000000 ]; do
  find /usr/include /usr/share/doc -type f \( -name '*.h' -o -name '*.txt' -o -name 'README*' \
    -o -name '*.html' \) -size -4M -print0 2>/dev/null | sort -z | xargs -0 cat >>text.txt
done
truncate -s 120000000 text.txt
# The same kind of text as a tree of many small files: the headers and documents themselves.
mkdir tree
find /usr/include /usr/share/doc -type f \( -name '*.h' -o -name '*.txt' -o -name 'README*' \
  -o -name '*.html' \) -size -4M -print0 2>/dev/null | sort -z |
  xargs -0 cp --parents -t tree 2>/dev/null || true
tree_files=$(find tree -type f | wc -l)
tree_bytes=$(du -sb tree | cut -f1)
sync
load=$(cut -d' ' -f1 /proc/loadavg)


"$tavor" create -q -m 0 plain.tsfs big.bin
"$tavor" create -q -m 0 "$pw" prot.tsfs big.bin

t_cat=$(best cat big.bin)
t_tcat=$(best "$tavor" cat plain.tsfs big.bin)
# The open of a protected container spends a fixed time on the password check; list of the
# one entry is that open and nearly nothing else.
t_open=$(best "$tavor" list "$pw" prot.tsfs)
t_pcat=$(best "$tavor" cat "$pw" prot.tsfs big.bin)
t_pread=$(echo "$t_pcat - $t_open" | bc)
protected_create
# A new protected container makes and checks its key once, a fixed time.
: >empty.bin
t_c0e=$(best "$tavor" create -q -m 0 "$pw" c0e.tsfs empty.bin)
t_c0pl=$(echo "$t_c0p - $t_c0e" | bc)

t_pigz=$(best sh -c 'pigz -1 -c text.txt >text.gz')
t_c1=$(best "$tavor" create -q -m 1 c1.tsfs text.txt)
t_bz=$(best sh -c 'bzip2 -6 -c text.txt >text.bz2')
t_lbz=$(best sh -c 'lbzip2 -6 -c text.txt >text.lbz2')
t_c8=$(best "$tavor" create -q -m 8 c8.tsfs text.txt)
t_bzd=$(best sh -c 'bzip2 -d -c text.bz2 >/dev/null')
t_lbzd=$(best sh -c 'lbzip2 -d -c text.bz2 >/dev/null')
rm -rf out && mkdir out
t_x8=$(best "$tavor" extract -q c8.tsfs -C out)
cmp -s text.txt out/text.txt && same=yes || same=NO
# The tree: tar piped through bzip2 is the single-threaded peer, through lbzip2 the parallel one.
# (Names that differ only in letter case are stored once, so create may end with status 1.)
t_tbz=$(best sh -c 'tar -cf - tree | bzip2 -6 >tree.tar.bz2')
t_tlbz=$(best sh -c 'tar -cf - tree | lbzip2 -6 >tree.tar.lbz2')
t_tc8=$(best sh -c "'$tavor' create -q -m 8 tree8.tsfs tree 2>/dev/null || true")
t_tbzd=$(best sh -c 'rm -rf tx && mkdir tx && bzip2 -d -c tree.tar.bz2 | tar -xf - -C tx')
t_tlbzd=$(best sh -c 'rm -rf tx && mkdir tx && lbzip2 -d -c tree.tar.bz2 | tar -xf - -C tx')
t_tx8=$(best sh -c "rm -rf tx && mkdir tx && '$tavor' extract -q tree8.tsfs -C tx")
t_tchk8=$(best "$tavor" check -q tree8.tsfs)

printf '%-52s %9s %9s %8s   %s\n' work "tavor s" "peer s" ratio goal
row "protected read (cat -p less the open) vs cat" "$t_pread" "$t_cat" "<= 3"
row "protected read (cat -p less the open) vs tavor cat" "$t_pread" "$t_tcat" ""
row "protected create -m 0 vs unprotected" "$t_c0p" "$t_c0" "<= 1.5"
row "protected create -m 0 less the key check vs unprot." "$t_c0pl" "$t_c0" ""
row "create -m 1 of 120 MB text vs pigz -1" "$t_c1" "$t_pigz" "<= 2"
row "create -m 8 vs bzip2 -6" "$t_c8" "$t_bz" "<= 0.25"
row "create -m 8 vs lbzip2 -6" "$t_c8" "$t_lbz" ""
row "extract of that vs bzip2 -d" "$t_x8" "$t_bzd" "<= 0.25"
row "extract of that vs lbzip2 -d" "$t_x8" "$t_lbzd" ""
row "create -m 8 of the tree vs tar | bzip2 -6" "$t_tc8" "$t_tbz" ""
row "create -m 8 of the tree vs tar | lbzip2 -6" "$t_tc8" "$t_tlbz" ""
row "extract of the tree vs bzip2 -d | tar -x" "$t_tx8" "$t_tbzd" ""
row "extract of the tree vs lbzip2 -d | tar -x" "$t_tx8" "$t_tlbzd" ""
row "check of the tree vs bzip2 -d | tar -x" "$t_tchk8" "$t_tbzd" ""
echo "open of the protected container (password check): $t_open s; protected create of an" \
  "empty file: $t_c0e s; threads: ${TAVOR_THREADS:-all}; load before: $load"
echo "tree: $tree_files files, $tree_bytes bytes; protected create row written to: $out"
echo "sizes: gzip $(stat -c %s text.gz), -m 1 $(stat -c %s c1.tsfs), bzip2 $(stat -c %s text.bz2)," \
  "-m 8 $(stat -c %s c8.tsfs) bytes; extracted text identical: $same"
