#!/usr/bin/env python3
"""Tests the version cmake/version.cmake makes of CMakeLists.txt's
project(VERSION) and RECLIST_RELEASE marker and the commit, on throwaway
repositories.

    version_test.py CMAKE
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CMAKE = None
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake",
                      "version.cmake")


def lists_file(number, release):
    return ("cmake_minimum_required(VERSION 3.25)\n"
            "# The version, here and nowhere else.\n"
            f"project(reclist VERSION {number} LANGUAGES CXX)\n"
            f"set(RECLIST_RELEASE {'ON' if release else 'OFF'})\n")


class Version(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="reclist-version-")
        self.addCleanup(shutil.rmtree, self.dir)

    def git(self, *args, cwd=None):
        return subprocess.run(
            ["git", "-c", "user.name=t", "-c", "user.email=t@t", "-c", "init.defaultBranch=main",
             "-c", "tag.gpgSign=false", "-c", "commit.gpgSign=false", *args],
            cwd=cwd or self.dir, check=True, capture_output=True, text=True).stdout.strip()

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def commit(self, message, number=None, release=None):
        """Commits, with CMakeLists.txt set to number and release when given;
        returns the commit's hash as the version shows it."""
        if number is not None:
            self.write("CMakeLists.txt", lists_file(number, release))
        self.write("file", message)
        self.git("add", "CMakeLists.txt", "file")
        self.git("commit", "-q", "-m", message)
        return self.git("rev-parse", "HEAD")[:12]

    def version(self, source=None):
        run = subprocess.run([CMAKE, f"-DRECLIST_SOURCE_DIR={source or self.dir}", "-P", SCRIPT],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.strip()

    def test_the_life_of_a_release(self):
        # The commits of one version's life, and what each one says.
        self.git("init", "-q")
        before = self.commit("work towards 1.0.0", "1.0.0", False)
        self.assertEqual(self.version(), f"1.0.0-dev+{before}")
        self.commit("the release", "1.0.0", True)
        self.assertEqual(self.version(), "1.0.0")
        # A commit on top that leaves the marker on is not the release.
        after = self.commit("a fix before the version moved on")
        self.assertEqual(self.version(), f"1.0.1-dev+{after}")
        bumped = self.commit("after the release", "1.0.1", False)
        self.assertEqual(self.version(), f"1.0.1-dev+{bumped}")
        self.commit("the next release", "1.0.1", True)
        self.assertEqual(self.version(), "1.0.1")

    def test_release_commit_says_the_version_with_or_without_tags(self):
        self.git("init", "-q")
        self.commit("work", "1.0.0", False)
        self.commit("the release", "1.0.0", True)
        self.assertEqual(self.version(), "1.0.0")
        self.git("tag", "v0.9.0")  # a tag that disagrees is not read
        self.assertEqual(self.version(), "1.0.0")
        # A clone of the release commit alone, with no tags.
        clone = os.path.join(self.dir, "clone")
        self.git("clone", "-q", "--no-tags", "--depth", "1", "file://" + self.dir, clone)
        self.assertEqual(self.version(clone), "1.0.0")

    def test_changes_not_committed_say_dirty(self):
        self.git("init", "-q")
        commit = self.commit("work", "2.3.4", False)
        self.write("file", "changed")
        self.assertEqual(self.version(), f"2.3.4-dev+{commit}-dirty")
        self.git("checkout", "-q", "--", "file")
        self.commit("the release", "2.3.4", True)
        self.write("file", "changed")
        self.assertEqual(self.version(), "2.3.4-dirty")
        # Files git does not track make no difference.
        self.git("checkout", "-q", "--", "file")
        self.write("untracked", "new")
        self.assertEqual(self.version(), "2.3.4")

    def test_no_repository_takes_the_marker_as_it_stands(self):
        self.write("CMakeLists.txt", lists_file("1.0.0", False))
        self.assertEqual(self.version(), "1.0.0-dev+unknown")
        self.write("CMakeLists.txt", lists_file("1.0.0", True))
        self.assertEqual(self.version(), "1.0.0")

    def test_a_folder_inside_another_work_tree_is_no_commit_of_it(self):
        # As an older commit exported into the build folder of a clone.
        self.git("init", "-q")
        self.commit("work", "1.0.0", True)
        export = os.path.join(self.dir, "build", "export")
        os.makedirs(export)
        with open(os.path.join(export, "CMakeLists.txt"), "w") as f:
            f.write(lists_file("0.9.0", False))
        self.assertEqual(self.version(export), "0.9.0-dev+unknown")

    def test_the_source_through_a_link_is_the_same_commit(self):
        self.git("init", "-q")
        self.commit("the release", "1.0.0", True)
        links = tempfile.mkdtemp(prefix="reclist-version-link-")
        self.addCleanup(shutil.rmtree, links)
        os.symlink(self.dir, os.path.join(links, "source"))
        self.assertEqual(self.version(os.path.join(links, "source")), "1.0.0")

    def test_a_version_without_three_numbers_is_refused(self):
        self.write("CMakeLists.txt", lists_file("1.2", False))
        run = subprocess.run([CMAKE, f"-DRECLIST_SOURCE_DIR={self.dir}", "-P", SCRIPT],
                             capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("MAJOR.MINOR.PATCH", run.stderr)

    def test_the_projects_own_lists_file_has_the_two_lines(self):
        root = os.path.join(os.path.dirname(SCRIPT), "..")
        run = subprocess.run([CMAKE, f"-DRECLIST_SOURCE_DIR={root}", "-P", SCRIPT],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertRegex(run.stdout.strip(), r"^\d+\.\d+\.\d+(-dev\+\S+|-dirty)?$")


if __name__ == "__main__":
    CMAKE = sys.argv.pop(1)
    unittest.main(verbosity=2)
