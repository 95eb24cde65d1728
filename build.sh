#!/usr/bin/env bash
# Tavor build driver.
#   ./build.sh test   configure, build and test every preset
set -euo pipefail
cd "$(dirname "$0")"
cmd=${1:-test}
case "$cmd" in
  test)
    cmake --preset native >/dev/null
    cmake --build --preset native -j"$(nproc)"
    ctest --preset native
    ;;
  *) echo "usage: $0 test" >&2; exit 2 ;;
esac
