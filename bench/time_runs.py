#!/usr/bin/env python3
"""Times whole runs of reclist against `sort -u` of the same list file.

  time_runs.py RECLIST WORKDIR [--runs N] [--sizes N,N,...] [--shapes S,S,...]
               [--limit SECONDS] [--table-sizes N,N,...] [--plot SVG]
               [--baseline RECLIST [--guard-size N] [--guard-pairs N]]
               [--guard-wanted]

For each shape of make_list.py and each size, a list file is made in WORKDIR
(those of make_list.WRITTEN are rewritten by one reclist run first, so that
they are files as the tool writes them; when that run takes longer than the
limit, the shape is over the limit at that size). Then, alternating, reclist
adds a record newer than all
others to a fresh copy of it (under a German locale: LOCPATH and LC_ALL come
from the environment), and `LC_ALL=C sort -u` sorts it into another file.
Before each timed run, what was written is synced. Both run under
/usr/bin/time -v for their peak memory. Prints the medians, their ratio and
the peaks as it goes, then a table of the main figures, and draws time
against records on log-log axes into the SVG file.

A run of reclist that takes longer than the limit is stopped; the shape is
reported as over the limit there and not measured at larger sizes. Runs that
take seconds are repeated fewer times.

The regression guard: given --baseline, the reclist built from the commit
to compare with, it times ADD runs of the baseline and of RECLIST in pairs
(--guard-pairs, 7; which one goes first alternates) on two files: the
in-order file of --guard-size records (1,000,000), as the tool writes it,
and the random-30 file of --replay-guard-size records (100,000), out of
order with ties, which the order engine's replay works on. On each, the
median of the pairs' ratios must be at most 1.10, or the script exits
non-zero. Both run under the same load,
one right after the other, so the ratio holds where times do not.
--guard-wanted only tells, by its exit status, whether the guard size is
among the sizes (scripts/bench builds the baseline only then).
"""
import argparse
import filecmp
import json
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_list import SHAPES, WRITTEN  # noqa: E402

ADD = ["ADD", "Neu", "NeuKey", "25.12.2005 10:00", "25.12.2005 11:00"]
# Any other command word changes nothing, but the file is still rewritten.
REWRITE = ["NOP", "Neu", "NeuKey", "25.12.2005 10:00", "25.12.2005 11:00"]
# The regression guard runs on two files: one as the tool writes it, and one
# out of order with ties, which the replay of the order engine works on. On
# each, the median of the paired runs' ratios (new / baseline) must not
# exceed GUARD_MAX_RATIO.
GUARD_SHAPE = "in-order"
REPLAY_GUARD_SHAPE = "random-30"
GUARD_MAX_RATIO = 1.10


class OverLimit(Exception):
    pass


def make_list(reclist, workdir, shape, count, limit):
    path = os.path.join(workdir, "list-%s-%d.txt" % (shape, count))
    if not os.path.exists(path):
        made = path + ".new"
        subprocess.run([sys.executable, os.path.join(HERE, "make_list.py"), made, str(count),
                        "--shape", shape], check=True)
        if shape in WRITTEN:
            try:
                timed([reclist, made] + REWRITE, workdir, limit)
            except OverLimit:
                os.remove(made)
                raise
        os.replace(made, path)
    return path


def timed(command, workdir, limit, stdout=None):
    """Runs command under /usr/bin/time -v; returns (seconds, peak KiB).
    Raises OverLimit when it takes longer than limit seconds."""
    report = os.path.join(workdir, "time.txt")
    # Files written before (the copy to work on, the last output) are written
    # back first, so that neither side waits for the disk on their account.
    os.sync()
    start = time.perf_counter()
    # A session of its own, so that on the limit the command goes with
    # /usr/bin/time.
    process = subprocess.Popen(["/usr/bin/time", "-v", "-o", report] + command,
                               stdout=stdout, stderr=subprocess.PIPE, start_new_session=True)
    try:
        _, errors = process.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise OverLimit()
    seconds = time.perf_counter() - start
    if process.returncode != 0 or errors:
        sys.exit("failed: %s\n%s" % (" ".join(command), errors.decode(errors="replace")))
    peak = 0
    with open(report) as f:
        for line in f:
            if "Maximum resident set size" in line:
                peak = int(line.rsplit(":", 1)[1])
    return seconds, peak


def run_reclist(reclist, path, workdir, limit):
    work = os.path.join(workdir, "work.txt")
    shutil.copyfile(path, work)
    result = timed([reclist, work] + ADD, workdir, limit)
    with open(work, "rb") as f:
        if not f.readline().startswith(b'"Neu","NeuKey"'):
            sys.exit("reclist did not add the record; is the German locale there?")
    return result


def run_sort(path, workdir, limit):
    env_sort = ["env", "LC_ALL=C", "sort", "-u", path]
    with open(os.path.join(workdir, "sorted.txt"), "wb") as out:
        return timed(env_sort, workdir, limit, stdout=out)


def repeats(first_seconds, runs):
    """How often to run a measurement whose first run took first_seconds."""
    if first_seconds > 30:
        return 1
    if first_seconds > 3:
        return min(runs, 3)
    return runs


def measure(args, shape, count):
    """One shape at one size: a dict of the figures; reclist is None when a
    run took longer than the limit; sort too when writing the file did."""
    try:
        path = make_list(args.reclist, args.workdir, shape, count, args.limit)
    except OverLimit:
        return {"shape": shape, "records": count, "bytes": None, "reclist": None, "sort": None,
                "reclist_runs": [], "sort_runs": [], "reclist_peak_kib": None,
                "sort_peak_kib": None, "not_written": True}
    ours, theirs, our_peak, their_peak = [], [], 0, 0
    over = False
    runs = args.runs
    while len(ours) < runs:
        try:
            seconds, peak = run_reclist(args.reclist, path, args.workdir, args.limit)
            ours.append(seconds)
            our_peak = max(our_peak, peak)
        except OverLimit:
            over = True
        seconds, peak = run_sort(path, args.workdir, args.limit)
        theirs.append(seconds)
        their_peak = max(their_peak, peak)
        if over:
            break
        if len(ours) == 1:
            runs = repeats(ours[0], args.runs)
    return {
        "shape": shape, "records": count, "bytes": os.path.getsize(path),
        "reclist": None if over else statistics.median(ours),
        "sort": statistics.median(theirs),
        "reclist_runs": ours, "sort_runs": theirs,
        "reclist_peak_kib": None if over else our_peak, "sort_peak_kib": their_peak,
    }


def seconds_text(m, limit):
    if m.get("not_written"):
        return "> %.0f (writing it)" % limit
    return "> %.0f" % limit if m["reclist"] is None else "%.3f" % m["reclist"]


def sort_text(m):
    return "–" if m["sort"] is None else "%.3f" % m["sort"]


def print_measurement(m, limit):
    if m.get("not_written"):
        print("%-17s %9d  writing the file took longer than %.0f s" % (
            m["shape"], m["records"], limit), flush=True)
        return
    if m["reclist"] is None:
        ratio = peak = "-"
    else:
        ratio = "%.2f" % (m["reclist"] / m["sort"])
        peak = "%.0f MB %.1fx" % (m["reclist_peak_kib"] / 1024,
                                  m["reclist_peak_kib"] * 1024 / m["bytes"])
    print("%-17s %9d %8.1f %11s %10.3f %7s %14s %7.0f MB" % (
        m["shape"], m["records"], m["bytes"] / 1e6, seconds_text(m, limit), m["sort"], ratio,
        peak, m["sort_peak_kib"] / 1024))
    print("%37s reclist %s\n%37s sort -u %s" % (
        "", " ".join("%.3f" % t for t in sorted(m["reclist_runs"])) or "-",
        "", " ".join("%.3f" % t for t in sorted(m["sort_runs"]))), flush=True)


def guard_files(args):
    """The guard's files: (shape, records) of each."""
    return [(GUARD_SHAPE, args.guard_size), (REPLAY_GUARD_SHAPE, args.replay_guard_size)]


def run_guard(args, measurements):
    """Paired ADD runs of the baseline and of reclist on each of the guard's
    files; returns the figures, with the median ratio of each file's pairs."""
    same = filecmp.cmp(args.baseline, args.reclist, shallow=False)
    results = []
    for shape, count in guard_files(args):
        print("\n== guard: %d pairs of ADD runs on %s %d, the baseline and this build" % (
            args.guard_pairs, shape, count), flush=True)
        path = make_list(args.reclist, args.workdir, shape, count, args.limit)
        if same:
            print("guard: the baseline is the same program as this build, byte for byte; "
                  "its ratio shows the noise")
        pairs = []
        for index in range(args.guard_pairs):
            # Which one goes first alternates, so that neither gains from the
            # other having warmed the caches or from a load that comes and goes.
            order = ["baseline", "new"] if index % 2 == 0 else ["new", "baseline"]
            pair = {}
            for side in order:
                program = args.baseline if side == "baseline" else args.reclist
                try:
                    pair[side] = run_reclist(program, path, args.workdir, args.limit)[0]
                except OverLimit:
                    sys.exit("guard: a run of the %s took longer than %.0f s" % (side, args.limit))
            pair["ratio"] = pair["new"] / pair["baseline"]
            pairs.append(pair)
            print("  baseline %.3f s  new %.3f s  ratio %.3f" % (
                pair["baseline"], pair["new"], pair["ratio"]), flush=True)
        ratio = statistics.median(p["ratio"] for p in pairs)
        verdict = "within" if ratio <= GUARD_MAX_RATIO else "OVER"
        print("guard: new / baseline, median of %d pairs: %.3f, %s %.2f" % (
            len(pairs), ratio, verdict, GUARD_MAX_RATIO))
        # The ratio to sort -u stays a figure, not a guard: it moves with the load.
        for m in measurements:
            if m["shape"] == shape and m["records"] == count and m["reclist"]:
                print("figure: reclist / sort -u on the same file: %.2f" % (m["reclist"] / m["sort"]))
        results.append({"shape": shape, "records": count, "pairs": pairs, "ratio": ratio,
                        "max_ratio": GUARD_MAX_RATIO})
    return results


def print_table(measurements, limit, sizes):
    """The figures at the named sizes, as a Markdown table."""
    print("| shape | records | reclist s | sort -u s | ratio | reclist peak |")
    print("|---|---:|---:|---:|---:|---:|")
    for m in measurements:
        if sizes and m["records"] not in sizes:
            continue
        if m["reclist"] is None:
            ratio = peak = "–"
        else:
            ratio = "%.2f" % (m["reclist"] / m["sort"])
            peak = "%.0f MB (%.1f× file)" % (m["reclist_peak_kib"] / 1024,
                                             m["reclist_peak_kib"] * 1024 / m["bytes"])
        print("| %s | %s | %s | %s | %s | %s |" % (
            m["shape"], "{:,}".format(m["records"]), seconds_text(m, limit), sort_text(m), ratio,
            peak))


# --- The plot ----------------------------------------------------------------

COLOURS = ["#1f77b4", "#d62728", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2",
           "#7f7f7f", "#bcbd22", "#17becf", "#393b79", "#e7ba52", "#ad494a"]


def decades(values):
    """The power of ten at or below the smallest value and the one at or above
    the largest, at least a decade apart (one size alone sits in the middle)."""
    low = 10 ** math.floor(math.log10(min(values)))
    high = 10 ** math.ceil(math.log10(max(values)))
    if high <= low:
        low, high = low / 10, high * 10
    return low, high


def write_svg(path, measurements, shapes, limit, title):
    width, height = 820, 500
    left, right, top, bottom = 70, 190, 40, 50
    xs = [m["records"] for m in measurements]
    # Times that were measured, and the limit, which the plot always shows.
    ys = [t for m in measurements for t in (m["reclist"], m["sort"]) if t] + [limit]
    x_low, x_high = decades(xs)
    y_low, y_high = decades(ys + [limit * 1.5])

    def px(records):
        share = math.log10(records / x_low) / math.log10(x_high / x_low)
        return left + share * (width - left - right)

    def py(seconds):
        share = math.log10(seconds / y_low) / math.log10(y_high / y_low)
        return height - bottom - share * (height - top - bottom)

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'viewBox="0 0 %d %d" font-family="sans-serif" font-size="12">' % (
               width, height, width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="22" font-size="14">%s</text>' % (left, title)]
    # Grid and axes, one line per power of ten.
    decade = x_low
    while decade <= x_high:
        x = px(decade)
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>' % (
            x, top, x, height - bottom))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' % (
            x, height - bottom + 18, "{:,}".format(int(decade))))
        decade *= 10
    decade = y_low
    while decade <= y_high * 1.001:
        y = py(decade)
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (
            left, y, width - right, y))
        out.append('<text x="%d" y="%.1f" text-anchor="end">%s</text>' % (
            left - 6, y + 4, ("%g s" % decade)))
        decade *= 10
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#333"/>' % (
        left, top, width - left - right, height - top - bottom))
    out.append('<text x="%d" y="%d" text-anchor="middle">records</text>' % (
        (left + width - right) / 2, height - 12))
    y = py(limit)
    out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#999" stroke-dasharray="2,3"/>' % (
        left, y, width - right, y))
    out.append('<text x="%d" y="%.1f" fill="#666">time limit %.0f s</text>' % (left + 4, y - 4, limit))

    legend_y = top + 10
    for index, shape in enumerate(shapes):
        colour = COLOURS[index % len(COLOURS)]
        own = sorted((m for m in measurements if m["shape"] == shape), key=lambda m: m["records"])
        if not own:
            continue
        sort_points = " ".join("%.1f,%.1f" % (px(m["records"]), py(m["sort"]))
                               for m in own if m["sort"])
        out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="1" '
                   'stroke-dasharray="4,3" opacity="0.6"/>' % (sort_points, colour))
        # A mark per point too, so that a single size still shows sort -u.
        for m in own:
            if m["sort"]:
                out.append('<circle cx="%.1f" cy="%.1f" r="2.5" fill="white" stroke="%s" '
                           'opacity="0.8"/>' % (px(m["records"]), py(m["sort"]), colour))
        timed_ones = [m for m in own if m["reclist"] is not None]
        points = " ".join("%.1f,%.1f" % (px(m["records"]), py(m["reclist"])) for m in timed_ones)
        if points:
            out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="2"/>' % (
                points, colour))
        for m in timed_ones:
            out.append('<circle cx="%.1f" cy="%.1f" r="3" fill="%s"/>' % (
                px(m["records"]), py(m["reclist"]), colour))
        for m in own:
            if m["reclist"] is None:
                # Over the limit: an arrow up from the limit line, set apart
                # from the other shapes' arrows at the same size.
                x, y = px(m["records"]) + (index - len(shapes) / 2) * 7, py(limit)
                out.append('<path d="M%.1f,%.1f l-5,8 h10 z" fill="%s"/>' % (x, y - 8, colour))
                if timed_ones:
                    last = timed_ones[-1]
                    out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s" '
                               'stroke-width="2" stroke-dasharray="1,3"/>' % (
                                   px(last["records"]), py(last["reclist"]), x, y, colour))
        lx = width - right + 14
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"/>' % (
            lx, legend_y, lx + 22, legend_y, colour))
        out.append('<text x="%d" y="%d">%s</text>' % (lx + 28, legend_y + 4, shape))
        legend_y += 20
    lx = width - right + 14
    legend_y += 10
    out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#555" stroke-dasharray="4,3"/>' % (
        lx, legend_y, lx + 22, legend_y))
    out.append('<circle cx="%d" cy="%d" r="2.5" fill="white" stroke="#555"/>' % (
        lx + 11, legend_y))
    out.append('<text x="%d" y="%d">sort -u, same file</text>' % (lx + 28, legend_y + 4))
    legend_y += 20
    out.append('<path d="M%d,%d l-5,8 h10 z" fill="#555"/>' % (lx + 11, legend_y - 6))
    out.append('<text x="%d" y="%d">over the limit</text>' % (lx + 28, legend_y + 4))
    out.append('</svg>')
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reclist")
    parser.add_argument("workdir")
    parser.add_argument("--runs", type=int, default=7,
                        help="runs of each measurement under 3 s (3 up to 30 s, then 1)")
    parser.add_argument("--sizes", default="10000,30000,100000,300000,1000000")
    parser.add_argument("--shapes", default=",".join(SHAPES))
    parser.add_argument("--limit", type=float, default=120,
                        help="seconds a run of reclist may take")
    parser.add_argument("--table-sizes",
                        help="sizes shown in the closing table (default: 100,000 and "
                        "1,000,000 where measured, else all)")
    parser.add_argument("--plot", help="SVG file to draw the times into")
    parser.add_argument("--baseline", help="the reclist to compare with in the regression guard")
    parser.add_argument("--guard-size", type=int, default=1000000,
                        help="records of the in-order file the guard runs on")
    parser.add_argument("--replay-guard-size", type=int, default=100000,
                        help="records of the random-30 file the guard runs on")
    parser.add_argument("--guard-pairs", type=int, default=7, help="paired runs of the guard")
    parser.add_argument("--guard-wanted", action="store_true",
                        help="only exit 0 if the guard size is among the sizes, else 1")
    args = parser.parse_args()
    sizes = sorted(int(n) for n in args.sizes.split(","))
    shapes = args.shapes.split(",")
    if args.guard_wanted:
        sys.exit(0 if args.guard_size in sizes else 1)
    unknown = [shape for shape in shapes if shape not in SHAPES]
    if unknown:
        parser.error("unknown shapes: %s (known: %s)" % (", ".join(unknown), ", ".join(SHAPES)))
    if args.table_sizes:
        table_sizes = {int(n) for n in args.table_sizes.split(",")}
    else:
        table_sizes = {100000, 1000000} & set(sizes) or set(sizes)
    os.makedirs(args.workdir, exist_ok=True)

    began = time.perf_counter()
    print("%-17s %9s %8s %11s %10s %7s %14s %10s" % (
        "shape", "records", "file MB", "reclist s", "sort -u s", "ratio", "reclist peak",
        "sort peak"), flush=True)
    measurements = []
    for shape in shapes:
        for count in sizes:
            m = measure(args, shape, count)
            measurements.append(m)
            print_measurement(m, args.limit)
            if m["reclist"] is None:
                break
    print()
    print_table(measurements, args.limit, table_sizes)
    if args.plot:
        write_svg(args.plot, measurements, shapes, args.limit,
                  "An ADD run of reclist against sort -u, by shape of the list file")
        print("\nplot: %s" % args.plot)

    guard = run_guard(args, measurements) if args.baseline else None
    with open(os.path.join(args.workdir, "results.json"), "w") as f:
        json.dump({"limit": args.limit, "measurements": measurements, "guard": guard}, f,
                  indent=1)
    print("bench took %.0f s" % (time.perf_counter() - began))
    over = [g for g in guard or [] if g["ratio"] > GUARD_MAX_RATIO]
    for g in over:
        print("REGRESSION: an ADD to the %s file of %d records takes %.2fx as long as with "
              "the baseline (at most %.2fx)" % (g["shape"], g["records"], g["ratio"],
                                                GUARD_MAX_RATIO), file=sys.stderr)
    if over:
        sys.exit(1)


if __name__ == "__main__":
    main()
