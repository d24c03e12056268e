#!/usr/bin/env python3
"""Times whole runs of reclist against `sort -u` of the same list file.

  time_runs.py RECLIST WORKDIR [--runs N] [--sizes N,N,...] [--shuffled N]

For each size, a list file as reclist writes it (1% of records sharing start
and end with another) is made in WORKDIR. Then, alternating, reclist adds a
record newer than all others to a fresh copy of it (under a German locale:
LOCPATH and LC_ALL come from the environment), and `LC_ALL=C sort -u` sorts
it into another file. Before each timed run, what was written is synced. Both run under /usr/bin/time -v for their peak memory.
Prints the medians, their ratio and the peaks. With --shuffled, also times
reclist alone on a shuffled file of that many records.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ADD = ["ADD", "Neu", "NeuKey", "25.12.2005 10:00", "25.12.2005 11:00"]


def make_list(workdir, count, shuffled=False):
    name = "list-%d%s.txt" % (count, "-shuffled" if shuffled else "")
    path = os.path.join(workdir, name)
    if not os.path.exists(path):
        args = [sys.executable, os.path.join(HERE, "make_list.py"), path, str(count), "--ties", "0.01"]
        if shuffled:
            args.append("--unsorted")
        subprocess.run(args, check=True)
    return path


def timed(command, workdir, stdout=None):
    """Runs command under /usr/bin/time -v; returns (seconds, peak KiB)."""
    report = os.path.join(workdir, "time.txt")
    # Files written before (the copy to work on, the last output) are written
    # back first, so that neither side waits for the disk on their account.
    os.sync()
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v", "-o", report] + command,
                          stdout=stdout, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0 or done.stderr:
        sys.exit("failed: %s\n%s" % (" ".join(command), done.stderr.decode(errors="replace")))
    peak = 0
    with open(report) as f:
        for line in f:
            if "Maximum resident set size" in line:
                peak = int(line.rsplit(":", 1)[1])
    return seconds, peak


def run_reclist(reclist, path, workdir):
    work = os.path.join(workdir, "work.txt")
    shutil.copyfile(path, work)
    result = timed([reclist, work] + ADD, workdir)
    with open(work, "rb") as f:
        if not f.readline().startswith(b'"Neu","NeuKey"'):
            sys.exit("reclist did not add the record; is the German locale there?")
    return result


def run_sort(path, workdir):
    env_sort = ["env", "LC_ALL=C", "sort", "-u", path]
    with open(os.path.join(workdir, "sorted.txt"), "wb") as out:
        return timed(env_sort, workdir, stdout=out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reclist")
    parser.add_argument("workdir")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--shuffled", type=int, default=10000)
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)

    print("%9s %8s %11s %11s %7s %13s %10s" % (
        "records", "file MB", "reclist s", "sort -u s", "ratio", "reclist peak", "sort peak"))
    for count in [int(n) for n in args.sizes.split(",")]:
        path = make_list(args.workdir, count)
        size = os.path.getsize(path)
        ours, theirs, our_peak, their_peak = [], [], 0, 0
        for _ in range(args.runs):
            seconds, peak = run_reclist(args.reclist, path, args.workdir)
            ours.append(seconds)
            our_peak = max(our_peak, peak)
            seconds, peak = run_sort(path, args.workdir)
            theirs.append(seconds)
            their_peak = max(their_peak, peak)
        ours_median = statistics.median(ours)
        theirs_median = statistics.median(theirs)
        print("%9d %8.1f %11.3f %11.3f %7.2f %7.0f MB %3.1fx %7.0f MB" % (
            count, size / 1e6, ours_median, theirs_median, ours_median / theirs_median,
            our_peak / 1024, our_peak * 1024 / size, their_peak / 1024))
        print("%9s reclist %s\n%9s sort -u %s" % (
            "", " ".join("%.3f" % t for t in sorted(ours)),
            "", " ".join("%.3f" % t for t in sorted(theirs))))
    if args.shuffled:
        path = make_list(args.workdir, args.shuffled, shuffled=True)
        times = [run_reclist(args.reclist, path, args.workdir)[0] for _ in range(args.runs)]
        print("shuffled %d records: one run %.3f s (median of %d)" % (
            args.shuffled, statistics.median(times), args.runs))


if __name__ == "__main__":
    main()
