#!/usr/bin/env bash
# Times the installation step of the installer under Wine (from Next on the Install page to the
# Complete page) for the demo payload and for a generated 200 MiB payload packed with method 1,
# against unpacking the same Programfiles tree with `tar -xzf` on the same disk, in the same
# run. Prints the speed ratio (tar time / install time; the goal is at least 0.7).
# Needs the native and win32 builds (./build.sh build native win32).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-session.sh"
b=$root/build/bench-install
tavor=$root/build/native/bin/tavor
stub=$root/build/win32/bin/SFXStub.exe
driver=$root/build/win32/bin/E2EDriver.exe
rm -rf "$b"
mkdir -p "$b"

"$root/scripts/demo-payload.sh" "$b/demo"
"$root/scripts/demo-payload.sh" "$b/big"
python3 - "$b/big/Programfiles" <<'PY'
import os, random, sys
random.seed(3)
base = sys.argv[1]
words = [b'setup', b'install', b'program', b'library', b'resource', b'config', b'\r\n', b'data']
def text(n):
    out = bytearray()
    while len(out) < n:
        out += random.choice(words) + b' '
    return bytes(out[:n])
total = 0
i = 0
while total < 200 * 1024 * 1024:
    d = os.path.join(base, 'pkg%02d' % (i // 200))
    os.makedirs(d, exist_ok=True)
    if i % 50 == 49:
        n = random.randint(4, 12) * 1024 * 1024
        data = text(n // 2) + os.urandom(n - n // 2)
    else:
        n = random.randint(1000, 200000)
        data = text(n)
    with open(os.path.join(d, 'file%05d.dat' % i), 'wb') as f:
        f.write(data)
    total += n
    i += 1
PY

wine_session_start "$b/prefix"
trap wine_session_stop EXIT
printf '%-8s %10s %12s %10s %8s\n' payload size "install s" "tar -xzf s" ratio
for p in demo big; do
  "$tavor" pack -q -m 1 "$b/$p" -o "$b/$p-setup.exe" --stub "$stub"
  tar -czf "$b/$p.tgz" -C "$b/$p" Programfiles
  dest_win="C:\\Bench\\$p"
  out=$(wine "$driver" timeinstall "$(winepath -w "$b/$p-setup.exe")" "$dest_win" 2>&1 | tr -d '\r')
  ms=$(echo "$out" | sed -n 's/^install-ms=//p')
  [ -n "$ms" ] || { echo "$out"; exit 1; }
  dest=$(winepath -u "$dest_win")
  diff -r "$b/$p/Programfiles" "$dest" -x install.log -x PostSetup.log -x 'TavorDemo.started' >/dev/null || echo "note: $p installed tree differs"
  rm -rf "$b/x-$p" && mkdir -p "$b/x-$p"
  sync
  s=$(date +%s.%N)
  tar -xzf "$b/$p.tgz" -C "$b/x-$p"
  e=$(date +%s.%N)
  tar_s=$(echo "$e - $s" | bc)
  inst_s=$(echo "scale=3; $ms / 1000" | bc)
  printf '%-8s %10s %12.2f %10.2f %8.2f\n' "$p" "$(du -sh "$b/$p/Programfiles" | cut -f1)" "$inst_s" "$tar_s" \
    "$(echo "scale=3; $tar_s / $inst_s" | bc)"
done
echo "stub size: $(stat -c %s "$stub") bytes (goal: under 2 MiB)"
