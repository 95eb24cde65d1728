#!/usr/bin/env bash
# Drives the tavor executable through every command, its failure cases and the installer
# packing. Usage: cli_test.sh TAVOR [RUNNER]   (RUNNER: e.g. scripts/wine-run.sh for tavor.exe)
set -uo pipefail
tavor_bin=$1
runner=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavor-cli.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
passed=0
failed=0

tv() { $runner "$tavor_bin" "$@" </dev/null; }
# Runs tavor; keeps stdout (CR dropped), stderr and the status.
run() { tv "$@" >out.txt 2>err.txt; rc=$?; tr -d '\r' <out.txt >out.n; mv out.n out.txt; tr -d '\r' <err.txt | grep -v '^wine: ' >err.n; mv err.n err.txt; return 0; }
ok() { if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $CASE"; echo "  stdout: $(head -c 600 out.txt)"; echo "  stderr: $(head -c 600 err.txt)"; fi; }
not() { ! "$@"; }
status_is() { [ "$rc" -eq "$1" ]; }
err_has() { grep -q -- "$1" err.txt && head -n 1 err.txt | grep -q '^tavor: '; }
out_is() { diff -u <(printf '%s\n' "$@") out.txt >/dev/null; }

# A source tree: nested folders, an empty file, a read-only file, text and binary content.
mkdir -p src/docs/deep src/empty-folder
printf 'hello tavor\n' >src/a.txt
: >src/empty.bin
head -c 1600000 /dev/urandom >src/docs/random.bin
for i in $(seq 1 3000); do echo "line $i of a compressible text file"; done >src/docs/deep/text.txt
printf 'ro\n' >src/readonly.txt
chmod a-w src/readonly.txt

CASE="help"; run --help; ok status_is 0
for c in create add list cat extract rm info check repair compact pack; do
  CASE="$c --help"; run "$c" --help; ok status_is 0; ok grep -q "usage: tavor $c" out.txt
done
CASE="unknown command"; run frobnicate; ok status_is 2; ok err_has "unknown command"
CASE="unknown option"; run list --bogus x; ok status_is 2; ok err_has "unknown option"
CASE="missing operand"; run cat a.tsfs; ok status_is 2; ok err_has "usage"
CASE="bad method"; run create m.tsfs -m 12 src; ok status_is 2

CASE="create"; run create -q box.tsfs src/a.txt src/docs src/empty.bin src/readonly.txt src/empty-folder; ok status_is 0
CASE="list"; run list box.tsfs
ok status_is 0
ok grep -qx '\\a.txt' out.txt
ok grep -qx '\\docs\\' out.txt
ok grep -qx '\\docs\\deep\\' out.txt
ok grep -qx '\\docs\\deep\\text.txt' out.txt
ok grep -qx '\\empty-folder\\' out.txt
CASE="list counts every entry once"; ok [ "$(wc -l <out.txt)" -eq 8 ]
CASE="list folder"; run list box.tsfs /docs; sort out.txt >sorted.txt; mv sorted.txt out.txt
ok out_is '\docs\deep\' '\docs\deep\text.txt' '\docs\random.bin'
CASE="list -l"; run list -l box.tsfs; ok grep -Eq '^ +1600000 +16[0-9]{5}  ----[-a]  [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}  \\docs\\random.bin$' out.txt
ok grep -Eq 'd----  .*\\docs\\$' out.txt
ok grep -Eq '  -r--[-a]  .*\\readonly.txt$' out.txt
CASE="list -l totals"; ok grep -Eq '^ +1712908 +[0-9]+  5 files, 3 folders$' out.txt
CASE="list -l compresses text"; ok grep -Eq '^ +112893 +[0-9]{1,5}  .*text.txt$' out.txt
CASE="cat"; tv cat box.tsfs 'docs\random.bin' >cat.bin; ok cmp -s cat.bin src/docs/random.bin
tv cat box.tsfs /empty.bin >cat.bin; ok [ ! -s cat.bin ]
CASE="cat missing"; run cat box.tsfs /nope.txt; ok status_is 1; ok err_has "/nope.txt: not in the container"
CASE="cat folder"; run cat box.tsfs /docs; ok status_is 1; ok err_has "is a folder"
CASE="extract"; run extract -q box.tsfs -C out; ok status_is 0
for f in a.txt empty.bin readonly.txt docs/random.bin docs/deep/text.txt; do ok cmp -s "src/$f" "out/$f"; done
ok [ -d out/empty-folder ]
CASE="extract keeps read-only"; ok [ "$(stat -c %A out/readonly.txt | cut -c3)" = "-" ]
CASE="extract keeps the time"; ok [ "$(stat -c %Y src/docs/deep/text.txt)" -le "$(( $(stat -c %Y out/docs/deep/text.txt) + 2 ))" ]
CASE="extract folder"; run extract -q box.tsfs -C out2 docs/deep; ok status_is 0; ok cmp -s src/docs/deep/text.txt out2/docs/deep/text.txt
CASE="extract skip"; echo changed >out/a.txt; run extract -q --overwrite=skip box.tsfs -C out; ok grep -qx changed out/a.txt
CASE="extract replace"; run extract -q box.tsfs -C out --overwrite replace; ok cmp -s src/a.txt out/a.txt
CASE="extract bad mode"; run extract box.tsfs --overwrite=maybe; ok status_is 2
CASE="extract missing folder"; run extract box.tsfs -C out3 /nowhere; ok status_is 1; ok err_has "/nowhere: not in the container"

for m in 0 1 2 3 4 5 6 7 8 9; do
  CASE="method $m"; run create -q -m "$m" m$m.tsfs src/docs; ok status_is 0
  tv cat m$m.tsfs /docs/deep/text.txt >m.txt; ok cmp -s m.txt src/docs/deep/text.txt
  tv cat m$m.tsfs /docs/random.bin >m.bin; ok cmp -s m.bin src/docs/random.bin
done
CASE="info"; run info m5.tsfs; ok status_is 0
ok grep -q '^page size: *4096' out.txt; ok grep -q '^protected: *no' out.txt; ok grep -q '^default method: *5' out.txt
ok grep -q '^blocks by method: *5:[0-9]' out.txt; ok grep -q '^part files: *1' out.txt

CASE="protected create"; run create -q --password=s3cret prot.tsfs src/a.txt; ok status_is 0
CASE="protected needs a password"; run list prot.tsfs; ok status_is 1; ok err_has "protected"
CASE="wrong password"; run list --password=nope prot.tsfs; ok status_is 1; ok err_has "wrong password"
CASE="password from the environment"; TAVOR_PASSWORD=s3cret run list prot.tsfs; ok out_is '\a.txt'
CASE="protected cat"; tv cat --password=s3cret prot.tsfs /a.txt >p.txt; ok cmp -s p.txt src/a.txt
CASE="the password is never printed"; run info --password=s3cret prot.tsfs; ok grep -q '^protected: *yes' out.txt; ok not grep -q s3cret out.txt err.txt

CASE="file password"; run create -q --file-password fpw fp.tsfs src/a.txt; ok status_is 0
CASE="file password refused without it"; run cat fp.tsfs /a.txt; ok status_is 1
CASE="file password given"; tv cat --file-password fpw fp.tsfs /a.txt >f.txt; ok cmp -s f.txt src/a.txt
CASE="file password wrong"; run cat --file-password bad fp.tsfs /a.txt; ok status_is 1; ok err_has "wrong password"
CASE="check skips own passwords"; run check fp.tsfs; ok status_is 0; ok grep -q '1 file skipped (own password)' out.txt
CASE="check reads them with one"; run check --file-password fpw fp.tsfs; ok status_is 0; ok not grep -q skipped out.txt
CASE="check takes one from the environment"; TAVOR_FILE_PASSWORD=fpw run check fp.tsfs; ok status_is 0
ok grep -q 'OK (1 files' out.txt; ok not grep -q skipped out.txt
CASE="check refuses a wrong one"; run check --file-password bad fp.tsfs; ok status_is 1; ok grep -q 'wrong password' out.txt
CASE="list takes a file password"; run list --file-password fpw fp.tsfs; ok status_is 0; ok out_is '\a.txt'
CASE="compact keeps file passwords"; cp fp.tsfs cfp.tsfs; run compact -q --file-password fpw cfp.tsfs; ok status_is 0
tv cat --file-password fpw cfp.tsfs /a.txt >cf.txt; ok cmp -s cf.txt src/a.txt; run cat cfp.tsfs /a.txt; ok status_is 1
CASE="compact refuses a wrong file password"; run compact -q --file-password bad cfp.tsfs; ok status_is 1
ok err_has "wrong password"; ok [ ! -e cfp.tsfs.compact.tmp ]; run check --file-password fpw cfp.tsfs; ok status_is 0
if [ -z "$runner" ]; then
  # Answered at the terminal: a wrong answer is asked again, and the answer taken is kept.
  CASE="file password at the terminal"; python3 "$here/at_terminal.py" bad,fpw -- "$tavor_bin" cat fp.tsfs /a.txt >out.txt 2>&1
  rc=$?; ok status_is 0; ok grep -q 'hello tavor' out.txt; ok [ "$(grep -c 'Password for' out.txt)" -eq 2 ]
  CASE="compact keeps a file password answered at the terminal"; cp fp.tsfs tfp.tsfs
  python3 "$here/at_terminal.py" fpw -- "$tavor_bin" compact -q tfp.tsfs >out.txt 2>&1; rc=$?; ok status_is 0
  run cat tfp.tsfs /a.txt; ok status_is 1; tv cat --file-password fpw tfp.tsfs /a.txt >t.txt; ok cmp -s t.txt src/a.txt
fi

CASE="multi-part"; run create -q --part-size 200000 parts.tsfs src/docs; ok status_is 0
ok [ -f parts.tsfs1 ] && ok [ -f parts.tsfs2 ]
ok [ "$(stat -c %s parts.tsfs)" -le 200000 ]
run info parts.tsfs; ok grep -Eq '^part files: *([3-9]|[1-9][0-9])' out.txt
tv cat parts.tsfs /docs/random.bin >pp.bin; ok cmp -s pp.bin src/docs/random.bin
CASE="a renamed part set opens"; mkdir -p renamed; for f in parts.tsfs*; do cp "$f" "renamed/moved${f#parts}"; done
tv cat renamed/moved.tsfs /docs/random.bin >rn.bin; ok cmp -s rn.bin src/docs/random.bin
run check renamed/moved.tsfs; ok status_is 0
if [ -z "$runner" ]; then
  CASE="no 2 GiB parts by default on this file system"; run info box.tsfs
  ok grep -Eq '^part size: *[0-9]{11,}' out.txt
fi
CASE="part size too small"; run create parts2.tsfs --part-size 100 src/a.txt; ok status_is 2
CASE="create replaces the chain"; run create -q parts.tsfs src/a.txt; ok status_is 0; ok [ ! -f parts.tsfs2 ]
run list parts.tsfs; ok out_is '\a.txt'

CASE="add"; cp box.tsfs add.tsfs; run add -q add.tsfs --to new/sub src/a.txt; ok status_is 0
run list add.tsfs /new; ok out_is '\new\sub\' '\new\sub\a.txt'
CASE="add replaces"; printf 'v2\n' >v2.txt; cp v2.txt a.txt; run add -q add.tsfs a.txt
tv cat add.tsfs /a.txt >a2.txt; ok cmp -s a2.txt v2.txt
CASE="add missing source"; run list add.tsfs; cp out.txt before.txt; run add add.tsfs no-such-file; ok status_is 1; ok err_has "no such file"
run list add.tsfs; ok cmp -s before.txt out.txt
CASE="add file over folder"; mkdir -p x && : >x/docs; run add add.tsfs x/docs; ok status_is 1; ok err_has "is a folder"
CASE="a read-only archive is named as such"; cp box.tsfs ro.tsfs; chmod a-w ro.tsfs; run add ro.tsfs src/a.txt
ok status_is 1; ok err_has "ro.tsfs: read-only file"; run list ro.tsfs; ok status_is 0; chmod u+w ro.tsfs
CASE="add to a missing archive"; run add nothere.tsfs src/a.txt; ok status_is 1; ok err_has "no such file"

CASE="rm"; run rm add.tsfs /a.txt; ok status_is 0; run list add.tsfs /; ok not grep -qx '\\a.txt' out.txt
CASE="rm folder without -r"; run rm add.tsfs /docs; ok status_is 1; ok err_has "use -r"
CASE="rm -r"; run rm -r add.tsfs /docs; ok status_is 0; run list add.tsfs; ok not grep -q 'docs' out.txt
CASE="rm missing"; run rm add.tsfs /nope; ok status_is 1
CASE="rm root"; run rm -r add.tsfs /; ok status_is 2
CASE="compact"; cp box.tsfs cmp.tsfs; run add -q cmp.tsfs --to big src/docs; run rm -r cmp.tsfs /big
before=$(stat -c %s cmp.tsfs); run list -l cmp.tsfs; sort out.txt >listed-before.txt
run compact cmp.tsfs; ok status_is 0; ok grep -q '^cmp.tsfs: compacted 5 files' out.txt
ok [ "$(stat -c %s cmp.tsfs)" -lt $((before - 1000000)) ]; ok [ ! -e cmp.tsfs.compact.tmp ]
run list -l cmp.tsfs; sort out.txt >listed-after.txt; ok cmp -s listed-before.txt listed-after.txt
tv cat cmp.tsfs /docs/random.bin >cmp.bin; ok cmp -s cmp.bin src/docs/random.bin
run check cmp.tsfs; ok status_is 0
CASE="compact keeps protection"; cp prot.tsfs cprot.tsfs; run compact -q --password=s3cret cprot.tsfs; ok status_is 0
run list cprot.tsfs; ok status_is 1; ok err_has "protected"; run list --password=s3cret cprot.tsfs; ok out_is '\a.txt'
CASE="check after changes"; run check add.tsfs; ok status_is 0

CASE="check"; run check m1.tsfs; ok status_is 0; ok grep -q OK out.txt
CASE="check finds damage"; cp m1.tsfs bad.tsfs
size=$(stat -c %s bad.tsfs)
printf '\xde\xad\xbe\xef\xde\xad\xbe\xef' | dd of=bad.tsfs bs=1 seek=$((size * 2 / 3)) conv=notrunc 2>/dev/null
run check bad.tsfs; ok status_is 1; ok grep -q 'random.bin\|page' out.txt

CASE="not a container"; head -c 70000 /dev/urandom >junk.bin; run list junk.bin; ok status_is 1; ok err_has "not a Tavor container"
CASE="missing archive"; run list missing.tsfs; ok status_is 1; ok err_has "no such file"
CASE="dot-dot path"; run cat box.tsfs '/docs/../a.txt'; ok status_is 2

# pack: a payload with every job file, behind a stub that holds a decoy part marker.
mkdir -p payload/Programfiles/sub
printf 'Icon=app.ico\r\nTitle=T\r\nAppname=A\r\nExename=app.exe\r\n' >payload/JOB.INI
printf 'Path=A\r\n' >payload/MENU.DAT
head -c 766 /dev/urandom >payload/app.ico
printf 'prog' >payload/Programfiles/app.exe
head -c 300000 /dev/urandom >payload/Programfiles/sub/data.bin
{ head -c 40000 /dev/urandom; printf 'AAMVHFSS'; head -c 30000 /dev/urandom; } >stub.exe
CASE="pack"; run pack -q payload -o setup.exe --stub stub.exe; ok status_is 0
ok cmp -s <(head -c "$(stat -c %s stub.exe)" setup.exe) stub.exe
CASE="pack payload is protected"; run list setup.exe; ok status_is 1
CASE="pack lists with the payload password"; run list --payload setup.exe
ok grep -qx '\\JOB.INI' out.txt; ok grep -qx '\\app.ico' out.txt; ok grep -qx '\\Programfiles\\sub\\data.bin' out.txt
CASE="pack extracts byte for byte"; run extract -q --payload setup.exe -C unpacked; ok status_is 0
ok diff -r payload unpacked
run info --payload setup.exe; ok grep -q "^base offset: *$(stat -c %s stub.exe)" out.txt
CASE="pack checks the payload"; mkdir -p badpayload; printf 'Icon=missing.ico\r\n' >badpayload/JOB.INI
run pack badpayload -o bad.exe --stub stub.exe; ok status_is 1; ok err_has "missing.ico"; ok err_has "Programfiles"
ok [ ! -f bad.exe ]
mkdir -p nojob/Programfiles; run pack nojob -o bad.exe --stub stub.exe; ok status_is 1; ok err_has "JOB.INI"
CASE="pack needs -o"; run pack payload; ok status_is 2

# Nothing is lost silently: what cannot be stored is reported, the rest is stored, exit 1.
CASE="version"; run --version; ok status_is 0; ok grep -q '^tavor [0-9]' out.txt
CASE="create needs a source"; run create nosrc.tsfs; ok status_is 2; ok err_has "usage"; ok [ ! -e nosrc.tsfs ]
printf 'my notes\n' >notes.txt
CASE="-p never eats the next word"; run create -p box2.tsfs notes.txt; ok status_is 2; ok err_has "terminal"
ok grep -qx 'my notes' notes.txt
CASE="create keeps a file that is no container"; run create -q notes.txt src/a.txt; ok status_is 1
ok err_has "not a Tavor container"; ok grep -qx 'my notes' notes.txt
CASE="create --force replaces it"; cp notes.txt forced.txt; run create -q --force forced.txt src/a.txt; ok status_is 0
run list forced.txt; ok out_is '\a.txt'
CASE="create summary"; run create sum.tsfs src/docs; ok status_is 0
ok grep -q '^sum.tsfs: stored 2 files and 2 folders' out.txt
CASE="method by name"; run create -q -m bzip2-900k named.tsfs src/a.txt; ok status_is 0
run info named.tsfs; ok grep -q '^default method: *9 (bzip2-900k)' out.txt
CASE="part size with a suffix"; run create -q --part-size 300K suffix.tsfs src/docs; ok status_is 0
ok [ -f suffix.tsfs1 ]; ok [ "$(stat -c %s suffix.tsfs)" -le 307200 ]
CASE="part size bad suffix"; run create -q --part-size 3X bad.tsfs src/a.txt; ok status_is 2
CASE="dot stores the folder's content"; (cd src && $runner "$tavor_bin" create -q ../dot.tsfs . </dev/null >/dev/null 2>&1); run list dot.tsfs
ok grep -qx '\\a.txt' out.txt; ok grep -qx '\\docs\\deep\\text.txt' out.txt
for c in "list box.tsfs" "cat box.tsfs /a.txt" "info box.tsfs" "check box.tsfs" "rm add.tsfs /nope"; do
  CASE="-q and -v for $c"; run ${c%% *} -q -v ${c#* }; ok not grep -q "unknown option" err.txt
done
CASE="a missing source is reported, the rest stored"; run create -q miss.tsfs src/a.txt no-such-file; ok status_is 1
ok err_has "no-such-file: no such file"; run list miss.tsfs; ok out_is '\a.txt'

# --exclude, --update and standard input.
CASE="exclude"; run create -q excl.tsfs src --exclude '*.bin' --exclude 'src/docs/deep'; ok status_is 0
run list excl.tsfs; ok not grep -q '\.bin\|deep' out.txt; ok grep -qx '\\src\\a.txt' out.txt
CASE="update adds only what is newer"; mkdir -p upd; printf 'one\n' >upd/one.txt; printf 'two\n' >upd/two.txt
touch -d '2010-01-01' upd/one.txt upd/two.txt; run create -q upd.tsfs upd
printf 'ONE\n' >upd/one.txt; touch -d '2011-01-01' upd/one.txt; printf 'TWO\n' >upd/two.txt; touch -d '2009-01-01' upd/two.txt
run add -u upd.tsfs upd; ok status_is 0; ok grep -q 'added 1 file' out.txt
tv cat upd.tsfs /upd/one.txt /upd/two.txt >u.txt; ok diff -u <(printf 'ONE\ntwo\n') u.txt
CASE="standard input as a source"; cp box.tsfs pipe.tsfs; printf 'from a pipe\n' | $runner "$tavor_bin" add -q pipe.tsfs --name piped/in.txt - >/dev/null 2>err.txt; rc=$?
ok status_is 0; tv cat pipe.tsfs piped/in.txt >pin.txt; ok grep -qx 'from a pipe' pin.txt
CASE="standard input needs --name"; run add box.tsfs -; ok status_is 2; ok err_has "--name"

# Names this system cannot write, stored through standard input: each is skipped with a message
# (or renamed with --map-names), everything else is extracted. Under Wine these are Windows's rules.
cp box.tsfs badnames.tsfs
for n in 'a:b.txt' 'CON.txt' 'trailing.' 'q?.txt'; do
  printf 'odd\n' | $runner "$tavor_bin" add -q badnames.tsfs --to odd --name "$n" - >/dev/null 2>err.txt
  CASE="store '$n' from standard input"; ok grep -q 'Windows cannot hold this name' err.txt
done
# A colon is refused everywhere (a drive colon); the others only by Windows.
if [ -n "$runner" ]; then unwritable=('a:b.txt' 'CON.txt' 'trailing.' 'q?.txt'); else unwritable=('a:b.txt'); fi
CASE="extract skips each name it cannot write"; run extract -q badnames.tsfs -C bad-out; ok status_is 1
for n in "${unwritable[@]}"; do ok grep -qF "\\odd\\$n: not extracted" err.txt; done
ok [ "$(grep -c 'not extracted' err.txt)" -eq "${#unwritable[@]}" ]
ok cmp -s src/docs/random.bin bad-out/docs/random.bin; ok cmp -s src/a.txt bad-out/a.txt
CASE="extract --map-names"; run extract -q --map-names badnames.tsfs -C map-out; ok status_is 0
ok [ -f map-out/odd/a_b.txt ]
if [ -n "$runner" ]; then ok [ -f map-out/odd/q_.txt ]; ok [ -f map-out/odd/trailing._ ]; ok [ -f map-out/odd/_CON.txt ]; fi

# Members and patterns for list, cat and extract.
CASE="list a pattern"; run list box.tsfs '*.bin'; sort out.txt >s.txt; mv s.txt out.txt; ok out_is '\docs\random.bin' '\empty.bin'
CASE="cat several"; tv cat box.tsfs a.txt readonly.txt >c2.txt; ok cmp -s c2.txt <(cat src/a.txt src/readonly.txt)
CASE="extract several members"; run extract -q box.tsfs -C sel docs/deep '*.txt' missing.txt; ok status_is 1
ok err_has "missing.txt: not in the container"
ok cmp -s src/a.txt sel/a.txt; ok cmp -s src/docs/deep/text.txt sel/docs/deep/text.txt; ok [ ! -e sel/docs/random.bin ]
CASE="extract summary"; run extract box.tsfs -C summed; ok grep -q '^box.tsfs: extracted 5 files and 3 folders' out.txt

# Times come back (to the format's 2 seconds), for files and folders.
mkdir -p timed/old; printf 'old\n' >timed/old/f.txt
touch -d '2001-02-03 04:05:06' timed/old/f.txt timed/old
CASE="times come back"; run create -q timed.tsfs timed/old; run extract -q timed.tsfs -C timed-out; ok status_is 0
ok [ $(( $(stat -c %Y timed-out/old/f.txt) - $(stat -c %Y timed/old/f.txt) )) -le 2 ]
ok [ $(( $(stat -c %Y timed/old/f.txt) - $(stat -c %Y timed-out/old/f.txt) )) -le 2 ]
ok [ $(( $(stat -c %Y timed-out/old) - $(stat -c %Y timed/old) )) -le 2 ]

# A file whose compressed stream would pass the limit of its 32-bit offsets is stored uncompressed
# (the test lowers the 2 GiB limit to 2 MiB). Standard input cannot be read twice: that add fails
# and the container stays as it was, no larger.
head -c 4194304 /dev/urandom >huge.bin
export TAVOR_TEST_STREAM_LIMIT=2097152 TAVOR_THREADS=1  # one block in flight: the stream grows before it stops
CASE="over the stream limit: stored uncompressed"; run create -v -m 1 huge.tsfs src/a.txt huge.bin; ok status_is 0
ok grep -qx '\\huge.bin: compressed it would pass 2 GiB; stored uncompressed' out.txt
run list -l huge.tsfs /huge.bin; ok grep -Eq '^ +4194304 +4194304  ' out.txt
tv cat huge.tsfs /huge.bin >huge.out; ok cmp -s huge.out huge.bin
run check huge.tsfs; ok status_is 0
CASE="over the stream limit: no larger than storing it uncompressed at once"
run create -q -m 0 huge0.tsfs src/a.txt huge.bin; ok [ "$(stat -c %s huge.tsfs)" -le $(( $(stat -c %s huge0.tsfs) + 65536 )) ]
CASE="over the stream limit from standard input: fails, container unchanged"; cp box.tsfs hugepipe.tsfs
before=$(stat -c %s hugepipe.tsfs)
$runner "$tavor_bin" add -q hugepipe.tsfs --name huge.bin - <huge.bin >/dev/null 2>err.txt; rc=$?
tr -d '\r' <err.txt | grep -v '^wine: ' >err.n; mv err.n err.txt
ok status_is 1; ok err_has 'standard input cannot be read again'
ok [ "$(stat -c %s hugepipe.tsfs)" -le "$before" ]
run check hugepipe.tsfs; ok status_is 0
run list hugepipe.tsfs; ok not grep -q 'huge' out.txt; ok grep -qx '\\docs\\random.bin' out.txt
tv cat hugepipe.tsfs /docs/random.bin >r.bin; ok cmp -s r.bin src/docs/random.bin
unset TAVOR_TEST_STREAM_LIMIT TAVOR_THREADS

# One damaged file does not stop the rest: every readable file comes out, the damaged one is named.
mkdir -p dmg; for i in 1 2 3 4 5; do head -c 20000 /dev/urandom >dmg/f$i.bin; done
printf 'MARKER-OF-F3' | dd of=dmg/f3.bin bs=1 seek=10000 conv=notrunc 2>/dev/null
run create -q -m 0 dmg.tsfs dmg
at=$(grep -abo 'MARKER-OF-F3' dmg.tsfs | head -n 1 | cut -d: -f1)
printf 'X' | dd of=dmg.tsfs bs=1 seek="$at" conv=notrunc 2>/dev/null
CASE="extract goes on past a damaged file"; run extract -q dmg.tsfs -C dmg-out; ok status_is 1
ok err_has 'f3.bin'
for i in 1 2 4 5; do ok cmp -s dmg/f$i.bin dmg-out/dmg/f$i.bin; done
ok [ ! -e dmg-out/dmg/f3.bin ]

if [ -z "$runner" ]; then
  # Names Windows (or this system) cannot hold: a warning when stored, skipped or mapped when
  # extracted, the rest extracted.
  mkdir -p odd; printf 'c\n' >'odd/a:b.txt'; printf 'ok\n' >odd/fine.txt; printf 'con\n' >odd/CON.txt
  CASE="create warns about names Windows cannot hold"; run create -q odd.tsfs odd; ok status_is 0
  ok grep -q 'odd/a:b.txt: Windows cannot hold this name' err.txt; ok grep -q 'odd/CON.txt: Windows' err.txt
  CASE="extract skips what it cannot write"; run extract -q odd.tsfs -C odd-out; ok status_is 1
  ok err_has "a:b.txt: not extracted"; ok cmp -s odd/fine.txt odd-out/odd/fine.txt
  CASE="extract --map-names"; run extract -q --map-names odd.tsfs -C odd-map; ok status_is 0
  ok cmp -s 'odd/a:b.txt' odd-map/odd/a_b.txt

  # A symbolic link already in the destination is replaced, never written through.
  mkdir -p linked/s/sub elsewhere dest-link/linked; printf 'payload\n' >linked/s/sub/f.txt
  run create -q linked.tsfs linked
  ln -s "$PWD/elsewhere" dest-link/linked/s
  CASE="extract never writes through a link"; run extract -q linked.tsfs -C dest-link; ok status_is 0
  ok [ -z "$(ls -A elsewhere)" ]; ok [ ! -L dest-link/linked/s ]; ok cmp -s linked/s/sub/f.txt dest-link/linked/s/sub/f.txt
  ln -s "$PWD/elsewhere/target.txt" dest-link/linked/s/sub/f.txt.tmp; rm dest-link/linked/s/sub/f.txt
  mv dest-link/linked/s/sub/f.txt.tmp dest-link/linked/s/sub/f.txt
  run extract -q linked.tsfs -C dest-link; ok status_is 0; ok [ ! -e elsewhere/target.txt ]; ok [ ! -L dest-link/linked/s/sub/f.txt ]

  # Container names are Windows-1252: UTF-8 disk names are converted both ways, a name that code
  # page cannot hold is refused by name.
  mkdir -p names; printf 'e\n' >names/café.txt; printf 'x\n' >names/arrow→.txt; printf 'k\n' >names/plain.txt
  CASE="names in Windows-1252"; run create -q -m 0 names.tsfs names; ok status_is 1
  ok err_has 'names/arrow→.txt: not stored: container names are Windows-1252'
  ok grep -q "$(printf 'caf\xe9.txt')" names.tsfs; ok not grep -q 'café' names.tsfs
  run list names.tsfs; ok grep -qx '\\names\\café.txt' out.txt
  tv cat names.tsfs /names/café.txt >cafe.out; ok grep -qx e cafe.out
  run extract -q names.tsfs -C names-out; ok status_is 0; ok cmp -s names/café.txt names-out/names/café.txt
  CASE="a member Windows-1252 cannot hold"; run list names.tsfs '/names/arrow→.txt'; ok status_is 2; ok err_has 'Windows-1252'

  # What comes back: permission bits, symbolic links (as links, or followed with -L).
  mkdir -p perms/bin perms/private; printf '#!/bin/sh\necho hi\n' >perms/bin/run.sh; chmod 0755 perms/bin/run.sh
  printf 'secret\n' >perms/private/key.txt; chmod 0600 perms/private/key.txt; chmod 0700 perms/private
  ln -s ../bin/run.sh perms/private/run-link; ln -s "$PWD/src/docs" perms/outside
  touch -d '2004-05-06 07:08:10' perms/bin/run.sh; touch -h -d '2003-02-01 10:20:30' perms/private/run-link
  CASE="modes and links come back"; run create -q modes.tsfs perms; ok status_is 0
  run extract -q modes.tsfs -C modes-out; ok status_is 0
  ok [ "$(stat -c %a modes-out/perms/bin/run.sh)" = 755 ]
  ok [ "$(stat -c %a modes-out/perms/private/key.txt)" = 600 ]
  ok [ "$(stat -c %a modes-out/perms/private)" = 700 ]
  ok [ "$(readlink modes-out/perms/private/run-link)" = ../bin/run.sh ]
  CASE="a link keeps its own time, not its target's"
  ok [ "$(stat -c %y modes-out/perms/private/run-link | cut -c1-19)" = '2003-02-01 10:20:30' ]
  ok [ "$(stat -c %y modes-out/perms/bin/run.sh | cut -c1-19)" = '2004-05-06 07:08:10' ]
  ok [ "$(readlink modes-out/perms/outside)" = "$PWD/src/docs" ]
  CASE="a link to a folder is not followed"; run list modes.tsfs; ok not grep -q 'outside\\' out.txt
  run list -l modes.tsfs /perms/outside; ok grep -q ' l----  ' out.txt
  CASE="-L follows links"; run create -q -L modes-l.tsfs perms; ok status_is 0
  run list modes-l.tsfs; ok grep -qx '\\perms\\outside\\random.bin' out.txt
  CASE="-L stops at a link back into the tree"; mkdir -p loop/a; ln -s .. loop/a/up
  timeout 60 "$tavor_bin" create -q -L loop.tsfs loop </dev/null >out.txt 2>err.txt; rc=$?; ok status_is 1
  ok grep -q 'loop/a/up: not stored again' err.txt

  # POSIX disk trees: names equal but for case, special files, dangling links, unreadable files.
  mkdir -p tricky/c tricky/a tricky/b tricky/locked
  printf 'upper\n' >tricky/c/Index.html; printf 'lower\n' >tricky/c/index.html
  printf 'A\n' >tricky/a/readme.txt; printf 'B\n' >tricky/b/readme.txt
  printf 'kept\n' >tricky/c/kept.txt
  mkfifo tricky/c/fifo; ln -s /nonexistent/target tricky/c/dangling
  printf 'secret\n' >tricky/c/unreadable.txt; chmod 000 tricky/c/unreadable.txt
  printf 'inner\n' >tricky/locked/inner.txt; chmod 000 tricky/locked
  CASE="tricky tree: nothing blocks"; timeout 60 "$tavor_bin" create -q tricky.tsfs tricky/c tricky/locked </dev/null >out.txt 2>err.txt; rc=$?
  ok status_is 1
  ok grep -q 'tricky/c/index.html: not stored: .*letter case from tricky/c/Index.html' err.txt
  ok grep -q 'tricky/c/fifo: not stored: a FIFO' err.txt
  if [ "$(id -u)" -ne 0 ]; then
    ok grep -q 'tricky/c/unreadable.txt: not stored: cannot read it' err.txt
    ok grep -q 'tricky/locked: cannot read the folder' err.txt
  fi
  run list tricky.tsfs; ok grep -qx '\\c\\Index.html' out.txt; ok grep -qx '\\c\\kept.txt' out.txt
  ok not grep -q 'fifo' out.txt; ok grep -qx '\\c\\dangling' out.txt
  CASE="-L reports a dangling link"; run create -q -L tricky-l.tsfs tricky/c; ok status_is 1
  ok grep -q 'tricky/c/dangling: not stored: a symbolic link to a missing target' err.txt
  CASE="-L stores a pipe behind a link whole, though it comes in pieces"
  mkdir -p piped; mkfifo piped.fifo; ln -s ../piped.fifo piped/p
  (printf 'first '; sleep 0.3; printf 'second\n') >piped.fifo &
  run create -q -L piped.tsfs piped; ok status_is 0; wait
  tv cat piped.tsfs /piped/p >p.txt; ok grep -qx 'first second' p.txt
  CASE="same name from two operands"; run create -q two.tsfs tricky/a/readme.txt tricky/b/readme.txt; ok status_is 1
  ok err_has 'tricky/b/readme.txt: not stored: .*tricky/a/readme.txt'
  tv cat two.tsfs /readme.txt >r.txt; ok grep -qx A r.txt
  chmod 755 tricky/locked; chmod 644 tricky/c/unreadable.txt

  # Small files are read ahead of their writing: one that another process holds is still
  # skipped with its warning, and one that fails to read still fails the create; the files
  # around them are stored whole.
  mkdir -p ahead; for i in $(seq 10 70); do printf 'file %s\n' "$i" >ahead/f$i.txt; done
  flock -x ahead/f40.txt sleep 120 & holder=$!
  while flock -n -s ahead/f40.txt true; do sleep 0.05; done
  for m in 0 1 8; do
    CASE="-m $m: a file held by another process among those read ahead"; run create -q -m "$m" ahead$m.tsfs ahead
    ok status_is 1; ok err_has 'ahead/f40.txt: not stored: cannot read it: Cannot open file'
    run list ahead$m.tsfs; ok not grep -q 'f40' out.txt; ok [ "$(grep -c '^\\ahead\\f' out.txt)" -eq 60 ]
    tv cat ahead$m.tsfs /ahead/f41.txt >f.txt; ok cmp -s f.txt ahead/f41.txt
    tv cat ahead$m.tsfs /ahead/f70.txt >f.txt; ok cmp -s f.txt ahead/f70.txt
  done
  kill "$holder"; wait "$holder" 2>/dev/null
  ln -s /proc/self/mem ahead/f55.mem
  for m in 0 1; do
    CASE="-m $m: a file read ahead that fails to read fails the create"; run create -q -L -m "$m" ahead-err$m.tsfs ahead
    ok status_is 1; ok err_has 'writing \\ahead\\f55.mem failed: reading ahead/f55.mem failed: '
    ok [ ! -e ahead-err$m.tsfs ]
  done

  # A disk that fills up in the middle of an add: the add fails, and the container is left no
  # larger than before, checks OK and keeps its files (rolled back, or, without the journal, with
  # the free pages at its end cut off).
  for nj in 0 1; do
    CASE="disk full mid-add (SFS_NO_JOURNAL=$nj): container no larger, old files intact"; cp box.tsfs full.tsfs
    before=$(stat -c %s full.tsfs)
    (trap '' XFSZ; ulimit -f $(( before / 1024 + 1024 )); SFS_NO_JOURNAL=$nj "$tavor_bin" add -q -m 0 full.tsfs huge.bin </dev/null >out.txt 2>err.txt); rc=$?
    ok status_is 1; ok err_has 'huge.bin'
    ok [ "$(stat -c %s full.tsfs)" -le "$before" ]
    run check full.tsfs; ok status_is 0
    run list full.tsfs; ok not grep -q 'huge' out.txt
    tv cat full.tsfs /docs/random.bin >r.bin; ok cmp -s r.bin src/docs/random.bin
  done

  # Hard links: entries cannot share content, so each further link is a copy, and says so.
  mkdir -p hard; printf 'shared content\n' >hard/a.txt; ln hard/a.txt hard/b.txt; ln hard/a.txt hard/c.txt
  printf 'single\n' >hard/d.txt
  CASE="hard links stored as copies: counted in the summary"; run create hard.tsfs hard; ok status_is 0
  ok grep -q 'stored 4 files and 1 folder, .*, 2 hard links stored as copies$' out.txt
  ok not grep -q 'hard link' err.txt
  CASE="hard links stored as copies: named with -v"; run create -v hard-v.tsfs hard; ok status_is 0
  ok grep -qx '\\hard\\b.txt: a hard link to hard/a.txt, stored as a copy' out.txt
  ok grep -qx '\\hard\\c.txt: a hard link to hard/a.txt, stored as a copy' out.txt
  ok not grep -q 'd.txt: a hard link' out.txt
  run extract -q hard.tsfs -C hard-out; ok status_is 0; ok cmp -s hard-out/hard/c.txt hard/a.txt
  CASE="a file without further links reports none"; run create one.tsfs hard/d.txt; ok not grep -q 'hard link' out.txt
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
