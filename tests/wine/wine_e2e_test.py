#!/usr/bin/env python3
"""End-to-end tests of the built launcher under Wine.

    wine_e2e_test.py CONFIGURATION BUILD_DIR [TEST_NAME ...]

CONFIGURATION is one of:
  wow64  build/win32/drvsetup.exe as a 32-bit process on 64-bit Wine
  win32  build/win32/drvsetup.exe on a 32-bit Wine
  win64  build/win64/drvsetup.exe on the stock 64-bit Wine
wow64 and win32 run 32-bit code natively where the kernel runs it, through
qemu-user where it does not, or as DRVSETUP_WINE32=native|emulated forces
(tools/wine/wine32.py); the suite's first line says which. The cases expect
the same on either path.

The expected texts follow what Wine 8.0 reports for each release; where that
differs from real Windows, the case says so. Exits with SKIPPED (77) when
the Windows builds are missing.
"""
import collections
import enum
import fcntl
import os
import pathlib
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).parent))
import wine_prefix  # noqa: E402  (it makes tools/wine/ importable)
import builds  # noqa: E402
from wine_session import EmulationLost, WineFailed, windows_path  # noqa: E402

SKIPPED = 77
ROOT = pathlib.Path(__file__).resolve().parents[2]
# How many runs an emulated configuration may lose (each made again) before
# it fails; natively, and on the stock 64-bit Wine, a lost run fails at once.
# One suite makes about 30 runs and boots. Measured on the 2-core machine with
# two other builds running: 12 suites of wow64 lost none, 12 of win32 lost
# two (a qemu segfault, a boot ended by signal 11), never more than one in a
# suite. Three is that worst suite three times over, with room for making a
# new prefix, whose setup qemu now and then loses (wine_prefix.prepare makes
# it again); a launcher that made qemu lose one run in three (ten a suite)
# fails, and a Windows exception fails at once whatever the budget.
LOST_BUDGET = 3

CONFIGURATION = None
BUILD = None
SESSION = None
# The command lines of the prefix's processes right after the suite's boot.
BOOTED = []


class Exit(enum.IntEnum):
    """The launcher's exit statuses (README, "Exit statuses")."""
    INSTALLER_RAN = 0
    NOT_SUPPORTED = 1
    NO_INSTALLER = 2
    LINE_TOO_LONG = 3
    START_FAILED = 4
    NO_INSTALLER_PATH = 5
    WAIT_FAILED = 6
    RESULT_UNREADABLE = 7
    WOULD_START_ITSELF = 8
    # The installer's own result, translated; a Unix parent sees only their
    # low byte, so they are read whole from a batch file (whole_status).
    INSTALL_FAILED = 1603
    RESTART_NEEDED = 3010


REFUSAL = b"This program does not support this version of Windows.\r\n"
ANNOUNCEMENT = b"Installing drivers..."
EXTRACT = b"Extract the whole driver package to a folder and start the launcher from there.\r\n"

# What the launcher shows and starts: the display line and the installer,
# or None for the display of a refused release.
Seen = collections.namedtuple("Seen", "display installer")
REFUSED = Seen(None, None)
# A release Wine reports: its Version setting (wine_prefix.VERSIONS), what
# the launcher makes of it on a 64-bit and on a 32-bit machine, and where
# Wine differs from Windows.
Release = collections.namedtuple("Release", "version on64 on32 note", defaults=("",))


# Wine 8.0's GetProductInfo reports PRODUCT_ULTIMATE_N for a workstation,
# which names no edition of ours; a server's is Standard.
WORKSTATION_EDITION_NOTE = "Wine 8.0's GetProductInfo names no edition of ours for a workstation"


def same(display, installer):
    return Seen(display, installer), Seen(display, installer)


# Releases 5.0 and 5.1 on a 64-bit machine come from a compatibility mode (as
# Wine's Version setting for one program is): the line is what Windows
# reports, the installer follows the machine.
def compatibility_mode(display):
    return Seen(display, "dpinst64.exe"), Seen(display, "dpinst.exe")


COMPATIBILITY_NOTE = "on a 64-bit machine a compatibility mode, so the 64-bit installer"

RELEASES = (
    Release("win2k", *compatibility_mode(b"Microsoft Windows 2000 Professional Service Pack 4 (build 2195)"),
            COMPATIBILITY_NOTE),
    Release("winxp", *compatibility_mode(b"Microsoft Windows XP Professional Service Pack 3 (build 2600)"),
            COMPATIBILITY_NOTE),
    Release("winxp64",
            Seen(b"Microsoft Windows XP Professional x64 Edition Service Pack 2 (build 3790)",
                 "dpinst64.exe"),
            Seen(b"Microsoft Windows Server 2003,  Service Pack 2 (build 3790)", None),
            "on a 32-bit machine the same facts are a release 5.2 workstation that is not x64"),
    Release("win2003",
            Seen(b"Microsoft Windows Server 2003, Standard x64 Edition Service Pack 2 (build 3790)", None),
            Seen(b"Microsoft Windows Server 2003, Standard Edition Service Pack 2 (build 3790)", None)),
    Release("vista",
            Seen(b"Microsoft Windows Vista  Service Pack 2 (build 6002), 64-bit", "dpinst64.exe"),
            Seen(b"Microsoft Windows Vista  Service Pack 2 (build 6002), 32-bit", "dpinst.exe"),
            "Wine 8.0's GetProductInfo names no edition of ours for a workstation"),
    Release("win2008",
            Seen(b"Microsoft Windows Server 2008 Standard Edition Service Pack 2 (build 6002), 64-bit",
                 "dpinst64.exe"),
            Seen(b"Microsoft Windows Server 2008 Standard Edition Service Pack 2 (build 6002), 32-bit",
                 "dpinst.exe")),
    Release("win7",
            Seen(b"Microsoft Windows Server 2008 R2 Standard Edition Service Pack 1 (build 7601), 64-bit",
                 "dpinst64.exe"),
            Seen(b"Microsoft Windows Server 2008 R2 Standard Edition Service Pack 1 (build 7601), 32-bit",
                 "dpinst.exe"),
            "Wine 8.0 quirk: \"win7\" reports a server product type, so this is the server's name"),
    Release("win2008r2",
            Seen(b"Microsoft Windows 7  Service Pack 1 (build 7601), 64-bit", "dpinst64.exe"),
            Seen(b"Microsoft Windows 7  Service Pack 1 (build 7601), 32-bit", "dpinst.exe"),
            "Wine 8.0 quirk: a workstation product type, see win7"),
    Release("win8",
            Seen(b"Microsoft Windows 8  (build 9200), 64-bit", "dpinst64.exe"),
            Seen(b"Microsoft Windows 8  (build 9200), 32-bit", "dpinst.exe"),
            WORKSTATION_EDITION_NOTE),
    Release("win81",
            Seen(b"Microsoft Windows 8.1  (build 9600), 64-bit", "dpinst64.exe"),
            Seen(b"Microsoft Windows 8.1  (build 9600), 32-bit", "dpinst.exe"),
            "GetVersionExW reports 6.2 build 9200, RtlGetVersion the truth; " + WORKSTATION_EDITION_NOTE),
    Release("win10",
            Seen(b"Microsoft Windows 10  (build 18362), 64-bit", "dpinst64.exe"),
            Seen(b"Microsoft Windows 10  (build 18362), 32-bit", "dpinst.exe"),
            "GetVersionExW reports 6.2 build 9200, RtlGetVersion the truth; " + WORKSTATION_EDITION_NOTE),
    Release("nt40", REFUSED, REFUSED),
    Release("win98", REFUSED, REFUSED),
    Release("win95", REFUSED, REFUSED),
    # No Version setting: Wine reads the release from the registry, which
    # lets a service-pack text hold units above 255 (wine_prefix.REGISTRY_RELEASE).
    Release(None, *compatibility_mode(b"Microsoft Windows XP Professional Service Pack 3 \xe9? (build 2600)"),
            COMPATIBILITY_NOTE),
)


def quote(argument):
    """How the launcher writes one argument onto the installer's line."""
    if argument and not any(c in argument for c in ' \t"'):
        return argument
    out, backslashes = '"', 0
    for c in argument:
        if c == "\\":
            backslashes += 1
            continue
        out += "\\" * (2 * backslashes + 1 if c == '"' else backslashes) + c
        backslashes = 0
    return out + "\\" * (2 * backslashes) + '"'


def setUpModule():
    # A cleanup, unlike tearDownModule, runs also when the boot fails.
    unittest.addModuleCleanup(SESSION.shutdown)
    if wine_prefix.described(SESSION):
        print(f"{CONFIGURATION}: {wine_prefix.described(SESSION)}", file=sys.stderr, flush=True)
    print(f"{CONFIGURATION}: {wine_prefix.prepare(SESSION, BUILD, CONFIGURATION)}", file=sys.stderr)
    BOOTED.extend(command_line(pid) for pid in SESSION.processes())


def command_line(pid):
    """A process's command line, its arguments joined by spaces ("" once it
    has ended)."""
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return ""


def launcher(version):
    """The launcher under the name Wine gives `version` (None: no setting)."""
    return wine_prefix.launchers(BUILD, CONFIGURATION) / wine_prefix.launcher_name(version)


def result_line(status):
    """The launcher's line after the announcement for an installer's status
    other than 0 (launcher/installer_result.cpp)."""
    verdict = ("; a driver package could not be installed" if status & 0x80000000 else "") \
        + ("; restart Windows to finish" if status & 0x40000000 else "")
    return (f"\r\nThe driver installer reported 0x{status:08X} (packages: {status & 0xFF} installed, "
            f"{status >> 8 & 0xFF} only added to the driver store, {status >> 16 & 0xFF} not installed)"
            f"{verdict}. See DPINST.LOG in the Windows folder.\r\n").encode("ascii")


def console_bytes(text):
    """What the launcher writes for `text`: a unit above 255 as '?', a line
    feed as CR LF."""
    return "".join(c if ord(c) < 256 else "?" for c in text).replace("\n", "\r\n").encode("latin-1")


class LauncherUnderWine(unittest.TestCase):
    @property
    def machine_bits(self):
        return 32 if CONFIGURATION == "win32" else 64

    def setUp(self):
        self.use_case(self.id().rsplit(".", 1)[-1])

    def use_case(self, name):
        """A fresh folder for one run and its record."""
        self.case = BUILD / "wine" / "cases" / CONFIGURATION / name
        shutil.rmtree(self.case, ignore_errors=True)
        self.case.mkdir(parents=True)
        self.record = self.case / "record.bin"

    def place_installers(self, folder=None):
        """Stand-ins in `folder` (the case's by default), as a package ships them."""
        folder = folder or self.case
        if CONFIGURATION == "win64":
            # The stock 64-bit Wine cannot start 32-bit programs: both names
            # are the 64-bit stand-in there, and the record tells which ran.
            shutil.copy(builds.stand_in(BUILD, 64), folder / "dpinst.exe")
            shutil.copy(builds.stand_in(BUILD, 64), folder / "dpinst64.exe")
        else:
            shutil.copy(builds.stand_in(BUILD, 32), folder / "dpinst.exe")
            if CONFIGURATION == "wow64":
                shutil.copy(builds.stand_in(BUILD, 64), folder / "dpinst64.exe")

    def launcher_in(self, folder=None, version="win2008"):
        """A copy of the launcher for `version` in `folder` (the case's by
        default); the installer is looked for beside it."""
        folder = folder or self.case
        folder.mkdir(parents=True, exist_ok=True)
        copy = folder / launcher(version).name
        shutil.copy(launcher(version), copy)
        return copy

    def launch(self, args=(), installers=True, version="win2008", program=None, timeout=None, **env):
        """Runs the launcher as Wine's `version` from the case folder (or
        `program` instead) in the case folder; returns (Exit, stdout bytes)."""
        if program is None:
            program = self.launcher_in(version=version)
        if installers:
            self.place_installers()
        environment = {"STANDIN_RECORD": windows_path(self.record)}
        environment.update({k: str(v) for k, v in env.items()})
        timing = {"timeout": timeout} if timeout else {}

        def attempt():
            status, output = SESSION.run(program, args, cwd=self.case,
                                         extra_env=environment,
                                         stdout_path=self.case / "stdout.bin", **timing)
            return (Exit(status) if status in Exit._value2member_map_ else status), output

        return self.retry_lost_runs(attempt)

    def retry_lost_runs(self, attempt):
        """Runs attempt() again when the emulation lost it (the session says
        so on the error output), within the configuration's budget; a fault
        of the launcher's own, a Windows exception among them, is never made
        again and fails the case."""
        def fresh_attempt():
            for leftover in self.case.glob("record.bin*"):
                leftover.unlink()
            return attempt()

        return SESSION.retrying(self.id().rsplit(".", 1)[-1], fresh_attempt)

    def whole_status(self, program, args=(), **env):
        """Runs `program` from a batch file in the case folder; returns its
        whole exit status, which a Unix parent sees only the low byte of, and
        its output."""
        script = self.case / "status.cmd"
        command = " ".join([f'"{windows_path(program)}"', *args])
        script.write_text("\r\n".join(["@echo off", command, "echo status=%ERRORLEVEL%"]) + "\r\n",
                          encoding="ascii", newline="")
        _, output = self.launch(installers=False, program="cmd", args=["/c", windows_path(script)], **env)
        output, marker, status = output.rpartition(b"status=")
        self.assertEqual(marker, b"status=", output)
        return int(status), output

    def recorded(self):
        """The stand-in's record: its module path, its raw command line, then
        each argument its runtime parsed."""
        self.assertTrue(self.record.exists(), "the installer was not started")
        return self.record.read_bytes().decode("utf-16-le").split("\0")[:-1]

    def received(self):
        """(installer file name, raw command line, parsed arguments) of the stand-in."""
        module, raw, *arguments = self.recorded()
        return module.rsplit("\\", 1)[-1].lower(), raw, arguments

    def expect_run(self, status, output, seen):
        if seen.display is None:
            self.assertEqual(output, REFUSAL)
            self.assertEqual(status, Exit.NOT_SUPPORTED)
            self.assertFalse(self.record.exists())
        elif seen.installer is None:
            self.assertEqual(output, b"\r\n" + seen.display + b"\r\nNo driver installer suits this system.\r\n")
            self.assertEqual(status, Exit.NO_INSTALLER)
            self.assertFalse(self.record.exists())
        else:
            self.assertEqual(output, b"\r\n" + seen.display + b"\r\n" + ANNOUNCEMENT)
            self.assertEqual(status, Exit.INSTALLER_RAN)
            self.assertEqual(self.received()[0], seen.installer)


class Releases(LauncherUnderWine):
    def test_each_release_wine_can_report(self):
        for release in RELEASES:
            with self.subTest(release.version or "from the registry", note=release.note):
                self.use_case(f"releases/{release.version or 'registry'}")
                status, output = self.launch(["x"], version=release.version)
                self.expect_run(status, output, release.on64 if self.machine_bits == 64 else release.on32)


# Releases Wine reads from the registry, set for one case at a time: builds
# and product types no Version setting gives. (values under CurrentVersion,
# ProductType, what the launcher shows on a 64-bit machine.) Wine 8.0 reads
# the release from CurrentVersion alone, where Windows 10 keeps "6.3" and the
# numbers in CurrentMajorVersionNumber and CurrentMinorVersionNumber; both
# are set, as Windows sets them, with CurrentVersion as Wine needs it.
TEN = {"CurrentVersion": "10.0", "CurrentMajorVersionNumber": 10, "CurrentMinorVersionNumber": 0,
       "CSDVersion": None}
TRUE_RELEASES = (
    ({**TEN, "CurrentBuildNumber": "22631"}, "WinNT", b"Microsoft Windows 11  (build 22631)"),
    ({**TEN, "CurrentBuildNumber": "20348"}, "ServerNT",
     b"Microsoft Windows Server 2022 Standard Edition (build 20348)"),
    ({**TEN, "CurrentBuildNumber": "17763"}, "LanmanNT",
     b"Microsoft Windows Server 2019 Standard Edition (build 17763)"),
    ({**TEN, "CurrentBuildNumber": "19042"}, "ServerNT",
     b"Microsoft Windows Server Standard Edition (build 19042)"),
    ({"CurrentVersion": "6.3", "CurrentBuildNumber": "9600", "CSDVersion": None}, "ServerNT",
     b"Microsoft Windows Server 2012 R2 Standard Edition (build 9600)"),
)
# Values a release above may set that the kept registry release lacks.
TRUE_RELEASE_EXTRAS = ("CurrentMajorVersionNumber", "CurrentMinorVersionNumber")


def registry_file(path, values, product_type):
    """A .reg file that sets the release Wine reads from the registry;
    `values` maps a name under CurrentVersion to a text, a number (REG_DWORD)
    or None (deleted)."""
    version_key, options_key = (key for key, _ in wine_prefix.REGISTRY_RELEASE)

    def value(name, data):
        if data is None:
            return f'"{name}"=-'
        if isinstance(data, int):
            return f'"{name}"=dword:{data:08x}'
        return f'"{name}"="{data}"'

    lines = [f"[{wine_prefix.release_key(CONFIGURATION, version_key)}]"]
    lines += [value(name, data) for name, data in values.items()]
    lines += ["", f"[{options_key}]", value("ProductType", product_type), ""]
    return wine_prefix.write_registry_file(path, lines)


class TrueRelease(LauncherUnderWine):
    """Windows 8.1 and later report 6.2 build 9200 to a program whose manifest
    names no supported release; the launcher shows the true release."""

    def test_releases_from_the_registry(self):
        marker = wine_prefix.prepared_marker(SESSION)
        (_, kept), (_, kept_options) = wine_prefix.REGISTRY_RELEASE
        restore = registry_file(self.case / "restore.reg",
                                {**dict(kept), **{name: None for name in TRUE_RELEASE_EXTRAS}},
                                dict(kept_options)["ProductType"])
        # While the registry holds another release, the prefix is not the
        # prepared one: a run cut short here leaves it to be made again.
        key = marker.read_text()
        marker.unlink()

        def put_back():
            SESSION.reg("import", restore)
            marker.write_text(key)

        self.addCleanup(put_back)
        word = b", 32-bit" if self.machine_bits == 32 else b", 64-bit"
        installer = "dpinst.exe" if self.machine_bits == 32 else "dpinst64.exe"
        for number, (values, product_type, display) in enumerate(TRUE_RELEASES):
            with self.subTest(display.decode()):
                self.use_case(f"true-release/{number}")
                SESSION.reg("import", registry_file(self.case / "release.reg", values, product_type))
                status, output = self.launch(["x"], version=None)
                self.expect_run(status, output, Seen(display + word, installer))


class Launching(LauncherUnderWine):
    """What reaches the installer, and what the user sees, on one release."""

    @property
    def installer(self):
        return "dpinst.exe" if CONFIGURATION == "win32" else "dpinst64.exe"

    def setUp(self):
        super().setUp()
        word = b"32-bit" if self.machine_bits == 32 else b"64-bit"
        self.display = (b"Microsoft Windows Server 2008 Standard Edition Service Pack 2 (build 6002), "
                        + word)

    def test_arguments_reach_the_installer_unchanged(self):
        args = ["/q", "two words", "tab\there", 'quote"inside', "back\\slash", "trailing\\",
                'both \\"x', "", "\u00fcn\u00ef\u4e2d", '\\\\"', " lead", 'a"b"c', "C:\\My Dir\\"]
        status, output = self.launch(args)
        self.assertEqual(status, Exit.INSTALLER_RAN)
        self.assertEqual(output, b"\r\n" + self.display + b"\r\n" + ANNOUNCEMENT)
        installer, raw, parsed = self.received()
        self.assertEqual(installer, self.installer)
        self.assertEqual(raw, self.installer + " " + "".join(quote(a) + " " for a in args))
        self.assertEqual(parsed, args)

    def test_no_arguments_gives_the_bare_name(self):
        status, _ = self.launch()
        self.assertEqual(status, Exit.INSTALLER_RAN)
        self.assertEqual(self.received()[1:], (self.installer, []))

    def test_overlong_command_line_starts_nothing(self):
        room = 255 - len(self.installer) - 2  # a space before and after the argument
        status, _ = self.launch(["a" * room])
        self.assertEqual(status, Exit.INSTALLER_RAN)
        self.assertEqual(len(self.received()[1]), 255)
        self.record.unlink()
        status, output = self.launch(["a" * (room + 1)])
        self.assertEqual(output, b"\r\n" + self.display
                         + b"\r\nThe command line is too long for the installer.\r\n")
        self.assertEqual(status, Exit.LINE_TOO_LONG)
        self.assertFalse(self.record.exists())

    def not_found(self, folder):
        """The launcher's report of an installer missing from `folder`."""
        return (b"\r\n" + self.display + b"\r\nCreateProcess failed (2).\r\n"
                + console_bytes(f"The driver installer was not found: {windows_path(folder / self.installer)}\n")
                + EXTRACT)

    def started_from(self):
        """The folder of the installer that ran, as Windows names it."""
        return self.recorded()[0].rsplit("\\", 1)[0]

    def test_missing_installer(self):
        status, output = self.launch(["x"], installers=False)
        # ERROR_FILE_NOT_FOUND, and the path the launcher looked at.
        self.assertEqual(output, self.not_found(self.case))
        self.assertEqual(status, Exit.START_FAILED)

    def test_installer_beside_the_launcher_from_another_folder(self):
        # A folder with spaces and letters outside ASCII, some above U+00FF.
        shipped = self.case / "My Drivers \u00e9\u00fc \u4e2d\u6587"
        program = self.launcher_in(shipped)
        self.place_installers(shipped)
        status, output = self.launch(["/q"], program=program, installers=False)
        self.assertEqual((status, output), (Exit.INSTALLER_RAN, b"\r\n" + self.display + b"\r\n" + ANNOUNCEMENT))
        self.assertEqual(self.started_from(), windows_path(shipped))
        self.assertEqual(self.received()[1:], (self.installer + " /q ", ["/q"]))

    def test_a_folder_too_deep_for_the_installers_path_starts_nothing(self):
        # Deeper than MAX_PATH: Windows hands the launcher its path cut short.
        # A 32-bit launcher is started on Wine's 32-bit loader, on either path
        # (WineSession.command): 64-bit Wine's start.exe cannot open it here.
        deep = self.case.joinpath(*["d" * 60] * 5)
        program = self.launcher_in(deep)
        self.assertGreater(len(windows_path(program)), 260)
        self.place_installers(deep)
        status, output = self.launch(program=program, installers=False)
        self.assertEqual(output, b"\r\n" + self.display
                         + b"\r\nThe launcher's path is too long to start the installer from.\r\n")
        self.assertEqual(status, Exit.NO_INSTALLER_PATH)
        self.assertFalse(self.record.exists())

    def run_from_prompt(self, lines):
        """Runs a batch file of `lines` with cmd.exe in the case folder."""
        script = self.case / "run.cmd"
        script.write_text("\r\n".join(["@echo off", *lines, "exit /b %ERRORLEVEL%"]) + "\r\n",
                          encoding="ascii", newline="")
        return self.launch(installers=False, program="cmd", args=["/c", windows_path(script)])

    def test_started_through_path_from_a_command_prompt(self):
        shipped = self.case / "shipped"
        program = self.launcher_in(shipped)
        self.place_installers(shipped)
        status, output = self.run_from_prompt([f"set PATH={windows_path(shipped)};%PATH%",
                                               f"{program.name} /q"])
        self.assertEqual(status, Exit.INSTALLER_RAN)
        self.assertTrue(output.endswith(b"\r\n" + self.display + b"\r\n" + ANNOUNCEMENT), output)
        self.assertEqual(self.started_from(), windows_path(shipped))

    def test_installers_in_the_current_folder_or_on_path_never_run(self):
        # The launcher stands alone; stand-ins wait in the current folder and
        # in a folder on PATH, where a search would find them.
        alone, on_path = self.case / "alone", self.case / "on path"
        program = self.launcher_in(alone)
        self.place_installers()
        on_path.mkdir()
        self.place_installers(on_path)
        status, output = self.run_from_prompt([f"set PATH={windows_path(on_path)};%PATH%",
                                               f'"{windows_path(program)}" /q'])
        self.assertEqual(status, Exit.START_FAILED)
        self.assertEqual(output, self.not_found(alone))
        self.assertFalse(self.record.exists(), "an installer from outside the launcher's folder ran")

    def test_the_installers_status_is_translated(self):
        # The installer's status, 0xWWXXYYZZ: WW flags (0x80 failed, 0x40
        # restart), then counts of packages not installed, only added to the
        # driver store, installed. Read whole through a batch file.
        for installer_status, expected in ((0x00000007, Exit.INSTALLER_RAN),
                                           (0x40000001, Exit.RESTART_NEEDED),
                                           (0x80010000, Exit.INSTALL_FAILED),
                                           (0xC0000005, Exit.INSTALL_FAILED)):  # a crash's status
            with self.subTest(f"0x{installer_status:08X}"):
                self.use_case(f"test_the_installers_status_is_translated/{installer_status:08X}")
                self.place_installers()
                status, output = self.whole_status(self.launcher_in(), ["/q"],
                                                   STANDIN_EXIT=f"0x{installer_status:08X}")
                self.assertEqual(status, expected)
                self.assertEqual(output, b"\r\n" + self.display + b"\r\n" + ANNOUNCEMENT
                                 + result_line(installer_status))
                self.assertEqual(self.received()[2], ["/q"])

    def test_announcement_is_in_the_log_while_the_installer_runs(self):
        log = self.case / "stdout.bin"
        status, _ = self.launch(STANDIN_PEEK=windows_path(log))
        self.assertEqual(status, Exit.INSTALLER_RAN)
        seen = (self.case / "record.bin.peek").read_bytes()
        self.assertEqual(seen, b"\r\n" + self.display + b"\r\n" + ANNOUNCEMENT)


class SelfStart(LauncherUnderWine):
    """The launcher never starts itself: named as the installer, reached as
    it through a link, or copied under its name. At most two launchers run
    in any such chain, and nothing is left running."""

    @property
    def installer(self):
        return "dpinst.exe" if CONFIGURATION == "win32" else "dpinst64.exe"

    def refusal(self, path, what):
        # The folder's path, not the file's: a symbolic link is not resolved.
        path = f"{windows_path(path.parent)}\\{path.name}"
        return console_bytes(f"Not started: {path} is {what}, not the driver installer.\n")

    def run_chain(self, program):
        """Runs `program` in the case folder; returns (status, output, how
        many launchers printed a display line), once none of them runs."""
        status, output = self.launch(program=program, installers=False)
        self.assertEqual(SESSION.processes("drvsetup"), [], "a launcher is left running")
        self.assertEqual(SESSION.processes("dpinst"), [], "a launcher is left running")
        return status, output, output.count(b"\r\nMicrosoft ")

    def test_the_launcher_named_as_the_installer(self):
        # Wine gives a program of the installer's name the registry's release
        # (XP), which chooses the installer by the machine: this name.
        program = self.case / self.installer
        shutil.copy(wine_prefix.built_launcher(BUILD, CONFIGURATION), program)
        status, output, launchers = self.run_chain(program)
        self.assertEqual((status, launchers), (Exit.WOULD_START_ITSELF, 1))
        self.assertEqual(output, b"\r\n" + RELEASES[-1].on64.display + b"\r\n"
                         + self.refusal(program, "this launcher itself"))

    def test_the_launcher_reached_through_a_link(self):
        for kind, make in (("hard link", os.link), ("symbolic link", os.symlink)):
            with self.subTest(kind):
                self.use_case(f"test_the_launcher_reached_through_a_link/{kind}")
                program = self.launcher_in()
                make(program, self.case / self.installer)
                status, output, launchers = self.run_chain(program)
                self.assertEqual((status, launchers), (Exit.WOULD_START_ITSELF, 1))
                self.assertTrue(output.endswith(self.refusal(self.case / self.installer, "this launcher itself")),
                                output)

    def test_a_copy_named_as_the_installer_is_not_started(self):
        program = self.launcher_in()
        shutil.copy(program, self.case / self.installer)
        status, output, launchers = self.run_chain(program)
        self.assertEqual((status, launchers), (Exit.WOULD_START_ITSELF, 1))
        self.assertTrue(output.endswith(self.refusal(self.case / self.installer, "a copy of this launcher")),
                        output)

    def test_a_changed_copy_runs_once_and_starts_nothing(self):
        # Not byte for byte the launcher (another build, say): started once,
        # it finds itself and ends with status 8, which the first launcher
        # can only read as an installer's status (README, "Known limits").
        program = self.launcher_in()
        copy = self.case / self.installer
        shutil.copy(program, copy)
        with open(copy, "ab") as file:
            file.write(b"\0" * 16)
        # Wine gives the copy the registry's release (XP), which chooses the
        # installer by the machine: the copy's own name.
        status, output, launchers = self.run_chain(program)
        self.assertEqual(launchers, 2)
        self.assertIn(self.refusal(copy, "this launcher itself"), output)
        self.assertTrue(output.endswith(ANNOUNCEMENT + b"\r\n" + RELEASES[-1].on64.display + b"\r\n"
                                        + self.refusal(copy, "this launcher itself")
                                        + result_line(Exit.WOULD_START_ITSELF)), output)
        self.assertEqual(status, Exit.INSTALLER_RAN)


class ConsoleRun(LauncherUnderWine):
    """On a terminal, Wine gives the launcher a console: the messages must be
    on screen while the installer still runs."""

    def run_on_terminal(self):
        """Runs the launcher on a pseudo-terminal; returns what reached the
        screen and whether the launcher was still waiting once the
        announcement was on screen and once the installer had started."""
        env = dict(SESSION.env)
        env.update(STANDIN_RECORD=windows_path(self.record), STANDIN_SLEEP_MS="5000")
        master, terminal = pty.openpty()
        # Wide enough that Wine's console does not wrap the display line.
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 250, 0, 0))
        started = time.monotonic()
        process = subprocess.Popen(SESSION.command(self.launcher_in(), ["x"]), cwd=self.case,
                                   env=env, stdin=terminal, stdout=terminal, stderr=terminal)
        os.close(terminal)
        screen = b""
        timeout = 30  # the stand-in's 5 s and a second or two of start-up

        def check():
            reason = SESSION.lost_reason(started, timeout if process.poll() is None else float("inf"))
            if reason:
                process.kill()
                process.wait()
                SESSION.recover("the launcher on a terminal", reason, started)

        try:
            while ANNOUNCEMENT not in screen:
                check()
                if select.select([master], [], [], 0.1)[0]:
                    try:
                        screen += os.read(master, 4096)
                    except OSError:
                        break
            waiting_at_announcement = process.poll() is None
            while not self.record.exists() and process.poll() is None:
                check()
                time.sleep(0.1)
            waiting_while_installing = self.record.exists() and process.poll() is None
            while process.poll() is None:
                check()
                time.sleep(0.1)
            check()  # a client whose server died ends at once
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(master)
        # The screen carries the error output too.
        SESSION.check_error_output(screen, "the launcher on a terminal")
        return screen, waiting_at_announcement, waiting_while_installing, process.returncode

    def test_messages_are_on_screen_while_the_installer_runs(self):
        self.place_installers()
        screen, at_announcement, while_installing, status = self.retry_lost_runs(self.run_on_terminal)
        self.assertTrue(at_announcement, "the launcher ended before the announcement was seen")
        self.assertTrue(while_installing, "the launcher must wait for the installer")
        self.assertEqual(status, Exit.INSTALLER_RAN)
        # Wine's console draws with cursor escapes, and the terminal turns the
        # launcher's CR LF into CR CR LF; the text between is the launcher's.
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", screen).replace(b"\r", b"")
        word = b"32-bit" if self.machine_bits == 32 else b"64-bit"
        self.assertEqual(text, b"\nMicrosoft Windows Server 2008 Standard Edition Service Pack 2 "
                               b"(build 6002), " + word + b"\n" + ANNOUNCEMENT)


class SetupScript(LauncherUnderWine):
    """The setup script that a release ships (package/setup.cmd), run by
    cmd.exe from the folder a packager ships."""

    def script(self):
        # With Windows line ends, as tools/release.sh ships it.
        text = (ROOT / "package/setup.cmd").read_text(encoding="ascii")
        return text.replace("\r\n", "\n").replace("\n", "\r\n")

    def run_script(self):
        shutil.copy(wine_prefix.built_launcher(BUILD, CONFIGURATION), self.case / "drvsetup.exe")
        (self.case / "setup.cmd").write_text(self.script(), encoding="ascii", newline="")
        return self.launch(installers=False, program="cmd",
                           args=["/c", windows_path(self.case / "setup.cmd")])

    def test_status_zero_when_the_installer_ran(self):
        self.place_installers()
        status, output = self.run_script()
        self.assertEqual(status, 0)
        self.assertTrue(output.endswith(ANNOUNCEMENT + b"\r\nThe driver installer has run.\r\n"), output)
        self.assertEqual(self.received()[2], ["/q", "/se"])

    def run_script_for_whole_status(self, **env):
        """The setup script from a batch file that reads its whole status."""
        shutil.copy(wine_prefix.built_launcher(BUILD, CONFIGURATION), self.case / "drvsetup.exe")
        (self.case / "setup.cmd").write_text(self.script(), encoding="ascii", newline="")
        wrapper = self.case / "deploy.cmd"
        # Wine 8.0 quirk: after "call setup.cmd" ERRORLEVEL is 1 whatever
        # "exit /b" gave; a cmd.exe of its own passes the status on whole.
        wrapper.write_text("@echo off\r\ncmd /c setup.cmd\r\necho status=%ERRORLEVEL%\r\n",
                           encoding="ascii", newline="")
        _, output = self.launch(installers=False, program="cmd", args=["/c", windows_path(wrapper)], **env)
        output, _, status = output.rpartition(b"status=")
        return int(status), output

    def test_restart_and_failure_are_said_in_words(self):
        for installer_status, expected, words in (
                (0x40000001, Exit.RESTART_NEEDED, b"The drivers are installed: restart Windows to finish."),
                (0x80010000, Exit.INSTALL_FAILED,
                 b"A driver package could not be installed: see DPINST.LOG in the Windows folder.")):
            with self.subTest(f"0x{installer_status:08X}"):
                self.use_case(f"test_restart_and_failure_are_said_in_words/{installer_status:08X}")
                self.place_installers()
                status, output = self.run_script_for_whole_status(STANDIN_EXIT=f"0x{installer_status:08X}")
                self.assertEqual(status, expected)
                self.assertTrue(output.endswith(ANNOUNCEMENT + result_line(installer_status)
                                                + b"\r\n" + words + b"\r\n"), output)

    def test_failure_to_start_is_reported_by_its_status(self):
        status, output = self.run_script()
        self.assertEqual(status, Exit.START_FAILED)
        # Named drvsetup.exe, the launcher sees the registry's release, XP,
        # which on a 64-bit machine is a compatibility mode.
        installer = "dpinst64.exe" if self.machine_bits == 64 else "dpinst.exe"
        not_found = console_bytes(f"The driver installer was not found: {windows_path(self.case / installer)}\n")
        self.assertTrue(output.endswith(b"CreateProcess failed (2).\r\n" + not_found + EXTRACT
                                        + b"\r\nThe driver installer could not be started.\r\n"), output)


class LostWineserver(LauncherUnderWine):
    """The harness's own promise: a wineserver that dies in the middle of a
    run is noticed at once, and under emulation costs one retry."""

    def test_a_killed_wineserver_is_noticed_at_once(self):
        killed = []  # (pid, when)

        def kill_while_installing():
            deadline = time.monotonic() + 60
            while not self.record.exists() and time.monotonic() < deadline:
                time.sleep(0.05)
            if not killed and self.record.exists():
                killed.append((SESSION.server.pid, time.monotonic()))
                os.kill(SESSION.server.pid, signal.SIGKILL)

        losses = len(SESSION.losses)
        watcher = threading.Thread(target=kill_while_installing)
        watcher.start()
        try:
            # The stand-in runs long enough to be killed in the middle of it.
            with SESSION.provoked():
                if SESSION.emulated:
                    status, output = self.launch(STANDIN_SLEEP_MS=5000)
                else:
                    with self.assertRaisesRegex(WineFailed, "wineserver died"):
                        self.launch(STANDIN_SLEEP_MS=5000)
        finally:
            watcher.join()
        self.assertTrue(killed, "the stand-in never started")
        noticed = [loss.when for loss in SESSION.losses[losses:] if "wineserver died" in loss.reason]
        self.assertEqual(len(noticed), 1, SESSION.losses[losses:])
        self.assertLess(noticed[0] - killed[0][1], 2, "a dead wineserver must be noticed in seconds")
        if SESSION.emulated:
            self.assertEqual(status, Exit.INSTALLER_RAN)
            self.assertTrue(output.endswith(ANNOUNCEMENT))
        # Either way a new server serves the next run.
        self.assertNotEqual(SESSION.server.pid, killed[0][0])
        self.assertEqual(self.launch()[0], Exit.INSTALLER_RAN)

    def test_a_stalled_run_is_ended_in_seconds(self):
        self.place_installers()
        started = time.monotonic()
        lost = EmulationLost if SESSION.emulated else WineFailed
        # Long enough for the stand-in to start: under qemu on a busy machine
        # the launcher and the stand-in take up to 3 s to come up.
        timeout = 5 if SESSION.emulated else 2
        with self.assertRaisesRegex(lost, f"had not ended after {timeout} s"), SESSION.provoked():
            SESSION.run(self.launcher_in(), cwd=self.case, timeout=timeout,
                        extra_env={"STANDIN_RECORD": windows_path(self.record), "STANDIN_SLEEP_MS": "600000"})
        self.assertLess(time.monotonic() - started, 60, "ended, and the prefix started again")
        self.assertTrue(self.record.exists(), "the stand-in had started")
        self.assertEqual(SESSION.processes("dpinst"), [], "the stalled run's processes are ended")
        self.assertEqual(self.launch()[0], Exit.INSTALLER_RAN)


class Boot(unittest.TestCase):
    """The harness's own promise: a boot starts Wine's services and nothing
    no case needs. The driver host with the bus drivers, and the menu builder
    with the desktop it starts, cost seconds under qemu and now and then
    hold up the boot for minutes (wine_prefix.ROOT_DEVICES)."""

    def test_a_boot_starts_no_driver_host_and_no_desktop(self):
        self.assertTrue(any("services.exe" in command for command in BOOTED), BOOTED)
        unwanted = ("winedevice.exe", "winemenubuilder.exe", "explorer.exe")
        self.assertEqual([command for command in BOOTED if any(name in command for name in unwanted)], [])


class TimedResult(unittest.TextTestResult):
    """Says how long each case took, so that the time can be followed."""

    def startTest(self, test):
        self.started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.stream.writeln(f"    ({time.monotonic() - self.started:.1f} s)")


def main():
    global CONFIGURATION, BUILD, SESSION
    if len(sys.argv) < 3 or sys.argv[1] not in ("wow64", "win32", "win64"):
        sys.exit(__doc__)
    CONFIGURATION = sys.argv[1]
    BUILD = pathlib.Path(sys.argv[2]).resolve()
    missing = wine_prefix.missing_builds(BUILD, CONFIGURATION)
    if missing:
        print(f"SKIPPED: {missing}")
        sys.exit(SKIPPED)
    try:
        SESSION = wine_prefix.session(BUILD, CONFIGURATION, LOST_BUDGET)
    except wine_prefix.Unavailable as unavailable:
        sys.exit(f"{CONFIGURATION}: FAILED: {unavailable}")
    program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]], exit=False,
                            testRunner=unittest.TextTestRunner(resultclass=TimedResult, verbosity=2))
    within_budget = True
    if SESSION:
        provoked = len(SESSION.losses) - len(SESSION.counted_losses())
        print(f"{CONFIGURATION}: {SESSION.lost_summary()}"
              + ("" if SESSION.emulated else "; nothing is made again without emulation")
              + (f"; {provoked} more provoked by the harness's own tests" if provoked else ""),
              file=sys.stderr)
        if SESSION.over_budget():
            within_budget = False
            print(f"{CONFIGURATION}: FAILED: more lost runs than the {LOST_BUDGET} a configuration "
                  f"may lose", file=sys.stderr)
    sys.exit(0 if program.result.wasSuccessful() and within_budget else 1)


if __name__ == "__main__":
    main()
