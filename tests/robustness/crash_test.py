#!/usr/bin/env python3
"""Kills reclist with SIGKILL at random moments while it saves a large list.

After every kill the list file must hold exactly its old or its new content,
and the next run must go through at once (no lock left behind) and clear away
the killed run's temporary file. Half of the kills land at a random moment of
the whole run, half at a random moment after the temporary file appeared, so
that many hit the save itself.

With --as-user UID (as root), every run is that user's, in a folder of its
own: the list is then rewritten in place through its redo file, and where a
kill leaves the redo file, the list may hold a mix until the next run, which
must finish the new content before anything else.

usage: crash_test.py RECLIST [--records N] [--kills K] [--seed S] [--as-user UID]"""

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
    parser.add_argument("--as-user", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    reclist = os.path.abspath(args.reclist)

    directory = tempfile.mkdtemp(prefix="reclist-crash-")
    try:
        path = os.path.join(directory, "list.txt")
        redo = os.path.join(directory, ".list.txt.reclist-redo")
        old = lf.content(lf.records(args.records))
        lf.write(path, old)
        if args.as_user is not None:
            # The program where that user may run it, beside the folder.
            own = os.path.join(directory + "-program", "reclist")
            os.mkdir(os.path.dirname(own), 0o755)
            shutil.copy(reclist, own)
            reclist = own
            os.chown(directory, args.as_user, args.as_user)
            os.chown(path, args.as_user, args.as_user)
            lf.RUN_AS = ["setpriv", f"--reuid={args.as_user}", f"--regid={args.as_user}",
                         "--clear-groups", "--"]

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
        finished = 0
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
            saving = bool(lf.temporary_files(directory)) or os.path.exists(redo)
            process.send_signal(signal.SIGKILL)  # nothing, if it has ended
            process.wait()
            finished_by_the_next_run = os.path.exists(redo)
            if finished_by_the_next_run:
                # The list may hold a mix now: the next run reads only what
                # the redo file holds, the new content.
                assert lf.run(reclist, path, "NOP", noop) == ""
                assert not os.path.exists(redo), "the next run left the redo file"
                finished += 1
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
            if finished_by_the_next_run and outcome != "new":
                raise AssertionError(f"kill {attempt}: the redo file did not give the new content")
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
              f"{kills['new']} the new ({finished} finished by the next run from the redo "
              f"file); {finished_first} runs ended before their kill; nothing lost")
    finally:
        shutil.rmtree(directory)
        shutil.rmtree(directory + "-program", ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
