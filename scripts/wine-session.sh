# Sourced by the scripts that show windows: a display (Xvfb unless one is given) and a fresh
# Wine prefix set up for a session without a window manager.
#   wine_session_start PREFIX   starts both; wine_session_stop ends them.
#   wine_test_env ROOT          the environment of the test prefix (ROOT/build/wineprefix unless
#                               WINEPREFIX is set), with its private home.
#   wine_private_home PREFIX    points HOME and the XDG folders into PREFIX/home, so what Wine
#                               mirrors to the Unix desktop (shortcuts, menu entries) stays there.

wine_test_env() {
  export WINEPREFIX=${WINEPREFIX:-$1/build/wineprefix}
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  export WINEARCH=win32
  wine_private_home "$WINEPREFIX"
}

wine_private_home() {
  local home=$1/home
  mkdir -p "$home/Desktop" "$home/.config" "$home/.local/share" "$home/.cache"
  export HOME=$home
  export XDG_CONFIG_HOME=$home/.config
  export XDG_DATA_HOME=$home/.local/share
  export XDG_CACHE_HOME=$home/.cache
  export XDG_DESKTOP_DIR=$home/Desktop
  # No menu entries or desktop files for the shortcuts the programs create.
  case ";${WINEDLLOVERRIDES:-};" in
    *";winemenubuilder.exe=d;"*) ;;
    *) export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d" ;;
  esac
}

wine_session_start() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win32
  _tavor_xvfb_pid=""
  if [ -z "${DISPLAY:-}" ] || [ -n "${TAVOR_FORCE_XVFB:-}" ]; then
    local n
    for n in $(seq 90 130); do
      [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
    done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    _tavor_xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wine_private_home "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  # No window manager: unmanaged windows close at once; a crash never waits on a dialog.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
}

wine_session_stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "${_tavor_xvfb_pid:-}" ]; then
    kill "$_tavor_xvfb_pid" >/dev/null 2>&1 || true
    wait "$_tavor_xvfb_pid" 2>/dev/null || true
  fi
}
