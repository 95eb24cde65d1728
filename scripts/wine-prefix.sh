#!/usr/bin/env bash
# Sets up the Wine prefix the Windows test programs run in (build/wineprefix unless WINEPREFIX
# is set), once: the win32 test run starts with it as a CTest fixture, so the suites never race
# to create it. A prefix made before HOME was kept inside it is made anew. Safe to run again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-session.sh"
wine_test_env "$root"
ready=$WINEPREFIX/.tavor-ready
[ -f "$ready" ] && [ -f "$WINEPREFIX/system.reg" ] && exit 0
[ -f "$WINEPREFIX/system.reg" ] && { wineserver -k >/dev/null 2>&1 || true; }
rm -rf "$WINEPREFIX"
wine_private_home "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
wineserver -w || true
# No window manager under Xvfb: unmanaged windows close at once, crashes never wait on a dialog.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
wineserver -w || true
[ -f "$WINEPREFIX/system.reg" ] || { echo "wine-prefix: wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
touch "$ready"
