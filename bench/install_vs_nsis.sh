#!/usr/bin/env bash
# Installs the same payload with a Tavor installer and with NSIS installers (makensis, zlib and
# LZMA) under one Wine prefix, all unattended (/S /D=...), and prints the install times and the
# ratio of Tavor to NSIS zlib.
#
#   bench/install_vs_nsis.sh [SIZE_MIB]     the Debian documentation tree (/usr/share/doc, its
#                                           linked folders left out), then shared libraries
#                                           until the payload holds SIZE_MIB MiB (default 200;
#                                           the documentation alone may hold more)
#   bench/install_vs_nsis.sh --small [N]    N small text files (default 10000) in folders of 100
#
# RUNS (default 3) timed installs of each, after one untimed round that settles the prefix; the
# median counts. Needs the native and win32 builds. Work files in build/bench-nsis/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-session.sh"
mode=tree
if [ "${1:-}" = "--small" ]; then
  mode=small
  count=${2:-10000}
else
  size_mib=${1:-200}
fi
runs=${RUNS:-3}
b=$root/build/bench-nsis
tavor=$root/build/native/bin/tavor
stub=$root/build/win32/bin/SFXStub.exe
for f in "$tavor" "$stub"; do [ -f "$f" ] || { echo "bench: $f is missing" >&2; exit 1; }; done
command -v makensis >/dev/null ||
  apt-get -o DPkg::Lock::Timeout=600 install -y nsis >/dev/null

rm -rf "$b"
mkdir -p "$b/payload/Programfiles"
files=$b/payload/Programfiles
if [ "$mode" = tree ]; then
  # Documentation first (links to files are followed, linked folders would only repeat other
  # folders), then shared libraries until the size is reached; dangling links are skipped.
  mkdir -p "$files/doc"
  for d in /usr/share/doc/*; do
    [ -L "$d" ] && continue
    cp -rL "$d" "$files/doc/" 2>/dev/null || true
  done
  limit=$((size_mib * 1024 * 1024))
  mkdir -p "$files/lib"
  have=$(du -sb "$files" | cut -f1)
  for so in /usr/lib/x86_64-linux-gnu/*.so* /usr/lib/i386-linux-gnu/*.so* /usr/lib/gcc/*/*/*.so*; do
    [ "$have" -ge "$limit" ] && break
    [ -f "$so" ] || continue
    cp -L "$so" "$files/lib/" 2>/dev/null || continue
    have=$((have + $(stat -L -c %s "$so")))
  done
else
  # Text of a few hundred bytes to a few KiB each, compressible as source files are.
  awk -v n="$count" -v dir="$files" 'BEGIN {
    srand(14);
    split("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike", w, " ");
    for (i = 0; i < n; i++) {
      folder = sprintf("%s/d%03d", dir, int(i / 100));
      if (i % 100 == 0) system("mkdir -p " folder);
      f = sprintf("%s/f%05d.txt", folder, i);
      len = 200 + int(rand() * 4000);
      line = "";
      for (k = 0; k < len; k += length(word) + 1) {
        word = w[1 + int(rand() * 13)] int(rand() * 100);
        line = line word " ";
        if (length(line) > 70) { print line > f; line = "" }
      }
      print line > f;
      close(f);
    }
  }'
fi
# Names the Windows side refuses or cp1252 cannot hold are left out of both payloads alike.
find "$files" -depth -name '*[^ -~]*' -exec rm -rf {} + 2>/dev/null || true
find "$files" -depth -name '*[<>:"|?*\\]*' -exec rm -rf {} + 2>/dev/null || true
printf 'Appname=Bench\r\nExename=none.exe\r\nTitle=Bench\r\nProgramDir=C:\\BenchTavor\r\n' >"$b/payload/JOB.INI"

# pack refuses names that differ only in case (Windows could not hold both): those files leave
# the NSIS payload too, so both install the same files.
"$tavor" pack "$b/payload" -o "$b/tavor-setup.exe" --stub "$stub" -q 2>"$b/pack.err" || true
sed -n 's/^tavor: \(.*\): not stored: .*/\1/p' "$b/pack.err" | while read -r f; do rm -f "$f"; done
[ -f "$b/tavor-setup.exe" ] || { cat "$b/pack.err" >&2; exit 1; }
for c in zlib lzma; do
  cat >"$b/bench-$c.nsi" <<NSI
Name "Bench"
OutFile "$b/nsis-$c-setup.exe"
SetCompressor $c
RequestExecutionLevel user
InstallDir "C:\\BenchNSIS"
Section
  SetOutPath "\$INSTDIR"
  File /r "$files/*"
SectionEnd
NSI
  makensis -V1 "$b/bench-$c.nsi"
done
bytes=$(du -sb "$files" | cut -f1)
nfiles=$(find "$files" -type f | wc -l)

wine_session_start "$b/prefix"
trap wine_session_stop EXIT
run() {  # installer destination -> seconds
  local start end
  wine cmd /c rd /s /q "$2" >/dev/null 2>&1 || true
  start=$(date +%s.%N)
  wine "$1" /S "/D=$2" >/dev/null 2>&1 || echo "bench: $1 exited with $?" >&2
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
declare -A times
for i in $(seq 0 "$runs"); do
  for k in tavor nsis-zlib nsis-lzma; do
    s=$(run "$b/$k-setup.exe" "C:\\Bench\\$k")
    [ "$i" -gt 0 ] && times[$k]="${times[$k]:-} $s"
  done
done
t=$(echo "${times[tavor]}" | tr ' ' '\n' | grep . | median)
z=$(echo "${times[nsis-zlib]}" | tr ' ' '\n' | grep . | median)
l=$(echo "${times[nsis-lzma]}" | tr ' ' '\n' | grep . | median)
mib() { echo "$(stat -c %s "$1") / 1048576" | bc -l; }
printf 'payload: %d files, %.1f MiB; installers: Tavor %.1f MiB, NSIS zlib %.1f MiB, NSIS LZMA %.1f MiB\n' \
  "$nfiles" "$(echo "$bytes / 1048576" | bc -l)" "$(mib "$b/tavor-setup.exe")" \
  "$(mib "$b/nsis-zlib-setup.exe")" "$(mib "$b/nsis-lzma-setup.exe")"
printf 'install /S (median of %d): Tavor %.2f s, NSIS zlib %.2f s, NSIS LZMA %.2f s; Tavor / NSIS zlib %.2fx\n' \
  "$runs" "$t" "$z" "$l" "$(echo "$t / $z" | bc -l)"
