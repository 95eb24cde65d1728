"""Helpers of the checks scripts/e2e.sh runs on what an installer left behind."""
import os
import subprocess
import sys

_failed = 0


def check(ok, what):
    """Prints one result line; a failure makes done() exit non-zero."""
    global _failed
    print(('ok   ' if ok else 'FAIL ') + what)
    if not ok:
        _failed += 1


def done():
    sys.exit(1 if _failed else 0)


def unix(path):
    """The Unix path of a Windows path in the test prefix."""
    return subprocess.run(['winepath', '-u', path], capture_output=True, text=True).stdout.strip()


def log_lines(path):
    """The lines of an install.log (Windows-1252, CR LF); [] when there is none."""
    if not os.path.isfile(path):
        return []
    lines = open(path, 'rb').read().decode('latin-1').split('\r\n')
    if lines and lines[-1] == '':
        lines.pop()
    return lines


def folders(path):
    """The special folders E2EDriver wrote: programs, desktop, appdata."""
    return dict(l.strip().split('=', 1) for l in open(path, errors='replace') if '=' in l)


def lnk_fields(unix_path):
    """The fields lnkinfo prints for a .lnk ({} when the file is missing): its ANSI strings read
    as Windows-1252, everything in UTF-8."""
    if not os.path.isfile(unix_path):
        return {}
    out = subprocess.run(['lnkinfo', '-c', 'windows-1252', unix_path], capture_output=True,
                         text=True, errors='replace').stdout
    fields = {}
    for l in out.splitlines():
        if ':' in l and l.startswith('\t') and not l.startswith('\t\t'):
            name, value = l.split(':', 1)
            fields.setdefault(name.strip(), value.strip())
    return fields
