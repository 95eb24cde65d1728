#!/usr/bin/env bash
# Runs a Windows executable under Wine in the project's own prefix (build/wineprefix unless
# WINEPREFIX is set), with Wine's debug output off, the Mono/Gecko installers skipped and HOME
# kept inside the prefix. Sets the prefix up first when it is not ready (under CTest the
# wine_prefix fixture has done that already).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-session.sh"
wine_test_env "$root"
[ -f "$WINEPREFIX/.tavor-ready" ] || "$root/scripts/wine-prefix.sh"
exec wine "$@"
