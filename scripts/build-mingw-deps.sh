#!/usr/bin/env bash
# Builds the libraries Debian does not ship for MinGW (bzip2, libjpeg-turbo) from Debian's own
# source packages, as static 32-bit Windows libraries under build/third_party/mingw32.
# The result is cached: nothing is rebuilt when the libraries are present.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$root/build/third_party/mingw32
work=$root/build/third_party/src
host=i686-w64-mingw32

if [ -f "$prefix/lib/libbz2.a" ] && [ -f "$prefix/lib/libjpeg.a" ]; then
  exit 0
fi

sudo_=""
[ "$(id -u)" -eq 0 ] || sudo_="sudo"

# apt-get source needs a deb-src entry for the machine's own Debian archive.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  src=/etc/apt/sources.list.d/tavor-deb-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo_ tee "$src" >/dev/null
  else
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $sudo_ tee /etc/apt/sources.list.d/tavor-deb-src.list >/dev/null
  fi
  $sudo_ apt-get -o DPkg::Lock::Timeout=600 update -qq
fi

mkdir -p "$work" "$prefix/include" "$prefix/lib"
cd "$work"

if [ ! -f "$prefix/lib/libbz2.a" ]; then
  rm -rf bzip2-*
  apt-get source -qq bzip2 >/dev/null 2>&1
  d=$(find . -maxdepth 1 -type d -name 'bzip2-*' | head -n 1)
  (cd "$d"
   objs=()
   for f in blocksort huffman crctable randtable compress decompress bzlib; do
     $host-gcc -O2 -D_FILE_OFFSET_BITS=64 -c $f.c -o $f.o
     objs+=($f.o)
   done
   $host-ar rcs "$prefix/lib/libbz2.a" "${objs[@]}"
   cp bzlib.h "$prefix/include/")
fi

if [ ! -f "$prefix/lib/libjpeg.a" ]; then
  rm -rf libjpeg-turbo-*
  apt-get source -qq libjpeg-turbo >/dev/null 2>&1
  d=$(find . -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
  cmake -S "$d" -B "$d/build-mingw" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DTAVOR_THIRD_PARTY_BUILD=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_POSITION_INDEPENDENT_CODE=OFF >/dev/null
  cmake --build "$d/build-mingw" -j"$(nproc)" --target jpeg-static >/dev/null
  # Copy the archive and the public headers ourselves: the package's install rules pick their
  # own prefix on Windows targets.
  cp "$d/build-mingw/libjpeg.a" "$prefix/lib/libjpeg.a"
  cp "$d/jpeglib.h" "$d/jmorecfg.h" "$d/jerror.h" "$d/build-mingw/jconfig.h" "$prefix/include/"
fi
echo "MinGW libraries ready in $prefix"
