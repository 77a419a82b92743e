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
import processes  # noqa: E402
import stand_in  # noqa: E402
import wine_prefix  # noqa: E402
from waiting import WaitExpired, wait_until  # noqa: E402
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


# How long a process of a program that has ended (its parent saw it end, or
# the harness ended it) may take to leave the process table: it bounds a
# launcher left running alone. Slowest measured: 0.2 s (natively, on two
# loaded processors).
ENDING_BOUND = 30

# What Wine 10.0's start.exe says of a program it cannot open.
WINE10_TOO_DEEP = (b"Application could not be started, or no application associated with the specified file.\n"
                   b"ShellExecuteEx failed: File not found.\r\n\n")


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
            Seen(wine_prefix.WIN2008_DISPLAY + b", 64-bit", "dpinst64.exe"),
            Seen(wine_prefix.WIN2008_DISPLAY + b", 32-bit", "dpinst.exe")),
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



def setUpModule():
    # A cleanup, unlike tearDownModule, runs also when the boot fails.
    unittest.addModuleCleanup(SESSION.shutdown)
    print(f"{CONFIGURATION.name}: {wine_prefix.described(SESSION)}", file=sys.stderr, flush=True)
    print(f"{CONFIGURATION.name}: {wine_prefix.prepare(SESSION, BUILD, CONFIGURATION)}", file=sys.stderr)
    BOOTED.extend(process.command.replace(b"\0", b" ").decode("utf-8", "replace")
                  for process in processes.table(SESSION.prefix))


# Set by tests/wine/interruption_test.py for the suite it kills.
INTERRUPTION_VARIABLE = "DRVSETUP_INTERRUPTION_CHECK"


def launcher(version):
    """The launcher under the name Wine gives `version` (None: no setting)."""
    return wine_prefix.launchers(BUILD, CONFIGURATION) / wine_prefix.launcher_name(version)


# The launcher as it was before the settings file: the parent of 42bf22d,
# which added it. It checks that it does not start itself.
BEFORE_THE_SETTINGS_FILE = "44d539d156153ae02fb0858af37587b943b73339"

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


# The harness's own promises (HarnessPromises) are the session's, the same
# code in every suite: each is kept by one suite, so that it runs once a test
# command, and they are spread so that no suite waits for them all. Those
# that tell a loss from a fault are kept by a suite whose 32-bit code the
# emulated path runs through qemu (wow64, win32).
PROMISE_KEPT_BY = {
    "test_a_killed_wineserver_is_noticed_at_once": "win32",
    "test_an_exception_code_as_a_whole_status_fails": "win32",
    "test_a_stalled_run_fails_as_a_hang_in_seconds": "wow64",
    "test_a_pause_between_runs_keeps_the_server": "win64",
    "test_a_program_running_on_after_its_installer_ended_has_hung": "win64",
}


class LauncherUnderWine(unittest.TestCase):
    @property
    def machine_bits(self):
        return CONFIGURATION.machine_bits

    @property
    def installer(self):
        """The installer the launcher starts on a release of 6.0 or later."""
        return wine_prefix.installer(CONFIGURATION)

    def setUp(self):
        kept_by = PROMISE_KEPT_BY.get(self._testMethodName)
        if kept_by not in (None, CONFIGURATION.name):
            self.skipTest(f"a promise of the harness's own, kept once a test command, by the {kept_by} suite")
        self.year = time.localtime().tm_year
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

    def hold(self):
        """A file that holds the stand-in running until it exists
        (STANDIN_HOLD), so that a case acts while the installer runs at any
        speed, then releases it (touch()). Beside the case folder, which a
        try made again starts from as it was: a released hold stays so."""
        hold = self.case.with_name(self.case.name + ".release")
        hold.unlink(missing_ok=True)
        return hold

    @staticmethod
    def release(hold):
        """Lets a held stand-in end; not when the interruption check runs
        the case (INTERRUPTION_VARIABLE): it kills the case while the
        installer runs, so the installer is held until then."""
        if not os.environ.get(INTERRUPTION_VARIABLE):
            hold.touch()

    def assert_none_left(self, name, what):
        """No process of the prefix runs a program whose file name begins
        with `name`, once those that were ending have ended: a launcher sees
        its child end before Wine's process has left the Unix process table
        (seen natively, once in about 50 test-command runs). One left
        running stays, and fails after ENDING_BOUND."""
        started = time.monotonic()
        try:
            wait_until(lambda: not SESSION.processes(name), ENDING_BOUND, f"every {name} process to end")
            SESSION.note("ENDING_BOUND", time.monotonic() - started, name)
        except WaitExpired as expired:
            left = [process for process in processes.table(SESSION.prefix)
                    if processes.runs_program(process.command, name)]
            self.fail(f"{what}: {expired}\n{processes.described(left)}")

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
                                                installer_ended=stand_in.ended(self.record),
                                                progress_files=[self.record]))

    def run_batch(self, lines, name="run.cmd", whole_status=False, timeout=None, one_installer=True, **env):
        """Runs a batch file of `lines` with cmd.exe in the case folder;
        returns (status, output): with whole_status the whole status of what
        it ran last (wine_session.run_batch). one_installer: the batch file
        runs one launcher, which must end soon after its installer. timeout:
        how long the run may make no progress (wine_session.RUN_TIMEOUT)."""
        ended = stand_in.ended(self.record) if one_installer else None
        timing = {"timeout": timeout} if timeout else {}
        return self.attempt(lambda: SESSION.run_batch(self.case / name, lines, cwd=self.case,
                                                      extra_env=self.steering(**env), whole_status=whole_status,
                                                      installer_ended=ended, progress_files=[self.record],
                                                      **timing))

    def attempt(self, run):
        """run() by the session's attempt rule: made again only when the
        emulation lost it, each time in the case folder as it was before the
        first try (the emulated path keeps that copy; natively there is no
        second try and no copy). A fault of the launcher's own, a Windows
        exception or a hang among them, fails the case at once."""
        def one_try():
            status, output = run()
            return exit_status(status), output

        return SESSION.attempt(self.id().rsplit(".", 1)[-1], one_try, folder=self.case)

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


class Launching(LauncherUnderWine):
    """What reaches the installer, and what the user sees, on one release,
    where only Wine can set the case up: the arguments, the command line's
    limit, the missing installer, the installer's folder, PATH and the
    installer's statuses are the check program's (CheckProgram)."""

    def setUp(self):
        super().setUp()
        self.display = wine_prefix.WIN2008_DISPLAY + wine_prefix.word(CONFIGURATION)

    def started_from(self):
        """The folder of the installer that ran, as Windows names it."""
        record = stand_in.read(self.record)
        self.assertIsNotNone(record, "the installer was not started")
        return record.module.rsplit("\\", 1)[0]

    def test_a_folder_too_deep_for_the_installers_path_starts_nothing(self):
        # Deeper than MAX_PATH: Windows hands the launcher its path cut short.
        # A 32-bit launcher is started on Wine's 32-bit loader, on either path
        # (WineSession.command): 64-bit Wine's start.exe cannot open it here.
        deep = self.case.joinpath(*["d" * 60] * 5)
        program = self.launcher_in(deep)
        self.assertGreater(len(windows_path(program)), 260)
        self.place_installers(deep)
        status, output = self.launch(program=program, installers=False)
        if CONFIGURATION.launcher_bits == 32 and WINE_MAJOR >= 10 and SESSION.emulated:
            # Wine 10.0 through qemu starts no 32-bit program from a path
            # past MAX_PATH: its loader hands it to start.exe, which cannot
            # open it. Natively it starts it, as Wine 8.0 does on either
            # path. The 64-bit launcher's case runs on both Wines.
            self.assertEqual((status, output), (1, WINE10_TOO_DEEP))
        else:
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


class SelfStart(LauncherUnderWine):
    """The launcher never starts itself: named as the installer, reached as
    it through a link, copied under its name, or another build of it. Only
    the first launcher runs, it starts nothing, and nothing is left running.
    Named as the installer, a hard link, a copy and a changed copy are the
    check program's cases; a symbolic link (made from Unix) and a build from
    history stay here."""

    def refusal(self, path, what):
        # The folder's path, not the file's: a symbolic link is not resolved.
        path = f"{windows_path(path.parent)}\\{path.name}".encode("ascii")
        return b"Not started: " + path + b" is " + what + b", not the driver installer.\r\n"

    def run_chain(self, program):
        """Runs `program` in the case folder; returns (status, output, how
        many launchers printed a display line), once none of them runs."""
        status, output = self.launch(program=program, installers=False)
        self.assert_none_left("drvsetup", "a launcher is left running")
        self.assert_none_left("dpinst", "a launcher is left running")
        return status, output, output.count(b"\r\nMicrosoft ")

    def test_the_launcher_reached_through_a_symbolic_link(self):
        # Made from Unix: Wine 8.0's CreateSymbolicLinkW makes nothing, so the
        # check program's case is not run there (its hard link's case runs).
        program = self.launcher_in()
        os.symlink(program, self.case / self.installer)
        status, output, launchers = self.run_chain(program)
        self.assertEqual((status, launchers), (Exit.WOULD_START_ITSELF, 1))
        self.assertTrue(output.endswith(self.refusal(self.case / self.installer, b"this launcher itself")), output)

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
        return wine_prefix.WIN2008_DISPLAY + wine_prefix.word(CONFIGURATION)

    @staticmethod
    def text_of(screen):
        """The launcher's text on the screen: Wine's console draws with
        cursor escapes, and the terminal turns the launcher's CR LF into
        CR CR LF."""
        return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", screen).replace(b"\r", b"")

    def test_messages_are_on_screen_while_the_installer_runs(self):
        self.place_installers()
        seen = {}
        hold = self.hold()

        def watch(screen, running):
            if not screen:  # a try starts, or starts again
                seen.clear()
                hold.unlink(missing_ok=True)
            if ANNOUNCEMENT in screen:
                seen.setdefault("announcement", running)
            if self.record.exists():
                seen.setdefault("installing", running)
            if "announcement" in seen and "installing" in seen:
                self.release(hold)  # both seen while the installer is held

        status, screen = self.launch(["x"], installers=False, output=TERMINAL, watch=watch,
                                     STANDIN_HOLD=windows_path(hold))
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


class HarnessPromises(LauncherUnderWine):
    """The harness's own promises, kept by real runs: a wineserver that dies
    in the middle of a run is noticed at once (and only under emulation made
    again); a run that stalls with no sign of loss fails as a hang on every
    path; a program still running after its installer ended fails at once;
    an exception code as a whole status fails."""

    def test_a_killed_wineserver_is_noticed_at_once(self):
        killed = []  # (pid, when)
        hold = self.hold()

        def kill_while_installing():
            try:
                wait_until(self.record.exists, RUN_TIMEOUT, "the stand-in's record")
            except WaitExpired:
                return  # the case fails: the stand-in never started
            killed.append((SESSION.server.pid, time.monotonic()))
            os.kill(SESSION.server.pid, signal.SIGKILL)
            hold.touch()  # the try made again runs through

        losses = len(SESSION.losses)
        watcher = threading.Thread(target=kill_while_installing)
        watcher.start()
        started = time.monotonic()
        try:
            # The stand-in is held running until it has been killed.
            with SESSION.provoked():
                if SESSION.emulated:
                    status, output = self.launch(STANDIN_HOLD=windows_path(hold))
                    reasons = [loss.reason for loss in SESSION.losses[losses:]]
                else:
                    with self.assertRaisesRegex(WineFailed, "wineserver died") as failed:
                        self.launch(STANDIN_HOLD=windows_path(hold))
                    reasons = [str(failed.exception)]
        finally:
            watcher.join()
        self.assertTrue(killed, "the stand-in never started")
        self.assertEqual(len(reasons), 1, reasons)
        noticed = re.search(r"the wineserver died \(status -9\) \(noticed after ([0-9.]+) s\)", reasons[0])
        self.assertTrue(noticed, reasons)
        # Noticed as a dead server, before a stall could be (at any load).
        self.assertLess(float(noticed.group(1)) - (killed[0][1] - started), RUN_TIMEOUT,
                        "a dead wineserver must be noticed by the run loop, not left to its bound")
        if SESSION.emulated:
            self.assertEqual(status, Exit.INSTALLER_RAN)
            self.assertTrue(output.endswith(ANNOUNCEMENT))
        # Either way a new server serves the next run.
        self.assertNotEqual(SESSION.server.pid, killed[0][0])
        self.assertEqual(self.launch()[0], Exit.INSTALLER_RAN)

    def test_a_pause_between_runs_keeps_the_server(self):
        # The server serves the whole session: a pause longer than any
        # persistence Wine gives a server by default (3 s) or was given here
        # (10 s) ends nothing.
        self.assertEqual(self.launch()[0], Exit.INSTALLER_RAN)
        server = SESSION.server.pid
        losses = len(SESSION.losses)
        time.sleep(12)
        self.use_case("test_a_pause_between_runs_keeps_the_server/after")
        self.assertEqual(self.launch()[0], Exit.INSTALLER_RAN)
        self.assertEqual((SESSION.server.pid, SESSION.losses[losses:]), (server, []))

    def test_a_stalled_run_fails_as_a_hang_in_seconds(self):
        self.place_installers()
        started = time.monotonic()
        losses = len(SESSION.losses)
        # A shorter bound than a run gets (RUN_TIMEOUT); the rule is the same.
        # Progress is counted until the stand-in has started and written its
        # record; it then sleeps, and the run makes none. The longest gap
        # before that, measured: 3.2 s (win32).
        timeout = 20
        with self.assertRaisesRegex(WineFailed, rf"^drvsetup-win2008\.exe: it made no progress for {timeout} s "
                                                rf"\(noticed after [0-9.]+ s\), with no sign that the emulation "
                                                rf"lost it: it hung$"):
            SESSION.run(self.launcher_in(), cwd=self.case, timeout=timeout, progress_files=[self.record],
                        extra_env=self.steering(STANDIN_SLEEP_MS=600000))
        self.assertEqual(SESSION.losses[losses:], [], "a hang is no loss")
        self.assertLess(time.monotonic() - started, RUN_TIMEOUT + timeout, "ended, and the prefix started again")
        self.assertTrue(self.record.exists(), "the stand-in had started")
        self.assert_none_left("dpinst", "the stalled run's processes are ended")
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
        self.assert_none_left("hangs", "the hung program is ended")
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


# The check program's cases (check/drvsetup_check.cpp) that Wine cannot
# answer, and why it says so; every other case must pass. Windows answers
# each of these.
CHECK_NOT_RUN = {
    "the console shows every script": "this program has no console",
    "started from a share": "Wine names a program started from a share UNC\\server\\share",
    # Wine 8.0's CreateSymbolicLinkW makes nothing (SelfStart makes the link
    # from Unix); whether Wine 10.0's makes one is not known here, so there
    # the case may run too, and then passes.
    "the launcher reached through a symbolic link": "CreateSymbolicLinkW reported success and made no link",
}
CHECK_MAY_RUN = () if WINE_MAJOR < 10 else ("the launcher reached through a symbolic link",)
CHECK_LAST_LINE = re.compile(r"^([0-9]+) passed, ([0-9]+) failed, ([0-9]+) not run$")


def lay_out_kit(folder, launcher, check=None):
    """A check kit in `folder`, as release.sh ships it (the check program,
    `launcher` as drvsetup.exe, the stand-ins in stand-ins/), with this
    configuration's programs: on the stock 64-bit Wine, which starts no
    32-bit program, the 64-bit check program and stand-ins."""
    folder.mkdir(parents=True, exist_ok=True)
    program = folder / "drvsetup-check.exe"
    shutil.copy(check or builds.check(BUILD, CONFIGURATION.launcher_bits), program)
    shutil.copy(launcher, folder / "drvsetup.exe")
    (folder / "stand-ins").mkdir(exist_ok=True)
    for name, bits in CONFIGURATION.installers.items():
        shutil.copy(builds.stand_in(BUILD, bits), folder / "stand-ins" / name)
    return program


class CheckProgram(LauncherUnderWine):
    """The check program that the kit ships, run under Wine against this
    configuration's launcher: every case it has passes, but those Wine
    cannot answer (CHECK_NOT_RUN), which say why they did not run."""

    def run_check(self, kit, *cases):
        """Runs the kit's check program from another folder; returns its
        status and its report's lines, after checking that the screen shows
        the report and that it left no folder and no process behind."""
        report = kit.parent / "drvsetup-check-report.txt"
        status, output = self.attempt(lambda: SESSION.run(kit, cases, cwd=self.case, output=self.case / "check.out"))
        self.assertTrue(report.exists(), output)
        text = report.read_bytes()
        self.assertEqual(output, text, "the screen and the report differ")
        temp = [path for path in (SESSION.prefix / "drive_c" / "users").glob("*/**/drvsetup-check.*")]
        self.assertEqual(temp, [], "the check program left its folders")
        self.assert_none_left("drvsetup", "the check program left a launcher running")
        self.assert_none_left("dpinst", "the check program left an installer running")
        return status, text.decode("utf-8").split("\r\n")[:-1]

    def test_every_case_passes_but_those_wine_cannot_answer(self):
        kit = lay_out_kit(self.case / "kit", wine_prefix.built_launcher(BUILD, CONFIGURATION))
        status, lines = self.run_check(kit)
        self.assertEqual(status, 0, "\n".join(lines))
        self.assertRegex(lines[0], r"^drvsetup-check [0-9.]+ \(commit [0-9a-f]{40}")
        self.assertIn("  Wine: " + by_wine("8.", "10."), "\n".join(lines))
        # The launcher's line for the registry's release (REGISTRY), beside
        # the registry's facts.
        self.assertIn("The launcher's display line: \"Microsoft Windows XP Professional Service Pack 3 \\xE9? "
                      "(build 2600)\"", lines)
        # Wine's prefix keeps its own release's CurrentBuild beside the one set.
        self.assertRegex("\n".join(lines), r"\n  CurrentBuild: [0-9]+; CurrentBuildNumber: 2600\n")
        verdicts = [line for line in lines if re.match(r"^(passed|FAILED|not run): ", line)]
        failed = [line for line in verdicts if line.startswith("FAILED")]
        self.assertEqual(failed, [])
        not_run = {line.split(": ")[1]: line for line in verdicts if line.startswith("not run")}
        self.assertEqual(sorted(not_run), sorted(name for name in CHECK_NOT_RUN
                                                 if name not in CHECK_MAY_RUN or name in not_run),
                         "\n".join(not_run.values()))
        for name, line in not_run.items():
            self.assertIn(CHECK_NOT_RUN[name], line)
        counts = CHECK_LAST_LINE.match(lines[-1])
        self.assertTrue(counts, lines[-1])
        self.assertEqual([int(count) for count in counts.groups()],
                         [len(verdicts) - len(not_run), 0, len(not_run)])
        self.assertGreaterEqual(len(verdicts), 48, "a case is missing from the table")


    def test_it_fails_launchers_wrong_on_purpose(self):
        # Each wrong launcher fails the case named, with what it expected and
        # got; the check's exit status says a case failed.
        before = build_from_history(BEFORE_THE_SETTINGS_FILE, CONFIGURATION.launcher_bits)
        bits = CONFIGURATION.launcher_bits
        for name, launcher, case, failure in (
                ("drops its arguments", builds.made(BUILD, bits, "wrong_drops_arguments"),
                 "arguments reach the installer unchanged", "the installer's command line: expected "),
                ("always ends with 0", builds.made(BUILD, bits, "wrong_always_zero"),
                 "the installer's status 0x80010000", "status: expected 0x00000643 (1603), got 0x00000000 (0)"),
                ("before the settings file", before, "the settings file's arguments come first",
                 "the installer's arguments: expected [\"/q\", \"/se\", \"/x\"], got [\"/x\"]")):
            with self.subTest(name):
                self.use_case(f"test_it_fails_launchers_wrong_on_purpose/{name}")
                status, lines = self.run_check(lay_out_kit(self.case / "kit", launcher), case)
                self.assertEqual(status, 1, "\n".join(lines))
                self.assertEqual(lines[-1], "1 passed, 1 failed, 0 not run", "\n".join(lines))
                self.assertIn(f"FAILED: {case}: {failure}", "\n".join(lines))


    def test_ended_half_way_it_leaves_no_process_and_the_next_run_no_folder(self):
        # Ended from outside half-way (its window closed, a tool's time
        # limit), the check program leaves none of its cases' processes
        # running: each case runs in a job that kills them once the job's
        # last handle is closed, which the program's end closes. Its folder
        # stays behind; the next run removes it.
        kit = lay_out_kit(self.case / "kit", wine_prefix.built_launcher(BUILD, CONFIGURATION))
        killed = []

        # A case whose installer the check program does not hold itself:
        # here it inherits a hold on a file that never comes, bounded far
        # past the case's own bounds, so that it runs until something ends
        # it and cannot end on its own before the check below.
        never = self.case / "never"
        run_over = threading.Event()

        # Each try is ended the same way: under qemu the job's end of a
        # case's processes can show as qemu's "uncaught target signal", a
        # sign of loss that this kill provokes, and the try is then made
        # again.
        seen_installers = set()

        def a_try_half_way():
            """The check program of a try not yet ended, once its case's
            installer runs."""
            programs = [pid for pid in SESSION.processes("drvsetup-check") if pid not in killed]
            installers = set(SESSION.processes("dpinst")) - seen_installers
            return programs if programs and installers else None

        def end_each_try_half_way():
            while True:
                try:
                    programs = wait_until(lambda: run_over.is_set() or a_try_half_way(), RUN_TIMEOUT,
                                          "a case's installer")
                except WaitExpired:
                    if not killed:
                        return  # the case fails: nothing was ended
                    continue  # a try was ended; watch on until the run is over, however long it takes
                if run_over.is_set():
                    return
                seen_installers.update(SESSION.processes("dpinst"))
                for pid in programs:
                    os.kill(pid, signal.SIGKILL)
                    killed.append(pid)

        watcher = threading.Thread(target=end_each_try_half_way)
        watcher.start()
        try:
            with SESSION.provoked():
                self.attempt(lambda: SESSION.run(kit, ["no arguments give the bare name"], cwd=self.case,
                                                 output=self.case / "ended.out",
                                                 extra_env={"STANDIN_HOLD": windows_path(never),
                                                            "STANDIN_HOLD_MS": str(stand_in.HOLD_SECONDS * 1000)}))
        finally:
            run_over.set()
            watcher.join()
        self.assertTrue(killed, "the check program was not seen running a case")
        self.assert_none_left("dpinst", "a case's installer outlived the check program")
        self.assert_none_left("drvsetup.exe", "a case's launcher outlived the check program")
        users = SESSION.prefix / "drive_c" / "users"
        left = list(users.glob("*/**/drvsetup-check.*"))
        self.assertTrue(left, "the ended run's folder is gone: nothing to clean")
        # Ended with the program, not run on to their own end once their
        # hold ran out: a stand-in that ends writes RECORD.ended.
        self.assertEqual([path.name for folder in left for path in folder.glob("**/*.ended")], [],
                         "a case's installer ran on after the check program had ended")
        # The next run removes it (run_check finds no folder left).
        status, lines = self.run_check(kit, "no arguments give the bare name")
        self.assertEqual(status, 0, "\n".join(lines))

    def test_a_packages_own_settings(self):
        # drvsetup-check.exe PACKAGE: the package's own launcher and settings
        # file, in a copy of its folder with the stand-ins in its installers'
        # place (the package's own would install drivers): the report names
        # the installer's command line, the log's expanded path and whether it
        # could be written, and each setting the launcher refused.
        kit = lay_out_kit(self.case / "kit", wine_prefix.built_launcher(BUILD, CONFIGURATION))
        shipped = self.case / "Pkg"
        shipped.mkdir()
        shutil.copy(wine_prefix.built_launcher(BUILD, CONFIGURATION), shipped / "drvsetup.exe")
        (shipped / "drivers").mkdir()
        for name in ("dpinst.exe", "dpinst64.exe"):
            (shipped / name).write_bytes(b"MZ a real installer, never started by the check")
        copy = "%TEMP%\\\\drvsetup-check\\\\1\\\\package"
        for name, settings, status, expected in (
                ("the shipped settings", "[drvsetup]\r\narguments=/q /se\r\nlog=%SystemRoot%\\drvsetup.log\r\n", 0,
                 [f'The installer\'s command line: "{self.installer} /q /se "',
                  'The log: "C:\\\\windows\\\\drvsetup.log" (log=%SystemRoot%\\drvsetup.log)',
                  "The log can be written by this account: yes (this run's lines are in it; its folder shows as "
                  "the copy's)",
                  "Refused: nothing", "The package's settings: nothing refused"]),
                ("a typo", "\ufeff[drvsetup]\r\narguments /q /se\r\n", 1,
                 ["The installer's command line: none started", "The log: none (no log= in [drvsetup])",
                  f'Refused: "The settings file \\"{copy}\\\\drvsetup.ini\\" has a line that is not a setting in '
                  'its [drvsetup] section: line 2."', "The package's settings: see above"]),
                ("a log in a missing folder", "[drvsetup]\r\nlog=C:\\no such folder\\drvsetup.log\r\n", 1,
                 [f'The installer\'s command line: "{self.installer}"',
                  'The log: "C:\\\\no such folder\\\\drvsetup.log" (log=C:\\no such folder\\drvsetup.log)',
                  "The log can be written by this account: no (the launcher's line is below)",
                  'Refused: "The log \\"C:\\\\no such folder\\\\drvsetup.log\\" cannot be opened (3): this run is not '
                  'logged."', "The package's settings: see above"])):
            with self.subTest(name):
                self.use_case(f"test_a_packages_own_settings/{name}")
                (shipped / "drvsetup.ini").write_bytes(settings.encode("utf-8"))
                got, lines = self.run_check(kit, windows_path(shipped))
                self.assertEqual(got, status, "\n".join(lines))
                self.assertEqual(lines[1], "The package: " + windows_path(shipped))
                self.assertEqual([line for line in lines if not line.startswith(("The launcher", "Its drvsetup"))][2:],
                                 expected)
                self.assertEqual((shipped / "dpinst.exe").read_bytes()[:2], b"MZ", "the package is left as it was")


class TimedResult(unittest.TextTestResult):
    """Says how long each case took, so that the time can be followed, and
    adds to a failure Wine's error output of the case's runs, its evidence."""

    def startTest(self, test):
        self.started = time.monotonic()
        self.runs = len(SESSION.runs)
        super().startTest(test)

    def with_evidence(self, test, error):
        said = [f"{what}:\n{output.decode('utf-8', 'replace').rstrip()}"
                for what, output in SESSION.runs[self.runs:] if output.strip()]
        if said:
            self.stream.writeln("Wine's error output of the case's runs (logs in " + str(SESSION.logs) + "):\n"
                                + "\n".join(said))

    def addFailure(self, test, error):
        super().addFailure(test, error)
        self.with_evidence(test, error)

    def addError(self, test, error):
        super().addError(test, error)
        self.with_evidence(test, error)

    def addSubTest(self, test, subtest, error):
        super().addSubTest(test, subtest, error)
        if error is not None:
            self.with_evidence(test, error)

    def stopTest(self, test):
        super().stopTest(test)
        self.stream.writeln(f"    ({time.monotonic() - self.started:.1f} s)")


def main():
    global CONFIGURATION, BUILD, SESSION
    if len(sys.argv) < 3 or sys.argv[1] not in wine_prefix.CONFIGURATIONS:
        sys.exit(__doc__)
    CONFIGURATION = wine_prefix.CONFIGURATIONS[sys.argv[1]]
    # A promise given to no suite, or to a suite that is not, would run nowhere.
    astray = {name: suite for name, suite in PROMISE_KEPT_BY.items()
              if suite not in wine_prefix.CONFIGURATIONS or not hasattr(HarnessPromises, name)}
    if astray:
        sys.exit(f"PROMISE_KEPT_BY names a promise or a suite that does not exist: {astray}")
    BUILD = pathlib.Path(sys.argv[2]).resolve()
    # A whole suite's logs, or those of the cases named, each kept until the
    # next such run.
    SESSION = wine_prefix.suite_session(BUILD, CONFIGURATION, logs="cases" if sys.argv[3:] else "suite")
    program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]], exit=False,
                            testRunner=unittest.TextTestRunner(resultclass=TimedResult, verbosity=2))
    provoked = [loss for loss in SESSION.losses if loss.provoked]
    print(f"{CONFIGURATION.name}: {SESSION.lost_summary()}"
          + (f"; {len(provoked)} more provoked by the harness's own tests" if provoked else ""), file=sys.stderr)
    print(f"{CONFIGURATION.name}: the longest each clock covered: {SESSION.slowest_summary()}; logs in "
          f"{SESSION.logs}", file=sys.stderr)
    # A session over its budget of losses has failed a case (the attempt
    # rule raises RunsLost), so the cases' verdict is the suite's.
    sys.exit(0 if program.result.wasSuccessful() else 1)


# The run's log (README, "The settings file and the log"): UTF-8 after its
# mark; each line the time to the second, the computer, "#" and the process,
# then "| " and a line shown, or what the log alone says.
LOG_MARK = b"\xef\xbb\xbf"
# The local time and its offset from UTC ("Z": the zone could not be had).
LOG_LINE = re.compile(rb"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}(?:[+-][0-9]{2}:[0-9]{2}|Z)) "
                      rb"(\S+) #([0-9]+) (.*)")


def log_runs(data):
    """The runs of a log, each a list of its lines' texts, in the order they
    began, after checking that the log starts with its mark, holds it once,
    and that every line is whole and stamped. A run is told by its computer
    and process: a process number comes back in a later run, which starts
    with a line of its own."""
    if not data.startswith(LOG_MARK) or LOG_MARK in data[3:]:
        raise AssertionError(f"the UTF-8 mark must start the log, once: {data[:80]!r}")
    lines = data[3:].split(b"\r\n")
    if lines[-1] != b"":
        raise AssertionError(f"the log ends inside a line: {lines[-1]!r}")
    runs, running = [], {}
    for line in lines[:-1]:
        stamped = LOG_LINE.fullmatch(line)
        if not stamped:
            raise AssertionError(f"a line cut or mixed: {line!r}")
        run, text = stamped.group(2, 3), stamped.group(4)
        if text.startswith(b"drvsetup.exe ") and b" started by " in text:
            running[run] = []
            runs.append(running[run])
        if run not in running:
            raise AssertionError(f"a line of a run that never started: {line!r}")
        running[run].append(text)
    return runs


class SettingsAndLog(LauncherUnderWine):
    """drvsetup.ini beside the launcher and the log the launcher writes
    itself as it goes, where a case needs what only Wine's host gives: a
    Unix symbolic link at the log's path, a run killed from Unix, and the
    session's wineserver killed. The cases that hold on any Windows are the
    check program's rows (CheckProgram)."""

    # Wine sets TEMP for its programs from its registry, so the log's
    # variable here is one of the case's own.
    ARGUMENTS_AND_LOG = "[drvsetup]\r\narguments=/q /se\r\nlog=%LOGS%\\drvsetup.log\r\n"

    @property
    def display(self):
        word = b"32-bit" if self.machine_bits == 32 else b"64-bit"
        return b"Microsoft Windows Server 2008 Standard Edition Service Pack 2 (build 6002), " + word

    def settings(self, text, folder=None):
        ((folder or self.case) / "drvsetup.ini").write_text(text, encoding="ascii", newline="")

    def logged(self, **env):
        """The environment of a logged run: the log in the case folder."""
        return {"LOGS": windows_path(self.case), **env}

    def log(self):
        return log_runs((self.case / "drvsetup.log").read_bytes())

    def test_a_link_where_the_log_should_be_is_never_written_through(self):
        # Another user's symbolic link at the log's path, to a file of their
        # choosing (hosts, a DLL to plant): the log is opened as itself, and
        # used only when it is a plain file with one name. A Unix link stands
        # in for Windows' here: Wine 8.0 makes no Windows symbolic link. (A
        # hard link is the check program's row.)
        self.place_installers()
        victim = self.case / "hosts"
        planted = self.case / "planted.dll"
        not_plain = (b'The log "%s" is not a plain file (a link, a folder or a device): this run is not logged.'
                     % windows_path(self.case / "drvsetup.log").encode())
        #
        # A symbolic link: Windows opens it as itself with
        # FILE_FLAG_OPEN_REPARSE_POINT, as documented, and the launcher
        # refuses it. Wine 8.0 follows a Unix link whatever the flag and
        # reports its target, a plain file, so there the log is written
        # through it; a later Wine may open it as Windows does.
        follows = by_wine(True, None)  # None: either
        for name, target in (("a symbolic link to a file", victim), ("a symbolic link to no file yet", planted)):
            with self.subTest(name):
                log = self.case / "drvsetup.log"
                log.unlink(missing_ok=True)
                planted.unlink(missing_ok=True)
                victim.write_bytes(b"127.0.0.1 localhost\r\n")
                log.symlink_to(target)
                self.settings("[drvsetup]\r\narguments=/q\r\nlog=%LOGS%\\drvsetup.log\r\n")
                status, output = self.launch(["/x"], **self.logged())
                self.assertEqual(status, Exit.INSTALLER_RAN, output)
                self.assertEqual(self.received()[2], ["/q", "/x"])
                run = b"\r\n" + self.display + b"\r\n" + ANNOUNCEMENT
                if follows or (follows is None and output == run):  # Wine's way, never Windows'
                    self.assertEqual(output, run)
                    self.assertIn(b"drvsetup.exe ended with status 0", target.read_bytes())
                    continue
                self.assertEqual(output, not_plain + b"\r\n" + run)
                self.assertEqual(victim.read_bytes(), b"127.0.0.1 localhost\r\n", "the file linked to is untouched")
                self.assertFalse(planted.exists(), "nothing is made where a link points")

    def starter(self):
        """The stand-in as a deployment tool: it starts an exact command line
        (STANDIN_START_LINE) and ends with that program's status."""
        program = self.case / "starter.exe"
        shutil.copy(builds.stand_in(BUILD, CONFIGURATION.launcher_bits), program)
        return program

    def test_a_run_killed_from_outside_keeps_what_it_showed(self):
        # A deployment tool's time limit ends the launcher while its
        # installer runs; the installer runs on to its end. Here the kill
        # comes from Unix (SIGKILL), which no Windows program can give; the
        # check program's row ends it by TerminateProcess.
        self.settings(self.ARGUMENTS_AND_LOG)
        program = self.launcher_in()
        self.place_installers()
        killed = []
        hold = self.hold()

        def kill_while_installing():
            try:
                wait_until(self.record.exists, RUN_TIMEOUT, "the installer's record")
            except WaitExpired:
                return  # the case fails: nothing was killed
            for pid in SESSION.processes(program.name):
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)
            hold.touch()

        watcher = threading.Thread(target=kill_while_installing)
        watcher.start()
        try:
            self.launch(program=self.starter(), installers=False,
                        **self.logged(STANDIN_START_LINE=f'"{windows_path(program)}" /x',
                                      STANDIN_HOLD=windows_path(hold)))
        finally:
            watcher.join()
        self.assertTrue(killed, "the launcher was not seen running")
        # The installer runs on to its end.
        wait_until(stand_in.ended(self.record).exists, RUN_TIMEOUT, "the installer's end")
        (lines,) = self.log()
        folder = windows_path(self.case) + "\\"
        self.assertEqual(lines[1:], [b"| ", b"| " + self.display,
                                     b"Starting " + folder.encode() + self.installer.encode()
                                     + b" with the command line: " + f"{self.installer} /q /se /x ".encode(),
                                     b"| " + ANNOUNCEMENT])

    def test_a_lost_try_leaves_nothing_for_the_next(self):
        # The harness's own promise: a try the emulation lost (here its
        # wineserver killed once the first of two runs is logged, while the
        # second's installer is held running) is made again in the case's
        # folder as it was before, so the log holds the last try's two runs
        # alone. Natively the same kill fails at once.
        self.settings(self.ARGUMENTS_AND_LOG)
        self.place_installers()
        program = f'"{windows_path(self.launcher_in())}"'
        log = self.case / "drvsetup.log"
        hold = self.hold()
        lines = [f"set LOGS={windows_path(self.case)}", f"{program} /first",
                 f"set STANDIN_HOLD={windows_path(hold)}", f"{program} /second"]
        killed = []

        def runs_ended():
            return log.read_bytes().count(b" drvsetup.exe ended with status ") if log.exists() else 0

        def kill_after_the_first_run():
            try:
                wait_until(lambda: runs_ended() == 1, RUN_TIMEOUT, "the first run's end in the log")
            except WaitExpired:
                return  # the case fails: nothing was killed
            killed.append(SESSION.server.pid)
            os.kill(SESSION.server.pid, signal.SIGKILL)
            hold.touch()  # the try made again runs through

        watcher = threading.Thread(target=kill_after_the_first_run)
        watcher.start()
        try:
            with SESSION.provoked():
                if SESSION.emulated:
                    status, output = self.run_batch(lines, name="twice.cmd", one_installer=False)
                else:
                    with self.assertRaisesRegex(WineFailed, r"^twice\.cmd: the wineserver died \(status -9\)"):
                        self.run_batch(lines, name="twice.cmd", one_installer=False)
        finally:
            watcher.join()
        self.assertTrue(killed, "the first run was never logged")
        if SESSION.emulated:
            self.assertEqual(status, Exit.INSTALLER_RAN, output)
            self.assertEqual(len(log_runs(log.read_bytes())), 2, "the lost try's run is not in the log")
            self.assertEqual(self.received()[2], ["/q", "/se", "/second"])


if __name__ == "__main__":
    main()
