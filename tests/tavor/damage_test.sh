#!/usr/bin/env bash
# Damaged containers, one raw edit each: what `check` says, what reading gives, and that no
# read command (list, cat, extract, check, info) changes a byte of the file.
# Usage: damage_test.sh TAVOR [RUNNER]
set -uo pipefail
tavor_bin=$1
runner=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavor-damage.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
passed=0
failed=0

tv() { timeout 60 $runner "$tavor_bin" "$@" </dev/null; }
run() { tv "$@" >out.txt 2>err.txt; rc=$?; tr -d '\r' <out.txt >o.n; mv o.n out.txt; tr -d '\r' <err.txt | grep -v '^wine: ' >e.n; mv e.n err.txt; return 0; }
ok() { if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $CASE: $*"; echo "  stdout: $(head -c 400 out.txt)"; echo "  stderr: $(head -c 400 err.txt)"; fi; }
status_is() { [ "$rc" -eq "$1" ]; }
said() { grep -q -- "$1" out.txt err.txt; }
not_said() { ! grep -q -- "$1" out.txt err.txt; }

# The raw edits. Each finds its place by a marker, changes bytes there and fixes the page's
# checksum when the page uses the XOR one, so that the damage reaches the layer under test.
edit() {
  python3 - "$@" <<'PY'
import struct, sys
path, what = sys.argv[1], sys.argv[2]
b = bytearray(open(path, 'rb').read())
PART, PAGE = 280, 4096

def page_of(at):
    return (at - PART) // PAGE

def patch(at, new, fix=True):
    """Writes new at at; keeps the XOR page checksum right unless fix is False."""
    p = page_of(at)
    start = PART + p * PAGE
    data = start + 32
    old = bytes(b[at:at + len(new)])
    b[at:at + len(new)] = new
    if fix and b[start + 10] == 0:
        delta = 0
        for i in range(len(new)):
            off = at + i - data
            delta ^= (old[i] ^ new[i]) << (8 * (off % 4))
        (c,) = struct.unpack_from('<I', b, start + 4)
        struct.pack_into('<I', b, start + 4, c ^ delta)

def find(marker):
    at = b.find(marker)
    assert at >= 0, marker
    return at

if what == 'checksum-type':
    # The data page holding the stream: checksum type 7, one data byte flipped.
    at = find(b'AACS')
    start = PART + page_of(at) * PAGE
    b[start + 10] = 7
    b[at + 300] ^= 0x55
elif what == 'block-count':
    at = find(b'AACS')
    patch(at + 12, struct.pack('<i', 9))
elif what == 'folder-gone':
    # The record of the folder "lostdir" says deleted; what it held stays live.
    rec = b.find(b'\x00lostdir\x00') + 1 - 224
    b[rec + 221] = 1
    fix((rec - PART) // PAGE, 3584)
elif what == 'being-written':
    at = find(b'AACS')
    patch(at + 8, b'\x01')
elif what == 'block-data':
    at = find(b'AACS')
    patch(at + 128 + 16 + 40, bytes([b[at + 128 + 16 + 40] ^ 0x20]))
elif what == 'dotdot':
    # The folder "Q9" becomes "..": a folder that names its own parent.
    at = find(b'Q9\x00')
    patch(at, b'..')
elif what == 'dupname':
    # The file "text.txt" becomes "q9": a name its sibling folder "Q9" shares but for case.
    at = find(b'text.txt\x00')
    patch(at, b'q9\x00\x00\x00\x00\x00\x00\x00')
elif what == 'header':
    b[PART + 100] ^= 0x01
open(path, 'wb').write(b)
PY
}

mkdir -p src/Q9/inner
for i in $(seq 1 400); do echo "line $i of the text"; done >src/text.txt
printf 'inside\n' >src/Q9/inner/deep.txt
run create -q -m 1 base.tsfs src/text.txt src/Q9; [ "$rc" -eq 0 ] || { echo "cannot create the fixture"; cat err.txt; exit 1; }

# case | check status | text check prints | cat status (of \text.txt) | text cat prints on error
cases=(
  "checksum-type|1|page|1|damaged"
  "block-count|1|block chain ends early|0|"
  "being-written|1|incomplete|0|"
  "block-data|1|text.txt|1|damaged"
  "dotdot|1|not entered|0|"
  "header|1|damaged|1|damaged"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name checkrc checktext catrc cattext <<<"$c"
  CASE="$name"
  cp base.tsfs d.tsfs
  edit d.tsfs "$name"
  before=$(sha256sum d.tsfs | cut -c1-64)
  run check d.tsfs; ok status_is "$checkrc"; ok said "$checktext"
  tv cat d.tsfs /text.txt >cat.out 2>err.txt; rc=$?; >out.txt
  ok status_is "$catrc"
  if [ "$catrc" -eq 0 ]; then ok cmp -s cat.out src/text.txt; else ok said "$cattext"; fi
  run list d.tsfs; ok [ "$rc" -le 1 ]
  rm -rf x; run extract -q d.tsfs -C x; ok [ "$rc" -le 1 ]
  run info d.tsfs; ok [ "$rc" -le 1 ]
  CASE="$name: unchanged by reading"; ok [ "$(sha256sum d.tsfs | cut -c1-64)" = "$before" ]
done

# Two entries of one folder whose names compare equal: their path names the first of them in
# the name index (here the folder), so list walks that folder once and, like cat, cannot open
# the file by its path.
CASE="dupname"
cp base.tsfs d.tsfs
edit d.tsfs dupname
before=$(sha256sum d.tsfs | cut -c1-64)
run list d.tsfs; ok status_is 0
ok [ "$(tr '\n' ' ' <out.txt)" = '\Q9\ \Q9\inner\ \Q9\inner\deep.txt \q9 ' ]
run list -l d.tsfs; ok grep -Eq '^ +7 +[0-9]+  .*  \\Q9\\inner\\deep.txt$' out.txt
ok grep -Eq '^ +\? +[0-9]+  .*  \\q9$' out.txt
tv cat d.tsfs /q9 >cat.out 2>err.txt; rc=$?; >out.txt; ok status_is 1
CASE="dupname: unchanged by reading"; ok [ "$(sha256sum d.tsfs | cut -c1-64)" = "$before" ]

# ---- allocation: the free-space maps against the pages their owners claim ----
# Raw edits of a bare container (one part file): PFS bits, page-map entries, a stream's
# "being written" mark; each fixes the XOR checksum of the page it changes.
alloc_edit() {
  python3 - "$@" <<'PY'
import struct, sys
path, what = sys.argv[1], sys.argv[2]
b = bytearray(open(path, 'rb').read())
PART, PAGE, DATA = 280, 4096, 4064
page = lambda n: PART + n * PAGE
data = lambda n: page(n) + 32
page_count = struct.unpack_from('<i', b, PART + 48)[0]

def fix(n, length=DATA):
    c = 0
    for i in range(0, length, 4):
        c ^= struct.unpack_from('<I', b, data(n) + i)[0]
    struct.pack_into('<I', b, page(n) + 4, c)

def pages_of(name):
    """The map page and the data pages of a root file, from its directory record."""
    rec = b.find(b'\x00' + name.encode() + b'\x00') + 1 - 224
    first_map, size = struct.unpack_from('<iq', b, rec)
    n = (size + DATA - 1) // DATA
    return first_map, [struct.unpack_from('<i', b, data(first_map) + 4 * k)[0] for k in range(n)]

def pfs(p, free):
    at, bit = data(1) + (p - 1) // 8, 1 << ((p - 1) % 8)
    b[at] = (b[at] | bit) if free else (b[at] & ~bit)
    fix(1)

def is_free(p):
    return b[data(1) + (p - 1) // 8] >> ((p - 1) % 8) & 1

if what == 'leaked':
    pfs(next(p for p in range(4, page_count) if is_free(p)), False)
elif what == 'marked-free':
    pfs(pages_of('victim.bin')[1][0], True)
elif what == 'shared':
    m, _ = pages_of('victim.bin')
    struct.pack_into('<i', b, data(m) + 8, pages_of('keep.txt')[1][0])
    fix(m)
elif what == 'folder-gone':
    # The record of the folder "lostdir" says deleted; what it held stays live.
    rec = b.find(b'\x00lostdir\x00') + 1 - 224
    b[rec + 221] = 1
    fix((rec - PART) // PAGE, 3584)
elif what == 'being-written':
    first = pages_of('victim.bin')[1][0]
    b[data(first) + 8] = 1
    fix(first)
open(path, 'wb').write(b)
PY
}

# A hot journal beside CONTAINER that holds ORIGINAL's bytes: as if the change from ORIGINAL to
# what CONTAINER holds now had been cut short.
make_journal() {
  python3 - "$@" <<'PY'
import struct, sys
def fnv(d):
    h = 2166136261
    for x in d:
        h = ((h ^ x) * 16777619) & 0xFFFFFFFF
    return h
cont, orig = sys.argv[1], open(sys.argv[2], 'rb').read()
name = cont.encode()
head = b'TSFSJRNL' + struct.pack('<IIIqH', 1, 4096, 1, len(orig), len(name)) + name
head += struct.pack('<I', fnv(head))
rec = b'\x01' + struct.pack('<IqI', 0, 0, len(orig)) + orig
rec += struct.pack('<I', fnv(rec))
open(cont + '-journal', 'wb').write(head + rec)
PY
}

sums() { cat "$@" 2>/dev/null | sha256sum | cut -c1-64; }

mkdir -p asrc
for i in $(seq 1 3000); do echo "keep line $i"; done >asrc/keep.txt
head -c 50000 /dev/urandom >asrc/victim.bin
head -c 30000 /dev/urandom >asrc/gone.bin
for m in 0 1 8; do
  CASE="allocation fixture -m $m"
  run create -q -m $m abox$m.tsfs asrc/keep.txt asrc/victim.bin asrc/gone.bin; ok status_is 0
  # Freed pages inside the page file, for the leaked-page edit.
  run rm abox$m.tsfs /gone.bin; ok status_is 0
done

# case | check status | text check prints | text repair prints | \victim.bin afterwards
# Stored content (-m 0) has no block checksums and no "being written" mark: of two files that
# share a page neither can be told wrong, so both stay and the damage is reported.
acases=(
  "018|leaked|0|1 leaked page (run tavor repair)|0|1 leaked page freed|kept"
  "018|marked-free|1|in use but marked free|0|1 page marked free, marked in use again|kept"
  "18|shared|1|also held by|0|removed (its page|gone"
  "0|shared|1|also held by|1|1 problem remain|changed"
  "18|being-written|1|incomplete|0|removed (its writing never finished)|gone"
)
for m in 0 1 8; do
  for c in "${acases[@]}"; do
    IFS='|' read -r methods name checkrc checktext repairrc repairtext victim <<<"$c"
    case "$methods" in *$m*) ;; *) continue ;; esac
    CASE="$name -m $m"
    cp abox$m.tsfs a.tsfs
    alloc_edit a.tsfs "$name"
    before=$(sums a.tsfs)
    run check a.tsfs; ok status_is "$checkrc"; ok said "$checktext"
    CASE="$name -m $m: check writes nothing"; ok [ "$(sums a.tsfs)" = "$before" ]
    CASE="$name -m $m: repair"
    run repair a.tsfs; ok status_is "$repairrc"; ok said "$repairtext"
    tv cat a.tsfs /keep.txt >cat.out 2>/dev/null; ok cmp -s cat.out asrc/keep.txt
    tv cat a.tsfs /victim.bin >cat.out 2>/dev/null; vrc=$?
    case "$victim" in
      kept) ok cmp -s cat.out asrc/victim.bin ;;
      gone) ok [ "$vrc" -ne 0 ] ;;
    esac
    [ "$repairrc" -eq 0 ] || continue
    ok said 'a.tsfs: repaired'
    run check a.tsfs; ok status_is 0; ok said 'OK'; ok not_said 'leaked'
    before=$(sums a.tsfs)
    run repair a.tsfs; ok status_is 0; ok said 'OK, nothing to repair'
    CASE="$name -m $m: a sound container is left as it is"; ok [ "$(sums a.tsfs)" = "$before" ]
  done
done

# The free-space maps are never enciphered: the leaked-page edit works on a protected container
# too. A container in part files checks and repairs as one.
CASE="leaked page (protected)"
run create -q --password=pw pa.tsfs asrc/keep.txt asrc/victim.bin asrc/gone.bin; ok status_is 0
run rm --password=pw pa.tsfs /gone.bin; ok status_is 0
alloc_edit pa.tsfs leaked
before=$(sums pa.tsfs)
run check --password=pw pa.tsfs; ok status_is 0; ok said '1 leaked page (run tavor repair)'
ok [ "$(sums pa.tsfs)" = "$before" ]
run repair --password=pw pa.tsfs; ok status_is 0; ok said '1 leaked page freed'
run check --password=pw pa.tsfs; ok status_is 0; ok not_said leaked
CASE="folder gone"
mkdir -p lsrc/lostdir; cp asrc/keep.txt lsrc/lostdir/inner.txt
run create -q lost.tsfs lsrc/lostdir; ok status_is 0
alloc_edit lost.tsfs folder-gone
run check lost.tsfs; ok status_is 1; ok said 'no path reaches it: its folder is gone'
run repair lost.tsfs; ok status_is 0; ok said '\\inner.txt: no path reached it'
tv cat lost.tsfs /inner.txt >cat.out 2>/dev/null; ok cmp -s cat.out asrc/keep.txt
run check lost.tsfs; ok status_is 0
CASE="part files"
run create -q --part-size 60000 parts.tsfs asrc/keep.txt asrc/victim.bin; ok status_is 0
ok [ -f parts.tsfs1 ]
run check parts.tsfs; ok status_is 0; ok said 'OK'
run repair parts.tsfs; ok status_is 0; ok said 'OK, nothing to repair'

for pw in "" pw; do
  opt=${pw:+--password=$pw}
  CASE="hot journal${pw:+ (protected)}"
  run create -q ${opt} j.tsfs asrc/keep.txt; ok status_is 0
  cp j.tsfs j.orig
  run add -q ${opt} j.tsfs asrc/victim.bin; ok status_is 0
  make_journal j.tsfs j.orig
  before=$(sums j.tsfs j.tsfs-journal)
  run check j.tsfs; ok status_is 1; ok said 'j.tsfs: a change was interrupted; run tavor repair'
  if [ -n "$pw" ]; then
    run check ${opt} j.tsfs; ok status_is 1; ok said 'a change was interrupted; run tavor repair'
  fi
  CASE="hot journal${pw:+ (protected)}: check writes nothing"
  ok [ "$(sums j.tsfs j.tsfs-journal)" = "$before" ]; ok [ -f j.tsfs-journal ]
  CASE="hot journal${pw:+ (protected)}: repair"
  run repair ${opt} j.tsfs; ok status_is 0; ok said 'an interrupted change was rolled back'
  ok cmp -s j.tsfs j.orig; ok [ ! -e j.tsfs-journal ]
  run check ${opt} j.tsfs; ok status_is 0
  rm -f j.tsfs j.orig
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
