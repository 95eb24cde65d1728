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

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
