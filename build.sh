#!/usr/bin/env bash
# Tavor build driver.
#
#   ./build.sh test          install what is missing, build the native, sanitizer and Windows
#                            presets, run every test suite (Windows ones under Wine) and the
#                            end-to-end installer test; prints "N passed, N failed"
#   ./build.sh demo          build everything, pack examples/demo into build/demo-setup.exe and,
#                            with a display, start it under Wine
#   ./build.sh fuzz [SECS]   build the libFuzzer targets with clang and run each for SECS
#                            seconds (default 60), starting from generated seed containers
#   ./build.sh bench         build and run the benchmarks (native, release)
#   ./build.sh soak [RUNS]   build native and win32, then run the Windows tool's short commands
#                            8 x RUNS times each under Wine beside busy loops; counts crashes
#   ./build.sh killsoak [--wine] [SEEDS [ROUNDS]]  build native (or win32), then change
#                            containers with the tool (under Wine) and kill it at random moments
#                            (SEEDS containers, default 30, of ROUNDS changes, default 25); each
#                            must repair to the old or new state
#   ./build.sh build [PRESET...]  configure and build only
set -uo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

die() { echo "build.sh: $*" >&2; exit 1; }

prepare() {
  scripts/install-deps.sh || die "installing the build dependencies failed"
  scripts/build-mingw-deps.sh || die "building the MinGW libraries failed"
}

build_preset() {
  local p=$1
  echo "== configure and build: $p"
  cmake --preset "$p" >"build/configure-$p.log" 2>&1 || { cat "build/configure-$p.log"; return 1; }
  cmake --build --preset "$p" -j"$jobs" 2>&1 | grep -E 'error|warning:|Error' ; [ "${PIPESTATUS[0]}" -eq 0 ]
}

# Sums the GoogleTest reports of one preset; a suite that left no report (it crashed or hung)
# counts as one failure.
count_results() {
  local dir=$1 log=$2
  python3 - "$dir" "$log" <<'PY'
import sys, os, re, xml.etree.ElementTree as ET
d, log = sys.argv[1], sys.argv[2]
passed = failed = 0
seen = set()
if os.path.isdir(d):
    for f in sorted(os.listdir(d)):
        if not f.endswith('.xml'):
            continue
        try:
            r = ET.parse(os.path.join(d, f)).getroot()
        except ET.ParseError:
            continue
        seen.add(f[:-4])
        t = int(r.get('tests', 0)); fl = int(r.get('failures', 0)) + int(r.get('errors', 0))
        sk = int(r.get('disabled', 0)) + int(r.get('skipped', 0) or 0)
        passed += t - fl - sk
        failed += fl
for line in open(log, errors='replace'):
    m = re.search(r'Test\s+#\d+: (\S+) \.+\**\s*(Passed|Failed|\S+)', line)
    if not m:
        continue
    name, status = m.group(1), m.group(2)
    if name in seen:
        continue
    if status == 'Passed':
        passed += 1
    else:
        failed += 1
print(passed, failed)
PY
}

total_passed=0
total_failed=0
status=0

# Prints what each failed suite said about its failures (its FAIL lines and GoogleTest's
# failure reports, at most 40 lines a suite), so that a run's own output shows why it failed.
show_failures() {
  python3 - "$1" <<'PY'
import re, sys
lines = open(sys.argv[1], errors='replace').read().splitlines()
head = re.compile(r'^\s*\d+/\d+ Test\s+#\d+: (\S+) \.+\**(\w+)')
i = 0
while i < len(lines):
    m = head.match(lines[i])
    i += 1
    if not m or m.group(2) == 'Passed':
        continue
    shown = []
    while i < len(lines) and not head.match(lines[i]) and not re.match(r'^\d+% tests passed', lines[i]):
        l = lines[i]
        if re.search(r'FAIL|Failure|\[  FAILED  \]|Expected|Which is|Value of|Actual|  stdout:|  stderr:|rc=|Segmentation|exception|Timeout', l):
            shown.append(l)
        i += 1
    print('   -- ' + m.group(1) + ' ' + m.group(2) + ':')
    for l in shown[:40]:
        print('      ' + l[:300])
    if len(shown) > 40:
        print('      ... %d more lines in %s' % (len(shown) - 40, sys.argv[1]))
PY
}

run_ctest() {
  local p=$1 extra=${2:-}
  rm -rf "build/$p/test-results"
  mkdir -p "build/$p/test-results"
  echo "== test: $p"
  ctest --test-dir "build/$p" --output-on-failure -j"$extra" 2>&1 | tee "build/ctest-$p.log" | grep -E '^\s*[0-9]+/[0-9]+ Test|tests passed|tests failed'
  if [ "${PIPESTATUS[0]}" -ne 0 ]; then
    status=1
    show_failures "build/ctest-$p.log"
  fi
  read -r ps fl < <(count_results "build/$p/test-results" "build/ctest-$p.log")
  echo "   $p: $ps passed, $fl failed"
  total_passed=$((total_passed + ps))
  total_failed=$((total_failed + fl))
}

cmd=${1:-test}
shift || true
case "$cmd" in
  build)
    prepare
    presets=("$@"); [ ${#presets[@]} -gt 0 ] || presets=(native asan win32)
    for p in "${presets[@]}"; do build_preset "$p" || exit 1; done
    ;;
  test)
    prepare
    for p in native asan win32; do
      if ! build_preset "$p"; then
        echo "build of $p failed"; status=1; total_failed=$((total_failed + 1)); continue
      fi
      case "$p" in
        win32) run_ctest "$p" 4 ;;
        *) run_ctest "$p" "$jobs" ;;
      esac
    done
    if [ -x scripts/e2e.sh ] && [ -f build/win32/bin/SFXStub.exe ]; then
      echo "== end-to-end installer test (Wine, Xvfb)"
      if scripts/e2e.sh; then total_passed=$((total_passed + 1)); else total_failed=$((total_failed + 1)); status=1; fi
    fi
    echo "$total_passed passed, $total_failed failed"
    [ "$total_failed" -eq 0 ] || status=1
    exit $status
    ;;
  demo)
    prepare
    for p in native win32; do build_preset "$p" || exit 1; done
    [ -x scripts/demo.sh ] || die "the demo is not available in this build yet"
    exec scripts/demo.sh
    ;;
  soak)
    prepare
    for p in native win32; do build_preset "$p" || exit 1; done
    exec scripts/wine-exit-soak.sh "$@"
    ;;
  killsoak)
    prepare
    if [ "${1:-}" = "--wine" ]; then
      shift
      build_preset win32 || exit 1
      # A prefix of its own, and a wineserver started apart from the tool: one that a command
      # started would hold that command's output pipes open.
      export WINEPREFIX="$root/build/wineprefix-killsoak"
      scripts/wine-prefix.sh || exit 1
      wineserver -p </dev/null >/dev/null 2>&1
      # Wine's own services start with the first program and keep its pipes too.
      scripts/wine-run.sh build/win32/bin/tavor.exe --version </dev/null >/dev/null 2>&1
      wrapper="$root/build/killsoak-tavor"
      printf '#!/bin/sh\nexec "%s/scripts/wine-run.sh" "%s/build/win32/bin/tavor.exe" "$@"\n' \
        "$root" "$root" >"$wrapper" && chmod +x "$wrapper"
      python3 scripts/kill-soak.py "$wrapper" "$@"; status=$?
      wineserver -k >/dev/null 2>&1
      exit $status
    fi
    build_preset native || exit 1
    exec python3 scripts/kill-soak.py build/native/bin/tavor "$@"
    ;;
  fuzz)
    secs=${1:-60}
    prepare
    build_preset fuzz || exit 1
    mapfile -t fuzzers < <(find build/fuzz/bin -maxdepth 1 -name 'fuzz_*' -type f -perm -u+x | sort)
    [ ${#fuzzers[@]} -gt 0 ] || die "no fuzz targets"
    # Real containers and blocks made by the engine, regenerated at every run: each target
    # reads them as a second corpus dir (new finds go to build/fuzz/corpus only).
    rm -rf build/fuzz/seeds
    build/fuzz/bin/make_fuzz_seeds build/fuzz/seeds || die "generating the fuzz seeds failed"
    for f in "${fuzzers[@]}"; do
      name=$(basename "$f")
      corpus="build/fuzz/corpus/$name"; mkdir -p "$corpus" "build/fuzz/seeds/$name"
      echo "== $name for $secs s"
      if ! "$f" "$corpus" "build/fuzz/seeds/$name" -max_total_time="$secs" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
            >"build/fuzz/$name.log" 2>&1; then
        tail -n 40 "build/fuzz/$name.log"; status=1
      else
        grep -E 'INITED|stat::number_of_executed_units|Done' "build/fuzz/$name.log" | tail -n 3
      fi
    done
    exit $status
    ;;
  bench)
    prepare
    build_preset native || exit 1
    build_preset win32 || exit 1
    for b in build/native/bin/bench_*; do
      [ -x "$b" ] || continue
      echo "== $(basename "$b")"
      "$b" || status=1
    done
    for s in bench/*.sh; do
      [ -x "$s" ] || continue
      echo "== $s"
      "$s" || status=1
    done
    exit $status
    ;;
  *)
    sed -n '2,18p' "$0"; exit 2 ;;
esac
