#!/usr/bin/env python3
"""Releases many reclist runs on one list file at the same moment, each
adding its own record, while a reader keeps reading the file.

Every round, every record must be in the file exactly once, in order, no
other file may remain, and no read may ever see a partial list. Last, a run
that finds the lock held for longer than its wait must give up cleanly.

usage: concurrency_test.py RECLIST [--runs N] [--rounds R] [--held H]"""

import argparse
import datetime
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import listfiles as lf


class Reader(threading.Thread):
    """Reads the list over and over; every read must be a whole list that
    holds at least the records the round started with."""

    def __init__(self, path, held_lines):
        super().__init__(daemon=True)
        self.path = path
        self.held = held_lines
        self.stop = threading.Event()
        self.reads = 0
        self.failure = None

    def run(self):
        while not self.stop.is_set():
            data = lf.read(self.path)
            self.reads += 1
            problem = check_whole(data, self.held)
            if problem:
                self.failure = problem
                return


def check_whole(data, held_lines):
    if not data.endswith(b"\r\n"):
        return f"a read of {len(data)} bytes does not end with a line end"
    lines = data[:-2].split(b"\r\n")
    for line in lines:
        if not lf.LINE.fullmatch(line):
            return f"a read holds a broken line: {line[:80]!r}"
    if len(set(lines)) != len(lines):
        return "a read holds a line twice"
    missing = held_lines - set(lines)
    if missing:
        return f"a read misses {len(missing)} of the records held before"
    return None


def held_too_long(reclist):
    """A run that finds the lock held for longer than it waits gives up after
    about 30 s with the read message and "Ungültige Parameter", and leaves
    the file alone; reading the file meanwhile needs no lock. The lock is
    the lock file beside the list, which only the list's writers may open."""
    directory = tempfile.mkdtemp(prefix="reclist-held-")
    try:
        path = os.path.join(directory, "list.txt")
        lock = os.path.join(directory, ".list.txt.reclist-lock")
        old = lf.content(lf.records(3))
        lf.write(path, old)
        holder = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            fcntl.flock(holder, fcntl.LOCK_EX)
            began = time.monotonic()
            process = subprocess.Popen(lf.command(reclist, path, "ADD", lf.records(1, 99)[0]),
                                       stderr=subprocess.PIPE, env=lf.environment())
            while process.poll() is None and time.monotonic() - began < 45:
                assert lf.read(path) == old
                time.sleep(0.5)
            _, err = process.communicate(timeout=60)
            waited = time.monotonic() - began
        finally:
            os.unlink(lock)
            os.close(holder)
        assert err.decode() == (f'Fehler: Fehler beim Lesen der Datei "{path}".\n'
                                "Fehler: Ungültige Parameter\n"), err
        assert 25 < waited < 40, f"the run waited {waited:.1f} s"
        assert lf.read(path) == old
        assert os.listdir(directory) == ["list.txt"]
        print(f"concurrency: a lock held too long: the run gave up after {waited:.1f} s, "
              "file untouched")
    finally:
        shutil.rmtree(directory)


def readers_hold_nothing_back(reclist):
    """Programs that only read the list cannot hold a run back with the locks
    they may take on it: a shared flock, or a read lock on the whole file,
    held all through the run."""
    directory = tempfile.mkdtemp(prefix="reclist-readers-")
    try:
        path = os.path.join(directory, "list.txt")
        held = lf.records(3)
        lf.write(path, lf.content(held))
        added = lf.records(1, 99)[0]
        with open(path, "rb") as shared, open(path, "rb") as ranged:
            fcntl.flock(shared, fcntl.LOCK_SH)
            fcntl.lockf(ranged, fcntl.LOCK_SH)
            began = time.monotonic()
            err = lf.run(reclist, path, "ADD", added)
            took = time.monotonic() - began
        assert err == "", err
        assert lf.read(path) == lf.content([added] + held)
        assert took < 10, f"the run took {took:.1f} s"
        assert os.listdir(directory) == ["list.txt"]
        print(f"concurrency: a reader's shared flock and read lock held no run back "
              f"(the run took {took:.2f} s)")
    finally:
        shutil.rmtree(directory)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reclist")
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--held", type=int, default=500, help="records in the file at the start")
    args = parser.parse_args()
    reclist = os.path.abspath(args.reclist)

    total_reads = 0
    longest = 0.0
    for round_number in range(args.rounds):
        directory = tempfile.mkdtemp(prefix="reclist-concurrency-")
        try:
            path = os.path.join(directory, "list.txt")
            held = lf.records(args.held)
            lf.write(path, lf.content(held))
            # Each run's record lies between the held ones, so that every
            # run changes the order of the whole file.
            added = []
            for i in range(args.runs):
                start = lf.BASE + datetime.timedelta(minutes=i * args.held / args.runs, seconds=7)
                added.append((f"Run{i}", f"R{round_number}-{i}", start, start))

            # All runs wait on one pipe; one write of a line for each
            # releases them together.
            gate_read, gate_write = os.pipe()
            processes = []
            for record in added:
                processes.append(subprocess.Popen(
                    ["sh", "-c", 'read -r _ && exec "$@"', "gate",
                     *lf.command(reclist, path, "ADD", record)],
                    stdin=gate_read, stderr=subprocess.PIPE, env=lf.environment()))
            os.close(gate_read)
            reader = Reader(path, set(lf.line(*r)[:-2] for r in held))
            reader.start()
            released = time.monotonic()
            os.write(gate_write, b"\n" * args.runs)
            os.close(gate_write)
            for process in processes:
                _, err = process.communicate(timeout=120)
                assert process.returncode == 0, process.returncode
                assert err == b"", f"round {round_number}: {err!r}"
            longest = max(longest, time.monotonic() - released)
            reader.stop.set()
            reader.join()
            assert reader.failure is None, f"round {round_number}: {reader.failure}"
            total_reads += reader.reads

            expected = sorted(held + added, key=lambda r: (r[2], r[3]), reverse=True)
            data = lf.read(path)
            problem = check_whole(data, set(lf.line(*r)[:-2] for r in held + added))
            assert problem is None, f"round {round_number}: {problem}"
            assert data == lf.content(expected), f"round {round_number}: the list is not as expected"
            assert os.listdir(directory) == ["list.txt"], os.listdir(directory)
        finally:
            shutil.rmtree(directory, ignore_errors=True)

    readers_hold_nothing_back(reclist)
    held_too_long(reclist)
    print(f"concurrency: {args.rounds} rounds of {args.runs} runs released together "
          f"({args.rounds * args.runs} runs, the slowest round {longest:.2f} s); "
          f"{total_reads} reads during them all saw a whole list; nothing lost")


if __name__ == "__main__":
    sys.exit(main())
