#!/usr/bin/env python3
"""Kills reclist with SIGKILL at random moments while it saves a large list.

After every kill the list file must hold exactly its old or its new content,
and the next run must go through at once (no lock left behind) and clear away
the killed run's temporary file. Half of the kills land at a random moment of
the whole run, half at a random moment after the temporary file appeared, so
that many hit the save itself.

usage: crash_test.py RECLIST [--records N] [--kills K] [--seed S]"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import listfiles as lf


def time_run(reclist, path, directory, noop):
    """Runs reclist undisturbed; returns how long the run and its save took."""
    started = time.monotonic()
    process = subprocess.Popen(lf.command(reclist, path, "NOP", noop), env=lf.environment(),
                               stderr=subprocess.PIPE)
    saving_since = None
    while process.poll() is None:
        if saving_since is None and lf.temporary_files(directory):
            saving_since = time.monotonic()
    finished = time.monotonic()
    assert process.returncode == 0 and process.stderr.read() == b""
    return finished - started, finished - (saving_since or started)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reclist")
    parser.add_argument("--records", type=int, default=200_000)
    parser.add_argument("--kills", type=int, default=50)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    reclist = os.path.abspath(args.reclist)

    directory = tempfile.mkdtemp(prefix="reclist-crash-")
    try:
        path = os.path.join(directory, "list.txt")
        old = lf.content(lf.records(args.records))
        lf.write(path, old)

        # Undisturbed runs that change nothing: how long a run and its save
        # take at this size (the middle of three, as the first pays for
        # flushing the freshly written list).
        noop = ("x", "none", lf.BASE, lf.BASE)
        timings = sorted(time_run(reclist, path, directory, noop) for _ in range(3))
        run_time, save_time = timings[1]
        assert lf.read(path) == old, "a run that changes nothing changed the file"
        print(f"crash: {args.records} records ({len(old) / 1e6:.1f} MB), "
              f"a run takes {run_time:.3f} s, its save {save_time:.3f} s; seed {seed}")

        kills = {"old": 0, "new": 0}
        during_save = 0
        finished_first = 0
        attempt = 0
        while sum(kills.values()) < args.kills:
            attempt += 1
            if attempt > 4 * args.kills:
                raise AssertionError("too many runs ended before they could be killed")
            # Later than every held record: the new content is its line
            # followed by the old content.
            start = lf.BASE + lf.datetime.timedelta(days=3650, minutes=attempt)
            record = (f"New{attempt}", f"Crash{attempt}", start, start)
            new = lf.line(*record) + old
            process = subprocess.Popen(lf.command(reclist, path, "ADD", record),
                                       env=lf.environment(), stderr=subprocess.DEVNULL)
            if attempt % 2:
                time.sleep(rng.uniform(0, run_time))
            else:
                while process.poll() is None and not lf.temporary_files(directory):
                    pass
                time.sleep(rng.uniform(0, save_time))
            saving = bool(lf.temporary_files(directory))
            process.send_signal(signal.SIGKILL)  # nothing, if it has ended
            process.wait()
            if process.returncode == -signal.SIGKILL:
                during_save += saving
            else:
                assert process.returncode == 0, process.returncode
                finished_first += 1
            now = lf.read(path)
            if now == old:
                outcome = "old"
            elif now == new:
                outcome = "new"
            else:
                raise AssertionError(f"kill {attempt}: the list file holds neither the old "
                                     f"nor the new content ({len(now)} bytes)")
            if process.returncode == -signal.SIGKILL:
                kills[outcome] += 1
            elif outcome != "new":
                raise AssertionError(f"run {attempt} ended but its change is missing")

            # The next run is not held up and clears away what the killed one left.
            began = time.monotonic()
            err = lf.run(reclist, path, "NOP", noop)
            took = time.monotonic() - began
            assert err == "", err
            assert lf.read(path) == now, "a run that changes nothing changed the file"
            assert os.listdir(directory) == ["list.txt"], os.listdir(directory)
            assert took < 3 * run_time + 2, f"the next run took {took:.2f} s"
            old = now
            # The machine's pace changes; follow it, so that the random
            # moments keep falling within the run.
            run_time = (run_time + took) / 2

        print(f"crash: {sum(kills.values())} kills, {during_save} of them while the "
              f"temporary file existed; {kills['old']} left the old content, "
              f"{kills['new']} the new; {finished_first} runs ended before their kill; "
              f"nothing lost")
    finally:
        shutil.rmtree(directory)


if __name__ == "__main__":
    sys.exit(main())
