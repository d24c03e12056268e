#!/usr/bin/env python3
"""Runs reclist on pathological list files: very large, one huge line,
binary garbage, nothing but quotes. Each must give the read message and
leave the file as it was, or give the correct result; none may crash, and the
peak memory (measured with /usr/bin/time) must stay a small multiple of the
file's size.

usage: pathological_test.py RECLIST [--large-mb N] [--valid-mb N]"""

import argparse
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

import listfiles as lf

MB = 1 << 20
# Peak memory allowed: this many times the file's size, plus what the
# program needs for itself.
FACTOR = 4
OWN = 16 * MB


def valid_list(size):
    """A list of about size bytes, as reclist writes it, latest first."""
    one = len(lf.line(*lf.records(1, 10**6)[0]))
    return lf.content(lf.records(max(1, size // one), first_minute=10**6))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reclist")
    parser.add_argument("--large-mb", type=int, default=100, help="size of the garbage file")
    parser.add_argument("--valid-mb", type=int, default=100, help="size of the valid list")
    args = parser.parse_args()
    reclist = os.path.abspath(args.reclist)

    added = ("New", "Top", lf.BASE + datetime.timedelta(days=36500),
             lf.BASE + datetime.timedelta(days=36500))
    huge_label = "x" * (10 * MB)
    huge = (huge_label, "K", lf.BASE, lf.BASE)
    garbage = bytearray(os.urandom(args.large_mb * MB))
    garbage[0] = 0xFF  # not a quote, nor anything trimmed away

    # name, content, the content expected after the run (None: unchanged,
    # with the read message)
    cases = [
        (f"{args.large_mb} MB of binary garbage", bytes(garbage), None),
        (f"a valid list of {args.valid_mb} MB", valid_list(args.valid_mb * MB), "add"),
        ("a single valid line of 10 MB", lf.line(*huge), lf.line(*added) + lf.line(*huge)),
        ("a line of 10 MB of nothing but quotes", b'"' * (10 * MB) + b"\r\n", None),
        ("10 MB of quotes, commas and a date", b'","24.12.2005"' * (10 * MB // 14), None),
        ("a line of 10 MB without a closing quote",
         lf.line(*huge)[:-3] + b"\r\n", None),
        ("10 MB of CRs without a line feed", b"\r" * (10 * MB), None),
        ("10 MB of line feeds", b"\n" * (10 * MB), None),
        ("10 MB of NUL bytes", b"\0" * (10 * MB), None),
    ]
    directory = tempfile.mkdtemp(prefix="reclist-pathological-")
    try:
        path = os.path.join(directory, "list.txt")
        for name, data, expected in cases:
            if expected == "add":
                expected = lf.line(*added) + data
            lf.write(path, data)
            measured = os.path.join(directory, "time.txt")
            done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", measured,
                                   *lf.command(reclist, path, "ADD", added)],
                                  env=lf.environment(), capture_output=True, timeout=600)
            peak = int(open(measured).read().split()[-1]) * 1024
            os.unlink(measured)
            err = done.stderr.decode("utf-8", "replace")
            assert done.returncode == 0, f"{name}: exit status {done.returncode}, {err}"
            if expected is None:
                assert err == f'Fehler: Fehler beim Lesen der Datei "{path}".\n', f"{name}: {err!r}"
                assert lf.read(path) == data, f"{name}: the file was changed"
            else:
                assert err == "", f"{name}: {err!r}"
                assert lf.read(path) == expected, f"{name}: the result is wrong"
            assert os.listdir(directory) == ["list.txt"], os.listdir(directory)
            limit = FACTOR * len(data) + OWN
            print(f"pathological: {name}: {'read message' if expected is None else 'correct'}, "
                  f"peak memory {peak / MB:.0f} MB ({peak / len(data):.1f} times the file)")
            assert peak <= limit, f"{name}: peak memory {peak} bytes is over {limit}"
    finally:
        shutil.rmtree(directory)


if __name__ == "__main__":
    sys.exit(main())
