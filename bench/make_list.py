#!/usr/bin/env python3
"""Writes a list file as reclist writes it: one quoted four-column line per
record, CR LF line ends, latest start first.

  make_list.py PATH COUNT [--ties FRACTION] [--unsorted] [--seed N]

A fraction of the records share start and end with the record before them
(with a key of their own); --unsorted shuffles the lines.
"""
import argparse
import datetime
import random


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("count", type=int)
    parser.add_argument("--ties", type=float, default=0.01)
    parser.add_argument("--unsorted", action="store_true")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    base = datetime.datetime(2005, 12, 24, 20, 0, 0)
    # Seconds before the base of the newest start; starts go back from there.
    back = 0
    lines = []
    start = end = None
    for n in range(args.count):
        if start is None or rng.random() >= args.ties:
            back += rng.randint(1, 600)
            start = base - datetime.timedelta(seconds=back)
            end = start + datetime.timedelta(seconds=rng.randint(0, 7200))
        line = '"Termin %06d","K%06d","%s","%s"\r\n' % (
            n, n, start.strftime("%d.%m.%Y %H:%M:%S"), end.strftime("%d.%m.%Y %H:%M:%S"))
        lines.append(line)
    if args.unsorted:
        rng.shuffle(lines)
    with open(args.path, "w", newline="") as out:
        out.writelines(lines)


if __name__ == "__main__":
    main()
