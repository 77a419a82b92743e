#!/usr/bin/env python3
"""End-to-end tests of the built launcher under Wine.

    wine_e2e_test.py CONFIGURATION BUILD_DIR [TEST_NAME ...]

CONFIGURATION is one of:
  wow64  build/win32/drvsetup.exe as a 32-bit process on 64-bit Wine
  win32  build/win32/drvsetup.exe on a 32-bit Wine (through qemu-user)
  win64  build/win64/drvsetup.exe on the stock 64-bit Wine

The expected texts follow what Wine 8.0 reports for each release; where that
differs from real Windows, the case says so.
"""
import fcntl
import os
import pathlib
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from wine_session import WineSession, emulation_failed, windows_path  # noqa: E402

CONFIGURATION = None
BUILD = None
SESSION = None

REFUSAL = b"This program does not support this version of Windows.\r\n"
ANNOUNCEMENT = b"Installing drivers..."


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
    global SESSION
    wine = BUILD / "wine"
    loaders = {
        "wow64": (wine / "root/lib/wine/wine64", None, "/reg:32"),
        "win32": (wine / "root/lib/wine/wine", "win32", None),
        "win64": ("/usr/lib/wine/wine64", None, None),
    }
    loader, winearch, view = loaders[CONFIGURATION]
    SESSION = WineSession(wine / "prefixes" / CONFIGURATION, loader, winearch, view)
    SESSION.boot()


def tearDownModule():
    if SESSION is not None:
        SESSION.shutdown()


class LauncherUnderWine(unittest.TestCase):
    @property
    def machine_bits(self):
        return 32 if CONFIGURATION == "win32" else 64

    def setUp(self):
        self.case = BUILD / "wine" / "cases" / CONFIGURATION / self.id().rsplit(".", 1)[-1]
        shutil.rmtree(self.case, ignore_errors=True)
        self.case.mkdir(parents=True)
        self.record = self.case / "record.bin"

    def launcher(self):
        return BUILD / ("win64" if CONFIGURATION == "win64" else "win32") / "drvsetup.exe"

    def place_installers(self):
        """Stand-ins beside the case, where the platform's search finds them."""
        if CONFIGURATION == "win64":
            # The stock 64-bit Wine cannot start 32-bit programs: both names
            # are the 64-bit stand-in there, and the record tells which ran.
            shutil.copy(BUILD / "win64/stand-ins/dpinst64.exe", self.case / "dpinst.exe")
            shutil.copy(BUILD / "win64/stand-ins/dpinst64.exe", self.case / "dpinst64.exe")
        else:
            shutil.copy(BUILD / "win32/stand-ins/dpinst.exe", self.case / "dpinst.exe")
            if CONFIGURATION == "wow64":
                shutil.copy(BUILD / "win64/stand-ins/dpinst64.exe", self.case / "dpinst64.exe")

    def launch(self, args=(), installers=True, **env):
        if installers:
            self.place_installers()
        environment = {"STANDIN_RECORD": windows_path(self.record)}
        environment.update({k: str(v) for k, v in env.items()})

        def attempt():
            result = SESSION.run(self.launcher(), args, cwd=self.case, extra_env=environment,
                                 stdout_path=self.case / "stdout.bin")
            return result, SESSION.last_error_output

        return self.retry_lost_runs(attempt)

    def retry_lost_runs(self, attempt):
        """The 32-bit Wine under qemu now and then loses a process on its way
        up; such a run says nothing about the launcher and is made again. A
        fault of the launcher's own repeats, and still fails the case.
        `attempt` returns (its result, the error output it saw)."""
        for _ in range(3):
            for leftover in self.case.glob("record.bin*"):
                leftover.unlink()
            result, error_output = attempt()
            if not emulation_failed(error_output):
                break
        return result

    def received(self):
        """(installer file name, raw command line, parsed arguments) of the stand-in."""
        self.assertTrue(self.record.exists(), "the installer was not started")
        fields = self.record.read_bytes().decode("utf-16-le").split("\0")[:-1]
        module, raw, arguments = fields[0], fields[1], fields[2:]
        return module.rsplit("\\", 1)[-1].lower(), raw, arguments

    def expect_run(self, output, display, installer, status=0):
        if installer is None:
            self.assertEqual(output, b"\r\n" + display + b"\r\nNo driver installer suits this system.\r\n")
            self.assertEqual(status, 2)
            self.assertFalse(self.record.exists())
        else:
            self.assertEqual(output, b"\r\n" + display + b"\r\n" + ANNOUNCEMENT)
            self.assertEqual(status, 0)
            self.assertEqual(self.received()[0], installer)


class Releases(LauncherUnderWine):
    """Each release Wine can pretend to be, by its Version setting."""

    def check_release(self, version, display64, installer64, display32, installer32):
        SESSION.set_version(self.launcher().name, version)
        status, output = self.launch()
        if self.machine_bits == 64:
            self.expect_run(output, display64, installer64, status)
        else:
            self.expect_run(output, display32, installer32, status)

    def test_windows_2000(self):
        display = b"Microsoft Windows 2000 Professional Service Pack 4 (build 2195)"
        self.check_release("win2k", display, "dpinst.exe", display, "dpinst.exe")

    def test_windows_xp(self):
        display = b"Microsoft Windows XP Professional Service Pack 3 (build 2600)"
        self.check_release("winxp", display, "dpinst.exe", display, "dpinst.exe")

    def test_windows_xp_x64(self):
        # On a 32-bit machine the same facts are a release 5.2 workstation
        # that is not x64: no edition, no installer.
        self.check_release(
            "winxp64",
            b"Microsoft Windows XP Professional x64 Edition Service Pack 2 (build 3790)", "dpinst64.exe",
            b"Microsoft Windows Server 2003,  Service Pack 2 (build 3790)", None)

    def test_windows_server_2003(self):
        self.check_release(
            "win2003",
            b"Microsoft Windows Server 2003, Standard x64 Edition Service Pack 2 (build 3790)", None,
            b"Microsoft Windows Server 2003, Standard Edition Service Pack 2 (build 3790)", None)

    def test_windows_vista(self):
        # Wine 8.0's GetProductInfo names no edition of ours for a workstation.
        self.check_release(
            "vista",
            b"Microsoft Windows Vista  Service Pack 2 (build 6002), 64-bit", "dpinst64.exe",
            b"Microsoft Windows Vista  Service Pack 2 (build 6002), 32-bit", "dpinst.exe")

    def test_windows_server_2008(self):
        self.check_release(
            "win2008",
            b"Microsoft Windows Server 2008 Standard Edition Service Pack 2 (build 6002), 64-bit",
            "dpinst64.exe",
            b"Microsoft Windows Server 2008 Standard Edition Service Pack 2 (build 6002), 32-bit",
            "dpinst.exe")

    def test_windows_7(self):
        # Wine 8.0 quirk: "win7" reports a server product type (and
        # "win2008r2" a workstation), so this is the server's name.
        self.check_release(
            "win7",
            b"Microsoft Windows Server 2008 R2 Standard Edition Service Pack 1 (build 7601), 64-bit",
            "dpinst64.exe",
            b"Microsoft Windows Server 2008 R2 Standard Edition Service Pack 1 (build 7601), 32-bit",
            "dpinst.exe")

    def test_windows_server_2008_r2(self):
        # Wine 8.0 quirk: a workstation product type, see test_windows_7.
        self.check_release(
            "win2008r2",
            b"Microsoft Windows 7  Service Pack 1 (build 7601), 64-bit", "dpinst64.exe",
            b"Microsoft Windows 7  Service Pack 1 (build 7601), 32-bit", "dpinst.exe")

    def test_windows_10(self):
        # The manifest names no supported releases, so Windows 10 reports
        # itself as 6.2 build 9200, as it does on real Windows.
        self.check_release(
            "win10",
            b"Microsoft  (build 9200), 64-bit", "dpinst64.exe",
            b"Microsoft  (build 9200), 32-bit", "dpinst.exe")

    def test_refused_releases(self):
        for version in ("nt40", "win98", "win95"):
            with self.subTest(version):
                shutil.rmtree(self.case, ignore_errors=True)
                self.case.mkdir(parents=True)
                SESSION.set_version(self.launcher().name, version)
                status, output = self.launch(["x"])
                self.assertEqual(output, REFUSAL)
                self.assertEqual(status, 1)
                self.assertFalse(self.record.exists())

    def test_service_pack_from_the_registry(self):
        # With no Version setting Wine reads the release from the registry,
        # which lets a service-pack text hold units above 255.
        SESSION.set_version(self.launcher().name, None)
        key = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion"
        options = "HKLM\\System\\CurrentControlSet\\Control\\ProductOptions"
        values = [(key, "CurrentVersion", "5.1"), (key, "CurrentBuildNumber", "2600"),
                  (key, "CSDVersion", "Service Pack 3 \u00e9\u4e2d"), (options, "ProductType", "WinNT")]
        saved = [(k, name, SESSION.query(k, name)) for k, name, _ in values]
        try:
            for k, name, value in values:
                SESSION.reg("add", k, "/v", name, "/d", value, "/f")
            status, output = self.launch()
        finally:
            for k, name, value in saved:
                if value is None:
                    SESSION.reg("delete", k, "/v", name, "/f")
                else:
                    SESSION.reg("add", k, "/v", name, "/d", value, "/f")
        self.expect_run(output, b"Microsoft Windows XP Professional Service Pack 3 \xe9? (build 2600)",
                        "dpinst.exe", status)


class Launching(LauncherUnderWine):
    """What reaches the installer, and what the user sees, on one release."""

    @property
    def installer(self):
        return "dpinst.exe" if CONFIGURATION == "win32" else "dpinst64.exe"

    def setUp(self):
        super().setUp()
        SESSION.set_version(self.launcher().name, "win2008")
        word = b"32-bit" if self.machine_bits == 32 else b"64-bit"
        self.display = (b"Microsoft Windows Server 2008 Standard Edition Service Pack 2 (build 6002), "
                        + word)

    def test_arguments_reach_the_installer_unchanged(self):
        args = ["/q", "two words", "tab\there", 'quote"inside', "back\\slash", "trailing\\",
                'both \\"x', "", "\u00fcn\u00ef\u4e2d", '\\\\"', " lead", 'a"b"c', "C:\\My Dir\\"]
        status, output = self.launch(args)
        self.assertEqual(status, 0)
        self.assertEqual(output, b"\r\n" + self.display + b"\r\n" + ANNOUNCEMENT)
        installer, raw, parsed = self.received()
        self.assertEqual(installer, self.installer)
        self.assertEqual(raw, self.installer + " " + "".join(quote(a) + " " for a in args))
        self.assertEqual(parsed, args)

    def test_no_arguments_gives_the_bare_name(self):
        status, _ = self.launch()
        self.assertEqual(status, 0)
        self.assertEqual(self.received()[1:], (self.installer, []))

    def test_overlong_command_line_starts_nothing(self):
        room = 255 - len(self.installer) - 2  # a space before and after the argument
        status, _ = self.launch(["a" * room])
        self.assertEqual(status, 0)
        self.assertEqual(len(self.received()[1]), 255)
        self.record.unlink()
        status, output = self.launch(["a" * (room + 1)])
        self.assertEqual(output, b"\r\n" + self.display
                         + b"\r\nThe command line is too long for the installer.\r\n")
        self.assertEqual(status, 3)
        self.assertFalse(self.record.exists())

    def test_missing_installer(self):
        status, output = self.launch(["x"], installers=False)
        # ERROR_FILE_NOT_FOUND, as Windows reports it for a name it cannot find.
        self.assertEqual(output, b"\r\n" + self.display + b"\r\nCreateProcess failed (2).\r\n")
        self.assertEqual(status, 4)

    def test_installer_failure_is_not_the_launchers(self):
        status, output = self.launch(STANDIN_EXIT=7)
        self.assertEqual(status, 0)
        self.assertTrue(output.endswith(ANNOUNCEMENT))

    def test_announcement_is_in_the_log_while_the_installer_runs(self):
        log = self.case / "stdout.bin"
        status, _ = self.launch(STANDIN_PEEK=windows_path(log))
        self.assertEqual(status, 0)
        seen = (self.case / "record.bin.peek").read_bytes()
        self.assertEqual(seen, b"\r\n" + self.display + b"\r\n" + ANNOUNCEMENT)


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
        launcher = subprocess.Popen([SESSION.loader, str(self.launcher()), "x"], cwd=self.case,
                                    env=env, stdin=terminal, stdout=terminal, stderr=terminal)
        os.close(terminal)
        screen = b""
        deadline = time.time() + 60
        try:
            while ANNOUNCEMENT not in screen and time.time() < deadline:
                if select.select([master], [], [], 0.2)[0]:
                    try:
                        screen += os.read(master, 4096)
                    except OSError:
                        break
            waiting_at_announcement = launcher.poll() is None
            while not self.record.exists() and time.time() < deadline:
                time.sleep(0.1)
            waiting_while_installing = self.record.exists() and launcher.poll() is None
            status = launcher.wait(timeout=120)
        finally:
            if launcher.poll() is None:
                launcher.kill()
            os.close(master)
        return screen, waiting_at_announcement, waiting_while_installing, status

    def test_messages_are_on_screen_while_the_installer_runs(self):
        SESSION.set_version(self.launcher().name, "win2008")
        self.place_installers()

        def attempt():
            run = self.run_on_terminal()
            return run, run[0]  # the screen carries the error output too

        screen, at_announcement, while_installing, status = self.retry_lost_runs(attempt)
        self.assertTrue(at_announcement, "the launcher ended before the announcement was seen")
        self.assertTrue(while_installing, "the launcher must wait for the installer")
        self.assertEqual(status, 0)
        # Wine's console draws with cursor escapes, and the terminal turns the
        # launcher's CR LF into CR CR LF; the text between is the launcher's.
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", screen).replace(b"\r", b"")
        word = b"32-bit" if self.machine_bits == 32 else b"64-bit"
        self.assertEqual(text, b"\nMicrosoft Windows Server 2008 Standard Edition Service Pack 2 "
                               b"(build 6002), " + word + b"\n" + ANNOUNCEMENT)


def main():
    global CONFIGURATION, BUILD
    if len(sys.argv) < 3 or sys.argv[1] not in ("wow64", "win32", "win64"):
        sys.exit(__doc__)
    CONFIGURATION = sys.argv[1]
    BUILD = pathlib.Path(sys.argv[2]).resolve()
    program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
