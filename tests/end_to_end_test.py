#!/usr/bin/env python3
"""Runs the built reclist as a process on real files and checks the file's
bytes, the lines on standard error and the exit status."""

import errno
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

RECLIST = None

HELD = b'"Alpha","Beta","24.12.2005 20:00:00","24.12.2005 21:30:00"\r\n'
OLDER = b'"x","Other","23.12.2005 20:00:00","23.12.2005 21:30:00"\r\n'
INVALID = "Fehler: Ungültige Parameter\n"


def read_message(name):
    return f'Fehler: Fehler beim Lesen der Datei "{name}".\n'


def access_list(entries):
    """The stored form of a POSIX access list: (tag, perm, id) entries."""
    data = struct.pack("<I", 2)
    for tag, perm, ident in sorted(entries, key=lambda e: (e[0], e[2] or 0)):
        data += struct.pack("<HHI", tag, perm, 0xFFFFFFFF if ident is None else ident)
    return data


# The program and its German locale, copied once into a folder every user may
# enter, for the runs as other users: the build may lie where only its owner
# can enter (a clone in root's home, which is 0700).
COPY = None


def reachable_copy():
    """Returns the copied program and the LOCPATH to give it (None without one)."""
    global COPY
    if COPY is None:
        folder = tempfile.mkdtemp(prefix="reclist-e2e-program-")
        os.chmod(folder, 0o755)
        program = os.path.join(folder, os.path.basename(RECLIST))
        shutil.copy2(RECLIST, program)
        locpath = None
        if "LOCPATH" in os.environ:
            locpath = os.path.join(folder, "locale")
            shutil.copytree(os.path.join(os.environ["LOCPATH"], "de_DE.UTF-8"),
                            os.path.join(locpath, "de_DE.UTF-8"))
        for root, dirs, files in os.walk(folder):
            for name in dirs:
                os.chmod(os.path.join(root, name), 0o755)
            for name in files:
                os.chmod(os.path.join(root, name), 0o755 if root == folder else 0o644)
        COPY = folder, program, locpath
    return COPY[1], COPY[2]


def tearDownModule():
    if COPY is not None:
        shutil.rmtree(COPY[0])


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="reclist-e2e-")
        self.list = os.path.join(self.dir, "list.txt")
        # The runs' home folders, where a run keeps what it must finish
        # later; outside the list's folder.
        self.homes = tempfile.mkdtemp(prefix="reclist-e2e-home-")
        os.chmod(self.homes, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir)
        shutil.rmtree(self.homes)

    def home_of(self, uid):
        home = os.path.join(self.homes, str(uid))
        if not os.path.isdir(home):
            os.mkdir(home, 0o700)
            if os.geteuid() == 0:
                os.chown(home, uid, -1)
        return home

    def run_reclist(self, *args, locale="de_DE.UTF-8", cwd=None):
        env = {"PATH": os.environ.get("PATH", ""), "LC_ALL": locale,
               "HOME": self.home_of(os.geteuid())}
        if "LOCPATH" in os.environ:
            env["LOCPATH"] = os.environ["LOCPATH"]
        done = subprocess.run([RECLIST, *args], env=env, cwd=cwd or self.dir,
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, b"")
        return done.stderr.decode("utf-8", "replace")

    def write(self, content):
        with open(self.list, "wb") as f:
            f.write(content)

    def content(self):
        with open(self.list, "rb") as f:
            return f.read()

    def test_add_and_del_rewrite_the_file_sorted(self):
        self.write(OLDER.replace(b"\r\n", b"\n") + HELD)
        err = self.run_reclist(self.list, "add", 'Ga"mma', "Delta",
                               "25.12.05 08:00", "25.12.2005 9:00:00,5")
        self.assertEqual(err, "")
        new = b'"Ga\'mma","Delta","25.12.2005 08:00:00","25.12.2005 09:00:00"\r\n'
        self.assertEqual(self.content(), new + HELD + OLDER)
        self.assertEqual(self.run_reclist(self.list, "DEL", "any", "Beta",
                                          "24.12.2005 20:00", "24.12.2005 21:30"), "")
        self.assertEqual(self.content(), new + OLDER)
        self.assertEqual(os.listdir(self.dir), ["list.txt"])

    def test_argument_failures_leave_the_file_alone(self):
        self.write(HELD)
        cases = [
            [self.list, "ADD", "a", "b", "24.12.2005"],
            [self.list, "ADD", "a", "b", "24.12.2005", "24.12.2005", "x"],
            [self.list, "ADD", "a", "b", "24.12.", "24.12.2005"],
            [self.list, "ADD", "a\nb", "b", "24.12.2005", "24.12.2005"],
            [os.path.join(self.dir, "missing.txt"), "ADD", "a", "b", "24.12.2005", "24.12.2005"],
            [self.dir, "ADD", "a", "b", "24.12.2005", "24.12.2005"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_reclist(*args), INVALID)
                self.assertEqual(self.content(), HELD)
                self.assertEqual(os.listdir(self.dir), ["list.txt"])

    def test_invalid_line_shows_the_read_message_and_keeps_the_file(self):
        broken = HELD + b"\r\n" + OLDER
        self.write(broken)
        err = self.run_reclist("list.txt", "ADD", "a", "b", "26.12.2005", "26.12.2005")
        self.assertEqual(err, read_message("list.txt"))
        self.assertEqual(self.content(), broken)

    def test_own_file_reads_back_under_a_month_first_locale(self):
        self.write(HELD)
        err = self.run_reclist(self.list, "ADD", "a", "b", "12/25/2005 8:00 PM",
                               "12/25/2005 21:00", locale="C.UTF-8")
        self.assertEqual(err, "")
        self.assertEqual(self.content(),
                         b'"a","b","25.12.2005 20:00:00","25.12.2005 21:00:00"\r\n' + HELD)

    def test_times_survive_a_change_of_the_time_separator(self):
        # A record added under German settings (":"), then the user switches
        # to Finnish ones ("."), and back: no minute or second is lost, and
        # the record is still found by its times.
        self.write(b"")
        self.assertEqual(self.run_reclist(self.list, "ADD", "Alpha", "Beta",
                                          "24.12.2005 20:15:07", "24.12.2005 21:30"), "")
        self.assertEqual(self.run_reclist(self.list, "ADD", "x", "y", "23.12.2005 10.05",
                                          "23.12.2005 11.00", locale="fi_FI.UTF-8"), "")
        self.assertEqual(self.content(),
                         b'"Alpha","Beta","24.12.2005 20.15.07","24.12.2005 21.30.00"\r\n'
                         b'"x","y","23.12.2005 10.05.00","23.12.2005 11.00.00"\r\n')
        self.assertEqual(self.run_reclist(self.list, "DEL", "", "Beta",
                                          "24.12.2005 20:15:07", "24.12.2005 21:30"), "")
        self.assertEqual(self.content(),
                         b'"x","y","23.12.2005 10:05:00","23.12.2005 11:00:00"\r\n')
        # Written with a multi-byte separator, then read under a 12-hour
        # locale.
        later = b'"x","y","23.12.2005 10\xe6\x99\x8205\xe6\x99\x8200",' \
                b'"23.12.2005 11\xe6\x99\x8200\xe6\x99\x8200"\r\n'
        self.assertEqual(self.run_reclist(self.list, "NOP", "a", "b", "2005年12年25",
                                          "2005年12年25", locale="zh_TW.UTF-8"), "")
        self.assertEqual(self.content(), later)
        self.assertEqual(self.run_reclist(self.list, "NOP", "a", "b", "12/25/2005",
                                          "12/25/2005", locale="en_US.UTF-8"), "")
        self.assertEqual(self.content(),
                         b'"x","y","23.12.2005 10:05:00","23.12.2005 11:00:00"\r\n')

    def test_add_reads_the_locales_own_text_when_the_time_starts_with_its_marker(self):
        # ta_IN writes times "%p %I:%M:%S %Z", with a Tamil PM marker; these
        # are the texts `date +"%x %X"` gives for 20:15:30 and 21:00:00.
        self.write(HELD)
        err = self.run_reclist(self.list, "ADD", "a", "b",
                               "24/12/05 மாலை 08:15:30 UTC",
                               "24/12/05 மாலை 09:00:00 UTC", locale="ta_IN.UTF-8")
        self.assertEqual(err, "")
        self.assertEqual(self.content(),
                         b'"a","b","24.12.2005 20:15:30","24.12.2005 21:00:00"\r\n' + HELD)

    def test_link_is_kept_and_mode_too(self):
        self.write(HELD)
        os.chmod(self.list, 0o640)
        link = os.path.join(self.dir, "link.txt")
        os.symlink("list.txt", link)
        self.assertEqual(self.run_reclist(link, "DEL", "a", "Beta",
                                          "24.12.2005 20:00", "24.12.2005 21:30"), "")
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.content(), b"")
        self.assertEqual(stat.S_IMODE(os.stat(self.list).st_mode), 0o640)
        self.assertEqual(sorted(os.listdir(self.dir)), ["link.txt", "list.txt"])

    def test_unreadable_and_unwritable_files(self):
        if os.geteuid() == 0:
            # A run that was meant to drop root fails rather than skip, so
            # that this test cannot go missing unnoticed (scripts/test-linux).
            self.assertNotIn("RECLIST_TEST_UNPRIVILEGED", os.environ,
                             "RECLIST_TEST_UNPRIVILEGED is set, but this runs as root")
            self.skipTest("root opens every file")
        self.write(HELD)
        os.chmod(self.list, 0)
        err = self.run_reclist(self.list, "ADD", "a", "b", "26.12.2005", "26.12.2005")
        self.assertEqual(err, read_message(self.list) + INVALID)
        os.chmod(self.list, 0o444)
        err = self.run_reclist(self.list, "ADD", "a", "b", "26.12.2005", "26.12.2005")
        self.assertEqual(err, f'Fehler: Fehler beim Schreiben der Datei "{self.list}".\n' + INVALID)
        self.assertEqual(self.content(), HELD)

    # Runs as another user, by numeric ids that need no account (as root).
    def run_as(self, uid, gid, groups, *args):
        program, locpath = reachable_copy()
        env = {"PATH": os.environ.get("PATH", ""), "LC_ALL": "de_DE.UTF-8",
               "HOME": self.home_of(uid)}
        if locpath:
            env["LOCPATH"] = locpath
        supplementary = (["--groups=" + ",".join(str(g) for g in groups)] if groups
                         else ["--clear-groups"])
        done = subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={gid}", *supplementary,
                               "--", program, *args],
                              env=env, cwd="/", capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"")
        return done.stderr.decode("utf-8", "replace")

    def need_root(self):
        if os.geteuid() != 0:
            self.skipTest("only root can run the tool as other users")
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv (util-linux) is missing")

    def test_a_readers_shared_lock_holds_no_run_back(self):
        import fcntl
        self.write(HELD)
        with open(self.list, "rb") as reader:
            fcntl.flock(reader, fcntl.LOCK_SH | fcntl.LOCK_NB)
            self.assertEqual(self.run_reclist(self.list, "DEL", "", "Beta",
                                              "24.12.2005 20:00", "24.12.2005 21:30"), "")
        self.assertEqual(self.content(), b"")
        self.assertEqual(os.listdir(self.dir), ["list.txt"])

    def test_names_of_240_to_255_bytes_are_saved(self):
        for length in (240, 241, 255):
            with self.subTest(length=length):
                name = "n" * length
                path = os.path.join(self.dir, name)
                with open(path, "wb") as f:
                    f.write(OLDER)
                self.assertEqual(self.run_reclist(name, "ADD", "Alpha", "Beta",
                                                  "24.12.2005 20:00", "24.12.2005 21:30"), "")
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), HELD + OLDER)
                self.assertEqual(os.listdir(self.dir), [name])
                os.unlink(path)

    def test_a_path_longer_than_path_max_is_saved(self):
        # Folders made one in the other, relative to the one before, as no
        # single path to them would be accepted.
        names = [f"{i:03d}" + "d" * 200 for i in range(22)]
        folder = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for name in names:
                os.mkdir(name, dir_fd=folder)
                inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
                os.close(folder)
                folder = inner
            relative = "/".join(names) + "/list.txt"
            self.assertGreater(len(self.dir) + 1 + len(relative), 4096)
            for path in (os.path.join(self.dir, relative), relative):
                with self.subTest(absolute=path.startswith("/")):
                    file = os.open("list.txt", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644,
                                   dir_fd=folder)
                    os.write(file, OLDER)
                    os.close(file)
                    self.assertEqual(self.run_reclist(path, "ADD", "Alpha", "Beta",
                                                      "24.12.2005 20:00", "24.12.2005 21:30"), "")
                    file = os.open("list.txt", os.O_RDONLY, dir_fd=folder)
                    self.assertEqual(os.read(file, 4096), HELD + OLDER)
                    os.close(file)
                    self.assertEqual(os.listdir(folder), ["list.txt"])
        finally:
            os.close(folder)

    def test_another_users_save_keeps_the_owner_and_the_group(self):
        # A group folder: A's list, A:team 0660, saved by B, also in team.
        self.need_root()
        a, b, team = 4001, 4002, 4242
        os.chown(self.dir, 0, team)
        os.chmod(self.dir, 0o775)
        self.write(OLDER)
        os.chown(self.list, a, team)
        os.chmod(self.list, 0o660)
        self.assertEqual(self.run_as(b, b, [team], self.list, "ADD", "Alpha", "Beta",
                                     "24.12.2005 20:00", "24.12.2005 21:30"), "")
        st = os.stat(self.list)
        # B may not give a new file to A: the list is rewritten in place.
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (a, team, 0o660))
        self.assertEqual(self.content(), HELD + OLDER)
        # A's next run reads and saves it.
        self.assertEqual(self.run_as(a, a, [team], self.list, "DEL", "", "Other",
                                     "23.12.2005 20:00", "23.12.2005 21:30"), "")
        self.assertEqual(self.content(), HELD)
        self.assertEqual(os.stat(self.list).st_gid, team)
        self.assertEqual(os.listdir(self.dir), ["list.txt"])

    def test_a_co_writers_save_keeps_the_owners_access(self):
        # A's list, shared with B by an access list entry, in a folder B may
        # write; the list's group is one B is not in, and it carries an
        # attribute only root sees.
        self.need_root()
        a, b, team = 4001, 4002, 4242
        os.chmod(self.dir, 0o777)
        cases = [("own group", a, 0o600,
                  [(0x01, 6, None), (0x02, 6, b), (0x04, 0, None), (0x10, 6, None),
                   (0x20, 0, None)]),
                 ("team", team, 0o640,
                  [(0x01, 6, None), (0x02, 6, b), (0x04, 4, None), (0x10, 6, None),
                   (0x20, 0, None)])]
        for what, group, mode, entries in cases:
            with self.subTest(what):
                self.write(OLDER)
                os.chown(self.list, a, group)
                os.chmod(self.list, mode)
                try:
                    os.setxattr(self.list, "system.posix_acl_access", access_list(entries))
                except OSError as e:
                    self.skipTest(f"no access lists here: {e}")
                trusted = True
                try:
                    os.setxattr(self.list, "trusted.reclist-test", b"kept")
                except OSError:
                    trusted = False
                before = os.getxattr(self.list, "system.posix_acl_access")
                inode = os.stat(self.list).st_ino
                self.assertEqual(self.run_as(b, b, [], self.list, "ADD", "Alpha", "Beta",
                                             "24.12.2005 20:00", "24.12.2005 21:30"), "")
                st = os.stat(self.list)
                self.assertEqual((st.st_uid, st.st_gid, st.st_ino), (a, group, inode))
                self.assertEqual(os.getxattr(self.list, "system.posix_acl_access"), before)
                if trusted:
                    self.assertEqual(os.getxattr(self.list, "trusted.reclist-test"), b"kept")
                self.assertEqual(self.content(), HELD + OLDER)
                self.assertEqual(os.listdir(self.dir), ["list.txt"])
                # A's next run reads and saves it.
                self.assertEqual(self.run_as(a, a, [], self.list, "DEL", "", "Other",
                                             "23.12.2005 20:00", "23.12.2005 21:30"), "")
                self.assertEqual(self.content(), HELD)
                self.assertEqual(os.stat(self.list).st_uid, a)
                os.unlink(self.list)

    def test_a_list_in_a_folder_the_user_may_not_write_is_rewritten_in_place(self):
        self.write(OLDER + HELD)
        os.chmod(self.list, 0o644)
        inode = os.stat(self.list).st_ino
        args = (self.list, "DEL", "", "Beta", "24.12.2005 20:00", "24.12.2005 21:30")
        try:
            if os.geteuid() == 0:
                self.need_root()
                os.chown(self.dir, 4001, 4001)
                os.chown(self.list, 4001, 4001)
                os.chmod(self.dir, 0o555)
                err = self.run_as(4001, 4001, [], *args)
            else:
                os.chmod(self.dir, 0o555)
                err = self.run_reclist(*args)
        finally:
            os.chmod(self.dir, 0o755)
        self.assertEqual(err, "")
        self.assertEqual(self.content(), OLDER)
        self.assertEqual(os.stat(self.list).st_ino, inode)
        self.assertEqual(os.listdir(self.dir), ["list.txt"])
        # Its redo file went to the user's state folder, and is gone.
        state = os.path.join(self.home_of(4001 if os.geteuid() == 0 else os.geteuid()),
                             ".local", "state", "reclist")
        self.assertEqual(os.listdir(state), [])

    def test_the_same_arguments_find_the_record_they_stored(self):
        # A quote is stored as an apostrophe and milliseconds are not
        # stored: the record is looked for as stored, so it is held once
        # and the same DEL removes it.
        cases = [('a"b', "24.12.2005 10:00",
                  b'"l","a\'b","24.12.2005 10:00:00","24.12.2005 11:00:00"\r\n'),
                 ("k", "24.12.2005 10:00:00,500",
                  b'"l","k","24.12.2005 10:00:00","24.12.2005 11:00:00"\r\n')]
        for key, start, stored in cases:
            with self.subTest(key=key, start=start):
                self.write(HELD)
                for _ in range(3):
                    self.assertEqual(self.run_reclist(self.list, "ADD", "l", key, start,
                                                      "24.12.2005 11:00"), "")
                self.assertEqual(self.content(), HELD + stored)
                self.assertEqual(self.run_reclist(self.list, "DEL", "l", key, start,
                                                  "24.12.2005 11:00"), "")
                self.assertEqual(self.content(), HELD)

    def test_a_foreign_line_with_a_double_quote_is_its_written_twin(self):
        # Written by another program: a key with a raw quote, which reclist
        # writes as an apostrophe, beside the line that holds the apostrophe.
        foreign = b'"L1","a"b","24.12.2005 10:00:00","24.12.2005 11:00:00"\r\n'
        twin = b'"L2","a\'b","24.12.2005 10:00:00","24.12.2005 11:00:00"\r\n'
        written = b'"L1","a\'b","24.12.2005 10:00:00","24.12.2005 11:00:00"\r\n'
        self.write(foreign + HELD + twin)
        self.assertEqual(self.run_reclist(self.list, "NOP", "", "k", "24.12.2005",
                                          "24.12.2005"), "")
        self.assertEqual(self.content(), HELD + written)
        for key in ("a'b", 'a"b'):
            with self.subTest(key=key):
                self.write(foreign + HELD + twin)
                self.assertEqual(self.run_reclist(self.list, "DEL", "", key, "24.12.2005 10:00",
                                                  "24.12.2005 11:00"), "")
                self.assertEqual(self.content(), HELD)

    def test_day_half_markers_match_in_either_case_of_the_locales_letters(self):
        # el_GR's markers are "πμ" and "μμ".
        self.write(b"")
        for text in ["24/12/2005 8:15 μμ", "24/12/2005 8:15 ΜΜ"]:
            with self.subTest(text=text):
                self.assertEqual(self.run_reclist(self.list, "ADD", "a", "b", text, text,
                                                  locale="el_GR.UTF-8"), "")
                self.assertEqual(self.content(),
                                 b'"a","b","24.12.2005 20:15:00","24.12.2005 20:15:00"\r\n')


if __name__ == "__main__":
    RECLIST = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
