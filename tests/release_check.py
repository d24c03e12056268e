#!/usr/bin/env python3
"""Checks the release scripts/release writes: dist/SHA256SUMS holds the zip's
sum, the zip is named with VERSION and holds exactly reclist.exe, the users'
README.txt and CHANGELOG.txt (plain text for Notepad: UTF-8 with a byte-order
mark, lines of at most 80 characters, no Markdown tables or marks) and
LICENSE.txt, texts with CR LF line ends, with fixed times and permissions,
and the executable is the 32-bit one, carries no link time (its PE time
stamp is 0, its checksum the one of its bytes) and carries VERSION in its
version resource, as texts (what Explorer shows as the product version) and
as numbers (the file version), marked as a pre-release unless VERSION is
MAJOR.MINOR.PATCH alone, with the license's copyright line.

    release_check.py DIST VERSION
"""

import hashlib
import os
import re
import struct
import sys
import unittest
import zipfile

DIST = VERSION = None

IMAGE_FILE_MACHINE_I386 = 0x14C
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
VS_FF_PRERELEASE = 0x2


def align4(offset):
    return (offset + 3) & ~3


def version_block(data, start):
    """One block of a VS_VERSIONINFO tree: (key, value bytes, children)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, start)
    end = start + length
    key_end = start + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[start + 6:key_end].decode("utf-16-le")
    value_start = align4(key_end + 2)
    # Text values count UTF-16 units, others bytes.
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[value_start:min(value_start + value_bytes, end)]
    children = []
    child = align4(value_start + value_bytes)
    while child < end:
        block = version_block(data, child)
        children.append(block)
        child = align4(child + struct.unpack_from("<H", data, child)[0])
    return key, value, children


def pe_header(exe):
    """Offset of the PE signature."""
    return struct.unpack_from("<I", exe, 0x3C)[0]


def pe_checksum(exe, field):
    """The PE image checksum of exe, whose checksum field is at offset field:
    the 16-bit words' sum with end-around carry, the field counted as 0, plus
    the file's length."""
    data = exe[:field] + b"\0\0\0\0" + exe[field + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total & 0xFFFF) + len(exe)


def text(value):
    return value.decode("utf-16-le").split("\0")[0]


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zip_name = f"reclist-{VERSION}-windows-x86.zip"
        cls.zip_path = os.path.join(DIST, cls.zip_name)
        with zipfile.ZipFile(cls.zip_path) as archive:
            cls.members = {info.filename: archive.read(info) for info in archive.infolist()}

    def test_sums_name_the_zip_with_its_sum(self):
        with open(self.zip_path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(DIST, "SHA256SUMS")) as f:
            self.assertEqual(f.read(), f"{digest}  {self.zip_name}\n")

    def test_zip_holds_the_program_the_users_readme_the_change_log_and_license(self):
        self.assertEqual(sorted(self.members),
                         ["CHANGELOG.txt", "LICENSE.txt", "README.txt", "reclist.exe"])
        readme = self.members["README.txt"]
        # UTF-8 with a byte-order mark, for Notepad; the title underlined.
        self.assertTrue(readme.startswith(b"\xef\xbb\xbfreclist\r\n=======\r\n"), readme[:40])
        # The users' README, not the developers'.
        self.assertIn(b"Calling reclist", readme)
        self.assertNotIn(b"scripts/", readme)
        self.assertNotIn(b"<!--", readme)
        changelog = self.members["CHANGELOG.txt"]
        self.assertTrue(changelog.startswith(b"\xef\xbb\xbfChangelog\r\n"), changelog[:40])
        self.assertIn(b"\r\n[1.0.0] - ", changelog)
        self.assertIn(b"MIT License", self.members["LICENSE.txt"])
        for name in ["README.txt", "CHANGELOG.txt", "LICENSE.txt"]:
            text = self.members[name]
            self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), name)
            self.assertTrue(text.endswith(b"\r\n"), name)

    def test_texts_are_plain_for_notepad(self):
        for name in ["README.txt", "CHANGELOG.txt", "LICENSE.txt"]:
            lines = self.members[name].decode("utf-8-sig").split("\r\n")
            for number, line in enumerate(lines, 1):
                with self.subTest(name=name, line=number):
                    # Notepad counts characters, not bytes.
                    self.assertLessEqual(len(line), 80, line)
                    # No table row or rule, no fence, heading or bold mark.
                    self.assertNotRegex(line, r"^\s*\|.*\|\s*$", line)
                    self.assertNotRegex(line, r"^\s*(```|#{1,6} )", line)
                    self.assertNotIn("**", line)

    def test_program_is_32_bit_windows(self):
        exe = self.members["reclist.exe"]
        self.assertEqual(exe[:2], b"MZ")
        pe = pe_header(exe)
        self.assertEqual(exe[pe:pe + 4], b"PE\0\0")
        self.assertEqual(struct.unpack_from("<H", exe, pe + 4)[0], IMAGE_FILE_MACHINE_I386)

    def test_program_carries_no_link_time(self):
        exe = self.members["reclist.exe"]
        pe = pe_header(exe)
        # COFF header: Machine, NumberOfSections, then TimeDateStamp.
        self.assertEqual(struct.unpack_from("<I", exe, pe + 8)[0], 0, "PE time stamp")
        # The optional header follows the 20-byte COFF header; CheckSum is at
        # offset 64 in it, for 32 and 64 bits alike.
        field = pe + 24 + 64
        checksum = struct.unpack_from("<I", exe, field)[0]
        self.assertEqual(checksum, pe_checksum(exe, field), "PE checksum")

    def test_zip_entries_are_fixed(self):
        with zipfile.ZipFile(self.zip_path) as archive:
            infos = archive.infolist()
        self.assertEqual([i.filename for i in infos],
                         ["reclist.exe", "README.txt", "CHANGELOG.txt", "LICENSE.txt"])
        for info in infos:
            self.assertEqual(info.date_time, infos[0].date_time, info.filename)
            self.assertEqual(info.create_system, 3, info.filename)
            self.assertEqual(info.external_attr, 0o644 << 16, info.filename)
            self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED, info.filename)

    def test_version_resource_carries_the_version(self):
        exe = self.members["reclist.exe"]
        start = exe.find("VS_VERSION_INFO\0".encode("utf-16-le")) - 6
        self.assertGreaterEqual(start, 0)
        key, fixed, children = version_block(exe, start)
        self.assertEqual(key, "VS_VERSION_INFO")

        signature, _, file_ms, file_ls, product_ms, product_ls, _, flags = struct.unpack_from(
            "<8I", fixed)
        self.assertEqual(signature, VS_FIXEDFILEINFO_SIGNATURE)
        release = re.fullmatch(r"\d+\.\d+\.\d+", VERSION) is not None
        self.assertEqual(flags, 0 if release else VS_FF_PRERELEASE, "file flags")
        major, minor, patch = map(int, re.match(r"(\d+)\.(\d+)\.(\d+)", VERSION).groups())
        numbers = ((major << 16) | minor, patch << 16)
        self.assertEqual((file_ms, file_ls), numbers)
        self.assertEqual((product_ms, product_ls), numbers)

        copyright_line = [line for line in self.members["LICENSE.txt"].decode().split("\r\n")
                          if line.startswith("Copyright ")][0]
        string_info = [c for c in children if c[0] == "StringFileInfo"]
        self.assertEqual(len(string_info), 1)
        self.assertTrue(string_info[0][2], "no string table")
        for table in string_info[0][2]:
            strings = {k: text(v) for k, v, _ in table[2]}
            self.assertEqual(strings["FileVersion"], VERSION, table[0])
            self.assertEqual(strings["ProductVersion"], VERSION, table[0])
            self.assertEqual(strings["LegalCopyright"], copyright_line, table[0])


if __name__ == "__main__":
    DIST, VERSION = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
