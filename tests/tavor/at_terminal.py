#!/usr/bin/env python3
"""Runs a command on a pseudo terminal and answers its prompts.

Usage: at_terminal.py ANSWER[,ANSWER...] -- COMMAND [ARG...]
Each time the command's output ends in ": " the next answer is typed, followed by Enter. The
command's output goes to standard output; the exit status is the command's own.
"""
import os
import pty
import select
import sys


def main():
    if "--" not in sys.argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    cut = sys.argv.index("--")
    answers = sys.argv[1].split(",") if cut > 1 else []
    command = sys.argv[cut + 1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    seen = b""
    while True:
        ready, _, _ = select.select([fd], [], [], 30)
        if not ready:
            break  # a command waiting for more answers than were given
        try:
            data = os.read(fd, 4096)
        except OSError:
            break  # the command closed the terminal
        if not data:
            break
        sys.stdout.buffer.write(data)
        seen = (seen + data)[-200:]
        if seen.endswith(b": ") and answers:
            os.write(fd, (answers.pop(0) + "\n").encode())
            seen = b""
    sys.stdout.flush()
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
