#!/usr/bin/env python3
"""Checks the built Windows executable: the expected PE format, the GUI
subsystem, imports from DLLs that come with Windows only (the C++ runtime,
libgcc and winpthread are linked in), and the embedded manifest and version
resource.

    windows_executable_check.py OBJDUMP EXE PE32|PE32+
"""

import re
import subprocess
import sys
import unittest

OBJDUMP = EXE = FORMAT = None

# Part of every Windows installation; msvcrt.dll is the system's own C library.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "msvcrt.dll"}

RT_VERSION = 0x10
RT_MANIFEST = 0x18


class WindowsExecutable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.headers = subprocess.run([OBJDUMP, "-p", EXE], check=True,
                                     capture_output=True, text=True).stdout
        with open(EXE, "rb") as f:
            cls.image = f.read()

    def test_format_and_subsystem(self):
        magic = re.search(r"^Magic\s+\S+\s+\((PE32\+?)\)", self.headers, re.M)
        self.assertIsNotNone(magic)
        self.assertEqual(magic.group(1), FORMAT)
        self.assertRegex(self.headers, r"(?m)^Subsystem\s+00000002\s+\(Windows GUI\)")

    def test_imports_only_system_dlls(self):
        dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", self.headers)}
        self.assertIn("kernel32.dll", dlls)
        self.assertLessEqual(dlls, SYSTEM_DLLS)

    def test_manifest_and_version_resource(self):
        # The type table's entries are the first level below the root.
        resources = self.headers.split("Resource Directory section")[-1]
        types = {int(t, 16) for t in
                 re.findall(r"^[0-9a-f]{3} {3}Entry: ID: (0x[0-9a-f]+)", resources, re.M)}
        self.assertIn(RT_VERSION, types)
        self.assertIn(RT_MANIFEST, types)
        for text in [b'level="asInvoker"', b'name="Microsoft.Windows.Common-Controls"',
                     b'version="6.0.0.0"', b"<dpiAware", b"<dpiAwareness"]:
            self.assertIn(text, self.image)
        for text in ["ProductName", "FileDescription", "FileVersion", "LegalCopyright",
                     "reclist.exe"]:
            self.assertIn(text.encode("utf-16-le"), self.image)


if __name__ == "__main__":
    OBJDUMP, EXE, FORMAT = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
