#!/usr/bin/env python3
"""Writes a list file of a given shape: one quoted four-column line per
record, CR LF line ends.

  make_list.py PATH COUNT [--shape SHAPE] [--seed N]

Every record has a key of its own; records that share start and end with
another are ties. The shapes (SHAPES below):

  in-order           latest start first; 1% ties
  random-1           random order; 1% ties
  random-30          random order; 30% ties, in groups of 2 to 5
  random-30-5to10    random order; 30% ties, in groups of 5 to 10
  random-30-11to20   random order; 30% ties, in groups of 11 to 20
  random-30-20to200  random order; 30% ties, in groups of 20 to 200
  two-pairs          random order; every record has one of two starts and ends
  reversed           earliest start first; 1% ties
  one-run            every record has the same start and end
  sawtooth           blocks of 100 in order, the blocks in random order; 1% ties
  runs-1000          in order, in runs of 1,000 records with the same times
  one-run-written    the records of one-run
  runs-1000-written  the records of runs-1000

The shapes in WRITTEN are meant as files the tool wrote: time_runs.py has
reclist rewrite them once before it times anything on them. For the
"-written" ones, this script writes the records of the shape they are
made from, the same records for the same size and seed.
"""
import argparse
import datetime
import random

SHAPES = ["in-order", "random-1", "random-30", "random-30-5to10", "random-30-11to20",
          "random-30-20to200", "two-pairs", "reversed", "one-run", "sawtooth", "runs-1000",
          "one-run-written", "runs-1000-written"]
# The shapes that are files as the tool writes them, and the shape whose
# records each holds before reclist rewrites it.
WRITTEN = {"in-order": "in-order", "one-run-written": "one-run",
           "runs-1000-written": "runs-1000"}
# The newest start of a list: 24.12.2005 20:00, as seconds from midnight.
BASE = datetime.datetime(2005, 12, 24)
BASE_SECONDS = 20 * 3600


def times_in_order(rng, count, group_size):
    """The start and end columns of count records, latest start first;
    group_size() tells how many records the next group of equal times holds."""
    back = 0
    result = []
    while len(result) < count:
        back += 1 + int(rng.random() * 600)
        start = BASE_SECONDS - back
        times = (text(start), text(start + int(rng.random() * 7201)))
        result.extend([times] * min(group_size(), count - len(result)))
    return result


def text(seconds, days={}):
    """seconds since BASE's midnight as written in the list file; the date
    part is made once per day, which makes generating large files fast."""
    day, second = divmod(seconds, 86400)
    if day not in days:
        days[day] = (BASE.date() + datetime.timedelta(days=day)).strftime("%d.%m.%Y")
    return "%s %02d:%02d:%02d" % (days[day], second // 3600, second // 60 % 60, second % 60)


def ties(rng, fraction, smallest, largest):
    """Group sizes for about fraction of all records standing in groups of
    smallest to largest records with equal times; the others stand alone."""
    mean = (smallest + largest) / 2
    chance = fraction / (mean * (1 - fraction) + fraction)
    return lambda: rng.randint(smallest, largest) if rng.random() < chance else 1


def shaped_times(shape, rng, count):
    if shape in ("in-order", "random-1", "reversed", "sawtooth"):
        times = times_in_order(rng, count, ties(rng, 0.01, 2, 2))
    elif shape == "random-30":
        times = times_in_order(rng, count, ties(rng, 0.30, 2, 5))
    elif shape == "random-30-5to10":
        times = times_in_order(rng, count, ties(rng, 0.30, 5, 10))
    elif shape == "random-30-11to20":
        times = times_in_order(rng, count, ties(rng, 0.30, 11, 20))
    elif shape == "random-30-20to200":
        times = times_in_order(rng, count, ties(rng, 0.30, 20, 200))
    elif shape == "two-pairs":
        # Two groups of about half the records each: the list's two runs.
        times = times_in_order(rng, count, lambda: (count + 1) // 2)
    elif shape == "one-run":
        times = times_in_order(rng, count, lambda: count)
    elif shape == "runs-1000":
        times = times_in_order(rng, count, lambda: 1000)
    else:
        raise ValueError("unknown shape: " + shape)
    if shape.startswith("random") or shape == "two-pairs":
        rng.shuffle(times)
    elif shape == "reversed":
        times.reverse()
    elif shape == "sawtooth":
        blocks = [times[i:i + 100] for i in range(0, count, 100)]
        rng.shuffle(blocks)
        times = [t for block in blocks for t in block]
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("count", type=int)
    parser.add_argument("--shape", choices=SHAPES, default="in-order")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    shape = WRITTEN.get(args.shape, args.shape)
    rng = random.Random("%s/%d/%d" % (shape, args.count, args.seed))
    with open(args.path, "w", newline="") as out:
        for n, (start, end) in enumerate(shaped_times(shape, rng, args.count)):
            out.write('"Termin %07d","K%07d","%s","%s"\r\n' % (n, n, start, end))


if __name__ == "__main__":
    main()
