#!/usr/bin/env bash
# The main job on the bundled example: packs examples/demo with `tavor pack` into
# build/demo-setup.exe, shows the container (list, check), extracts it into build/demo-out and,
# when a display is available, starts the installer under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tavor=$root/build/native/bin/tavor
payload=$root/build/demo-payload
out=$root/build/demo-setup.exe
"$root/scripts/demo-payload.sh" "$payload"
echo "\$ tavor pack build/demo-payload -o build/demo-setup.exe"
"$tavor" pack "$payload" -o "$out" --stub "$root/build/win32/bin/SFXStub.exe"
# The payload password is a build setting; the tool knows it for containers made by pack.
echo "\$ tavor list --payload build/demo-setup.exe"
"$tavor" list --payload "$out"
echo "\$ tavor check --payload build/demo-setup.exe"
"$tavor" check --payload "$out"
rm -rf "$root/build/demo-out"
echo "\$ tavor extract --payload build/demo-setup.exe -C build/demo-out"
"$tavor" extract --payload "$out" -C "$root/build/demo-out"
echo "Installer: $out ($(stat -c %s "$out") bytes)"
if [ -n "${DISPLAY:-}" ]; then
  export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix-demo}
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The shortcuts the installer makes land in the prefix's own home, not in the user's.
  . "$root/scripts/wine-session.sh"
  wine_private_home "$WINEPREFIX"
  echo "Starting the installer under Wine (prefix $WINEPREFIX)..."
  wine "$out"
else
  echo "No display: start it on a desktop with   wine build/demo-setup.exe"
  echo "(or headless: xvfb-run wine build/demo-setup.exe)"
fi
