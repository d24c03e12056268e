#!/usr/bin/env python3
"""Runs the calling examples of README.md and of this folder against the
32-bit Windows build under Wine, and the Linux example against the Linux
build, and checks the list file's bytes after each.

    examples/check_examples.py [unittest options]

Run it from anywhere after scripts/test-windows, which leaves what it needs
in build/: the programs (build/windows-x86, build/default), the 32-bit Wine
root (build/wine-i386) and the locales. It makes its own Wine configuration
in build/examples. The C example is built with MinGW-w64's i686 compiler.
The C# example is compiled and run with Mono's compiler and runtime where
they are installed (mono-mcs), to print its command line, which is then
given to reclist.exe under Wine as the program would. No PowerShell runs
here: its command line, built by the same rules, is given to reclist.exe
the same way.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "win32"))
from wine_prefix import start_session, wineserver  # noqa: E402

BUILD = os.path.join(ROOT, "build")
RECLIST = os.path.join(BUILD, "windows-x86", "reclist.exe")
RUNNER = os.path.join(BUILD, "windows-x86", "tests", "win32", "run_reclist.exe")
LINUX_RECLIST = os.path.join(BUILD, "default", "reclist")
I386_ROOT = os.path.join(BUILD, "wine-i386")
WINE = os.path.join(I386_ROOT, "usr", "lib", "wine", "wine64")
WORK = os.path.join(BUILD, "examples")
LOCPATH = os.path.join(WORK, "locale")

INVALID = "Ungültige Parameter"
# Locales the C example is run under, with the ANSI code page of each.
LOCALES = {"de_DE": "cp1252", "en_US": "cp1252", "en_GB": "cp1252", "fr_FR": "cp1252",
           "fi_FI": "cp1252", "nl_NL": "cp1252", "sv_SE": "cp1252", "pl_PL": "cp1250",
           "hu_HU": "cp1250", "ru_RU": "cp1251", "ja_JP": "cp932", "ko_KR": "cp949",
           "zh_TW": "cp950"}

ENV = {}
XVFB = None


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def setUpModule():
    for path in [RECLIST, RUNNER, LINUX_RECLIST, WINE]:
        if not os.path.exists(path):
            raise RuntimeError(f"{path} is missing: run scripts/test-windows first")
    os.makedirs(LOCPATH, exist_ok=True)
    for name in LOCALES:
        target = os.path.join(LOCPATH, f"{name}.UTF-8")
        if not os.path.exists(os.path.join(target, "LC_TIME")):
            subprocess.run(["localedef", "-i", name, "-f", "UTF-8", target],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        start_wine()
    except BaseException:
        tearDownModule()
        raise


def start_wine():
    global XVFB
    dlls = [os.path.join(I386_ROOT, "usr/lib/i386-linux-gnu/wine/i386-windows"),
            os.path.join(I386_ROOT, "usr/i686-w64-mingw32/lib")]
    XVFB, env = start_session(WINE, os.path.join(WORK, "wine"), LOCPATH, dlls)
    ENV.update(env)


def tearDownModule():
    if ENV:
        subprocess.run([wineserver(WINE), "-k"], env=ENV, stderr=subprocess.DEVNULL, timeout=60)
    if XVFB:
        XVFB.terminate()
        XVFB.wait()


def wine(*args, locale="de_DE"):
    """Runs a Windows program under Wine; returns its standard output."""
    # Into a file, not a pipe: the Wine services a first program starts
    # would hold a pipe open long after the program has ended.
    with tempfile.TemporaryFile() as out:
        run = subprocess.run([WINE, *args], env=dict(ENV, LC_ALL=f"{locale}.UTF-8"),
                             stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                             timeout=300)
        out.seek(0)
        return run.returncode, out.read().decode("utf-8", "replace")


def run_command_lines(arguments, locale="de_DE"):
    """Starts reclist.exe once per raw command line (what follows the
    program's name) and returns the texts of the boxes each run showed."""
    with tempfile.TemporaryDirectory(prefix="reclist-examples-runner-") as work:
        program = '"' + windows_path(RECLIST) + '"'
        requests = [f"exe {windows_path(RECLIST)}"]
        requests += [f"run {program} {line}" for line in arguments]
        request_file = os.path.join(work, "requests.txt")
        result_file = os.path.join(work, "results.txt")
        with open(request_file, "w", encoding="utf-8", newline="") as f:
            f.write("\n".join(requests) + "\n")
        subprocess.run([WINE, windows_path(RUNNER), windows_path(request_file),
                        windows_path(result_file)],
                       env=dict(ENV, LC_ALL=f"{locale}.UTF-8"), check=True, timeout=600,
                       stdout=subprocess.DEVNULL)
        with open(result_file, encoding="utf-8") as f:
            results = f.read().splitlines()
    runs = []
    for entry in results:
        word, _, rest = entry.partition(" ")
        if word == "run":
            runs.append([])
        elif word == "box":
            runs[-1].append(rest.split("\t")[1])
    return runs


def line(label, key, start, end, code_page="cp1252"):
    return f'"{label}","{key}","{start}","{end}"\r\n'.encode(code_page)


class Examples(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="reclist-examples-")
        self.addCleanup(shutil.rmtree, self.dir)
        # A folder with a space, as calling applications' folders often have.
        self.folder = os.path.join(self.dir, "my lists")
        os.mkdir(self.folder)
        self.list = os.path.join(self.folder, "list.txt")

    def write(self, content):
        with open(self.list, "wb") as f:
            f.write(content)

    def content(self):
        with open(self.list, "rb") as f:
            return f.read()

    def test_c_example_under_each_locale(self):
        exe = os.path.join(WORK, "call_reclist.exe")
        subprocess.run(["i686-w64-mingw32-gcc", "-Wall", "-Wextra", "-Werror", "-municode",
                        "-o", exe, os.path.join(HERE, "call_reclist.c")], check=True)
        for locale, code_page in LOCALES.items():
            with self.subTest(locale=locale):
                label = "Müller" if code_page in ("cp1250", "cp1252") else "Team"
                self.write(b"")
                status, out = wine(exe, windows_path(RECLIST), windows_path(self.list), "ADD",
                                   label, "Weihnachten", locale=locale)
                print(f"\n  {locale}: {out.splitlines()[0]}", end="", file=sys.stderr)
                self.assertEqual((status, out.splitlines()[-1]), (0, "done"), out)
                written = self.content().decode(code_page)
                self.assertRegex(written, r'^"' + label + r'","Weihnachten",'
                                 r'"24\.12\.2026 19(\D+)00\1(00)","24\.12\.2026 21\1(30)\1(00)"'
                                 "\r\n$")
                status, out = wine(exe, windows_path(RECLIST), windows_path(self.list), "del",
                                   "x", "Weihnachten", locale=locale)
                self.assertEqual((status, out.splitlines()[-1]), (0, "done"), out)
                self.assertEqual(self.content(), b"")

    def csharp_arguments(self, *arguments):
        """The Arguments string the C# example builds, from Mono."""
        if not shutil.which("mcs") or not shutil.which("mono"):
            return None
        program = os.path.join(WORK, "print_arguments.cs")
        exe = os.path.join(WORK, "print_arguments.exe")
        with open(program, "w") as f:
            f.write("static class PrintArguments { static void Main(string[] args) {\n"
                    "  System.Console.Write(CallReclist.CommandLine(args)); } }\n")
        subprocess.run(["mcs", "-nologo", "-main:PrintArguments", f"-out:{exe}",
                        os.path.join(HERE, "CallReclist.cs"), program], check=True)
        return subprocess.run(["mono", exe, *arguments], check=True, capture_output=True,
                              text=True).stdout

    def test_command_lines_of_the_csharp_and_powershell_examples(self):
        # The dates as .NET's "d" and "T" write 24 December 2026 19:00 under de-DE.
        arguments = [windows_path(self.list), "ADD", "Müller", "C:\\my dir\\",
                     "24.12.2026 19:00:00", "24.12.2026 21:30:00"]
        expected = " ".join(f'"{a}"' for a in arguments)
        built = self.csharp_arguments(*arguments)
        if built is None:
            print("\n(no Mono here: the C# example's command line is not built by C#)",
                  file=sys.stderr)
        else:
            self.assertEqual(built, expected)
        self.write(b"")
        self.assertEqual(run_command_lines([expected]), [[]])
        self.assertEqual(self.content(), line("Müller", "C:\\my dir\\", "24.12.2026 19:00:00",
                                              "24.12.2026 21:30:00"))

    def test_splitting_rules(self):
        self.write(b"")
        target = windows_path(self.list)
        runs = run_command_lines([
            # Standard quoting doubles a backslash before the closing quote:
            # reclist keeps both.
            f'"{target}" ADD "Backup" "C:\\my dir\\\\" 24.12.2026 24.12.2026',
            # An empty "" vanishes: five arguments.
            f'"{target}" ADD "" "Key" 25.12.2026 25.12.2026',
            # \" is no escape: the quote ends the quoted stretch.
            f'"{target}" ADD "a\\"b" "Key" 26.12.2026 26.12.2026',
            # Quoted and unquoted stretches that touch are one argument.
            f'"{target}" ADD Dr." "Who Key 27.12.2026 27.12.2026',
        ])
        self.assertEqual(runs, [[], [INVALID], [INVALID], []])
        self.assertEqual(self.content(),
                         line("Dr. Who", "Key", "27.12.2026 00:00:00", "27.12.2026 00:00:00")
                         + line("Backup", "C:\\my dir\\\\", "24.12.2026 00:00:00",
                                "24.12.2026 00:00:00"))

    def test_batch_file_in_the_oem_code_page(self):
        batch = os.path.join(HERE, "add-record.bat")
        self.write(b"")
        status, out = wine("cmd", "/c", windows_path(batch), windows_path(RECLIST),
                           windows_path(self.list))
        self.assertEqual(out.splitlines()[-1:], ["done"], out)
        self.assertEqual(self.content(), line("Müller", "Weihnachten", "24.12.2026 19:00:00",
                                              "24.12.2026 21:30:00"))
        # The same file saved in the ANSI code page: the umlaut arrives as
        # another character.
        with open(batch, "rb") as f:
            ansi = f.read().decode("cp850").encode("cp1252")
        other = os.path.join(self.dir, "ansi.bat")
        with open(other, "wb") as f:
            f.write(ansi)
        self.write(b"")
        wine("cmd", "/c", windows_path(other), windows_path(RECLIST), windows_path(self.list))
        self.assertNotIn("Müller".encode("cp1252"), self.content())
        self.assertIn(b"Weihnachten", self.content())

    def test_making_a_new_list(self):
        # What works: an empty file.
        wine("cmd", "/c", "type", "nul", ">", windows_path(self.list))
        self.assertEqual(self.content(), b"")
        self.assertEqual(run_command_lines(
            [f'"{windows_path(self.list)}" ADD "A" "B" "24.12.2026 19:00" "24.12.2026 21:30"']),
            [[]])
        self.assertEqual(self.content(), line("A", "B", "24.12.2026 19:00:00",
                                              "24.12.2026 21:30:00"))
        # What does not: one line end, a byte-order mark, UTF-16.
        os.remove(self.list)
        wine("cmd", "/c", "echo.>", windows_path(self.list))
        self.assertEqual(self.content(), b"\r\n")
        read_message = f'Fehler beim Lesen der Datei "{windows_path(self.list)}".'
        for content in [b"\r\n", b"\xef\xbb\xbf", "\ufeff".encode("utf-16-le")]:
            with self.subTest(content=content):
                self.write(content)
                self.assertEqual(run_command_lines(
                    [f'"{windows_path(self.list)}" ADD "A" "B" 24.12.2026 24.12.2026']),
                    [[read_message]])
                self.assertEqual(self.content(), content)

    def test_dates_that_read_only_in_part(self):
        self.write(b"")
        target = windows_path(self.list)
        # Under fi-FI the time separator is ".": the minutes after ":" are
        # not read, and the rest of the text is ignored.
        self.assertEqual(run_command_lines(
            [f'"{target}" ADD "A" "B" "24.12.2026 21:30" "24.12.2026 21.30"'], locale="fi_FI"),
            [[]])
        self.assertEqual(self.content(), line("A", "B", "24.12.2026 21.00.00",
                                              "24.12.2026 21.30.00"))
        # Under en-US the day cannot come first.
        self.write(b"")
        self.assertEqual(run_command_lines(
            [f'"{target}" ADD "A" "B" "24.12.2026 19:00" "24.12.2026 21:30"',
             f'"{target}" ADD "A" "B" "12/24/2026 7:00:00 PM" "12/24/2026 9:30:00 PM"'],
            locale="en_US"), [[INVALID], []])
        self.assertEqual(self.content(), line("A", "B", "24.12.2026 19:00:00",
                                              "24.12.2026 21:30:00"))

    def test_troubleshooting_causes(self):
        target = windows_path(self.list)
        missing = windows_path(os.path.join(self.folder, "missing.txt"))
        self.write(b"")
        runs = run_command_lines([
            f'"{missing}" ADD "A" "B" 24.12.2026 24.12.2026',
            f'"{target}" ADD "A" "B" 24.12.2026',
            f'"{target}" ADD "A" "B" 2026-12-24 24.12.2026',
            f'"{target}" INSERT "A" "B" 24.12.2026 24.12.2026',
        ])
        self.assertEqual(runs, [[INVALID], [INVALID], [INVALID], []])
        self.assertEqual(self.content(), b"")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "missing.txt")))

    def test_linux_example(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "LOCPATH": os.path.join(BUILD, "default", "locale")}

        def linux(locale, *arguments):
            return subprocess.run([LINUX_RECLIST, self.list, *arguments],
                                  env=dict(env, LC_ALL=locale), capture_output=True,
                                  text=True).stderr

        expected = line("Alpha", "Beta", "24.12.2005 20:00:00", "24.12.2005 21:30:00")
        self.write(b"")
        # The default locale, C.UTF-8: month first, with slashes.
        self.assertEqual(linux("C.UTF-8", "ADD", "Alpha", "Beta", "12/24/2005 20:00",
                               "12/24/2005 21:30"), "")
        self.assertEqual(self.content(), expected)
        self.assertEqual(linux("C.UTF-8", "ADD", "Alpha", "Beta", "24.12.2005 20:00",
                               "24.12.2005 21:30"), f"Fehler: {INVALID}\n")
        self.write(b"")
        self.assertEqual(linux("de_DE.UTF-8", "ADD", "Alpha", "Beta", "24.12.2005 20:00",
                               "24.12.2005 21:30"), "")
        self.assertEqual(self.content(), expected)
        self.assertEqual(linux("de_DE.UTF-8", "DEL", "x", "Beta", "24.12.2005 20:00",
                               "24.12.2005 21:30"), "")
        self.assertEqual(self.content(), b"")


if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    unittest.main(verbosity=2)
