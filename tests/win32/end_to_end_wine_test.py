#!/usr/bin/env python3
"""Runs the Windows build of reclist under Wine, on a virtual X display, the
way its calling application does: from a raw command line, with the real
message boxes read and answered by run_reclist.exe. Checks the boxes' texts
and order, the list file's exact bytes and the folder's other files.

    end_to_end_wine_test.py --wine WINE --prefix DIR --locpath DIR
                            --reclist EXE --runner EXE --bits 32|64
                            [--linux-reclist EXE] [--wow64-dlls DIR ...]

--bits tells whether the programs are 32-bit or 64-bit; --linux-reclist is
the Linux build, whose bytes a long list must match; --wow64-dlls is for a
32-bit build run by qemu-i386 (see wine_prefix.py).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from wine_prefix import start_session, wineserver

ARGS = None
ENV = {}
XVFB = None

INVALID = "Ungültige Parameter"
HELD = b'"Alpha","Beta","24.12.2005 20:00:00","24.12.2005 21:30:00"\r\n'
OLDER = b'"x","Other","23.12.2005 20:00:00","23.12.2005 21:30:00"\r\n'
# What every box must look like besides its text.
BOX_LOOK = "unowned centred icon buttons=OK waiting"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_message(name):
    return f'Fehler beim Lesen der Datei "{name}".'


def write_message(name):
    return f'Fehler beim Schreiben der Datei "{name}".'


def line(label, key, start, end):
    return f'"{label}","{key}","{start}","{end}"\r\n'.encode("cp1252")


def setUpModule():
    try:
        start_wine()
    except BaseException:
        tearDownModule()
        raise


def start_wine():
    global XVFB
    # A throwaway configuration for each run. Creating it takes a while; a
    # server that stays up keeps each later start short.
    XVFB, env = start_session(ARGS.wine, ARGS.prefix, ARGS.locpath, ARGS.wow64_dlls)
    ENV.update(env)


def tearDownModule():
    if ENV:
        subprocess.run([wineserver(ARGS.wine), "-k"], env=ENV, stderr=subprocess.DEVNULL, timeout=60)
    if XVFB:
        XVFB.terminate()
        XVFB.wait()


class Run:
    def __init__(self):
        self.boxes = []  # (caption, text, look)
        self.exit = None

    @property
    def texts(self):
        return [text for _, text, _ in self.boxes]


def run_reclist(lines, *, together=False, hold=None, cwd=None, locale="de_DE.UTF-8",
                kill_at_box=False):
    """Runs reclist once per command line (the arguments after the program
    name) and returns a Run for each."""
    with tempfile.TemporaryDirectory(prefix="reclist-runner-") as work:
        requests = [f"exe {windows_path(ARGS.reclist)}"]
        if cwd:
            requests.append(f"cwd {windows_path(cwd)}")
        if hold:
            share, path = hold
            requests.append(f"hold {share} {windows_path(path)}")
        if together:
            requests.append("together")
        if kill_at_box:
            requests.append("kill-at-box")
        program = '"' + windows_path(ARGS.reclist) + '"'
        requests += [f"run {program} {arguments}" for arguments in lines]
        request_file = os.path.join(work, "requests.txt")
        result_file = os.path.join(work, "results.txt")
        with open(request_file, "w", encoding="utf-8", newline="") as f:
            f.write("\n".join(requests) + "\n")
        subprocess.run([ARGS.wine, windows_path(ARGS.runner), windows_path(request_file),
                        windows_path(result_file)],
                       env=dict(ENV, LC_ALL=locale), check=True, timeout=600,
                       stdout=subprocess.DEVNULL)
        with open(result_file, encoding="utf-8") as f:
            results = f.read().splitlines()
    runs = []
    for entry in results:
        word, _, rest = entry.partition(" ")
        if word == "run":
            runs.append(Run())
        elif word == "box":
            runs[-1].boxes.append(tuple(rest.split("\t")))
        elif word == "exit":
            runs[-1].exit = rest
        else:
            raise AssertionError(f"{entry!r} from the runner")
    return runs


class EndToEndWine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="reclist-wine-")
        self.list = os.path.join(self.dir, "list.txt")

    def tearDown(self):
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                os.chmod(os.path.join(root, name), 0o755)
        shutil.rmtree(self.dir)

    def write(self, content, path=None):
        with open(path or self.list, "wb") as f:
            f.write(content)

    def content(self, path=None):
        with open(path or self.list, "rb") as f:
            return f.read()

    def entries(self, folder=None):
        return sorted(os.listdir(folder or self.dir))

    def assert_run(self, run, texts):
        """The run showed exactly these texts, each in a proper box, and ended with 0."""
        self.assertEqual(run.texts, texts)
        for caption, _, look in run.boxes:
            self.assertEqual(caption, "Fehler")
            self.assertEqual(look, BOX_LOOK)
        self.assertEqual(run.exit, "0")

    def assert_read_message_and_untouched(self):
        """An ADD shows the read message and leaves the list file as it was:
        the same size, time and file, and nothing beside it."""
        before = os.stat(self.list)
        [run] = run_reclist([f"{windows_path(self.list)} ADD a b 26.12.2005 26.12.2005"])
        self.assert_run(run, [read_message(windows_path(self.list))])
        after = os.stat(self.list)
        self.assertEqual((after.st_size, after.st_mtime_ns, after.st_ino),
                         (before.st_size, before.st_mtime_ns, before.st_ino))
        self.assertEqual(self.entries(), ["list.txt"])

    def test_success_shows_no_box_and_rewrites_the_file_sorted(self):
        self.write(OLDER.replace(b"\r\n", b"\n") + HELD)
        [run] = run_reclist([f'{windows_path(self.list)} add Gamma Delta "25.12.05 08:00" '
                             f'"25.12.2005 9:00:00,5"'])
        self.assert_run(run, [])
        self.assertEqual(self.content(), line("Gamma", "Delta", "25.12.2005 08:00:00",
                                              "25.12.2005 09:00:00") + HELD + OLDER)
        [run] = run_reclist([f'{windows_path(self.list)} DEL any Beta "24.12.2005 20:00" '
                             f'"24.12.2005 21:30"'])
        self.assert_run(run, [])
        self.assertEqual(self.content(), line("Gamma", "Delta", "25.12.2005 08:00:00",
                                              "25.12.2005 09:00:00") + OLDER)
        self.assertEqual(self.entries(), ["list.txt"])

    def test_argument_failures_show_one_message_and_leave_the_file_alone(self):
        self.write(HELD)
        path = windows_path(self.list)
        cases = [
            f"{path} ADD a b 24.12.2005",
            f"{path} ADD a b 24.12.2005 24.12.2005 x",
            f"{path} ADD a b 24.13.2005 24.12.2005",
            f"{path} ADD a b 24.12.2005 nonsense",
            f"{windows_path(os.path.join(self.dir, 'missing.txt'))} ADD a b 24.12.2005 24.12.2005",
            f"{windows_path(self.dir)} ADD a b 24.12.2005 24.12.2005",
            "",
        ]
        runs = run_reclist(cases)
        for arguments, run in zip(cases, runs):
            with self.subTest(arguments=arguments):
                self.assert_run(run, [INVALID])
        self.assertEqual(self.content(), HELD)
        self.assertEqual(self.entries(), ["list.txt"])

    def test_file_failures_show_their_messages_in_order(self):
        arguments = "ADD a b 26.12.2005 26.12.2005"
        with self.subTest("invalid line: the read message, the file kept"):
            broken = HELD + b"\r\n" + OLDER
            self.write(broken)
            # The message names the file as it was given.
            [run] = run_reclist([f"list.txt {arguments}"], cwd=self.dir)
            self.assert_run(run, [read_message("list.txt")])
            self.assertEqual(self.content(), broken)
        with self.subTest("file that does not open: read message, then the outer one"):
            self.write(HELD)
            [run] = run_reclist([f"{windows_path(self.list)} {arguments}"],
                                hold=("none", self.list))
            self.assert_run(run, [read_message(windows_path(self.list)), INVALID])
            self.assertEqual(self.content(), HELD)
        with self.subTest("read-only file: write message, then the outer one"):
            os.chmod(self.list, 0o444)
            [run] = run_reclist([f"{windows_path(self.list)} {arguments}"])
            self.assert_run(run, [write_message(windows_path(self.list)), INVALID])
            self.assertEqual(self.content(), HELD)
            os.chmod(self.list, 0o644)
        self.assertEqual(self.entries(), ["list.txt"])

    def test_a_held_file_fails_cleanly(self):
        # Another program holds the list file open without delete sharing for
        # longer than the run waits for it.
        self.write(HELD)
        [run] = run_reclist([f"{windows_path(self.list)} ADD a b 26.12.2005 26.12.2005"],
                            hold=("read", self.list))
        self.assert_run(run, [write_message(windows_path(self.list))])
        self.assertEqual(self.content(), HELD)
        self.assertEqual(self.entries(), ["list.txt"])

    def test_a_file_held_with_write_sharing_is_overwritten_in_place(self):
        # As by a reader that opens it with FileShare.ReadWrite: the file
        # cannot be replaced, but it can be written.
        self.write(HELD)
        [run] = run_reclist([f"{windows_path(self.list)} ADD a b 26.12.2005 26.12.2005"],
                            hold=("read-write", self.list))
        self.assert_run(run, [])
        self.assertEqual(self.content(),
                         line("a", "b", "26.12.2005 00:00:00", "26.12.2005 00:00:00") + HELD)
        self.assertEqual(self.entries(), ["list.txt"])

    def test_a_killed_run_leaves_nothing_behind_that_blocks_the_next(self):
        # Killed while it shows the read message: the run gave up the lock
        # before it showed the box, so the kill takes no lock with it.
        leftover = os.path.join(self.dir, ".list.txt.reclist-0badf0")
        self.write(b"from a run killed before", leftover)
        self.write(b"broken\r\n")
        arguments = f"{windows_path(self.list)} ADD a b 26.12.2005 26.12.2005"
        [run] = run_reclist([arguments], kill_at_box=True)
        self.assertEqual(run.texts, [read_message(windows_path(self.list))])
        self.assertEqual(run.exit, "1")
        # No lock is left; the older run's temporary file was removed while
        # the killed run held the lock.
        self.assertEqual(self.entries(), ["list.txt"])
        self.write(HELD)
        [run] = run_reclist([arguments])
        self.assert_run(run, [])
        self.assertEqual(self.content(),
                         line("a", "b", "26.12.2005 00:00:00", "26.12.2005 00:00:00") + HELD)

    def test_paths_with_spaces_and_outside_the_ansi_code_page(self):
        for folder in ["my lists", "Δ 中文"]:
            with self.subTest(folder=folder):
                os.mkdir(os.path.join(self.dir, folder))
                path = os.path.join(self.dir, folder, "list file.txt")
                self.write(HELD, path)
                [run] = run_reclist([f'"{windows_path(path)}" DEL a Beta "24.12.2005 20:00" '
                                     f'"24.12.2005 21:30"'])
                self.assert_run(run, [])
                self.assertEqual(self.content(path), b"")
                self.write(b"broken\r\n", path)
                [run] = run_reclist([f'"{windows_path(path)}" ADD a b 26.12.2005 26.12.2005'])
                self.assert_run(run, [read_message(windows_path(path))])
                self.assertEqual(self.entries(os.path.dirname(path)), ["list file.txt"])

    def test_texts_are_stored_in_the_ansi_code_page(self):
        self.write(b"")
        [run] = run_reclist([f'{windows_path(self.list)} ADD Müller "Straße 5 €" '
                             f'24.12.2005 24.12.2005'])
        self.assert_run(run, [])
        self.assertEqual(self.content(),
                         b'"M\xfcller","Stra\xdfe 5 \x80","24.12.2005 00:00:00",'
                         b'"24.12.2005 00:00:00"\r\n')

    def test_the_command_line_is_split_by_the_windows_rules(self):
        self.write(b"")
        path = windows_path(self.list)
        cases = [
            # Quoted and unquoted stretches that touch form one argument.
            (f'{path} ADD Al"pha Be"ta k1 "01.01.2006 10:00" 01.01.2006',
             line("Alpha Beta", "k1", "01.01.2006 10:00:00", "01.01.2006 00:00:00")),
            # A pair of quotes where an argument would begin is skipped.
            (f'"" {path} "" ADD "" l2 k2 02.01.2006 02.01.2006',
             line("l2", "k2", "02.01.2006 00:00:00", "02.01.2006 00:00:00")),
            # A backslash before a quote is an ordinary character.
            (f'{path} ADD "C:\\dir\\" k3 03.01.2006 03.01.2006',
             line("C:\\dir\\", "k3", "03.01.2006 00:00:00", "03.01.2006 00:00:00")),
            # Tabs separate like blanks.
            (f'{path}\tADD\tl4\tk4\t04.01.2006\t04.01.2006',
             line("l4", "k4", "04.01.2006 00:00:00", "04.01.2006 00:00:00")),
            # An unclosed quote runs to the end of the line.
            (f'{path} ADD l5 k5 05.01.2006 "05.01.2006 12:30',
             line("l5", "k5", "05.01.2006 00:00:00", "05.01.2006 12:30:00")),
        ]
        runs = run_reclist([arguments for arguments, _ in cases])
        for (arguments, _), run in zip(cases, runs):
            with self.subTest(arguments=arguments):
                self.assert_run(run, [])
        self.assertEqual(self.content(), b"".join(reversed([want for _, want in cases])))

    def test_dates_follow_the_users_locale(self):
        self.write(HELD)
        [run] = run_reclist([f'{windows_path(self.list)} ADD a b "12/25/2005 8:00 PM" '
                             f'"12/25/2005 21:00"'], locale="en_US.UTF-8")
        self.assert_run(run, [])
        self.assertEqual(self.content(),
                         line("a", "b", "25.12.2005 20:00:00", "25.12.2005 21:00:00") + HELD)
        [run] = run_reclist([f"{windows_path(self.list)} ADD a b 25.12.2005 25.12.2005"],
                            locale="en_US.UTF-8")
        self.assert_run(run, [INVALID])

    def test_times_survive_a_change_of_the_time_separator(self):
        # Written under German settings (":"), rewritten under Finnish ones
        # ("."), then under German ones again: every time is kept.
        written = line("Alpha", "Beta", "24.12.2005 20:15:07", "24.12.2005 21:30:00")
        self.write(written)
        path = windows_path(self.list)
        [run] = run_reclist([f"{path} NOP a b 25.12.2005 25.12.2005"], locale="fi_FI.UTF-8")
        self.assert_run(run, [])
        self.assertEqual(self.content(), written.replace(b":", b"."))
        [run] = run_reclist([f'{path} DEL a Beta "24.12.2005 20:15:07" "24.12.2005 21:30"'])
        self.assert_run(run, [])
        self.assertEqual(self.content(), b"")

    def test_a_long_list_gets_the_same_bytes_as_from_the_linux_build(self):
        if not ARGS.linux_reclist:
            self.skipTest("needs --linux-reclist")
        # 1,000,000 records, latest first, every 50th sharing its start and
        # end with the one before; the new record lands in the middle, among
        # such ties, where the order of equal records shows.
        lines = []
        for i in range(1_000_000):
            minute = 1_000_000 - i + (1 if i % 50 == 0 else 0)
            day, rest = divmod(minute, 24 * 60)
            stamp = f"{1 + day % 28:02d}.{1 + day // 28 % 12:02d}.{1990 + day // 336} " \
                    f"{rest // 60:02d}:{rest % 60:02d}:00"
            lines.append(f'"l{i}","k{i}","{stamp}","{stamp}"\r\n')
        self.write("".join(lines).encode("ascii"))
        middle = lines[500_000].split('","')[2]
        arguments = ["ADD", "neu", "k-neu", middle[:16], middle[:16]]
        linux_list = os.path.join(self.dir, "linux.txt")
        shutil.copyfile(self.list, linux_list)
        subprocess.run([ARGS.linux_reclist, linux_list] + arguments, check=True, timeout=120,
                       env=dict(os.environ, LOCPATH=ARGS.locpath, LC_ALL="de_DE.UTF-8"))
        [run] = run_reclist([windows_path(self.list) + "".join(f' "{a}"' for a in arguments)])
        self.assert_run(run, [])
        with open(linux_list, "rb") as f:
            want = f.read()
        self.assertIn(b'"neu","k-neu"', want)
        self.assertTrue(self.content() == want, "the Windows build wrote other bytes")

    def test_a_file_too_large_for_the_process_is_left_alone(self):
        if ARGS.bits != 32:
            self.skipTest("a 64-bit process has the memory")
        # Sparse files beyond what a 32-bit process can hold. One of 4 GiB
        # and a line would look like the line alone in 32-bit arithmetic.
        first = HELD
        for size in [1536 << 20, (4 << 30) + len(first)]:
            with self.subTest(size=size):
                with open(self.list, "wb") as f:
                    f.write(first)
                    f.truncate(size)
                self.assert_read_message_and_untouched()
                with open(self.list, "rb") as f:
                    self.assertEqual(f.read(len(first)), first)

    def test_a_file_of_line_feeds_after_valid_lines_is_left_alone(self):
        # 10,000 valid lines, more than the pool's first blocks hold, then
        # 64 MiB of line feeds: as many records as line feeds, 64 bytes each
        # in a 32-bit process, come to just over 4 GiB, which in 32-bit
        # arithmetic is a block of a few hundred KB.
        records = []
        for i in range(10_000):
            minute = 10_000 - i
            stamp = f"{1 + minute // 1440:02d}.12.2005 {minute // 60 % 24:02d}:{minute % 60:02d}:00"
            records.append(line("l", f"k{i}", stamp, stamp))
        crafted = b"".join(records) + b"\n" * (64 << 20)
        self.write(crafted)
        self.assert_read_message_and_untouched()
        self.assertTrue(self.content() == crafted, "the file was changed")

    def test_concurrent_runs_all_get_their_record_in(self):
        self.write(HELD)
        want = [HELD]
        for round_number in range(5):
            with self.subTest(round=round_number):
                records = []
                for i in range(10):
                    day = 1 + round_number * 10 + i  # days after 31 December 2005
                    start = f"{(day - 1) % 31 + 1:02d}.{(day - 1) // 31 + 1:02d}.2006 10:00"
                    records.append((f"r{round_number}-{i}", start))
                runs = run_reclist([f'{windows_path(self.list)} ADD label {key} "{start}" '
                                    f'"{start}"' for key, start in records], together=True)
                for run in runs:
                    self.assert_run(run, [])
                want += [line("label", key, start + ":00", start + ":00")
                         for key, start in records]
                # Each record's day is later than the ones before it.
                self.assertEqual(self.content(), b"".join(reversed(want)))
                self.assertEqual(self.entries(), ["list.txt"])

    def test_texts_the_code_page_cannot_hold_are_refused(self):
        # Stored with stand-ins, 中 or Жук would be "?" or "???", and a DEL
        # with Бак, never added, would then delete the record of Жук.
        held = line("a", "???", "24.12.2005 00:00:00", "24.12.2005 00:00:00")
        self.write(held)
        path = windows_path(self.list)
        cases = [f"{path} ADD a Жук 24.12.2005 24.12.2005",
                 f"{path} DEL a Бак 24.12.2005 24.12.2005",
                 f"{path} ADD 中 x 23.12.2005 23.12.2005",
                 f"{path} ADD a Ā 23.12.2005 23.12.2005"]  # best fit would store A
        for arguments, run in zip(cases, run_reclist(cases)):
            with self.subTest(arguments=arguments):
                self.assert_run(run, [INVALID])
        self.assertEqual(self.content(), held)
        # Texts the code page holds still work, and are found again.
        runs = run_reclist([f"{path} ADD l ü€ 25.12.2005 25.12.2005",
                            f"{path} DEL l ü€ 25.12.2005 25.12.2005"])
        for run in runs:
            self.assert_run(run, [])
        self.assertEqual(self.content(), held)
        self.assertEqual(self.entries(), ["list.txt"])

    def test_the_same_arguments_find_the_record_they_stored(self):
        # Milliseconds are not stored: the record is looked for without them.
        self.write(HELD)
        path = windows_path(self.list)
        stored = line("l", "k", "24.12.2005 10:00:00", "24.12.2005 11:00:00")
        arguments = f'l k "24.12.2005 10:00:00,500" "24.12.2005 11:00"'
        for run in run_reclist([f"{path} ADD {arguments}", f"{path} ADD {arguments}"]):
            self.assert_run(run, [])
        self.assertEqual(self.content(), HELD + stored)
        [run] = run_reclist([f"{path} DEL {arguments}"])
        self.assert_run(run, [])
        self.assertEqual(self.content(), HELD)

    def test_a_foreign_line_with_a_double_quote_is_its_written_twin(self):
        # No argument can hold a double quote, but a line another program
        # wrote can: it is the record that holds an apostrophe there, found
        # by an argument with the apostrophe in one run.
        foreign = line("L1", 'a"b', "24.12.2005 10:00:00", "24.12.2005 11:00:00")
        twin = line("L2", "a'b", "24.12.2005 10:00:00", "24.12.2005 11:00:00")
        path = windows_path(self.list)
        self.write(foreign + HELD + twin)
        [run] = run_reclist([f"{path} NOP x k 24.12.2005 24.12.2005"])
        self.assert_run(run, [])
        self.assertEqual(self.content(),
                         HELD + line("L1", "a'b", "24.12.2005 10:00:00", "24.12.2005 11:00:00"))
        self.write(foreign + HELD + twin)
        [run] = run_reclist([f'{path} DEL x a\'b "24.12.2005 10:00" "24.12.2005 11:00"'])
        self.assert_run(run, [])
        self.assertEqual(self.content(), HELD)

    def test_day_half_markers_match_in_either_case_of_the_code_pages_letters(self):
        # el-GR's markers are "π.μ." and "μ.μ.", in code page 1253.
        self.write(b"")
        texts = ["24/12/2005 8:15 μ.μ.", "24/12/2005 8:16 Μ.Μ.", "24/12/2005 Π.Μ. 9:15"]
        runs = run_reclist([f'{windows_path(self.list)} ADD a k{i} "{text}" "{text}"'
                            for i, text in enumerate(texts)], locale="el_GR.UTF-8")
        for text, run in zip(texts, runs):
            with self.subTest(text=text):
                self.assert_run(run, [])
        self.assertEqual(self.content(),
                         line("a", "k1", "24.12.2005 20:16:00", "24.12.2005 20:16:00") +
                         line("a", "k0", "24.12.2005 20:15:00", "24.12.2005 20:15:00") +
                         line("a", "k2", "24.12.2005 09:15:00", "24.12.2005 09:15:00"))

    def test_every_written_time_reads_back_under_the_users_time_format(self):
        # The time separator comes from the user's time format. One that
        # would not read back as the same time is written as ":".
        key = "HKCU\\Control Panel\\International"
        quiet = dict(env=ENV, check=True, timeout=120, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        path = windows_path(self.list)
        cases = [("HH h mm h ss", HELD), ("HH0mm0ss", HELD), ('HH"mm"ss', HELD),
                 ('HH","mm","ss', HELD), ("HH.mm.ss", HELD.replace(b":", b"."))]
        try:
            for time_format, want in cases:
                with self.subTest(time_format=time_format):
                    subprocess.run([ARGS.wine, "reg", "add", key, "/v", "sTimeFormat", "/d",
                                    time_format, "/f"], **quiet)
                    self.write(HELD)
                    [run] = run_reclist([f"{path} NOP a b 25.12.2005 25.12.2005"])
                    self.assert_run(run, [])
                    self.assertEqual(self.content(), want)
        finally:
            subprocess.run([ARGS.wine, "reg", "delete", key, "/v", "sTimeFormat", "/f"], **quiet)


    def test_what_stands_at_the_lock_files_name_is_left_alone(self):
        # A link there is never followed, and what it leads to survives,
        # also an empty file, which looks like a lock file through the link.
        # Nothing planted there stops the update: the run goes on with its
        # lock on the list alone, and leaves the name as it found it.
        lock = os.path.join(self.dir, ".list.txt.reclist-lock")
        added = line("a", "b", "26.12.2005 00:00:00", "26.12.2005 00:00:00") + HELD
        for planted in ["link", "link to an empty file", "link to nothing", "folder",
                        "file with content", "second name", "empty file held open"]:
            with self.subTest(planted=planted):
                target = os.path.join(self.dir, "precious.txt")
                for left in [lock, target]:  # by a case before that failed
                    if os.path.isdir(left) and not os.path.islink(left):
                        os.rmdir(left)
                    elif os.path.lexists(left):
                        os.remove(left)
                kept = b"" if planted in ["link to an empty file", "empty file held open"] \
                    else b"precious\r\n"
                hold = None
                if planted == "folder":
                    os.mkdir(lock)
                elif planted == "file with content":
                    self.write(kept, lock)
                elif planted == "second name":
                    self.write(kept, target)
                    os.link(target, lock)
                elif planted == "empty file held open":
                    self.write(kept, lock)
                    hold = ("read-write", lock)
                else:
                    self.write(kept, target)
                    os.symlink(target if planted != "link to nothing"
                               else os.path.join(self.dir, "missing.txt"), lock)
                self.write(HELD)
                [run] = run_reclist([f"{windows_path(self.list)} ADD a b 26.12.2005 26.12.2005"],
                                    hold=hold)
                self.assert_run(run, [])
                self.assertEqual(self.content(), added)
                if planted == "folder":
                    self.assertTrue(os.path.isdir(lock))
                    os.rmdir(lock)
                elif planted in ["file with content", "empty file held open"]:
                    self.assertEqual(self.content(lock), kept)
                    os.remove(lock)
                elif planted == "second name":
                    self.assertEqual(self.content(target), kept)
                    self.assertEqual(os.stat(lock).st_ino, os.stat(target).st_ino)
                    os.remove(lock)
                    os.remove(target)
                else:
                    self.assertTrue(os.path.islink(lock))
                    self.assertEqual(self.content(target), kept)
                    os.remove(lock)
                    os.remove(target)
                self.assertEqual(self.entries(), ["list.txt"])

    def test_runs_at_once_past_a_planted_lock_name_all_get_their_record_in(self):
        # The lock on the list alone keeps the runs apart.
        lock = os.path.join(self.dir, ".list.txt.reclist-lock")
        os.mkdir(lock)
        self.write(HELD)
        records = [(f"r{i}", f"{i + 1:02d}.01.2006 10:00") for i in range(10)]
        runs = run_reclist([f'{windows_path(self.list)} ADD label {key} "{start}" "{start}"'
                            for key, start in records], together=True)
        for run in runs:
            self.assert_run(run, [])
        want = [line("label", key, start + ":00", start + ":00") for key, start in records]
        self.assertEqual(self.content(), b"".join(reversed(want)) + HELD)
        os.rmdir(lock)
        self.assertEqual(self.entries(), ["list.txt"])

    def test_a_link_named_as_a_leftover_is_not_followed(self):
        leftover = os.path.join(self.dir, ".list.txt.reclist-0badf0")
        target = os.path.join(self.dir, "precious.txt")
        self.write(b"precious\r\n", target)
        os.symlink(target, leftover)
        self.write(HELD)
        [run] = run_reclist([f"{windows_path(self.list)} ADD a b 26.12.2005 26.12.2005"])
        self.assert_run(run, [])
        self.assertEqual(self.content(),
                         line("a", "b", "26.12.2005 00:00:00", "26.12.2005 00:00:00") + HELD)
        self.assertTrue(os.path.islink(leftover))
        self.assertEqual(self.content(target), b"precious\r\n")

    def test_a_list_named_through_a_link_is_replaced_where_the_link_leads(self):
        target = os.path.join(self.dir, "target.txt")
        link = os.path.join(self.dir, "link.txt")
        self.write(HELD, target)
        os.symlink(target, link)
        [run] = run_reclist([f"{windows_path(link)} ADD a b 26.12.2005 26.12.2005"])
        self.assert_run(run, [])
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.content(target),
                         line("a", "b", "26.12.2005 00:00:00", "26.12.2005 00:00:00") + HELD)
        self.assertEqual(self.entries(), ["link.txt", "target.txt"])

    def test_a_list_with_a_long_name_is_saved(self):
        # 245 characters: the lock file and the temporary files are named
        # after a cut name and a hash of the whole one, which fit.
        name = "n" * 241 + ".txt"
        path = os.path.join(self.dir, name)
        hash_value = 2166136261
        for unit in name.encode("utf-16-le")[::2]:  # UTF-16 units, all ASCII
            hash_value = (hash_value ^ unit) * 16777619 % (1 << 32)
        stem = "." + name[:230] + "~" + f"{hash_value:08x}"
        leftover = os.path.join(self.dir, stem + ".reclist-0badf0")
        self.write(b"from a run killed before", leftover)
        self.write(HELD, path)
        [run] = run_reclist([f"{windows_path(path)} ADD a b 26.12.2005 26.12.2005"])
        self.assert_run(run, [])
        self.assertEqual(self.content(path),
                         line("a", "b", "26.12.2005 00:00:00", "26.12.2005 00:00:00") + HELD)
        self.assertEqual(self.entries(), [name])

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ["--wine", "--prefix", "--locpath", "--reclist", "--runner"]:
        parser.add_argument(option, required=True)
    parser.add_argument("--wow64-dlls", action="append", default=[])
    parser.add_argument("--bits", type=int, choices=[32, 64], required=True)
    parser.add_argument("--linux-reclist")
    ARGS, rest = parser.parse_known_args()
    ARGS.prefix = os.path.abspath(ARGS.prefix)  # Wine takes no relative one
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
