#!/usr/bin/env python3
"""Runs reclist on a small tmpfs that fills up: once when the new content
does not fit, once when not even a new file can be made. The list file keeps
its old content, the messages say so, and no temporary file remains. Needs
root to mount. Without it the test runs nothing and exits with SKIPPED,
which scripts/test-robustness shows in its summary; under CI (CI=true),
where it can mount, that is a failure instead.

usage: full_disk_test.py RECLIST"""

import datetime
import os
import subprocess
import sys
import tempfile

import listfiles as lf


# The exit status of a run that tested nothing (as in Automake's tests).
SKIPPED = 77


def mount(directory, options):
    """Mounts a tmpfs there; returns mount's complaint, or None once mounted."""
    try:
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "reclist-test",
                               directory], capture_output=True, text=True)
    except OSError as error:
        return str(error)
    return None if done.returncode == 0 else done.stderr.strip() or f"status {done.returncode}"


def main():
    reclist = os.path.abspath(sys.argv[1])
    directory = tempfile.mkdtemp(prefix="reclist-full-disk-")
    complaint = mount(directory, "size=1m")
    if complaint is not None:
        os.rmdir(directory)
        if os.environ.get("CI") == "true":
            print(f"full disk: cannot mount a tmpfs, which CI must: {complaint}",
                  file=sys.stderr)
            return 1
        print(f"full disk: SKIPPED, cannot mount a tmpfs here (not root?): {complaint}")
        return SKIPPED
    path = os.path.join(directory, "list.txt")
    write_message = f'Fehler: Fehler beim Schreiben der Datei "{path}".\n'
    added = ("New", "Top", lf.BASE + datetime.timedelta(days=3650),
             lf.BASE + datetime.timedelta(days=3650))
    try:
        # 600 KB of list: the new content cannot be written beside it.
        old = lf.content(lf.records(600 * 1024 // 62))
        lf.write(path, old)
        err = lf.run(reclist, path, "ADD", added)
        assert err == write_message, repr(err)
        assert lf.read(path) == old, "the list file was changed"
        assert os.listdir(directory) == ["list.txt"], os.listdir(directory)
        # With room again, the same run goes through.
        subprocess.run(["mount", "-o", "remount,size=2m", directory], check=True)
        assert lf.run(reclist, path, "ADD", added) == ""
        assert lf.read(path) == lf.line(*added) + old
        assert os.listdir(directory) == ["list.txt"], os.listdir(directory)
        print("full disk: a save that does not fit gives the write message "
              "and keeps the old content")
    finally:
        subprocess.run(["umount", directory], check=True)

    # No file can be made any more: the temporary file cannot even be created.
    assert mount(directory, "size=1m,nr_inodes=8") is None
    try:
        old = lf.content(lf.records(10))
        lf.write(path, old)
        filler = 0
        try:
            while True:
                open(os.path.join(directory, f"filler{filler}"), "wb").close()
                filler += 1
        except OSError:
            pass
        err = lf.run(reclist, path, "ADD", added)
        assert err == write_message + "Fehler: Ungültige Parameter\n", repr(err)
        assert lf.read(path) == old, "the list file was changed"
        assert sorted(os.listdir(directory)) == sorted(
            ["list.txt"] + [f"filler{i}" for i in range(filler)])
        print("full disk: no room for a new file gives the write message and "
              "\"Ungültige Parameter\", and keeps the old content")
    finally:
        subprocess.run(["umount", directory], check=True)
        os.rmdir(directory)
    return 0


if __name__ == "__main__":
    sys.exit(main())
