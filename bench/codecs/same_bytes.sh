#!/usr/bin/env bash
# Shows that a build of the codecs writes the same compressed bytes as an earlier one: both
# print, for methods 3 to 7, the size and hash of the compressed blocks of the benchmark corpus
# and of the given files (default: a few of the host's shared libraries and programs), and the
# script compares the two lists.
#   BEFORE=/path/to/old/bench_CompressBench bench/codecs/same_bytes.sh [FILE...]
# AFTER defaults to build/native/bin/bench_CompressBench. Exit status 0 when all lines agree.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
after=${AFTER:-$root/build/native/bin/bench_CompressBench}
before=${BEFORE:?set BEFORE to the bench_CompressBench of the build to compare with}
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  for f in /usr/bin/bash /usr/bin/perl /usr/lib/x86_64-linux-gnu/libc.so.6 \
           /usr/lib/x86_64-linux-gnu/libstdc++.so.6; do
    f=$(readlink -f "$f" 2>/dev/null || true)
    [ -f "$f" ] && files+=("$f")
  done
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tavor-same-bytes.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$before" --digest "${files[@]}" >"$work/before" &
"$after" --digest "${files[@]}" >"$work/after"
wait $!
if diff "$work/before" "$work/after"; then
  echo "same bytes: $(wc -l <"$work/after") method/input pairs"
else
  echo "the compressed bytes differ" >&2
  exit 1
fi
