#!/usr/bin/env bash
# Assembles the demo payload in DEST: examples/demo plus the demo's Windows programs from the
# Windows build (TavorDemo.exe, PostSetup.exe, bin/DemoServer.dll, bin/DemoPlugin.dll).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:?usage: demo-payload.sh DEST}
bin=$root/build/win32/demo
for f in TavorDemo.exe PostSetup.exe DemoServer.dll DemoPlugin.dll; do
  [ -f "$bin/$f" ] || { echo "demo-payload.sh: $bin/$f is missing (build the win32 preset)" >&2; exit 1; }
done
rm -rf "$dest"
mkdir -p "$dest"
cp -r "$root/examples/demo/." "$dest/"
cp "$bin/TavorDemo.exe" "$bin/PostSetup.exe" "$dest/Programfiles/"
mkdir -p "$dest/Programfiles/bin"
cp "$bin/DemoServer.dll" "$bin/DemoPlugin.dll" "$dest/Programfiles/bin/"
