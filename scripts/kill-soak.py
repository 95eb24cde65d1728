#!/usr/bin/env python3
"""Kill soak: changes to one container, most of them killed (SIGKILL) at a random moment.

Usage: kill-soak.py TAVOR [SEEDS] [ROUNDS] [FIRST_SEED]

Each seed makes its own container (stored or compressed, protected or not, its files with a
password of their own or not, in one file or as a set of parts) and then runs ROUNDS changes on
it: adds of new folders, replacements of single files (some with --update), removals and
compacts. Most changes are killed after a random delay; some repairs are
killed too. After every round the container must repair, check without a complaint and hold
exactly what it held before the change or what the change was to leave. Seeds run in parallel,
one per core. Prints a line per failing seed and a summary; exits 1 when a seed failed.
TAVOR may be a wrapper that execs the Windows tool under Wine (./build.sh killsoak --wine).
"""
import filecmp
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

SIZES = [0, 1, 100, 5000, 70000, 300000, 2000000]


def same_tree(a, b):
    c = filecmp.dircmp(a, b)
    if c.left_only or c.right_only or c.funny_files:
        return False
    for f in c.common_files:
        if not filecmp.cmp(os.path.join(a, f), os.path.join(b, f), shallow=False):
            return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in c.common_dirs)


class Soak:
    def __init__(self, tavor, seed, work):
        self.tavor, self.seed, self.work = tavor, seed, work
        self.rnd = random.Random(seed)
        self.env = dict(os.environ)
        self.env.pop("TAVOR_PASSWORD", None)
        self.env.pop("TAVOR_FILE_PASSWORD", None)
        if self.rnd.random() < 0.4:
            self.env["TAVOR_PASSWORD"] = "pw %d" % seed
        if self.rnd.random() < 0.25:
            # Every file the tool writes gets this password of its own, and reads use it.
            self.env["TAVOR_FILE_PASSWORD"] = "own %d" % seed
        self.box = os.path.join(work, "box.tsfs")
        self.expected = os.path.join(work, "expected")
        self.clock = 0.0  # the time given to the last file added with --update
        self.stats = {"finished": 0, "killed, before": 0, "killed, after": 0, "repairs killed": 0}

    def run(self, args):
        return subprocess.run([self.tavor] + args, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True)

    def make_files(self, folder, count):
        os.makedirs(folder, exist_ok=True)
        for i in range(count):
            size = self.rnd.choice(SIZES)
            with open(os.path.join(folder, "f%d_%d" % (self.rnd.randrange(1000), i)), "wb") as f:
                if self.rnd.random() < 0.5:
                    f.write(os.urandom(size))
                else:
                    line = b"line %d of some text\n" % self.rnd.randrange(99)
                    f.write((line * (size // len(line) + 1))[:size])

    def start_killed(self, args, chance):
        """Runs tavor with args, killed after a random delay with the given chance; answers
        (killed, returncode, stderr)."""
        p = subprocess.Popen([self.tavor] + args, env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        killed = False
        if self.rnd.random() < chance:
            time.sleep(self.rnd.random() * self.rnd.choice([0.05, 0.4, 1.5]))
            if p.poll() is None:
                p.send_signal(signal.SIGKILL)
                killed = True
        _, err = p.communicate()
        return killed, p.returncode, err.decode(errors="replace")

    def next_change(self, k, after):
        """Picks a change, applies it to the tree `after`; answers tavor's arguments or None."""
        rnd = self.rnd
        tops = sorted(os.listdir(self.expected))
        op = rnd.choice(["add", "add", "replace", "rm", "compact"])
        if op == "compact" and self.parts:
            op = "add"
        if not tops:
            op = "add"
        if op == "add":
            name = "d%d" % rnd.randrange(6)
            src = os.path.join(self.work, "src%d" % k)
            self.make_files(os.path.join(src, name), rnd.randrange(1, 12))
            shutil.copytree(os.path.join(src, name), os.path.join(after, name), dirs_exist_ok=True)
            return ["add", "-q", self.box, "-m", str(rnd.randrange(10)), os.path.join(src, name)]
        top = rnd.choice(tops)
        files = sorted(f for f in os.listdir(os.path.join(self.expected, top))
                       if os.path.isfile(os.path.join(self.expected, top, f)))
        if op == "replace" and files:
            f = rnd.choice(files)
            src = os.path.join(self.work, "src%d" % k)
            os.makedirs(src)
            with open(os.path.join(src, f), "wb") as out:
                out.write(os.urandom(rnd.choice([10, 400000, 3000000])))
            update = []
            if rnd.random() < 0.3:
                # --update takes a file within 2 s of its stored copy for the same: the time of
                # each such file is set a minute past the last one.
                self.clock = max(self.clock, time.time()) + 60
                os.utime(os.path.join(src, f), (self.clock, self.clock))
                update = ["-u"]
            shutil.copy(os.path.join(src, f), os.path.join(after, top, f))
            return ["add", "-q"] + update + [self.box, "--to", "/" + top, os.path.join(src, f)]
        if op == "rm" and files and rnd.random() < 0.5:
            f = rnd.choice(files)
            os.remove(os.path.join(after, top, f))
            return ["rm", "-q", self.box, "/%s/%s" % (top, f)]
        if op == "compact":
            return ["compact", "-q", self.box]
        shutil.rmtree(os.path.join(after, top))
        return ["rm", "-q", "-r", self.box, "/" + top]

    def fail(self, k, text):
        return "seed %d round %d: %s" % (self.seed, k, text)

    def go(self, rounds):
        rnd = self.rnd
        self.parts = rnd.random() < 0.3
        first = os.path.join(self.work, "first")
        self.make_files(os.path.join(first, "a"), 5)
        args = ["create", "-q", self.box, "-m", str(rnd.randrange(10))]
        if self.parts:
            args += ["--part-size", rnd.choice(["1M", "3M"])]
        r = self.run(args + [os.path.join(first, "a")])
        if r.returncode != 0:
            return self.fail(0, "create failed: " + r.stderr.decode(errors="replace"))
        shutil.copytree(first, self.expected)
        for k in range(1, rounds + 1):
            before = os.path.join(self.work, "before")
            after = os.path.join(self.work, "after")
            for d in (before, after):
                shutil.rmtree(d, ignore_errors=True)
                shutil.copytree(self.expected, d)
            args = self.next_change(k, after)
            killed, rc, err = self.start_killed(args, 0.7)
            if not killed and rc != 0:
                return self.fail(k, "%s failed (exit %d): %s" % (" ".join(args[:2]), rc, err[:300]))
            if killed and rnd.random() < 0.3:
                # The repair itself cut short must be undone by the next one.
                if self.start_killed(["repair", self.box], 1.0)[0]:
                    self.stats["repairs killed"] += 1
            r = self.run(["repair", self.box])
            if r.returncode != 0:
                return self.fail(k, "repair after %s failed: %s" % (args[0], r.stderr[-300:]))
            r = self.run(["check", self.box])
            if r.returncode != 0:
                return self.fail(k, "check after %s (killed: %s) failed: %s %s" % (
                    args[0], killed, r.stdout[-300:], r.stderr[-300:]))
            got = os.path.join(self.work, "got")
            shutil.rmtree(got, ignore_errors=True)
            r = self.run(["extract", "-q", self.box, "-C", got])
            if r.returncode != 0:
                return self.fail(k, "extract failed: %s" % r.stderr[-300:])
            if same_tree(got, after):
                state = after
                self.stats["killed, after" if killed else "finished"] += 1
            elif killed and same_tree(got, before):
                state = before
                self.stats["killed, before"] += 1
            else:
                return self.fail(k, "after %s (killed: %s) the container holds neither the "
                                 "old nor the new content" % (" ".join(args[:2]), killed))
            shutil.rmtree(self.expected)
            shutil.copytree(state, self.expected)
            shutil.rmtree(os.path.join(self.work, "src%d" % k), ignore_errors=True)
        return None


def one_seed(job):
    tavor, seed, rounds, top = job
    work = os.path.join(top, "seed%d" % seed)
    soak = Soak(tavor, seed, work)
    try:
        failure = soak.go(rounds)
    except Exception as ex:  # a fault of the soak itself counts as a failure too
        failure = "seed %d: %r" % (seed, ex)
    if failure is None:
        shutil.rmtree(work, ignore_errors=True)
    return failure, soak.stats


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    tavor = os.path.abspath(sys.argv[1])
    seeds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 25
    first = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    top = tempfile.mkdtemp(prefix="tavor-kill-soak.")
    with open(tavor, "rb") as f:
        native = f.read(4) == b"\x7fELF"
    if native:
        # Run from a copy: a rebuild during the soak would fail the runs that start meanwhile.
        tavor = shutil.copy2(tavor, os.path.join(top, "tavor"))
    totals = {}
    failed = 0
    with ProcessPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        jobs = [(tavor, s, rounds, top) for s in range(first, first + seeds)]
        for failure, stats in pool.map(one_seed, jobs):
            for key, n in stats.items():
                totals[key] = totals.get(key, 0) + n
            if failure:
                failed += 1
                print("FAIL: " + failure, flush=True)
    if failed == 0:
        shutil.rmtree(top, ignore_errors=True)
    else:
        print("work folders of the failing seeds are kept in " + top)
    print("%d seeds, %d failed; rounds: %s" % (
        seeds, failed, ", ".join("%s %d" % kv for kv in totals.items())))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
