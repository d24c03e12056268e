"""Shared by the robustness tests: list files as reclist writes them, and
runs of reclist under a fixed locale."""

import datetime
import os
import re
import subprocess

# Under C.UTF-8 dates on the command line are month first with "/"; the
# list file's own form reads back all the same.
LOCALE = "C.UTF-8"
BASE = datetime.datetime(2005, 1, 1)
LINE = re.compile(rb'"[^"]*","[^"]*","\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d",'
                  rb'"\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d"')
TEMPORARY = re.compile(r"^\..*\.reclist-[A-Za-z0-9]{6}$")


def file_time(t):
    return t.strftime("%d.%m.%Y %H:%M:%S")


def argument_time(t):
    return t.strftime("%m/%d/%Y %H:%M:%S")


def line(label, key, start, end):
    return f'"{label}","{key}","{file_time(start)}","{file_time(end)}"\r\n'.encode()


def records(count, first_minute=0, label="L", key="K"):
    """count records, one minute apart, in the list's order (latest first)."""
    out = []
    for i in reversed(range(first_minute, first_minute + count)):
        start = BASE + datetime.timedelta(minutes=i)
        out.append((f"{label}{i}", f"{key}{i}", start, start + datetime.timedelta(seconds=30)))
    return out


def content(recs):
    return b"".join(line(*r) for r in recs)


def environment():
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": LOCALE}
    return env


# What each run is started through: empty, or setpriv and its options to run
# it as another user.
RUN_AS = []


def command(reclist, path, word, record):
    label, key, start, end = record
    return [*RUN_AS, reclist, path, word, label, key, argument_time(start),
            argument_time(end)]


def run(reclist, path, word, record, timeout=600):
    """Runs reclist to its end; returns its standard error."""
    done = subprocess.run(command(reclist, path, word, record), env=environment(),
                          capture_output=True, timeout=timeout)
    if done.returncode != 0 or done.stdout:
        raise AssertionError(f"exit status {done.returncode}, output {done.stdout!r}")
    return done.stderr.decode("utf-8", "replace")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def temporary_files(directory):
    return [n for n in os.listdir(directory) if TEMPORARY.match(n)]
