#!/usr/bin/env python3
"""Runs the calling examples of README.md and of this folder against the
32-bit Windows build under Wine, and the Linux example against the Linux
build, and checks the list file's bytes after each.

    examples/check_examples.py [unittest options]

Run it from anywhere after scripts/test-windows, which leaves what it needs
in build/: the programs (build/windows-x86, build/default), the 32-bit Wine
root (build/wine-i386) and the locales. It makes its own Wine configuration
in build/examples. The C example is built with MinGW-w64's i686 compiler,
and also run under short date formats that hold a month name. The C#
example is compiled and run with Mono's compiler and runtime (installed as
root where missing: mono-mcs, mono-runtime): its command line and its
dates are given to reclist.exe under Wine as the program would give them,
and the whole example runs under Mono against the Linux build. Without
Mono the C# test is reported as skipped. No PowerShell runs here: its
command line, built by the same rules, is given to reclist.exe the same
way.
"""

import contextlib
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
INTERNATIONAL = "HKCU\\Control Panel\\International"
MONO_PACKAGES = ["mono-mcs", "mono-runtime", "libmono-i18n-west4.0-cil"]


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


def international_value(name, locale):
    status, out = wine("reg", "query", INTERNATIONAL, "/v", name, locale=locale)
    match = re.search(rf"^\s*{name}\s+REG_SZ\s+(.*?)\s*$", out, re.M)
    if status != 0 or not match:
        raise RuntimeError(f"no {name} under {INTERNATIONAL}: {out}")
    return match.group(1)


def set_international_value(name, value, locale):
    status, out = wine("reg", "add", INTERNATIONAL, "/v", name, "/d", value, "/f", locale=locale)
    if status != 0:
        raise RuntimeError(f"reg add {name}={value!r} failed: {out}")


@contextlib.contextmanager
def short_date_format(locale, pattern, separator):
    """The user's short date format and date separator set as a user sets
    them, under locale; the locale's own afterwards. (Wine writes the
    locale's values anew only when the locale changes.)"""
    saved = {name: international_value(name, locale) for name in ["sShortDate", "sDate"]}
    try:
        set_international_value("sShortDate", pattern, locale)
        set_international_value("sDate", separator, locale)
        yield
    finally:
        for name, value in saved.items():
            set_international_value(name, value, locale)


# Short date formats that the system offers, with month names: the short
# date as Windows formats it (GetDateFormatW with DATE_SHORTDATE, .NET's
# "d") holds the month's name, which reclist does not read. Each with its
# date separator as the system and .NET take it from the format: the text
# between its first two parts.
MONTH_NAME_FORMATS = [("en_US", "dd-MMM-yy", "-", "24-Dec-26"),
                      ("de_DE", "d. MMM yyyy", ". ", "24. Dez. 2026")]

CSHARP_TOOLS = None


def csharp_tools():
    """Whether Mono's compiler and runtime are here, installed as root
    where missing; the reason when they are not."""
    global CSHARP_TOOLS
    if CSHARP_TOOLS is None:
        if not (shutil.which("mcs") and shutil.which("mono")):
            subprocess.run(["bash", "-c", 'source "$0" && need_packages "$@"',
                            os.path.join(ROOT, "scripts", "lib", "common.sh"), *MONO_PACKAGES])
        found = shutil.which("mcs") and shutil.which("mono")
        CSHARP_TOOLS = (True, "") if found else (
            False, f"no Mono here ({', '.join(MONO_PACKAGES)}): the C# example is not run")
    return CSHARP_TOOLS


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

    def c_example(self):
        exe = os.path.join(WORK, "call_reclist.exe")
        subprocess.run(["i686-w64-mingw32-gcc", "-Wall", "-Wextra", "-Werror", "-municode",
                        "-o", exe, os.path.join(HERE, "call_reclist.c")], check=True)
        return exe

    def run_c_example(self, exe, label, locale, code_page="cp1252"):
        """ADD and DEL of LABEL, Weihnachten by the C example, each
        confirmed by it and checked here in the list file's bytes; returns
        what the ADD printed."""
        self.write(b"")
        status, out = wine(exe, windows_path(RECLIST), windows_path(self.list), "ADD",
                           label, "Weihnachten", locale=locale)
        print(f"\n  {locale}: {out.splitlines()[0]}", end="", file=sys.stderr)
        self.assertEqual((status, out.splitlines()[-1]), (0, "done"), out)
        added = out
        written = self.content().decode(code_page)
        self.assertRegex(written, r'^"' + label + r'","Weihnachten",'
                         r'"24\.12\.2026 19(\D+)00\1(00)","24\.12\.2026 21\1(30)\1(00)"'
                         "\r\n$")
        status, out = wine(exe, windows_path(RECLIST), windows_path(self.list), "del",
                           "x", "Weihnachten", locale=locale)
        self.assertEqual((status, out.splitlines()[-1]), (0, "done"), out)
        self.assertEqual(self.content(), b"")
        return added

    def test_c_example_under_each_locale(self):
        exe = self.c_example()
        for locale, code_page in LOCALES.items():
            with self.subTest(locale=locale):
                label = "Müller" if code_page in ("cp1250", "cp1252") else "Team"
                self.run_c_example(exe, label, locale, code_page)

    def test_c_example_under_short_dates_with_month_names(self):
        exe = self.c_example()
        target = windows_path(self.list)
        for locale, pattern, separator, named in MONTH_NAME_FORMATS:
            with self.subTest(locale=locale, pattern=pattern), \
                    short_date_format(locale, pattern, separator):
                out = self.run_c_example(exe, "Team", locale)
                # The user's format is in force: day first, its separator.
                self.assertIn(f'"24{separator}12{separator}2026 ', out)
                # The short date with its month name, as Windows writes it,
                # does not read.
                self.assertEqual(run_command_lines(
                    [f'"{target}" ADD "A" "B" "{named} 19:00" "{named} 21:30"'], locale=locale),
                    [[INVALID]])
                self.assertEqual(self.content(), b"")

    def csharp_example(self):
        """The C# example built with Mono, with a second entry point that
        prints what its functions give: "line ARGUMENTS..." the command
        line, "date CULTURE [PATTERN SEPARATOR]" the start's text under
        that culture, with that short date format."""
        ready, reason = csharp_tools()
        if not ready:
            self.skipTest(reason)
        program = os.path.join(WORK, "probe.cs")
        probe = os.path.join(WORK, "probe.exe")
        example = os.path.join(WORK, "CallReclist.exe")
        with open(program, "w") as f:
            f.write("""using System; using System.Globalization; using System.Linq;
static class Probe { static void Main(string[] args) {
  if (args[0] == "line") { Console.Write(CallReclist.CommandLine(args.Skip(1).ToArray())); return; }
  var culture = (CultureInfo)CultureInfo.GetCultureInfo(args[1]).Clone();
  if (args.Length > 2) {
    culture.DateTimeFormat.ShortDatePattern = args[2];
    culture.DateTimeFormat.DateSeparator = args[3];
  }
  System.Threading.Thread.CurrentThread.CurrentCulture = culture;
  Console.Write(CallReclist.DateTimeText(new DateTime(2026, 12, 24, 19, 0, 0))); } }
""")
        source = os.path.join(HERE, "CallReclist.cs")
        subprocess.run(["mcs", "-nologo", "-main:Probe", f"-out:{probe}", source, program],
                       check=True)
        subprocess.run(["mcs", "-nologo", f"-out:{example}", source], check=True)

        def run_probe(*arguments):
            return subprocess.run(["mono", probe, *arguments], check=True, capture_output=True,
                                  text=True).stdout
        return example, run_probe

    def test_csharp_example(self):
        example, probe = self.csharp_example()
        target = windows_path(self.list)
        # Its command line, as reclist.exe gets it.
        arguments = [target, "ADD", "Müller", "C:\\my dir\\", "24.12.2026 19:00:00",
                     "24.12.2026 21:30:00"]
        expected = " ".join(f'"{a}"' for a in arguments)
        self.assertEqual(probe("line", *arguments), expected)
        self.write(b"")
        self.assertEqual(run_command_lines([expected]), [[]])
        self.assertEqual(self.content(), line("Müller", "C:\\my dir\\", "24.12.2026 19:00:00",
                                              "24.12.2026 21:30:00"))
        # Its dates, under the settings' own formats and under ones with
        # month names, read by reclist.exe under the same settings.
        cases = [("de_DE", None, None), ("ja_JP", None, None)] + [
            (locale, pattern, separator) for locale, pattern, separator, _ in MONTH_NAME_FORMATS]
        for locale, pattern, separator in cases:
            with self.subTest(locale=locale, pattern=pattern):
                culture = locale.replace("_", "-")
                text = probe("date", culture, *([pattern, separator] if pattern else []))
                print(f"\n  {culture} {pattern or ''}: {text}", end="", file=sys.stderr)
                self.assertNotRegex(text, r"Dec|Dez")
                setting = short_date_format(locale, pattern, separator) if pattern else \
                    contextlib.nullcontext()
                self.write(b"")
                with setting:
                    self.assertEqual(run_command_lines(
                        [f'"{target}" ADD "A" "B" "{text}" "{text}"'], locale=locale), [[]])
                self.assertEqual(self.content(), line("A", "B", "24.12.2026 19:00:00",
                                                      "24.12.2026 19:00:00"))
        # The whole example, run by Mono against the Linux build: it starts
        # reclist, waits, and reads the list in the ANSI code page.
        env = dict(PATH=os.environ.get("PATH", "/usr/bin:/bin"), LOCPATH=LOCPATH,
                   HOME=os.environ.get("HOME", "/root"))
        for locale in ["de_DE", "en_US", "fi_FI"]:
            with self.subTest(locale=locale, program="mono"):
                self.write(b"")
                for command in ["ADD", "DEL"]:
                    run = subprocess.run(["mono", example, LINUX_RECLIST, self.list, command,
                                          "Team", "Weihnachten"],
                                         env=dict(env, LC_ALL=f"{locale}.UTF-8"),
                                         capture_output=True, text=True, timeout=120)
                    self.assertEqual((run.returncode, run.stdout.splitlines()[-1:]),
                                     (0, ["done"]), run.stdout + run.stderr)
                    if command == "ADD":
                        self.assertRegex(self.content(), rb'^"Team","Weihnachten",'
                                         rb'"24\.12\.2026 19(\D)00\1(00)",'
                                         rb'"24\.12\.2026 21\1(30)\1(00)"\r\n$')
                self.assertEqual(self.content(), b"")

    def test_command_line_of_the_powershell_example(self):
        # The dates as the example builds them under de-DE.
        arguments = [windows_path(self.list), "ADD", "Müller", "C:\\my dir\\",
                     "24.12.2026 19:00:00", "24.12.2026 21:30:00"]
        self.write(b"")
        self.assertEqual(run_command_lines([" ".join(f'"{a}"' for a in arguments)]), [[]])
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
