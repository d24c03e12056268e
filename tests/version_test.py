#!/usr/bin/env python3
"""Tests the version cmake/version.cmake takes from git describe, on
throwaway repositories.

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


class Version(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="reclist-version-")
        self.addCleanup(shutil.rmtree, self.dir)

    def git(self, *args):
        return subprocess.run(
            ["git", "-c", "user.name=t", "-c", "user.email=t@t", "-c", "init.defaultBranch=main",
             "-c", "tag.gpgSign=false", "-c", "commit.gpgSign=false", *args],
            cwd=self.dir, check=True, capture_output=True, text=True).stdout.strip()

    def commit(self, text):
        with open(os.path.join(self.dir, "file"), "w") as f:
            f.write(text)
        self.git("add", "file")
        self.git("commit", "-q", "-m", text)
        return self.git("rev-parse", "--short", "HEAD")

    def version(self):
        run = subprocess.run([CMAKE, f"-DRECLIST_SOURCE_DIR={self.dir}", "-P", SCRIPT],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return tuple(run.stdout.split())

    def test_no_tag_is_a_development_version_of_the_commit(self):
        self.git("init", "-q")
        commit = self.commit("one")
        self.git("tag", "release-5")  # not a version tag
        self.assertEqual(self.version(), (f"0.0.0-dev+{commit}", "0.0.0"))
        with open(os.path.join(self.dir, "file"), "w") as f:
            f.write("changed")
        self.assertEqual(self.version(), (f"0.0.0-dev+{commit}-dirty", "0.0.0"))

    def test_tagged_commit_and_the_commits_after_it(self):
        self.git("init", "-q")
        self.commit("one")
        self.git("tag", "v1.2.3")
        self.assertEqual(self.version(), ("1.2.3", "1.2.3"))
        commit = self.commit("two")
        self.assertEqual(self.version(), (f"1.2.3-1-g{commit}", "1.2.3"))
        self.git("tag", "-a", "-m", "pre-release", "v2.10.0-rc1")
        self.assertEqual(self.version(), ("2.10.0-rc1", "2.10.0"))

    def test_tag_without_three_numbers_is_refused(self):
        self.git("init", "-q")
        self.commit("one")
        self.git("tag", "v1.2")
        run = subprocess.run([CMAKE, f"-DRECLIST_SOURCE_DIR={self.dir}", "-P", SCRIPT],
                             capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("vMAJOR.MINOR.PATCH", run.stderr)

    def test_no_repository(self):
        self.assertEqual(self.version(), ("0.0.0-dev+unknown", "0.0.0"))


if __name__ == "__main__":
    CMAKE = sys.argv.pop(1)
    unittest.main(verbosity=2)
