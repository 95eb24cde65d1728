#!/usr/bin/env bash
# Installs the same payload with a Tavor installer and an NSIS installer (makensis, zlib) under
# one Wine prefix, both unattended (/S /D=...), and prints the install times and their ratio.
#
#   bench/install_vs_nsis.sh [SIZE_MIB]     payload of about SIZE_MIB MiB (default 200):
#                                           /usr/share/doc plus shared libraries
# Needs the native and win32 builds. Work files in build/bench-nsis/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-session.sh"
size_mib=${1:-200}
b=$root/build/bench-nsis
tavor=$root/build/native/bin/tavor
stub=$root/build/win32/bin/SFXStub.exe
for f in "$tavor" "$stub"; do [ -f "$f" ] || { echo "bench: $f is missing" >&2; exit 1; }; done
command -v makensis >/dev/null ||
  apt-get -o DPkg::Lock::Timeout=600 install -y nsis >/dev/null

rm -rf "$b"
mkdir -p "$b/payload/Programfiles"
files=$b/payload/Programfiles
# Documentation first, then shared libraries until the size is reached; links are followed,
# dangling ones skipped.
cp -rL /usr/share/doc "$files/doc" 2>/dev/null || true
limit=$((size_mib * 1024 * 1024))
mkdir -p "$files/lib"
for so in /usr/lib/x86_64-linux-gnu/*.so* /usr/lib/i386-linux-gnu/*.so* /usr/lib/gcc/*/*/*.so*; do
  [ "$(du -sb "$files" | cut -f1)" -ge "$limit" ] && break
  [ -f "$so" ] && cp -L "$so" "$files/lib/" 2>/dev/null || true
done
# Names the Windows side refuses or cp1252 cannot hold are left out of both payloads alike.
find "$files" -depth -name '*[^ -~]*' -exec rm -rf {} + 2>/dev/null || true
find "$files" -depth -name '*[<>:"|?*\\]*' -exec rm -rf {} + 2>/dev/null || true
printf 'Appname=Bench\r\nExename=none.exe\r\nTitle=Bench\r\nProgramDir=C:\\BenchTavor\r\n' >"$b/payload/JOB.INI"

# pack refuses names that differ only in case (Windows could not hold both): those files leave
# the NSIS payload too, so both install the same files.
"$tavor" pack "$b/payload" -o "$b/tavor-setup.exe" --stub "$stub" -q 2>"$b/pack.err" || true
sed -n 's/^tavor: \(.*\): not stored: .*/\1/p' "$b/pack.err" | while read -r f; do rm -f "$f"; done
[ -f "$b/tavor-setup.exe" ] || { cat "$b/pack.err" >&2; exit 1; }
cat >"$b/bench.nsi" <<NSI
Name "Bench"
OutFile "$b/nsis-setup.exe"
SetCompressor zlib
RequestExecutionLevel user
InstallDir "C:\\BenchNSIS"
Section
  SetOutPath "\$INSTDIR"
  File /r "$files/*"
SectionEnd
NSI
makensis -V1 "$b/bench.nsi"
bytes=$(du -sb "$files" | cut -f1)
count=$(find "$files" -type f | wc -l)

wine_session_start "$b/prefix"
trap wine_session_stop EXIT
# One run of each to settle the prefix, then the timed runs.
run() {  # installer destination -> seconds
  local start end
  start=$(date +%s.%N)
  wine "$1" /S "/D=$2" || echo "bench: $1 exited with $?" >&2
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
run "$b/tavor-setup.exe" 'C:\Warm\Tavor' >/dev/null
run "$b/nsis-setup.exe" 'C:\Warm\NSIS' >/dev/null
t=$(run "$b/tavor-setup.exe" 'C:\BenchTavor')
n=$(run "$b/nsis-setup.exe" 'C:\BenchNSIS')
printf 'payload: %d files, %.1f MiB; installers: Tavor %.1f MiB, NSIS zlib %.1f MiB\n' "$count" \
  "$(echo "$bytes / 1048576" | bc -l)" "$(echo "$(stat -c %s "$b/tavor-setup.exe") / 1048576" | bc -l)" \
  "$(echo "$(stat -c %s "$b/nsis-setup.exe") / 1048576" | bc -l)"
printf 'install /S: Tavor %.2f s, NSIS zlib %.2f s, ratio %.2fx\n' "$t" "$n" "$(echo "$t / $n" | bc -l)"
