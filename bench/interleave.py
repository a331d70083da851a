#!/usr/bin/python3
"""Times commands one run at a time, taking turns, and writes their medians.

    interleave.py --out OUT.json --runs N [--warmup W] [--fresh SRC:DST]...
                  [--remove PATH]... COMMAND...

Each COMMAND is one string split like a shell line and started directly
(no shell), its output thrown away. Before every run of any command, every
--remove PATH is deleted and every --fresh DST is written anew from SRC: a
new file, not the old one truncated, since ext4 would then write the new
text out with the next journal commit, and the run being timed would wait
for it. The directories touched are then synced once, so the journal holds
nothing of the preparation (the freed blocks of the last run's output above
all), while the fresh files' own bytes stay unwritten, as a checkout's do.

The commands take turns in a rotating order (A B C, B C A, ...), so a
change in the machine's load falls on all of them alike. A command that
exits non-zero stops the measurement. OUT.json: {"median": [seconds per
command], "times": [[seconds of each run] per command]}.
"""

import argparse
import gc
import json
import os
import shlex
import shutil
import statistics
import sys
import time


def prepare(fresh, remove, dirs):
    for path in remove:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
    for src, dst in fresh:
        try:
            os.unlink(dst)
        except FileNotFoundError:
            pass
        with open(src, "rb") as f_in, open(dst, "xb") as f_out:
            shutil.copyfileobj(f_in, f_out, 1 << 20)
    for d in dirs:
        fd = os.open(d, os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def run(argv, devnull):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[
        (os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("interleave.py: %s: wait status %d" % (shlex.join(argv), status))
    return elapsed


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--runs", type=int, required=True)
    p.add_argument("--warmup", type=int, default=0)
    p.add_argument("--fresh", action="append", default=[])
    p.add_argument("--remove", action="append", default=[])
    p.add_argument("commands", nargs="+")
    a = p.parse_args()
    fresh = [tuple(f.split(":", 1)) for f in a.fresh]
    dirs = sorted({os.path.dirname(os.path.abspath(x)) for x in a.remove + [d for _, d in fresh]})
    commands = []
    for c in a.commands:
        argv = shlex.split(c)
        argv[0] = shutil.which(argv[0]) or sys.exit("interleave.py: %s: not found" % argv[0])
        commands.append(argv)
    n = len(commands)
    times = [[] for _ in commands]
    devnull = os.open(os.devnull, os.O_WRONLY)
    gc.disable()
    for r in range(a.warmup + a.runs):
        for k in range(n):
            i = (r + k) % n
            prepare(fresh, a.remove, dirs)
            t = run(commands[i], devnull)
            if r >= a.warmup:
                times[i].append(t)
    with open(a.out, "w") as f:
        json.dump({"median": [statistics.median(t) for t in times], "times": times}, f)


if __name__ == "__main__":
    main()
