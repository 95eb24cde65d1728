#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the Windows cross build need, and only
# those that are missing. Safe to run again.
set -euo pipefail

pkgs=(cmake make g++ gcc clang libclang-rt-14-dev pkg-config
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      zlib1g-dev libbz2-dev libjpeg-dev bzip2 gzip tar bc python3
      g++-mingw-w64-i686 gcc-mingw-w64-i686 libz-mingw-w64-dev
      wine wine32:i386 xvfb xauth x11-utils imagemagick liblnk-utils dpkg-dev locales)

sudo_=""
[ "$(id -u)" -eq 0 ] || sudo_="sudo"

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo_ dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${pkgs[@]}"; do
  name=${p%%:*}; arch=${p#*:}; [ "$arch" = "$p" ] && arch=""
  if [ -n "$arch" ]; then q="$name:$arch"; else q="$name"; fi
  if ! dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ] || [ -n "${need_update:-}" ]; then
  echo "Installing: ${missing[*]}"
  $sudo_ apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
fi
