#!/usr/bin/env python3
"""End-to-end tests of the built launcher under Wine.

    wine_e2e_test.py CONFIGURATION BUILD_DIR [TEST_NAME ...]

CONFIGURATION is one of:
  wow64  build/win32/drvsetup.exe as a 32-bit process on 64-bit Wine
  win32  build/win32/drvsetup.exe on a 32-bit Wine
  win64  build/win64/drvsetup.exe on the stock 64-bit Wine
wow64 and win32 run 32-bit code natively where the kernel runs it, through
qemu-user where it does not, or as DRVSETUP_WINE32=native|emulated forces
(tools/wine/code_path.py); the suite's first line says which. The cases expect
the same on either path.

The expected texts follow what Wine 8.0 (Debian 12) and Wine 10.0 (Debian 13)
report for each release, the same on both but where a case names both
(by_wine); where that differs from real Windows, the case says so. They are literals, written from
the launcher's documented rules (README), never computed by a copy of its
code. A missing Windows build fails in CI and in the test command, and is
skipped, saying so, only when the suite is run by hand (builds.py).
"""
import collections
import enum
import fcntl
import io
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "wine"))  # the session, the builds' files, the code path
import builds  # noqa: E402
import code_path  # noqa: E402
import stand_in  # noqa: E402
import wine_prefix  # noqa: E402
from emulated import emulation  # noqa: E402
from wine_session import (RUN_TIMEOUT, TERMINAL, LauncherHang, WineFailed,  # noqa: E402
                          WindowsException, windows_path, write_registry_file)

# The configuration (wine_prefix.CONFIGURATIONS), the builds' folder and the
# session the suite runs in, set by main().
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


NOT_SUPPORTED_LINE = b"This program does not support this version of Windows.\r\n"
ANNOUNCEMENT = b"Installing drivers..."
EXTRACT = b"Extract the whole driver package to a folder and start the launcher from there.\r\n"

# What the launcher shows and starts: the display line and the installer,
# or None for the display of a refused release.
Seen = collections.namedtuple("Seen", "display installer")
# The Wine under test: 8.0 (Debian 12) or 10.0 (Debian 13), as its 64-bit
# loader, which runs natively on either path, says ("wine-10.0 (Debian ...)").
WINE_MAJOR = int(re.match(rb"wine-([0-9]+)\.", subprocess.run(["/usr/lib/wine/wine64", "--version"],
                                                               capture_output=True, check=True,
                                                               timeout=60).stdout).group(1))


def by_wine(wine8, wine10):
    """What a case expects where Wine 10.0 reports otherwise than Wine 8.0."""
    return wine10 if WINE_MAJOR >= 10 else wine8


REFUSED = Seen(None, None)
# A release Wine reports: its Version setting (wine_prefix.VERSIONS), what
# the launcher makes of it on a 64-bit and on a 32-bit machine, and where
# Wine differs from Windows.
class Release(collections.namedtuple("Release", "version on64 on32 note", defaults=("",))):
    def seen(self, machine_bits):
        return self.on64 if machine_bits == 64 else self.on32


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
            Seen(by_wine(b"Microsoft Windows 10  (build 18362), 64-bit",  # Wine 8.0
                         b"Microsoft Windows 10  (build 19043), 64-bit"),  # Wine 10.0
                 "dpinst64.exe"),
            Seen(by_wine(b"Microsoft Windows 10  (build 18362), 32-bit",  # Wine 8.0
                         b"Microsoft Windows 10  (build 19043), 32-bit"),  # Wine 10.0
                 "dpinst.exe"),
            "GetVersionExW reports 6.2 build 9200, RtlGetVersion the truth; " + WORKSTATION_EDITION_NOTE
            + "; Wine 10.0's \"win10\" is a later build than Wine 8.0's"),
    Release("nt40", REFUSED, REFUSED),
    Release("win98", REFUSED, REFUSED),
    Release("win95", REFUSED, REFUSED),
)
# No Version setting: Wine reads the release from the registry, XP SP3
# (wine_prefix.REGISTRY_RELEASE), which lets a service-pack text hold units
# above 255. A launcher under a name of its own (drvsetup.exe in a package,
# or named as the installer) sees this release; being a compatibility mode
# on a 64-bit machine, its line is the same on either machine.
REGISTRY = Release(None, *compatibility_mode(b"Microsoft Windows XP Professional Service Pack 3 \xe9? (build 2600)"),
                   COMPATIBILITY_NOTE)


# The launcher's line after the announcement for two of an installer's
# results (README, "Exit statuses"): its counts, then what they mean.
RESTART_LINE = (b"\r\nThe driver installer reported 0x40000001 (packages: 1 installed, 0 only added to the "
                b"driver store, 0 not installed); restart Windows to finish. See DPINST.LOG in the Windows "
                b"folder.\r\n")
FAILED_LINE = (b"\r\nThe driver installer reported 0x80010000 (packages: 0 installed, 0 only added to the "
               b"driver store, 1 not installed); a driver package could not be installed. See DPINST.LOG in "
               b"the Windows folder.\r\n")


def not_found_lines(installer_path):
    """The launcher's lines for an installer that is not at `installer_path`
    (ASCII: a unit above 255 would show as "?")."""
    return (b"CreateProcess failed (2).\r\nThe driver installer was not found: "
            + windows_path(installer_path).encode("ascii") + b"\r\n" + EXTRACT)


def setUpModule():
    # A cleanup, unlike tearDownModule, runs also when the boot fails.
    unittest.addModuleCleanup(SESSION.shutdown)
    print(f"{CONFIGURATION.name}: {wine_prefix.described(SESSION)}", file=sys.stderr, flush=True)
    print(f"{CONFIGURATION.name}: {wine_prefix.prepare(SESSION, BUILD, CONFIGURATION)}", file=sys.stderr)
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


# The launcher as it was before it learned to refuse itself: the parent of
# 03ae592, which added the check. Under the installer's name it would start
# itself without end; it carries the same version record as every build.
BEFORE_THE_SELF_START_CHECK = "a3567c8a365eb40eff8ec0454fee19b46713d244"


def build_from_history(commit, bits):
    """drvsetup.exe of `commit` for `bits` (32 or 64), built once from the
    project's own history under BUILD/wine/history and kept there."""
    folder = BUILD / "wine" / "history" / commit[:12]
    built = folder / f"win{bits}" / "drvsetup.exe"
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # wow64 and win32 build the same file
        if built.exists():
            return built
        source = folder / "source"
        if not source.exists():
            archive = subprocess.run(["git", "-C", str(ROOT), "archive", "--format=tar", commit],
                                     capture_output=True)
            if archive.returncode != 0:
                raise AssertionError(f"commit {commit} of the project's history is needed (a clone with its "
                                     f"history, not a shallow one): {archive.stderr.decode().strip()}")
            unpacked = folder / "source.partial"
            shutil.rmtree(unpacked, ignore_errors=True)
            with tarfile.open(fileobj=io.BytesIO(archive.stdout)) as tar:
                # Plain files only, where this Python can say so.
                tar.extractall(unpacked, **({"filter": "data"} if hasattr(tarfile, "data_filter") else {}))
            unpacked.rename(source)
        toolchain = source / "cmake" / ("mingw-i686.cmake" if bits == 32 else "mingw-x86_64.cmake")
        log = folder / f"win{bits}.log"
        with open(log, "wb") as output:
            made = subprocess.run(
                ["cmake", "-S", str(source), "-B", str(built.parent), f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
                 "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DDRVSETUP_STAND_INS=OFF"],
                stdout=output, stderr=subprocess.STDOUT).returncode == 0 and subprocess.run(
                ["cmake", "--build", str(built.parent), "--target", "drvsetup"],
                stdout=output, stderr=subprocess.STDOUT).returncode == 0
        if not made:
            raise AssertionError(f"building {commit} for win{bits} failed:\n{log.read_text()[-3000:]}")
        return built


def exit_status(status):
    """A status as the launcher's Exit where it is one of them."""
    return Exit(status) if status in Exit._value2member_map_ else status


class LauncherUnderWine(unittest.TestCase):
    @property
    def machine_bits(self):
        return CONFIGURATION.machine_bits

    @property
    def installer(self):
        """The installer the launcher starts on a release of 6.0 or later."""
        return wine_prefix.installer(CONFIGURATION)

    def setUp(self):
        self.use_case(self.id().rsplit(".", 1)[-1])

    def use_case(self, name):
        """A fresh folder for one run and its record."""
        self.case = BUILD / "wine" / "cases" / CONFIGURATION.name / name
        shutil.rmtree(self.case, ignore_errors=True)
        self.case.mkdir(parents=True)
        self.record = self.case / "record.bin"

    def place_installers(self, folder=None):
        """Stand-ins in `folder` (the case's by default), as a package ships them."""
        for name, bits in CONFIGURATION.installers.items():
            shutil.copy(builds.stand_in(BUILD, bits), (folder or self.case) / name)

    def launcher_in(self, folder=None, version="win2008"):
        """A copy of the launcher for `version` in `folder` (the case's by
        default); the installer is looked for beside it."""
        folder = folder or self.case
        folder.mkdir(parents=True, exist_ok=True)
        copy = folder / launcher(version).name
        shutil.copy(launcher(version), copy)
        return copy

    def steering(self, **env):
        """The environment that steers the stand-in: its record is the
        case's, unless `env` says otherwise."""
        return stand_in.environment(self.record, **env)

    def launch(self, args=(), installers=True, version="win2008", program=None, output=None, watch=None, **env):
        """Runs the launcher as Wine's `version` from the case folder (or
        `program` instead) in the case folder, its output to a file (or
        output=TERMINAL, watched by `watch`); returns (Exit, output). The
        launcher must end soon after its installer (stand_in.ended())."""
        if program is None:
            program = self.launcher_in(version=version)
        if installers:
            self.place_installers()
        return self.attempt(lambda: SESSION.run(program, args, cwd=self.case, extra_env=self.steering(**env),
                                                output=output or self.case / "stdout.bin", watch=watch,
                                                installer_ended=stand_in.ended(self.record)))

    def run_batch(self, lines, name="run.cmd", whole_status=False, timeout=None, one_installer=True, **env):
        """Runs a batch file of `lines` with cmd.exe in the case folder;
        returns (status, output): with whole_status the whole status of what
        it ran last (wine_session.run_batch). one_installer: the batch file
        runs one launcher, which must end soon after its installer."""
        ended = stand_in.ended(self.record) if one_installer else None
        timing = {"timeout": timeout} if timeout else {}
        return self.attempt(lambda: SESSION.run_batch(self.case / name, lines, cwd=self.case,
                                                      extra_env=self.steering(**env), whole_status=whole_status,
                                                      installer_ended=ended, **timing))

    def attempt(self, run):
        """run() by the session's attempt rule: made again only when the
        emulation lost it, each time without what the last try left of the
        stand-in. A fault of the launcher's own, a Windows exception or a
        hang among them, fails the case at once."""
        def fresh_try():
            stand_in.remove(self.record)
            status, output = run()
            return exit_status(status), output

        return SESSION.attempt(self.id().rsplit(".", 1)[-1], fresh_try)

    def whole_status(self, program, args=(), **env):
        """Runs `program` from a batch file in the case folder; returns its
        whole exit status, which a Unix parent sees only the low byte of, and
        its output."""
        return self.run_batch([" ".join([f'"{windows_path(program)}"', *args])], name="status.cmd",
                              whole_status=True, **env)

    def received(self):
        """(installer file name, raw command line, parsed arguments) of the stand-in."""
        record = stand_in.read(self.record)
        self.assertIsNotNone(record, "the installer was not started")
        return record.module.rsplit("\\", 1)[-1].lower(), record.command_line, record.arguments

    def expect_run(self, status, output, seen):
        if seen.display is None:
            self.assertEqual(output, NOT_SUPPORTED_LINE)
            self.assertEqual(status, Exit.NOT_SUPPORTED, output)
            self.assertFalse(self.record.exists())
        elif seen.installer is None:
            self.assertEqual(output, b"\r\n" + seen.display + b"\r\nNo driver installer suits this system.\r\n")
            self.assertEqual(status, Exit.NO_INSTALLER, output)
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
                self.expect_run(status, output, release.seen(self.machine_bits))


# Releases Wine reads from the registry, set for one case at a time: builds
# and product types no Version setting gives. (values under CurrentVersion,
# ProductType, what the launcher shows on a 64-bit machine.) Wine 8.0 reads
# the release from CurrentVersion alone, where Windows 10 keeps "6.3" and the
# numbers in CurrentMajorVersionNumber and CurrentMinorVersionNumber; both
# are set, as Windows sets them, with CurrentVersion as Wine 8.0 needs it.
# Wine 10.0 reads those two numbers where they are, so a release before 10
# has neither, as on Windows.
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
    ({"CurrentVersion": "6.3", "CurrentBuildNumber": "9600", "CSDVersion": None,
      "CurrentMajorVersionNumber": None, "CurrentMinorVersionNumber": None}, "ServerNT",
     b"Microsoft Windows Server 2012 R2 Standard Edition (build 9600)"),
)
# Values a release above may set that the kept registry release lacks.
TRUE_RELEASE_EXTRAS = ("CurrentMajorVersionNumber", "CurrentMinorVersionNumber")


def registry_file(path, values, product_type):
    """A .reg file that sets the release Wine reads from the registry;
    `values` maps a name under CurrentVersion to a text, a number (REG_DWORD)
    or None (deleted)."""
    return write_registry_file(path, [
        (wine_prefix.release_key(CONFIGURATION, wine_prefix.CURRENT_VERSION), values),
        (wine_prefix.PRODUCT_OPTIONS, {"ProductType": product_type})])


class TrueRelease(LauncherUnderWine):
    """Windows 8.1 and later report 6.2 build 9200 to a program whose manifest
    names no supported release; the launcher shows the true release."""

    def test_releases_from_the_registry(self):
        marker = wine_prefix.prepared_marker(SESSION)
        restore = registry_file(self.case / "restore.reg",
                                {**wine_prefix.REGISTRY_RELEASE, **{name: None for name in TRUE_RELEASE_EXTRAS}},
                                wine_prefix.REGISTRY_PRODUCT_TYPE)
        # While the registry holds another release, the prefix is not the
        # prepared one: a run cut short here leaves it to be made again.
        key = marker.read_text()
        marker.unlink()

        def put_back():
            SESSION.reg("import", restore)
            marker.write_text(key)

        self.addCleanup(put_back)
        word = b", 32-bit" if self.machine_bits == 32 else b", 64-bit"
        for number, (values, product_type, display) in enumerate(TRUE_RELEASES):
            with self.subTest(display.decode()):
                self.use_case(f"true-release/{number}")
                SESSION.reg("import", registry_file(self.case / "release.reg", values, product_type))
                status, output = self.launch(["x"], version=None)
                self.expect_run(status, output, Seen(display + word, self.installer))


# Arguments for the installer, and how the launcher writes each on its line:
# as it is, or quoted where it holds a space, a tab or a quote or is empty,
# with each quote escaped and the backslashes before a quote or before the
# closing quote doubled, so that the C runtime parses it back unchanged.
ARGUMENTS = (
    ("/q", r'/q'),
    ("two words", r'"two words"'),
    ("tab\there", '"tab\there"'),
    ('quote"inside', r'"quote\"inside"'),
    ("back\\slash", r'back\slash'),
    ("trailing\\", 'trailing\\'),
    ('both \\"x', r'"both \\\"x"'),
    ("", r'""'),
    ("\u00fcn\u00ef\u4e2d", "\u00fcn\u00ef\u4e2d"),
    ('\\\\"', r'"\\\\\""'),
    (" lead", r'" lead"'),
    ('a"b"c', r'"a\"b\"c"'),
    ("C:\\My Dir\\", r'"C:\My Dir\\"'),
)


class Launching(LauncherUnderWine):
    """What reaches the installer, and what the user sees, on one release."""

    def setUp(self):
        super().setUp()
        word = b"32-bit" if self.machine_bits == 32 else b"64-bit"
        self.display = (b"Microsoft Windows Server 2008 Standard Edition Service Pack 2 (build 6002), "
                        + word)

    def test_arguments_reach_the_installer_unchanged(self):
        args = [argument for argument, _ in ARGUMENTS]
        status, output = self.launch(args)
        self.assertEqual(status, Exit.INSTALLER_RAN, output)
        self.assertEqual(output, b"\r\n" + self.display + b"\r\n" + ANNOUNCEMENT)
        installer, raw, parsed = self.received()
        self.assertEqual(installer, self.installer)
        self.assertEqual(raw, self.installer + " " + "".join(written + " " for _, written in ARGUMENTS))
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
        self.assertEqual(status, Exit.LINE_TOO_LONG, output)
        self.assertFalse(self.record.exists())

    def not_found(self, folder):
        """The launcher's report of an installer missing from `folder`."""
        return b"\r\n" + self.display + b"\r\n" + not_found_lines(folder / self.installer)

    def started_from(self):
        """The folder of the installer that ran, as Windows names it."""
        record = stand_in.read(self.record)
        self.assertIsNotNone(record, "the installer was not started")
        return record.module.rsplit("\\", 1)[0]

    def test_missing_installer(self):
        status, output = self.launch(["x"], installers=False)
        # ERROR_FILE_NOT_FOUND, and the path the launcher looked at.
        self.assertEqual(output, self.not_found(self.case))
        self.assertEqual(status, Exit.START_FAILED, output)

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
        self.assertEqual(status, Exit.NO_INSTALLER_PATH, output)
        self.assertFalse(self.record.exists())

    def run_from_prompt(self, lines):
        """Runs a batch file of `lines` with cmd.exe in the case folder;
        returns the whole status of the launcher it runs last."""
        return self.run_batch(lines, whole_status=True)

    def test_started_through_path_from_a_command_prompt(self):
        shipped = self.case / "shipped"
        program = self.launcher_in(shipped)
        self.place_installers(shipped)
        status, output = self.run_from_prompt([f"set PATH={windows_path(shipped)};%PATH%",
                                               f"{program.name} /q"])
        self.assertEqual(status, Exit.INSTALLER_RAN, output)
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
        self.assertEqual(status, Exit.START_FAILED, output)
        self.assertEqual(output, self.not_found(alone))
        self.assertFalse(self.record.exists(), "an installer from outside the launcher's folder ran")

    def test_the_installers_status_is_translated(self):
        # The installer's status, 0xWWXXYYZZ: WW flags (0x80 failed, 0x40
        # restart, the rest never set), then counts of packages not
        # installed, only added to the driver store, installed. A status no
        # installer gives (the failure flag with no failed package, or a bit
        # it never sets) is named whole. Read whole through a batch file.
        log = b". See DPINST.LOG in the Windows folder.\r\n"
        for installer_status, expected, line in (
                (0x00000007, Exit.INSTALLER_RAN,
                 b"reported 0x00000007 (packages: 7 installed, 0 only added to the driver store, "
                 b"0 not installed)" + log),
                (0x40000001, Exit.RESTART_NEEDED,
                 b"reported 0x40000001 (packages: 1 installed, 0 only added to the driver store, "
                 b"0 not installed); restart Windows to finish" + log),
                (0x80010000, Exit.INSTALL_FAILED,
                 b"reported 0x80010000 (packages: 0 installed, 0 only added to the driver store, "
                 b"1 not installed); a driver package could not be installed" + log),
                (0x40FF0000, Exit.INSTALL_FAILED,
                 b"reported 0x40FF0000 (packages: 0 installed, 0 only added to the driver store, "
                 b"255 not installed); a driver package could not be installed; restart Windows to finish"
                 + log),
                (0xC0000005, Exit.INSTALL_FAILED,
                 b"ended with 0xC0000005, not an installer's result: it may have crashed or been stopped.\r\n"),
                (0xC0000135, Exit.INSTALL_FAILED,
                 b"ended with 0xC0000135, not an installer's result: it may have crashed or been stopped.\r\n")):
            with self.subTest(f"0x{installer_status:08X}"):
                self.use_case(f"test_the_installers_status_is_translated/{installer_status:08X}")
                self.place_installers()
                status, output = self.whole_status(self.launcher_in(), ["/q"],
                                                   STANDIN_EXIT=f"0x{installer_status:08X}")
                self.assertEqual(status, expected, output)
                self.assertEqual(output, b"\r\n" + self.display + b"\r\n" + ANNOUNCEMENT
                                 + b"\r\nThe driver installer " + line)
                self.assertEqual(self.received()[2], ["/q"])

    def test_announcement_is_in_the_log_while_the_installer_runs(self):
        log = self.case / "stdout.bin"
        status, _ = self.launch(STANDIN_PEEK=windows_path(log))
        self.assertEqual(status, Exit.INSTALLER_RAN)
        seen = stand_in.peeked(self.record).read_bytes()
        self.assertEqual(seen, b"\r\n" + self.display + b"\r\n" + ANNOUNCEMENT)


class SelfStart(LauncherUnderWine):
    """The launcher never starts itself: named as the installer, reached as
    it through a link, copied under its name, or another build of it. Only
    the first launcher runs, it starts nothing, and nothing is left running."""

    def refusal(self, path, what):
        # The folder's path, not the file's: a symbolic link is not resolved.
        path = f"{windows_path(path.parent)}\\{path.name}".encode("ascii")
        return b"Not started: " + path + b" is " + what + b", not the driver installer.\r\n"

    def run_chain(self, program):
        """Runs `program` in the case folder; returns (status, output, how
        many launchers printed a display line), once none of them runs."""
        status, output = self.launch(program=program, installers=False)
        self.assertEqual(SESSION.processes("drvsetup"), [], "a launcher is left running")
        self.assertEqual(SESSION.processes("dpinst"), [], "a launcher is left running")
        return status, output, output.count(b"\r\nMicrosoft ")

    def test_the_launcher_named_as_the_installer(self):
        # Wine gives a program of the installer's name the registry's release
        # (REGISTRY, XP), which chooses the installer by the machine: this name.
        program = self.case / self.installer
        shutil.copy(wine_prefix.built_launcher(BUILD, CONFIGURATION), program)
        status, output, launchers = self.run_chain(program)
        self.assertEqual((status, launchers), (Exit.WOULD_START_ITSELF, 1))
        self.assertEqual(output, b"\r\n" + REGISTRY.seen(self.machine_bits).display + b"\r\n"
                         + self.refusal(program, b"this launcher itself"))

    def test_the_launcher_reached_through_a_link(self):
        for kind, make in (("hard link", os.link), ("symbolic link", os.symlink)):
            with self.subTest(kind):
                self.use_case(f"test_the_launcher_reached_through_a_link/{kind}")
                program = self.launcher_in()
                make(program, self.case / self.installer)
                status, output, launchers = self.run_chain(program)
                self.assertEqual((status, launchers), (Exit.WOULD_START_ITSELF, 1))
                self.assertTrue(output.endswith(self.refusal(self.case / self.installer, b"this launcher itself")),
                                output)

    def test_a_copy_named_as_the_installer_is_not_started(self):
        # The same bytes: the launcher itself, whatever the file is called.
        program = self.launcher_in()
        shutil.copy(program, self.case / self.installer)
        status, output, launchers = self.run_chain(program)
        self.assertEqual((status, launchers), (Exit.WOULD_START_ITSELF, 1))
        self.assertTrue(output.endswith(self.refusal(self.case / self.installer, b"this launcher itself")),
                        output)

    def test_a_changed_copy_is_not_started(self):
        # Not byte for byte the launcher, as another build is not: its
        # version record tells.
        program = self.launcher_in()
        copy = self.case / self.installer
        shutil.copy(program, copy)
        with open(copy, "ab") as file:
            file.write(b"\0" * 16)
        status, output, launchers = self.run_chain(program)
        self.assertEqual((status, launchers), (Exit.WOULD_START_ITSELF, 1))
        self.assertTrue(output.endswith(self.refusal(copy, b"a build of this launcher")), output)

    def test_the_build_before_the_check_is_not_started(self):
        # That build would start itself without end (about 1,450 processes
        # after 10 s); it carries the same version record, 1.0.0.1.
        older = build_from_history(BEFORE_THE_SELF_START_CHECK, CONFIGURATION.launcher_bits)
        program = self.launcher_in()
        installer = self.case / self.installer
        shutil.copy(older, installer)
        self.assertNotEqual(installer.read_bytes(), program.read_bytes(), "only its record can tell")
        status, output, launchers = self.run_chain(program)
        self.assertEqual((status, launchers), (Exit.WOULD_START_ITSELF, 1))
        self.assertTrue(output.endswith(self.refusal(installer, b"a build of this launcher")), output)


class ConsoleRun(LauncherUnderWine):
    """On a terminal, Wine gives the launcher a console, which it writes to
    in UTF-16, and the screen carries UTF-8: every script shows, and the
    messages are on screen while the installer still runs."""

    @property
    def display(self):
        word = b"32-bit" if self.machine_bits == 32 else b"64-bit"
        return b"Microsoft Windows Server 2008 Standard Edition Service Pack 2 (build 6002), " + word

    @staticmethod
    def text_of(screen):
        """The launcher's text on the screen: Wine's console draws with
        cursor escapes, and the terminal turns the launcher's CR LF into
        CR CR LF."""
        return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", screen).replace(b"\r", b"")

    def test_messages_are_on_screen_while_the_installer_runs(self):
        self.place_installers()
        seen = {}

        def watch(screen, running):
            if not screen:  # a try starts, or starts again
                seen.clear()
            if ANNOUNCEMENT in screen:
                seen.setdefault("announcement", running)
            if self.record.exists():
                seen.setdefault("installing", running)

        status, screen = self.launch(["x"], installers=False, output=TERMINAL, watch=watch,
                                     STANDIN_SLEEP_MS="5000")
        self.assertTrue(seen.get("announcement"), "the launcher ended before the announcement was seen")
        self.assertTrue(seen.get("installing"), "the launcher must wait for the installer")
        self.assertEqual(status, Exit.INSTALLER_RAN)
        self.assertEqual(self.text_of(screen), b"\n" + self.display + b"\n" + ANNOUNCEMENT)

    def test_every_script_shows_on_a_console(self):
        # The folder's name in Cyrillic, Latin-1 and CJK letters, in the line
        # that names the missing installer.
        folder = self.case / "\u0418\u0432\u0430\u043d \u00e9\u4e2d"
        program = self.launcher_in(folder)
        missing = windows_path(self.case) + "\\\u0418\u0432\u0430\u043d \u00e9\u4e2d\\" + self.installer
        status, screen = self.launch(["x"], program=program, installers=False, output=TERMINAL)
        self.assertEqual(status, Exit.START_FAILED)
        self.assertEqual(self.text_of(screen),
                         b"\n" + self.display + b"\nCreateProcess failed (2).\n"
                         + f"The driver installer was not found: {missing}\n".encode("utf-8")
                         + b"Extract the whole driver package to a folder and start the launcher from there.\n")
        # Redirected, the same run gives the bytes it always gave: U+00E9 as
        # its byte, a unit above 255 as "?".
        status, output = self.launch(["x"], program=program, installers=False)
        self.assertEqual(status, Exit.START_FAILED, output)
        self.assertEqual(output, b"\r\n" + self.display + b"\r\nCreateProcess failed (2).\r\n"
                         + b"The driver installer was not found: " + windows_path(self.case).encode("ascii")
                         + b"\\???? \xe9?\\" + self.installer.encode("ascii") + b"\r\n" + EXTRACT)


class SetupScript(LauncherUnderWine):
    """The setup script that a release ships (package/setup.cmd), run by
    cmd.exe from the folder a packager ships, as a deployment tool runs it
    (`cmd /c setup.cmd`) from a parent script that set ERRORLEVEL, DATE and
    TIME, a common mistake whose values must not stand in for cmd's."""

    NOTICE = b"Starting drvsetup.exe; its messages show here once it has ended, and go to "
    # setup.cmd's line for each status (README, "Exit statuses").
    WORDS = {
        0: b"the driver installer has run.",
        1: b"this is not Windows 2000 or later, or its version could not be read.",
        2: b"no driver installer suits this system.",
        3: b"the driver installer could not be started.",
        4: b"the driver installer could not be started.",
        5: b"the driver installer could not be started.",
        6: b"the driver installer may still be running.",
        7: b"the driver installer has run, but how it ended could not be read.",
        8: b"the driver installer in this folder is a build of drvsetup.exe: nothing was started.",
        1603: b"a driver package could not be installed, or the driver installer may have crashed or been "
              b"stopped: see the line above and DPINST.LOG in the Windows folder.",
        3010: b"the drivers are installed: restart Windows to finish.",
        9009: b"drvsetup.exe is not beside setup.cmd: extract the whole driver package to a folder and "
              b"start setup.cmd there.",
    }
    UNKNOWN = b"not a status of drvsetup.exe; it may have crashed or been stopped."
    # Where each run's entry in the log starts: a blank line, then the date
    # and time before the command.
    ENTRY = re.compile(rb'(?=\r\n[^\r\n]* "[A-Z]:\\[^\r\n]*\\drvsetup\.exe" /q /se)')

    def script(self):
        # With Windows line ends, as tools/release.sh ships it.
        text = (ROOT / "package/setup.cmd").read_text(encoding="ascii")
        return text.replace("\r\n", "\n").replace("\n", "\r\n")

    def place_package(self, folder=None, launcher=None, script=None):
        """setup.cmd beside drvsetup.exe (the built launcher, or the file
        `launcher`; None for none) in `folder`, the case's by default."""
        folder = folder or self.case
        folder.mkdir(parents=True, exist_ok=True)
        if launcher is not False:
            shutil.copy(launcher or wine_prefix.built_launcher(BUILD, CONFIGURATION), folder / "drvsetup.exe")
        (folder / "setup.cmd").write_text(script or self.script(), encoding="ascii", newline="")
        return folder / "setup.cmd"

    def run_script(self):
        """setup.cmd started as a person would start it, with Wine's own
        %TEMP%; returns its status and output."""
        self.place_package()
        return self.launch(installers=False, program="cmd", args=["/c", windows_path(self.case / "setup.cmd")])

    def deployed(self, script, args="", temp=None, **variables):
        """The lines of a parent script that runs `script` as a deployment
        tool does, with %TEMP% at `temp` (the case's folder by default) and
        `variables` set for it, and then says its whole status."""
        lines = [f'set "TEMP={windows_path(temp or self.case)}"',
                 *(f'set "{name}={value}"' for name, value in variables.items()),
                 "setlocal",
                 "set ERRORLEVEL=0",
                 "set \"DATE=the caller's date\"",
                 "set \"TIME=the caller's time\"",
                 # cmd /c takes off the first and the last quote of a line
                 # that holds more than two: hence the outer pair.
                 f'cmd /c ""{windows_path(script)}" {args}"',
                 # Wine 8.0: endlocal keeps the status the child gave.
                 "endlocal",
                 "echo status=%ERRORLEVEL%"]
        return lines

    def run_lines(self, lines, timeout=None):
        """Runs a batch file of `lines` from the case folder, which may run
        setup.cmd, and so an installer, many times; returns its output cut at
        each "status=N" line: [(output, N), ...] and what follows the last.
        The statuses are setup.cmd's, whatever a case makes them."""
        _, output = self.run_batch(lines, name="deploy.cmd", timeout=timeout, one_installer=False)
        parts = re.split(rb"status=(-?[0-9]+)\r\n", output)
        return [(parts[i], int(parts[i + 1])) for i in range(0, len(parts) - 1, 2)], parts[-1]

    def log(self, folder=None):
        return ((folder or self.case) / "drvsetup.log").read_bytes()

    def said(self, status, words=None):
        """setup.cmd's last line for `status`."""
        return b"Status %d: " % status + (words or self.WORDS[status]) + b"\r\n"

    def screen(self, log, launcher_output, status, words=None):
        """What setup.cmd shows for a run with a log."""
        return (self.NOTICE + b'"' + log.encode() + b'".\r\n' + launcher_output + b"\r\n"
                + self.said(status, words))

    def expect_logged(self, entry, command, launcher_output, status):
        """One run's entry in the log: a blank line, the date and time with
        the command, drvsetup.exe's output and the status in words."""
        self.assertTrue(entry.startswith(b"\r\n"), entry)
        stamp, _, rest = entry[2:].partition(b"\r\n")
        self.assertTrue(stamp.endswith(b" " + command), stamp)
        when = stamp[:-len(command) - 1]
        # Wine's %DATE% and %TIME%, in its locale's form, not the caller's.
        self.assertIn(str(time.localtime().tm_year).encode(), when)
        self.assertNotIn(b"caller", when)
        self.assertEqual(rest, launcher_output + b"\r\n" + self.said(status))

    def command(self, folder, args=b""):
        return b'"' + windows_path(folder / "drvsetup.exe").encode() + b'" /q /se ' + args

    # Named drvsetup.exe, the launcher sees the registry's release, XP (on a
    # 64-bit machine a compatibility mode, so the 64-bit installer).
    display = b"\r\n" + REGISTRY.on64.display + b"\r\n"

    def test_arguments_reach_the_installer_and_each_run_is_logged(self):
        self.place_installers()
        setup = self.place_package()
        runs, rest = self.run_lines([
            *self.deployed(setup, '/lm "C:\\My Drivers"'),
            *self.deployed(setup, "/sw", STANDIN_EXIT="0x40000001")], timeout=60)
        self.assertEqual(rest, b"")
        self.assertEqual([status for _, status in runs], [Exit.INSTALLER_RAN, Exit.RESTART_NEEDED], runs)
        self.assertEqual(self.received()[2], ["/q", "/se", "/sw"])
        outputs = (self.display + ANNOUNCEMENT, self.display + ANNOUNCEMENT + RESTART_LINE)
        log = windows_path(self.case / "drvsetup.log")
        for (screen, status), output in zip(runs, outputs):
            self.assertEqual(screen, self.screen(log, output, status))
        # Appended in order, nothing else; the file that held the output is gone.
        entries = self.ENTRY.split(self.log())
        self.assertEqual(len(entries), 3, entries)
        self.assertEqual(entries[0], b"")
        self.expect_logged(entries[1], self.command(self.case, b'/lm "C:\\My Drivers"'), outputs[0], 0)
        self.expect_logged(entries[2], self.command(self.case, b"/sw"), outputs[1], 3010)
        self.assertFalse((self.case / "drvsetup.log.tmp").exists())

    def test_each_status_is_said_in_words(self):
        # drvsetup.exe is the stand-in here, which ends with any status it is
        # given: the words of every status, and of some no drvsetup.exe gives.
        # 9009 is cmd's own, for a drvsetup.exe that is not there. The 64-bit
        # stand-in where the machine runs it: under emulation it starts in a
        # fraction of the 32-bit one's time.
        setup = self.place_package(launcher=builds.stand_in(BUILD, self.machine_bits))
        empty = self.place_package(self.case / "empty", launcher=False).parent
        cases = [(status, self.WORDS[status]) for status in (0, 1, 2, 3, 4, 5, 6, 7, 8, 1603, 3010)]
        cases += [(9, self.UNKNOWN), (-1073741819, self.UNKNOWN)]  # 0xC0000005
        lines = []
        for status, _ in cases:
            lines += self.deployed(setup, STANDIN_EXIT=f"0x{status & 0xFFFFFFFF:08X}")
        lines += self.deployed(empty / "setup.cmd")
        runs, rest = self.run_lines(lines, timeout=180)
        self.assertEqual(rest, b"")
        self.assertEqual([status for _, status in runs], [status for status, _ in cases] + [9009], runs)
        log = windows_path(self.case / "drvsetup.log")
        for (screen, status), (_, words) in zip(runs, cases):
            with self.subTest(status=status):
                # The stand-in prints nothing.
                self.assertEqual(screen, self.screen(log, b"", status, words))
        screen, _ = runs[-1]
        launcher = windows_path(empty / "drvsetup.exe").encode()
        # Between the two, cmd's own complaint, which names the file.
        self.assertTrue(screen.startswith(self.NOTICE + b'"' + log.encode() + b'".\r\n'), screen)
        self.assertIn(launcher, screen.splitlines()[1])
        self.assertTrue(screen.endswith(b"\r\n\r\n" + self.said(9009)), screen)
        said = [line + b"\r\n" for line in self.log().splitlines() if line.startswith(b"Status ")]
        self.assertEqual(said, [self.said(status, words) for status, words in cases] + [self.said(9009)])

    def test_restart_and_failure_are_said_in_words(self):
        for installer_status, expected, line in ((0x40000001, Exit.RESTART_NEEDED, RESTART_LINE),
                                                 (0x80010000, Exit.INSTALL_FAILED, FAILED_LINE)):
            with self.subTest(f"0x{installer_status:08X}"):
                self.use_case(f"test_restart_and_failure_are_said_in_words/{installer_status:08X}")
                self.place_installers()
                runs, _ = self.run_lines(self.deployed(self.place_package(),
                                                       STANDIN_EXIT=f"0x{installer_status:08X}"))
                (output, status), = runs
                self.assertEqual(status, expected, output)
                self.assertTrue(output.endswith(ANNOUNCEMENT + line
                                                + b"\r\n" + self.said(expected)), output)

    def test_failure_to_start_is_reported_by_its_status(self):
        # Started as a person would, with Wine's own %TEMP%.
        status, output = self.run_script()
        self.assertEqual(status, Exit.START_FAILED, output)
        # Named drvsetup.exe, the launcher sees the registry's release, XP,
        # which on a 64-bit machine is a compatibility mode.
        installer = "dpinst64.exe" if self.machine_bits == 64 else "dpinst.exe"
        launcher_output = self.display + not_found_lines(self.case / installer)
        # The log is in Wine's %TEMP% for the user.
        temp = by_wine(rb"C:\\users\\[^\\]+\\Temp",  # Wine 8.0
                       rb"C:\\users\\[^\\]+\\AppData\\Local\\Temp")  # Wine 10.0
        notice = re.match(re.escape(self.NOTICE) + rb'"(' + temp + rb'\\drvsetup\.log)"\.\r\n', output)
        self.assertTrue(notice, output)
        log = notice.group(1).decode()
        self.assertEqual(output, self.screen(log, launcher_output, Exit.START_FAILED))
        # Where Wine keeps drive C:.
        entries = self.ENTRY.split((SESSION.prefix / "drive_c" / log[3:].replace("\\", "/")).read_bytes())
        self.expect_logged(entries[-1], self.command(self.case), launcher_output, Exit.START_FAILED)

    def test_the_scripts_variables_stay_its_own(self):
        # Started with "call", the script shares its caller's cmd.
        self.place_installers()
        setup = self.place_package()
        names = ("status", "log", "output", "words", "writable")
        runs, rest = self.run_lines([f'set "TEMP={windows_path(self.case)}"',
                                     *(f'set "{name}=the caller\'s {name}"' for name in names),
                                     f'call "{windows_path(setup)}" /sw',
                                     "echo " + " ".join(f"{name}:[%{name}%]" for name in names)])
        # Wine 8.0 quirk: after "call" ERRORLEVEL is 1 whatever the script
        # gave, so the status is read elsewhere.
        self.assertEqual(runs, [])
        self.assertTrue(rest.endswith(b"\r\n" + self.said(0) + " ".join(
            f"{name}:[the caller's {name}]" for name in names).encode() + b"\r\n"), rest)
        self.assertEqual(self.received()[2], ["/q", "/se", "/sw"])

    def test_a_log_that_cannot_be_written_changes_nothing_else(self):
        self.place_installers()
        setup = self.place_package()
        default_log = 'set "log=%TEMP%\\drvsetup.log"\r\n'
        self.assertIn(default_log, self.script())
        unlogged = self.place_package(self.case / "no log",
                                      script=self.script().replace(default_log, 'set "log="\r\n'))
        self.place_installers(unlogged.parent)
        missing = self.case / "missing"
        folder_log = self.case / "log is a folder"
        (folder_log / "drvsetup.log").mkdir(parents=True)
        folder_output = self.case / "output is a folder"
        (folder_output / "drvsetup.log.tmp").mkdir(parents=True)
        runs = ((setup, missing, b'The log "%s" cannot be written: this run is not logged.\r\n'
                 % windows_path(missing / "drvsetup.log").encode()),
                (setup, folder_log, b'The log "%s" cannot be written: this run is not logged.\r\n'
                 % windows_path(folder_log / "drvsetup.log").encode()),
                (setup, folder_output, b'"%s" cannot be written beside the log: this run is not logged.\r\n'
                 % windows_path(folder_output / "drvsetup.log.tmp").encode()),
                (unlogged, unlogged.parent, b""))
        lines = []
        for number, (script, temp, _) in enumerate(runs):
            lines += self.deployed(script, "/sw", temp=temp, STANDIN_EXIT="0x40000001",
                                   STANDIN_RECORD=windows_path(self.case / f"record-{number}.bin"))
        said, rest = self.run_lines(lines, timeout=120)
        self.assertEqual(rest, b"")
        self.assertEqual(len(said), len(runs))
        installer = "dpinst64.exe" if self.machine_bits == 64 else "dpinst.exe"
        for number, ((script, temp, message), (screen, status)) in enumerate(zip(runs, said)):
            with self.subTest(temp.name):
                # drvsetup.exe writes straight to the window; all else is as with a log.
                self.assertEqual(screen, message + self.display + ANNOUNCEMENT + RESTART_LINE
                                 + b"\r\n" + self.said(Exit.RESTART_NEEDED))
                self.assertEqual(status, Exit.RESTART_NEEDED)
                self.record = self.case / f"record-{number}.bin"
                self.assertEqual(self.received(), (installer, f"{installer} /q /se /sw ",
                                                   ["/q", "/se", "/sw"]))
        self.assertFalse(missing.exists())
        self.assertEqual(self.log(folder_output), b"", "opened to find out, never written")
        shipped = ["dpinst.exe", "drvsetup.exe", "setup.cmd"] + (["dpinst64.exe"] if self.machine_bits == 64 else [])
        self.assertEqual(sorted(p.name for p in unlogged.parent.iterdir()), sorted(shipped), "no log was written")


class HarnessPromises(LauncherUnderWine):
    """The harness's own promises, kept by real runs: a wineserver that dies
    in the middle of a run is noticed at once (and only under emulation made
    again); a run that stalls with no sign of loss fails as a hang on every
    path; a program still running after its installer ended fails at once;
    an exception code as a whole status fails."""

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
        started = time.monotonic()
        try:
            # The stand-in runs long enough to be killed in the middle of it.
            with SESSION.provoked():
                if SESSION.emulated:
                    status, output = self.launch(STANDIN_SLEEP_MS=5000)
                    reasons = [loss.reason for loss in SESSION.losses[losses:]]
                else:
                    with self.assertRaisesRegex(WineFailed, "wineserver died") as failed:
                        self.launch(STANDIN_SLEEP_MS=5000)
                    reasons = [str(failed.exception)]
        finally:
            watcher.join()
        self.assertTrue(killed, "the stand-in never started")
        self.assertEqual(len(reasons), 1, reasons)
        noticed = re.search(r"the wineserver died \(status -9\) \(noticed after ([0-9.]+) s\)", reasons[0])
        self.assertTrue(noticed, reasons)
        self.assertLess(float(noticed.group(1)) - (killed[0][1] - started), 2,
                        "a dead wineserver must be noticed in seconds")
        if SESSION.emulated:
            self.assertEqual(status, Exit.INSTALLER_RAN)
            self.assertTrue(output.endswith(ANNOUNCEMENT))
        # Either way a new server serves the next run.
        self.assertNotEqual(SESSION.server.pid, killed[0][0])
        self.assertEqual(self.launch()[0], Exit.INSTALLER_RAN)

    def test_a_stalled_run_fails_as_a_hang_in_seconds(self):
        self.place_installers()
        started = time.monotonic()
        losses = len(SESSION.losses)
        # Long enough for the stand-in to start: under qemu on a busy machine
        # the launcher and the stand-in take up to 3 s to come up.
        timeout = 5 if SESSION.emulated else 2
        with self.assertRaisesRegex(WineFailed, rf"^drvsetup-win2008\.exe: it had not ended after {timeout} s "
                                                rf"\(noticed after [0-9.]+ s\), with no sign that the emulation "
                                                rf"lost it: it hung$"):
            SESSION.run(self.launcher_in(), cwd=self.case, timeout=timeout,
                        extra_env=self.steering(STANDIN_SLEEP_MS=600000))
        self.assertEqual(SESSION.losses[losses:], [], "a hang is no loss")
        self.assertLess(time.monotonic() - started, 60, "ended, and the prefix started again")
        self.assertTrue(self.record.exists(), "the stand-in had started")
        self.assertEqual(SESSION.processes("dpinst"), [], "the stalled run's processes are ended")
        self.assertEqual(self.launch()[0], Exit.INSTALLER_RAN)

    def test_a_program_running_on_after_its_installer_ended_has_hung(self):
        # The stand-in plays a launcher that hangs: it runs on after the file
        # that says its installer ended has appeared.
        program = self.case / "hangs.exe"
        shutil.copy(builds.stand_in(BUILD, CONFIGURATION.launcher_bits), program)
        installer_ended = stand_in.ended(self.case / "installer.bin")
        installer_ended.touch()
        started = time.monotonic()
        # A shorter wait than a launcher gets (HANG_SECONDS); the rule is the same.
        with self.assertRaisesRegex(LauncherHang, r"^hangs\.exe: it was still running 2 s after its "
                                                  r"installer had ended \(noticed after [0-9.]+ s\)$"):
            SESSION.run(program, cwd=self.case, extra_env=self.steering(STANDIN_SLEEP_MS=600000),
                        installer_ended=installer_ended, hang_seconds=2)
        self.assertLess(time.monotonic() - started, RUN_TIMEOUT + 30, "not left to the run's timeout")
        self.assertEqual(SESSION.processes("hangs"), [], "the hung program is ended")
        self.assertEqual(self.launch()[0], Exit.INSTALLER_RAN)

    def test_an_exception_code_as_a_whole_status_fails(self):
        # What a crash gives a Windows caller; a Unix parent sees only 5.
        program = self.case / "crashes.exe"
        shutil.copy(builds.stand_in(BUILD, CONFIGURATION.launcher_bits), program)
        with self.assertRaisesRegex(WindowsException, r"^status\.cmd ended on a Windows exception: exit status "
                                                      r"0xC0000005$"):
            self.whole_status(program, STANDIN_EXIT="0xC0000005")
        # A status of the program's own is returned whole.
        self.assertEqual(self.whole_status(program, STANDIN_EXIT="0x40000001")[0], 0x40000001)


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
    if len(sys.argv) < 3 or sys.argv[1] not in wine_prefix.CONFIGURATIONS:
        sys.exit(__doc__)
    CONFIGURATION = wine_prefix.CONFIGURATIONS[sys.argv[1]]
    BUILD = pathlib.Path(sys.argv[2]).resolve()
    try:
        wine_prefix.needed_files(BUILD, CONFIGURATION)
    except builds.Missing as missing:
        builds.unavailable(str(missing))
    try:
        SESSION = wine_prefix.session(BUILD, CONFIGURATION)
    except code_path.Unavailable as unavailable:
        sys.exit(f"{CONFIGURATION.name}: FAILED: {unavailable}")
    program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]], exit=False,
                            testRunner=unittest.TextTestRunner(resultclass=TimedResult, verbosity=2))
    provoked = len(SESSION.losses) - len(SESSION.counted_losses())
    print(f"{CONFIGURATION.name}: {SESSION.lost_summary()}"
          + ("" if SESSION.emulated else "; nothing is made again without emulation")
          + (f"; {provoked} more provoked by the harness's own tests" if provoked else ""),
          file=sys.stderr)
    within_budget = not SESSION.over_budget()
    if not within_budget:
        print(f"{CONFIGURATION.name}: FAILED: more lost runs than the {emulation.LOST_BUDGET} a session may lose",
              file=sys.stderr)
    sys.exit(0 if program.result.wasSuccessful() and within_budget else 1)


if __name__ == "__main__":
    main()
