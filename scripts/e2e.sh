#!/usr/bin/env bash
# End-to-end test of the installer under Wine and Xvfb: packs the demo payload with `tavor pack`,
# lets tests/e2e/E2EDriver work the wizard as a person would, then checks what was installed:
# the files byte for byte, install.log, the shortcuts (lnkinfo), the COM registration, the
# post-install program and the launch on Finish. Also runs the stub alone and a damaged payload.
# Screenshots of every page land in build/screenshots/. Exits non-zero when a check fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-session.sh"
b=$root/build/e2e
export PYTHONPATH=$root/tests/e2e${PYTHONPATH:+:$PYTHONPATH}
stub=$root/build/win32/bin/SFXStub.exe
driver=$root/build/win32/bin/E2EDriver.exe
tavor=$root/build/native/bin/tavor
for f in "$stub" "$driver" "$tavor"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "e2e: $f is missing" >&2; exit 1; }
done
rm -rf "$b" "$root/build/screenshots"
mkdir -p "$b/shots" "$root/build/screenshots"

"$root/scripts/demo-payload.sh" "$b/payload"
# A name outside ASCII: pack stores it as Windows-1252, and it must install as the same
# characters whatever Wine's ANSI code page (the byte-for-byte and install.log checks cover it).
printf 'caf\xc3\xa9\r\n' >"$b/payload/Programfiles/"$'Caf\xc3\xa9.txt'
# A Start-menu shortcut to it; job files hold Windows-1252 bytes.
printf 'Caf\xe9=PDIR\\Caf\xe9.txt\n' >>"$b/payload/MENU.DAT"
"$tavor" pack "$b/payload" -o "$b/setup.exe" --stub "$stub" -q

wine_session_start "$b/prefix"
trap wine_session_stop EXIT
win() { winepath -w "$1" 2>/dev/null; }
fail=0
run_driver() {
  local out=$1; shift
  if ! timeout 600 wine "$driver" "$@" >"$out" 2>&1; then fail=1; fi
  tr -d '\r' <"$out" | sed 's/^/   /'
}

echo "-- full installation, this user only"
wine "$driver" folders "$(win "$b/folders.txt")" >/dev/null 2>&1
dest_win='C:\TavorE2E\Demo'
run_driver "$b/install.out" install "$(win "$b/setup.exe")" "$dest_win" "$(win "$b/payload/JOB.INI")" "$(win "$b/shots")"
sleep 2
for f in "$b"/shots/*.bmp; do
  [ -f "$f" ] && convert "$f" "$root/build/screenshots/$(basename "${f%.bmp}").png"
done
dest=$(winepath -u "$dest_win" 2>/dev/null)
reg=$(wine reg query 'HKCU\Software\Tavor\Demo\DemoServer' /v Path 2>/dev/null | tr -d '\r' || true)
reg2=$(wine reg query 'HKCU\Software\Tavor\Demo\DemoPlugin' /v Path 2>/dev/null | tr -d '\r' || true)
python3 - "$b" "$dest" "$dest_win" "$reg" "$reg2" <<'PY' || fail=1
import os, subprocess, sys, filecmp
b, dest, dest_win, reg, reg2 = sys.argv[1:6]
payload = os.path.join(b, 'payload', 'Programfiles')
from e2e_checks import check, done, unix, log_lines, folders, lnk_fields
special = folders(os.path.join(b, 'folders.txt'))
rel = []
for d, _, files in os.walk(payload):
    for f in files:
        p = os.path.join(d, f)
        r = os.path.relpath(p, payload)
        rel.append(r.replace('/', '\\'))
        q = os.path.join(dest, r)
        check(os.path.isfile(q) and filecmp.cmp(p, q, shallow=False), 'installed byte for byte: ' + r)
log_path = os.path.join(dest, 'install.log')
check(os.path.isfile(log_path), 'install.log exists')
lines = log_lines(log_path)
app = 'Tavor Demo'
programs = special['programs'].rstrip('\\') + '\\' + app + '\\'
desktop = special['desktop'].rstrip('\\') + '\\'
quick = special['appdata'].rstrip('\\') + '\\Microsoft\\Internet Explorer\\Quick Launch\\'
expected = (['*' + app] + sorted(rel, key=lambda s: s.upper()) +
            [programs + 'Tavor Demo.lnk', programs + 'Read Me.lnk', programs + 'Caf\xe9.lnk',
             desktop + app + '.lnk', quick + app + '.lnk',
             'REG:' + dest_win + '\\bin\\DemoServer.dll', 'REG:' + dest_win + '\\bin\\DemoPlugin.dll',
             'Exec:' + dest_win + '\\PostSetup.exe'])
check(lines[:1] == expected[:1], 'install.log starts with *Appname')
check(sorted(lines[1:1 + len(rel)]) == sorted(expected[1:1 + len(rel)]), 'install.log lists every file once')
check(lines[1 + len(rel):] == expected[1 + len(rel):], 'install.log shortcut, REG: and Exec: lines in order')
if lines != expected:
    print('   install.log:'); [print('     ' + l) for l in lines]
    print('   expected:'); [print('     ' + l) for l in expected]
def lnk(path, target, workdir, desc):
    u = unix(path)
    if not os.path.isfile(u):
        check(False, 'shortcut exists: ' + path); return
    field = lnk_fields(u).get
    check(field('Local path') == target, 'shortcut %s: target %s (lnkinfo: %s)' % (os.path.basename(u), target, field('Local path')))
    check(field('Working directory') == workdir, 'shortcut %s: working folder' % os.path.basename(u))
    check(field('Description') == desc, 'shortcut %s: description' % os.path.basename(u))
lnk(programs + 'Tavor Demo.lnk', dest_win + '\\TavorDemo.exe', dest_win, 'Tavor Demo')
lnk(programs + 'Read Me.lnk', dest_win + '\\readme.txt', dest_win, 'Read Me')
lnk(programs + 'Caf\xe9.lnk', dest_win + '\\Caf\xe9.txt', dest_win, 'Caf\xe9')
lnk(desktop + app + '.lnk', dest_win + '\\TavorDemo.exe', dest_win, app)
lnk(quick + app + '.lnk', dest_win + '\\TavorDemo.exe', dest_win, app)
check((dest_win + '\\bin\\DemoServer.dll').lower() in reg.lower(), 'the COM server registered itself')
check((dest_win + '\\bin\\DemoPlugin.dll').lower() in reg2.lower(), 'the second COM server registered itself')
check(os.path.isfile(os.path.join(dest, 'PostSetup.log')), 'the post-install program ran')
check(os.path.isfile(os.path.join(dest, 'TavorDemo.started')), 'Finish launched the installed program')
done()
PY

echo "-- unattended install (/S): no window, exit code, files and log"
silent_win='C:\TavorE2E\Silent Demo'
rc=0; timeout 300 wine "$b/setup.exe" /S /CURRENTUSER /NOSHORTCUTS '/LOG=C:\TavorE2E\silent.log' "/D=$silent_win" || rc=$?
silent=$(winepath -u "$silent_win" 2>/dev/null)
python3 - "$b" "$silent" "$rc" "$(winepath -u 'C:\TavorE2E\silent.log' 2>/dev/null)" <<'PY' || fail=1
import os, sys, filecmp
b, dest, rc, log = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
from e2e_checks import check, done, unix, log_lines, folders, lnk_fields
check(rc == 0, 'silent install exits with 0 (got %d)' % rc)
payload = os.path.join(b, 'payload', 'Programfiles')
same = all(filecmp.cmp(os.path.join(d, f), os.path.join(dest, os.path.relpath(os.path.join(d, f), payload)), shallow=False)
           for d, _, fs in os.walk(payload) for f in fs)
check(same, 'silent install: every file byte for byte, into a destination with a blank')
lines = log_lines(log)
check(bool(lines) and lines[0] == '*Tavor Demo' and not any(l.startswith('Error:') for l in lines), '/LOG= file written, no errors')
check(not any(l.endswith('.lnk') for l in lines), '/NOSHORTCUTS: no shortcut in the log')
done()
PY
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavor Demo'
entry=$(wine reg query "$key" 2>/dev/null | tr -d '\r' || true)
if [ -f "$silent/Uninstall.exe" ] && grep -q 'QuietUninstallString.*Uninstall.exe" /S' <<<"$entry" &&
   grep -q "InstallLocation.*Silent Demo" <<<"$entry" && grep -q 'EstimatedSize' <<<"$entry"; then
  echo "ok   Uninstall.exe and the uninstall entry (HKCU) are there"
else
  echo "FAIL no Uninstall.exe or no uninstall entry:"; echo "$entry" | sed 's/^/   /'; fail=1
fi
echo "-- unattended uninstall (Uninstall.exe /S)"
rc=0; timeout 120 wine "$silent/Uninstall.exe" /S || rc=$?
for i in $(seq 1 20); do [ -e "$silent/Uninstall.exe" ] || break; sleep 0.5; done
# PostSetup.log is the post-install program's own output, not the installer's: it stays.
left=$(cd "$silent" 2>/dev/null && find . -mindepth 1 | sort | tr '\n' ' ')
if [ "$rc" = 0 ] && [ "$left" = "./PostSetup.log " ] && ! wine reg query "$key" >/dev/null 2>&1; then
  echo "ok   silent uninstall exits with 0, removes every installed file, folder and the entry"
else
  echo "FAIL silent uninstall: exit $rc; left:"; find "$silent" 2>/dev/null | sed 's/^/   /'; fail=1
fi
blocker=$(winepath -u 'C:\TavorE2E' 2>/dev/null)/blocker
echo x >"$blocker"
rc=0; timeout 120 wine "$b/setup.exe" /S '/LOG=C:\TavorE2E\bad.log' '/D=C:\TavorE2E\blocker\app' || rc=$?
if [ "$rc" = 2 ] && grep -q '^Error:A file is in the way of the destination folder' "$(winepath -u 'C:\TavorE2E\bad.log' 2>/dev/null)"; then
  echo "ok   silent install into a bad destination exits with 2, the reason in the log"
else
  echo "FAIL silent install into a bad destination: exit $rc"; fail=1
fi

echo "-- wizard: Cancel during the copy rolls back"
run_driver "$b/cancel.out" cancel "$(win "$b/setup.exe")" 'C:\TavorE2E\Cancelled' "$(win "$b/shots")"
if [ -e "$(winepath -u 'C:\TavorE2E\Cancelled' 2>/dev/null)" ]; then
  echo "FAIL the cancelled installation left files:"; find "$(winepath -u 'C:\TavorE2E\Cancelled')" | sed 's/^/   /'; fail=1
else
  echo "ok   the cancelled installation left nothing in its destination"
fi

echo "-- the uninstaller with its questions (the first installation)"
run_driver "$b/uninstall.out" uninstall "$(win "$dest/Uninstall.exe")" "$(win "$b/shots")"
for i in $(seq 1 20); do [ -e "$dest/Uninstall.exe" ] || break; sleep 0.5; done
left=$(cd "$dest" 2>/dev/null && find . -mindepth 1 | sort | tr '\n' ' ')
# TavorDemo.exe may still be running (Finish launched it); the report then names it.
if [ "$left" = "./PostSetup.log ./TavorDemo.started " ] ||
   [ "$left" = "./PostSetup.log ./TavorDemo.exe ./TavorDemo.started " ]; then
  echo "ok   the uninstaller removed every installed file (the programs' own outputs stay)"
else
  echo "FAIL the uninstaller left: $left"; fail=1
fi
for f in "$b"/shots/[789]-*.bmp; do
  [ -f "$f" ] && convert "$f" "$root/build/screenshots/$(basename "${f%.bmp}").png"
done

echo "-- the stub alone"
cp "$stub" "$b/stub-only.exe"
run_driver "$b/nopayload.out" nopayload "$(win "$b/stub-only.exe")"

echo "-- a damaged payload"
"$root/scripts/demo-payload.sh" "$b/payload-damaged"
head -c 3000000 /dev/urandom >"$b/payload-damaged/Programfiles/zz-large.bin"
"$tavor" pack "$b/payload-damaged" -o "$b/damaged.exe" --stub "$stub" -q
python3 - "$b/damaged.exe" "$stub" <<'PY'
import os, sys
path, stub = sys.argv[1], sys.argv[2]
size, start = os.path.getsize(path), os.path.getsize(stub)
with open(path, 'r+b') as f:  # spoil bytes in the large file's pages, far from the job files
    for frac in (0.55, 0.7, 0.85):
        f.seek(start + int((size - start) * frac)); f.write(os.urandom(64))
PY
run_driver "$b/damaged.out" damaged "$(win "$b/damaged.exe")" 'C:\TavorE2E\Damaged'
if [ -f "$(winepath -u 'C:\TavorE2E\Damaged' 2>/dev/null)/install.log" ]; then
  echo "ok   the damaged installation still wrote install.log"
else
  echo "FAIL the damaged installation wrote no install.log"; fail=1
fi
echo "-- a payload with a file Windows refuses (aux.txt), after a bad destination"
"$root/scripts/demo-payload.sh" "$b/payload-refused"
echo 'not for Windows' >"$b/payload-refused/Programfiles/aux.txt"
printf 'Notes=PDIR\\aux.txt\n' >>"$b/payload-refused/MENU.DAT"
# Large enough that the Install page shows the progress bar on its way.
head -c 40000000 /dev/urandom >"$b/payload-refused/Programfiles/data.bin"
"$tavor" pack "$b/payload-refused" -o "$b/refused.exe" --stub "$stub" -q 2>/dev/null
run_driver "$b/refused.out" refused "$(win "$b/refused.exe")" 'C:\TavorE2E\blocker\app' 'C:\TavorE2E\Refused' "$(win "$b/shots")"
rc=0; timeout 300 wine "$b/refused.exe" /S /CURRENTUSER '/LOG=C:\TavorE2E\refused-silent.log' '/D=C:\TavorE2E\Refused Silent' || rc=$?
python3 - "$(winepath -u 'C:\TavorE2E\Refused' 2>/dev/null)" "$(winepath -u 'C:\TavorE2E\refused-silent.log' 2>/dev/null)" "$rc" "$b/folders.txt" <<'PY' || fail=1
import os, sys
dest, silent_log, rc, folders_txt = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
from e2e_checks import check, done, unix, log_lines, folders, lnk_fields
log = log_lines(os.path.join(dest, 'install.log'))
check('Failed:aux.txt - name refused by Windows (TSingleFileSystem.ExportFiles - invalid file name "\\Programfiles\\aux.txt".)' in log,
      'install.log lists aux.txt with its cause')
check('data.bin' in log and os.path.isfile(os.path.join(dest, 'data.bin')), 'the copy went on past it')
check(not any(l.endswith('Notes.lnk') and not l.startswith('Failed:') for l in log)
      and any(l.startswith('Failed:Notes.lnk - not created') for l in log),
      'no shortcut to the missing file, and the log says so')
notes_lnk = folders(folders_txt)['programs'].rstrip('\\') + '\\Tavor Demo\\Notes.lnk'
check(not os.path.exists(unix(notes_lnk)), 'no Notes.lnk (to aux.txt) in the Start menu')
slog = log_lines(silent_log)
check(rc == 2, 'silent install of the same payload exits with 2 (got %d)' % rc)
check(any(l.startswith('Failed:aux.txt - name refused by Windows') for l in slog), 'the reason is in its /LOG= file')
done()
PY
echo "-- unattended install on a system whose ANSI code page is not 1252 (Russian, 1251)"
# A UTF-8 locale keeps Wine's Unix file names whole; its language sets the ANSI code page, which
# has no é: only the wide calls keep Café.txt and the Café shortcut as they are.
rm -rf "$b/locale"; mkdir -p "$b/locale"
if localedef -i ru_RU -f UTF-8 "$b/locale/ru_RU.UTF-8" >/dev/null 2>&1; then
  # The destination itself holds an é: it comes through the wide command line.
  cyr_win=$'C:\\TavorE2E\\Caf\xc3\xa9 1251'
  cyr=$b/prefix/drive_c/TavorE2E/$'Caf\xc3\xa9 1251'
  rc=0; LOCPATH="$b/locale" LC_ALL=ru_RU.UTF-8 timeout 300 wine "$b/setup.exe" /S /CURRENTUSER "/D=$cyr_win" || rc=$?
  acp=$(LOCPATH="$b/locale" LC_ALL=ru_RU.UTF-8 wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null | tr -d '\r' | awk '/ACP/ {print $3}')
  python3 - "$b" "$cyr" "$cyr_win" "$rc" "$acp" "$b/folders.txt" <<'PY' || fail=1
import os, subprocess, sys, filecmp
b, dest, dest_win, rc, acp, folders_txt = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6]
from e2e_checks import check, done, unix, log_lines, folders, lnk_fields
check(acp == '1251', 'Wine runs with ANSI code page 1251 (got %s)' % acp)
check(rc == 0, 'silent install exits with 0 (got %d)' % rc)
src = os.path.join(b, 'payload', 'Programfiles', 'Caf\xe9.txt')
got = os.path.join(dest, 'Caf\xe9.txt')
check(os.path.isfile(got) and filecmp.cmp(src, got, shallow=False), 'Caf\xe9.txt installed under its own name')
log = log_lines(os.path.join(dest, 'install.log'))
check('Caf\xe9.txt' in log, 'install.log names it in Windows-1252')
lnk_win = folders(folders_txt)['programs'].rstrip('\\') + '\\Tavor Demo\\Caf\xe9.lnk'
check(lnk_win in log, 'install.log lists the shortcut Caf\xe9.lnk')
u = unix(lnk_win)
field = lnk_fields(u).get
# Wine keeps the target's local path only in the ANSI code page; the texts the shortcut holds
# in UTF-16 show what the installer handed over.
check(os.path.isfile(u), 'the shortcut file is named Caf\xe9.lnk')
check(field('Description') == 'Caf\xe9', 'its description is Caf\xe9 (lnkinfo: %s)' % field('Description'))
check(field('Icon location') == dest_win + '\\Caf\xe9.txt', 'its icon path is the installed Caf\xe9.txt (lnkinfo: %s)' % field('Icon location'))
done()
PY
  rc=0; LOCPATH="$b/locale" LC_ALL=ru_RU.UTF-8 timeout 120 wine "$cyr/Uninstall.exe" /S || rc=$?
  for i in $(seq 1 20); do [ -e "$cyr/Uninstall.exe" ] || break; sleep 0.5; done
  left=$(cd "$cyr" 2>/dev/null && find . -mindepth 1 | sort | tr '\n' ' ' || true)
  # PostSetup.log, the post-install program's own output, stays when it could write it.
  if [ "$rc" = 0 ] && { [ "$left" = "./PostSetup.log " ] || [ ! -e "$cyr" ]; } &&
     ! wine reg query "$key" >/dev/null 2>&1; then
    echo "ok   its silent uninstall removes every installed file, Uninstall.exe and the entry"
  else
    echo "FAIL uninstall under code page 1251: exit $rc; left: $left"; fail=1
  fi
else
  echo "note: no ru_RU locale definition (package locales); the code page 1251 run is skipped"
fi

for f in "$b"/shots/b*.bmp; do
  [ -f "$f" ] && convert "$f" "$root/build/screenshots/$(basename "${f%.bmp}").png"
done
ls "$root/build/screenshots"
exit $fail
