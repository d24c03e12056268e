#!/usr/bin/env python3
"""Makes a fresh Wine configuration (prefix) for the tests.

    wine_prefix.py --wine WINE --prefix DIR [--wow64-dlls DIR ...]

With --wow64-dlls, the prefix is a WoW64 one for the 32-bit Wine half run by
qemu-i386: the folders hold the 32-bit Windows DLLs and programs, which are
put into syswow64 before Wine installs its 32-bit half there (a 32-bit
process under this Wine loads its DLLs only from files in syswow64).
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys


def wineserver(wine):
    return os.path.join(os.path.dirname(wine), "wineserver")


class StepFailed(RuntimeError):
    pass


def step(command, env, timeout):
    """Runs one step of making a prefix; on failure raises StepFailed with
    the step's own output, so that the failure says why."""
    try:
        done = subprocess.run(command, env=env, timeout=timeout, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
    except subprocess.TimeoutExpired as expired:
        output = (expired.output or b"").decode("utf-8", "replace")
        raise StepFailed(f"{' '.join(command)}: no end after {timeout} s; its output:\n"
                         f"{output}") from None
    if done.returncode != 0:
        raise StepFailed(f"{' '.join(command)}: exit status {done.returncode}; its output:\n"
                         f"{done.stdout.decode('utf-8', 'replace')}")


# Tries of a registry setting. On a loaded machine a "reg add" to HKLM has
# failed once and gone through when run again; a failed try is made again
# once the server and every program it served have ended (wineserver -w).
SETTING_TRIES = 3


def make_prefix(wine, prefix, env, wow64_dlls=()):
    """Replaces the prefix with a fresh one, and leaves no wineserver running."""
    env = dict(env, WINEPREFIX=prefix)
    if os.path.exists(prefix):
        # A server left by an interrupted run goes first.
        subprocess.run([wineserver(wine), "-k"], env=env, stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(prefix)
    step([wine, "wineboot", "--init"], env, 300)
    if wow64_dlls:
        syswow64 = os.path.join(prefix, "drive_c", "windows", "syswow64")
        for folder in wow64_dlls:
            for path in glob.glob(os.path.join(folder, "*")):
                shutil.copy(path, syswow64)
        # Now the 32-bit half can start, it installs itself.
        step([wine, "wineboot", "--update"], env, 600)

    def setting(key, name, value):
        command = [wine, "reg", "add", key, "/v", name, "/d", value, "/f"]
        for attempt in range(1, SETTING_TRIES + 1):
            try:
                step(command, env, 120)
                return
            except StepFailed as failure:
                if attempt == SETTING_TRIES:
                    raise StepFailed(f"{SETTING_TRIES} tries failed, the last: "
                                     f"{failure}") from None
                print(f"wine_prefix: try {attempt} failed, trying again after the server "
                      f"ends: {failure}", file=sys.stderr)
                step([wineserver(wine), "-w"], env, 120)

    # Without a window manager on the display, Wine would wait two seconds
    # for one each time a window is hidden or destroyed.
    setting("HKCU\\Software\\Wine\\X11 Driver", "Managed", "N")
    # A program that crashes ends at once instead of waiting for a debugger,
    # which under qemu-i386 would hang.
    for view in ["", "Wow6432Node\\"]:
        setting(f"HKLM\\Software\\{view}Microsoft\\Windows NT\\CurrentVersion\\AeDebug",
                "Debugger", "false")
    step([wineserver(wine), "-w"], env, 120)


def start_display():
    """Starts a virtual X display; returns the Xvfb process and the
    display's name."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                             "-screen", "0", "1024x768x24"],
                            pass_fds=[write_fd], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as display:
        number = display.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


def start_session(wine, prefix, locpath, wow64_dlls=()):
    """Starts a display and a fresh prefix with a server that stays up, so
    that each later start is short; returns the Xvfb process and the
    environment the programs run in."""
    xvfb, display = start_display()
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/root"),
        "DISPLAY": display,
        "WINEPREFIX": prefix,
        "WINEDEBUG": "-all",
        "LOCPATH": locpath,
        "LC_ALL": "de_DE.UTF-8",
    }
    try:
        make_prefix(wine, prefix, env, wow64_dlls)
        subprocess.run([wineserver(wine), "-p"], env=env, check=True, timeout=60)
    except BaseException:
        subprocess.run([wineserver(wine), "-k"], env=env, stderr=subprocess.DEVNULL, timeout=60)
        xvfb.terminate()
        xvfb.wait()
        raise
    return xvfb, env


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--wow64-dlls", action="append", default=[])
    args = parser.parse_args()
    make_prefix(args.wine, os.path.abspath(args.prefix), os.environ, args.wow64_dlls)
