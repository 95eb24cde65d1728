#!/usr/bin/env bash
# Separate tavor processes on one container: a second writer, or a reader, beside a running
# writer is refused at once ("in use by another process", exit 1) or, with --wait, runs after
# it; a killed create leaves the old container (a chain of parts too) as it was.
# The running writer is frozen with SIGSTOP once its journal shows that it holds the container,
# so the overlap never depends on timing. Usage: concurrency_test.sh TAVOR
set -uo pipefail
tavor=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tavor-conc.XXXXXX")
stopped=""
cleanup() {
  [ -n "$stopped" ] && kill -CONT "$stopped" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
passed=0
failed=0

run() { "$tavor" "$@" </dev/null >out.txt 2>err.txt; rc=$?; return 0; }
ok() { if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $CASE"; echo "  stdout: $(head -c 600 out.txt)"; echo "  stderr: $(head -c 600 err.txt)"; fi; }
status_is() { [ "$rc" -eq "$1" ]; }
in_use() { [ "$(head -n 1 err.txt)" = "tavor: $1: in use by another process" ]; }

# Starts `tavor add -m 9 $1 big.bin` (seconds of bzip2 work) in the background and freezes it
# as soon as its journal exists: it then holds the container, mid-change. Sets $writer.
frozen_writer() {
  local box=$1 i
  "$tavor" add -q -m 9 "$box" big.bin </dev/null >writer.out 2>writer.err &
  writer=$!
  for i in $(seq 1 2000); do
    if [ -e "$box-journal" ]; then
      kill -STOP "$writer"
      stopped=$writer
      # Still mid-change once frozen: the journal is only deleted by the commit.
      [ -e "$box-journal" ] && return 0
      kill -CONT "$writer"; stopped=""
      break
    fi
    kill -0 "$writer" 2>/dev/null || break
    sleep 0.005
  done
  wait "$writer"
  echo "the writer finished before it could be frozen"
  return 1
}
resume() { kill -CONT "$writer"; stopped=""; wait "$writer"; }
# Every file of the container, byte for byte: name, then the file on disk it must equal.
holds() {
  local box=$1
  shift
  while [ $# -gt 0 ]; do
    "$tavor" cat "$box" "$1" >got.bin 2>/dev/null && cmp -s got.bin "$2" || return 1
    shift 2
  done
}

head -c 12000000 /dev/urandom >big.bin
head -c 300000 /dev/urandom >other.bin
printf 'first version\n' >a.txt
"$tavor" create -q box.tsfs a.txt || exit 1
cp box.tsfs pristine.tsfs

CASE="a second writer beside a running one is refused at once"
if frozen_writer box.tsfs; then
  run add box.tsfs other.bin; ok status_is 1; ok in_use box.tsfs
  CASE="so is an rm"; run rm box.tsfs /a.txt; ok status_is 1; ok in_use box.tsfs
  CASE="a reader beside a running writer is refused at once"
  run cat box.tsfs /a.txt; ok status_is 1; ok in_use box.tsfs; ok [ ! -s out.txt ]
  run extract -q box.tsfs -C x1; ok status_is 1; ok in_use box.tsfs
  ok [ ! -e x1/a.txt ]
  CASE="and so is a create over it"; run create -q box.tsfs other.bin; ok status_is 1; ok in_use box.tsfs
  resume; rc=$?
  CASE="the running writer ends well"; ok status_is 0
  CASE="the container holds the writer's file only"
  run check -q box.tsfs; ok status_is 0
  ok holds box.tsfs /a.txt a.txt /big.bin big.bin
  run cat box.tsfs /other.bin; ok status_is 1
else
  CASE="freezing the writer"; ok false
fi

CASE="with --wait a second writer runs after the first"
cp pristine.tsfs box.tsfs
if frozen_writer box.tsfs; then
  "$tavor" add -q --wait box.tsfs other.bin </dev/null >second.out 2>second.err &
  second=$!
  # The waiting writer must still be waiting while the first one is frozen.
  sleep 0.3
  ok kill -0 "$second"
  resume; rc=$?; ok status_is 0
  wait "$second"; rc=$?; ok status_is 0
  run check -q box.tsfs; ok status_is 0
  ok holds box.tsfs /a.txt a.txt /big.bin big.bin /other.bin other.bin
else
  CASE="freezing the writer"; ok false
fi

CASE="with --wait a reader reads the finished change"
cp pristine.tsfs box.tsfs
printf 'second version\n' >a2.txt
mkdir -p v2 && cp a2.txt v2/a.txt
if frozen_writer box.tsfs; then
  "$tavor" cat --wait box.tsfs /big.bin </dev/null >waited.bin 2>reader.err &
  reader=$!
  sleep 0.3
  ok kill -0 "$reader"
  resume; rc=$?; ok status_is 0
  wait "$reader"; rc=$?; ok status_is 0
  ok cmp -s waited.bin big.bin
else
  CASE="freezing the writer"; ok false
fi

CASE="two writers started at once: one wins, or both with --wait"
cp pristine.tsfs box.tsfs
"$tavor" add -q -m 9 box.tsfs big.bin </dev/null >w1.out 2>w1.err &
w1=$!
"$tavor" add -q -m 9 box.tsfs other.bin </dev/null >w2.out 2>w2.err &
w2=$!
wait "$w1"; r1=$?
wait "$w2"; r2=$?
# Whichever came second found the first one running (or, started after it ended, ran too).
ok [ $((r1 + r2)) -le 1 ]
if [ "$r1" -ne 0 ]; then cp w1.err err.txt; ok in_use box.tsfs; fi
if [ "$r2" -ne 0 ]; then cp w2.err err.txt; ok in_use box.tsfs; fi
run check -q box.tsfs; ok status_is 0
[ "$r1" -eq 0 ] && ok holds box.tsfs /big.bin big.bin
[ "$r2" -eq 0 ] && ok holds box.tsfs /other.bin other.bin
cp pristine.tsfs box.tsfs
"$tavor" add -q --wait -m 9 box.tsfs big.bin </dev/null >w1.out 2>w1.err &
w1=$!
"$tavor" add -q --wait -m 9 box.tsfs other.bin </dev/null >w2.out 2>w2.err &
w2=$!
wait "$w1"; r1=$?
wait "$w2"; r2=$?
ok [ "$r1" -eq 0 ] && ok [ "$r2" -eq 0 ]
run check -q box.tsfs; ok status_is 0
ok holds box.tsfs /a.txt a.txt /big.bin big.bin /other.bin other.bin

CASE="a create killed mid-way leaves the old chain of parts whole"
"$tavor" create -q -m 0 --part-size 200000 parts.tsfs a.txt other.bin || exit 1
old_parts=$(ls parts.tsfs*)
ok [ "$(echo $old_parts)" = "parts.tsfs parts.tsfs1" ]
sum_before=$(cat $old_parts | md5sum)
# The file-size limit kills the new build (SIGXFSZ) while it writes its first part.
{ (ulimit -f 100; exec "$tavor" create -q -m 0 --part-size 200000 parts.tsfs big.bin </dev/null >out.txt 2>err.txt); } 2>/dev/null
rc=$?
ok [ "$rc" -ne 0 ]
ok [ -e parts.tsfs-new ]
ok [ "$(cat $old_parts | md5sum)" = "$sum_before" ]
run check -q parts.tsfs; ok status_is 0
ok holds parts.tsfs /a.txt a.txt /other.bin other.bin
CASE="a create killed with SIGKILL leaves the old chain or the whole new one"
"$tavor" create -q -m 0 --part-size 1M parts.tsfs big.bin other.bin </dev/null >out.txt 2>err.txt &
creator=$!
for i in $(seq 1 2000); do [ -e parts.tsfs-new2 ] && break; kill -0 "$creator" 2>/dev/null || break; sleep 0.005; done
kill -KILL "$creator" 2>/dev/null
wait "$creator" 2>/dev/null
run check -q parts.tsfs; ok status_is 0
if holds parts.tsfs /big.bin big.bin; then
  ok holds parts.tsfs /other.bin other.bin
else
  ok holds parts.tsfs /a.txt a.txt /other.bin other.bin
fi
CASE="the next create cleans up after the killed one"
run create -q -m 0 --part-size 200000 parts.tsfs a.txt other.bin; ok status_is 0
ok [ ! -e parts.tsfs-new ]
ok holds parts.tsfs /a.txt a.txt /other.bin other.bin
CASE="a new chain's later parts are named after the container, the old ones are gone"
run info parts.tsfs
ok [ "$(ls parts.tsfs* | sort)" = "$(sed -n 's/^  \(parts\.tsfs[0-9]*\)$/\1/p' out.txt | sort)" ]

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
