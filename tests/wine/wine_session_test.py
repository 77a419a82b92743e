#!/usr/bin/python3
"""The rules of the Wine harness, without Wine: how a run is judged (a run
lost by the emulation, a Windows exception of the program under test, a
loader error of the harness's own set-up), what is made again and what never
is, the budget of lost runs and the path it applies to, a server that will
not start, the watchdog that ends a prefix's processes after its session, how
the path of 32-bit code is chosen, which loader starts a program, the
emulated path's preload for every name glibc can give the processor's
platform, and its layout made again while a Wine may run from it."""
import contextlib
import errno
import io
import os
import pathlib
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools" / "wine"
sys.path.insert(0, str(TOOLS))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import wine32  # noqa: E402
import wine_prefix  # noqa: E402
import wine_session  # noqa: E402
from wine32 import EMULATED, NATIVE, Unavailable  # noqa: E402
from wine_session import (ATTEMPTS, EmulationLost, RunsLost, SetUpFault, WineFailed,  # noqa: E402
                          WineSession, WindowsException, emulation_fault, windows_exception)

# Error output as the emulation leaves it when it loses a process.
QEMU_FAULT = b"qemu: uncaught target signal 11 (Segmentation fault) - core dumped"
CLIENT_ERROR = b"wine client error:94: write: Bad file descriptor"
# Wine 8.0's reports of an exception that the program left unhandled, as seen
# here (the 32-bit ones under qemu), and the report of Wine's debugger.
PAGE_FAULT = (b"wine: Unhandled page fault on read access to 0000000000000000 at address "
              b"00000001400015BC (thread 0144), starting debugger...")
ILLEGAL_INSTRUCTION = (b"wine: Unhandled illegal instruction at address 00401633 (thread 00c0), "
                       b"starting debugger...")
EXCEPTION_CODE = (b"wine: Unhandled exception 0xc0000090 in thread e8 at address 0040160F "
                  b"(thread 00e8), starting debugger...")
DEBUGGER_REPORT = b"Unhandled exception: page fault on read access to 0x00000000 in 32-bit code (0x00401633)."
# glibc's loader on a preload missing for the processor's $PLATFORM.
LOADER_ERROR = (b"ERROR: ld.so: object '/b/wine/preload/$PLATFORM/libmapfix.so' from LD_PRELOAD cannot "
                b"be preloaded (cannot open shared object file): ignored.")
# What a program's ordinary error output holds.
ORDINARY = (b"fixme:ver:GetCurrentPackageId stub\n"
            b"err:module:import_dll Library x.dll not found\n"
            b"wine: could not open working directory L\"C:\\\\windows\\\\system32\\\\\", "
            b"starting in the Windows directory.\n")


def session(emulated, budget=None, prefix="/nonexistent/prefix"):
    return WineSession(prefix, "/nonexistent/loader", emulated=emulated, lost_budget=budget)


def quietly(call, *args):
    """call(*args) with the harness's error output caught; returns (result
    or exception, that output)."""
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        try:
            result = call(*args)
        except BaseException as raised:  # noqa: B036 - the test inspects it
            result = raised
    return result, log.getvalue()


class Faults(unittest.TestCase):
    def test_which_error_output_is_an_emulation_fault(self):
        cases = (
            (b"", None),
            (ORDINARY, None),
            (PAGE_FAULT, None),
            (b"noise\n" + QEMU_FAULT + b"\nmore\n", QEMU_FAULT.decode()),
            (CLIENT_ERROR + b"\n", CLIENT_ERROR.decode()),
        )
        for output, fault in cases:
            with self.subTest(output=output):
                self.assertEqual(emulation_fault(output), fault)

    def test_which_run_ended_on_a_windows_exception(self):
        cases = (
            # (exit status, error output, what shows the exception)
            (0, b"", None),
            (4, ORDINARY, None),
            # Through Wine's loader only the low byte of 0xC0000005 arrives:
            # the status alone tells nothing, the report does.
            (5, b"", None),
            (5, PAGE_FAULT + b"\n", PAGE_FAULT.decode()),
            (29, b"noise\n" + ILLEGAL_INSTRUCTION + b"\r\n", ILLEGAL_INSTRUCTION.decode()),
            (144, EXCEPTION_CODE, EXCEPTION_CODE.decode()),
            (0, DEBUGGER_REPORT, DEBUGGER_REPORT.decode()),
            # A status seen whole, as Windows gives it to a Windows caller.
            (0xC0000005, b"", "exit status 0xC0000005"),
            (-1073741819, b"", "exit status 0xC0000005"),  # the same, signed
            (0xC00000FD, b"", "exit status 0xC00000FD"),
            # A program's own -1, a Unix signal and qemu's end are not.
            (0xFFFFFFFF, b"", None),
            (-1, b"", None),
            (-11, QEMU_FAULT, None),
            (1, CLIENT_ERROR, None),
        )
        for status, output, shown in cases:
            with self.subTest(status=status, output=output):
                self.assertEqual(windows_exception(status, output), shown)


class Judging(unittest.TestCase):
    """check_error_output() on finished runs, with and without emulation."""

    def judge(self, emulated, status, output):
        """(the exception check_error_output raised or None, the losses noted)"""
        judged = session(emulated)
        result, _ = quietly(judged.check_error_output, output, "drvsetup.exe", status)
        return result, judged.losses

    def test_an_emulation_loss_is_lost_only_under_emulation(self):
        for output in (QEMU_FAULT, CLIENT_ERROR):
            with self.subTest(output=output):
                lost, losses = self.judge(True, -11, output)
                self.assertIsInstance(lost, EmulationLost)
                self.assertEqual([(loss.what, loss.reason) for loss in losses],
                                 [("drvsetup.exe", output.decode())])
                self.assertEqual(self.judge(False, -11, output), (None, []))

    def test_a_windows_exception_fails_in_every_session(self):
        # Also beside an emulation fault: the exception is what counts.
        samples = ((5, PAGE_FAULT), (29, QEMU_FAULT + b"\n" + ILLEGAL_INSTRUCTION),
                   (-1073741819, b""), (0xC0000005, CLIENT_ERROR))
        for emulated in (True, False):
            for status, output in samples:
                with self.subTest(emulated=emulated, status=status, output=output):
                    failed, losses = self.judge(emulated, status, output)
                    self.assertIsInstance(failed, WindowsException)
                    self.assertIsInstance(failed, AssertionError, "a test failure")
                    self.assertRegex(str(failed), r"^drvsetup\.exe ended on a Windows exception: ")
                    self.assertEqual(losses, [], "not a lost run")

    def test_an_ordinary_run_passes(self):
        for emulated in (True, False):
            self.assertEqual(self.judge(emulated, 4, ORDINARY), (None, []))

    def test_a_loader_error_is_the_harness_s_fault_before_anything_else(self):
        # Also beside what would otherwise be a lost run or a Windows exception.
        outputs = (LOADER_ERROR, ORDINARY + LOADER_ERROR + b"\r\n", QEMU_FAULT + b"\n" + LOADER_ERROR,
                   LOADER_ERROR + b"\n" + PAGE_FAULT)
        for emulated in (True, False):
            for output in outputs:
                with self.subTest(emulated=emulated, output=output):
                    failed, losses = self.judge(emulated, 0, output)
                    self.assertIsInstance(failed, SetUpFault)
                    self.assertIsInstance(failed, WineFailed, "a test failure")
                    self.assertEqual(str(failed), "drvsetup.exe: a fault of the harness's own set-up, not of "
                                                  "the program: " + LOADER_ERROR.decode())
                    self.assertEqual(losses, [], "not a lost run")


class Running(unittest.TestCase):
    """run() over a stand-in for Wine: a run that ended, one that stalled,
    one whose program ended on an exception."""

    def run_once(self, emulated, outcome, error_output):
        """run() where Wine's run gives `outcome` ((status, stdout) or an
        exception) and `error_output`; returns (result, restarts, log)."""
        ran = session(emulated)
        restarts = []

        def execute(*args):
            ran.last_error_output = error_output
            if isinstance(outcome, BaseException):
                raise outcome
            return outcome

        ran._execute = execute
        ran._start = lambda fresh: restarts.append(fresh)
        result, log = quietly(ran.run, "drvsetup.exe")
        return result, restarts, log

    def test_a_run_that_ended_is_returned(self):
        self.assertEqual(self.run_once(True, (4, b"out"), ORDINARY)[:2], ((4, b"out"), []))

    def test_a_stalled_run_is_lost_and_the_prefix_started_again(self):
        stalled = wine_session._Stalled("it had not ended after 30 s")
        result, restarts, log = self.run_once(True, stalled, b"")
        self.assertIsInstance(result, EmulationLost)
        self.assertEqual(restarts, [False])
        self.assertIn("[wine] drvsetup.exe lost: it had not ended after 30 s", log)
        result, _, _ = self.run_once(False, stalled, b"")
        self.assertIsInstance(result, WineFailed)

    def test_a_server_that_ended_between_runs_is_started_again_first(self):
        for status in (0, -9):  # ended on its own after its persistence, or killed
            with self.subTest(status=status):
                ran = session(True)
                ran.server = subprocess.Popen(["sh", "-c", "kill -KILL $$" if status else "true"])
                ran.server.wait()
                order = []
                ran._start = lambda fresh: order.append(("start", fresh))
                ran._execute = lambda *args: order.append("run") or (0, b"")
                result, log = quietly(ran.run, "drvsetup.exe")
                self.assertEqual((result, order), ((0, b""), [("start", False), "run"]))
                self.assertIn(f"the wineserver of prefix had ended between runs (status {status};", log)
        ran.broken = "the prefix would not start"  # a broken prefix is not started again
        ran._execute = wine_session.WineSession._execute.__get__(ran)
        result, _ = quietly(ran.run, "drvsetup.exe")
        self.assertIsInstance(result, WineFailed)
        self.assertEqual(order, [("start", False), "run"])

    def test_a_loader_error_before_a_stall_is_the_harness_s_fault(self):
        for emulated in (True, False):
            with self.subTest(emulated=emulated):
                stalled = wine_session._Stalled("the wineserver died (status -9)")
                result, restarts, log = self.run_once(emulated, stalled, ORDINARY + LOADER_ERROR)
                self.assertIsInstance(result, SetUpFault)
                self.assertEqual(str(result), f"drvsetup.exe: a fault of the harness's own set-up, not of the "
                                              f"program: {LOADER_ERROR.decode()} (then the wineserver died "
                                              f"(status -9))")
                self.assertEqual(restarts, [False], "the prefix is made ready again")
                self.assertNotIn("lost", log)

    def test_an_exception_before_the_end_is_ours_whatever_came_after(self):
        for emulated in (True, False):
            for outcome in ((5, b""), wine_session._Stalled("the wineserver died (status -9)")):
                with self.subTest(emulated=emulated, outcome=outcome):
                    result, _, log = self.run_once(emulated, outcome, PAGE_FAULT)
                    self.assertIsInstance(result, WindowsException)
                    self.assertNotIn("lost", log)


class Retrying(unittest.TestCase):
    def retry(self, outcomes, retrier=None):
        """Runs retrying() over attempts that raise or return `outcomes` in
        turn; returns (its result or exception, attempts made, error output)."""
        calls = []
        retrier = retrier or session(True)

        def attempt():
            outcome = outcomes[len(calls)]
            calls.append(outcome)
            if isinstance(outcome, BaseException):
                raise outcome
            return outcome

        result, log = quietly(retrier.retrying, "case", attempt)
        return result, len(calls), log

    def test_a_run_that_ends_is_not_made_again(self):
        self.assertEqual(self.retry([(0, b"out")]), ((0, b"out"), 1, ""))

    def test_a_lost_run_is_made_again_and_said_so(self):
        result, calls, log = self.retry([EmulationLost("qemu died"), (0, b"out")])
        self.assertEqual((result, calls), ((0, b"out"), 2))
        self.assertIn("[wine] case: run 1 of 3 lost; trying again", log)

    def test_the_third_loss_fails_saying_so(self):
        result, calls, log = self.retry([EmulationLost(f"loss {n}") for n in range(ATTEMPTS)] + [(0, b"")])
        self.assertEqual(calls, ATTEMPTS)
        self.assertIsInstance(result, RunsLost)
        self.assertIsInstance(result, AssertionError, "a test failure, not an error")
        self.assertEqual(str(result), "case: the run was lost 3 times (loss 0; loss 1; loss 2)")
        self.assertIn("giving up", log)

    def test_a_failure_of_the_program_is_never_made_again(self):
        failures = (AssertionError("wrong output"), ValueError("bad record"),
                    WindowsException("drvsetup.exe ended on a Windows exception: " + PAGE_FAULT.decode()))
        for emulated in (True, False):
            for failure in failures:
                with self.subTest(emulated=emulated, failure=failure):
                    result, calls, log = self.retry([failure, (0, b"would pass")], session(emulated))
                    self.assertIs(result, failure)
                    self.assertEqual((calls, log), (1, ""))


class Budget(unittest.TestCase):
    """A session's lost runs are counted across all its runs."""

    def lose_once_then_pass(self, budgeted, what):
        lost = []

        def attempt():
            if not lost:
                lost.append(what)
                budgeted.check_error_output(QEMU_FAULT, what)  # notes the loss
            return 0, b""

        return quietly(budgeted.retrying, what, attempt)[0]

    def test_more_losses_than_the_budget_fail_with_the_count_and_the_reasons(self):
        budgeted = session(True, budget=2)
        self.assertEqual(self.lose_once_then_pass(budgeted, "first"), (0, b""))
        self.assertEqual(self.lose_once_then_pass(budgeted, "second"), (0, b""))
        self.assertFalse(budgeted.over_budget())
        failed = self.lose_once_then_pass(budgeted, "third")
        self.assertIsInstance(failed, RunsLost)
        fault = QEMU_FAULT.decode()
        self.assertEqual(str(failed), f"the run was lost 3 times (first: {fault}; second: {fault}; "
                                      f"third: {fault}): more than the 2 this session may lose")
        self.assertTrue(budgeted.over_budget())

    def test_losses_the_harness_provokes_do_not_count(self):
        budgeted = session(True, budget=1)
        with budgeted.provoked():
            for what in ("killed", "stalled"):
                self.assertEqual(self.lose_once_then_pass(budgeted, what), (0, b""))
        self.assertEqual(budgeted.lost_summary(), "no run was lost")
        self.assertEqual(self.lose_once_then_pass(budgeted, "real"), (0, b""))
        self.assertEqual(budgeted.lost_summary(), f"the run was lost 1 time (real: {QEMU_FAULT.decode()})")
        self.assertIsInstance(self.lose_once_then_pass(budgeted, "again"), RunsLost)

    def test_no_budget_no_limit(self):
        unlimited = session(True)
        for number in range(10):
            self.assertEqual(self.lose_once_then_pass(unlimited, f"run {number}"), (0, b""))
        self.assertRegex(unlimited.lost_summary(), r"^the run was lost 10 times \(run 0: ")


def boot_with(emulated, outcomes):
    """_start() over a stand-in for Wine whose wineboot gives `outcomes` in
    turn, each (status or a _Stalled, error output); returns (result, boots
    made, log)."""
    booted = session(emulated)
    boots = []

    def execute(program, *args):
        status, error_output = outcomes[len(boots)]
        boots.append(program)
        booted.last_error_output = error_output
        if isinstance(status, BaseException):
            raise status
        return status, b""

    booted._execute = execute
    booted._end_processes = lambda grace=5: None
    booted._start_server = lambda: None
    result, log = quietly(booted._start, False)
    return result, len(boots), log


class NativeRules(unittest.TestCase):
    """Without emulation nothing is excused: a lost boot or run fails at once,
    and no budget applies."""

    def test_only_an_emulated_boot_is_made_again(self):
        stalled = wine_session._Stalled("it had not ended after 120 s")
        result, boots, log = boot_with(True, [(1, b""), (stalled, b""), (0, ORDINARY)])
        self.assertEqual(boots, 3)
        self.assertIsInstance(result, float, "booted on the third attempt")
        self.assertIn("[wine] starting prefix (attempt 2 of 3) lost: wineboot: it had not ended after 120 s", log)
        for outcomes, reason in (([(1, b""), (0, b"")], "wineboot ended with status 1"),
                                 ([(stalled, b""), (0, b"")], "wineboot: it had not ended after 120 s")):
            with self.subTest(reason):
                result, boots, _ = boot_with(False, outcomes)
                self.assertEqual(boots, 1)
                self.assertIsInstance(result, WineFailed)
                self.assertEqual(str(result), f"Wine could not start the prefix /nonexistent/prefix: {reason}")

    def test_a_boot_with_a_loader_error_fails_at_once_on_either_path(self):
        for emulated in (True, False):
            with self.subTest(emulated=emulated):
                result, boots, _ = boot_with(emulated, [(0, LOADER_ERROR), (0, b"")])
                self.assertIsInstance(result, SetUpFault)
                self.assertEqual(str(result), "wineboot in /nonexistent/prefix: a fault of the harness's own "
                                              "set-up, not of the program: " + LOADER_ERROR.decode())
                self.assertEqual(boots, 1)

    def test_natively_a_lost_run_fails_and_no_budget_excuses_it(self):
        for emulated in (True, False):
            with self.subTest(emulated=emulated):
                budgeted = session(emulated, budget=1)
                outcomes = [wine_session._Stalled("it had not ended after 30 s"), (0, b"out")]
                runs = []

                def execute(*args):
                    runs.append(outcomes[len(runs)])
                    budgeted.last_error_output = b""
                    if isinstance(runs[-1], BaseException):
                        raise runs[-1]
                    return runs[-1]

                budgeted._execute = execute
                budgeted._start = lambda fresh: None
                result, _ = quietly(budgeted.retrying, "case", lambda: budgeted.run("drvsetup.exe"))
                if emulated:
                    self.assertEqual((result, len(runs), budgeted.lost_budget), ((0, b"out"), 2, 1))
                else:
                    self.assertIsInstance(result, WineFailed)
                    self.assertNotIsInstance(result, RunsLost)
                    self.assertEqual((len(runs), budgeted.lost_budget), (1, None))
                    self.assertFalse(budgeted.over_budget())


# The kernel's answer when it will not run 32-bit code.
REFUSAL = 'this kernel does not run 32-bit x86 code (starting /x gives "Exec format error")'
NEITHER = "is neither native nor emulated"
E2E_TEST = pathlib.Path(__file__).resolve().parent / "wine_e2e_test.py"
INTERRUPTION_TEST = pathlib.Path(__file__).resolve().parent / "interruption_test.py"
PREFIX_TOOL = pathlib.Path(__file__).resolve().parent / "wine_prefix.py"


def write_i386_program(path):
    """Writes a 32-bit x86 program that only exits with status 0: an ELF
    header, one loaded segment and three instructions."""
    code = bytes([0x31, 0xDB,        # xor ebx, ebx
                  0xB8, 1, 0, 0, 0,  # mov eax, 1 (exit)
                  0xCD, 0x80])       # int 0x80
    base, header, segment = 0x08048000, 52, 32
    size = header + segment + len(code)
    path.write_bytes(b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)  # 32-bit, little-endian, version 1
                     + struct.pack("<HHIIIIIHHHHHH", 2, 3, 1, base + header + segment, header, 0, 0,
                                   header, segment, 1, 0, 0, 0)  # executable, i386, entry, one segment
                     + struct.pack("<IIIIIIII", 1, 0, base, base, size, size, 5, 0x1000)  # loaded, r-x
                     + code)
    path.chmod(0o755)


def write_pe(path, machine, signature=b"PE\0\0", offset=0x80):
    """Writes the head of a Windows program: the DOS header's signature and
    its pointer to the PE header, which holds `machine`."""
    head = bytearray(offset + 6)
    head[:2] = b"MZ"
    head[0x3C:0x40] = offset.to_bytes(4, "little")
    head[offset:offset + 6] = signature + machine.to_bytes(2, "little")
    path.write_bytes(bytes(head))


class Starting(unittest.TestCase):
    """Which loader starts a program: Windows chooses by the program's word
    size, and so does the session, on either path."""

    def test_the_word_size_of_a_program_file(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            made = {
                "i386": (0x014C, b"PE\0\0", 0x80, 32),
                "amd64": (0x8664, b"PE\0\0", 0x80, 64),
                "far header": (0x014C, b"PE\0\0", 0x400, 32),
                "arm64": (0xAA64, b"PE\0\0", 0x80, None),
                "no PE signature": (0x014C, b"NE\0\0", 0x80, None),
            }
            for name, (machine, signature, offset, bits) in made.items():
                with self.subTest(name):
                    write_pe(folder / name, machine, signature, offset)
                    self.assertEqual(wine_session.image_bits(folder / name), bits)
            (folder / "script").write_text("#!/bin/sh\n")
            (folder / "empty").write_bytes(b"")
            for name in ("script", "empty", "missing"):
                with self.subTest(name):
                    self.assertIsNone(wine_session.image_bits(folder / name))
        # Wine's own programs of either word size, as Debian installs them.
        for program, bits in (("/usr/lib/i386-linux-gnu/wine/i386-windows/start.exe", 32),
                              ("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/start.exe", 64)):
            with self.subTest(program):
                if not pathlib.Path(program).exists():
                    self.skipTest(f"{program} is not installed")
                self.assertEqual(wine_session.image_bits(program), bits)

    def test_a_32_bit_program_starts_on_the_32_bit_loader(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            write_pe(folder / "x86.exe", 0x014C)
            write_pe(folder / "x64.exe", 0x8664)
            both = WineSession("/p", "/l/wine64", loader_32="/l/wine")
            alone = WineSession("/p", "/l/wine")  # a 32-bit prefix, or the stock 64-bit Wine
            cases = (
                # (session, program, run in, the loader that starts it)
                (both, folder / "x86.exe", None, "/l/wine"),
                (both, "x86.exe", folder, "/l/wine"),  # by a name in the folder it runs in
                (both, folder / "x64.exe", None, "/l/wine64"),
                (both, "cmd", folder, "/l/wine64"),    # one of Wine's own
                (both, "x86.exe", None, "/l/wine64"),  # no such file where it runs
                (alone, folder / "x86.exe", None, "/l/wine"),
                (alone, folder / "x64.exe", None, "/l/wine"),
            )
            for session_, program, cwd, loader in cases:
                with self.subTest(program=str(program), cwd=cwd, loader_32=session_.loader_32):
                    self.assertEqual(session_.command(program, ["/q", "a b"], cwd),
                                     [loader, str(program), "/q", "a b"])

    def test_wine_s_own_programs_start_from_the_prefix_s_system_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            cases = (
                # (the word size of the prefix's system folder, program, the command's start)
                (64, "cmd", ["/l/wine64", "C:\\windows\\system32\\cmd.exe"]),
                (64, "cmd.exe", ["/l/wine64", "C:\\windows\\system32\\cmd.exe"]),
                (32, "cmd", ["/l/wine", "C:\\windows\\system32\\cmd.exe"]),
                (64, "wineboot", ["/l/wine64", "wineboot"]),  # not there yet: a new prefix
                (64, "C:\\windows\\syswow64\\cmd.exe", ["/l/wine64", "C:\\windows\\syswow64\\cmd.exe"]),
            )
            for bits, program, start in cases:
                with self.subTest(bits=bits, program=program):
                    prefix = folder / f"prefix{bits}"
                    system = prefix / "drive_c" / "windows" / "system32"
                    system.mkdir(parents=True, exist_ok=True)
                    write_pe(system / "cmd.exe", {32: 0x014C, 64: 0x8664}[bits])
                    started = WineSession(prefix, "/l/wine64", loader_32="/l/wine")
                    self.assertEqual(started.command(program, ["/c", "x"], folder), [*start, "/c", "x"])
            # A file of that name where the program runs is that file.
            write_pe(folder / "cmd", 0x014C)
            self.assertEqual(WineSession(folder / "prefix64", "/l/wine64", loader_32="/l/wine").command(
                "cmd", [], folder), ["/l/wine", "cmd"])

    def test_a_run_starts_its_program_by_that_rule(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            write_pe(folder / "x86.exe", 0x014C)
            # Loaders that say what they were given, in a session without a server.
            for name in ("wine", "wine64"):
                (folder / name).write_text(f'#!/bin/sh\necho "{name} $*"\n')
                (folder / name).chmod(0o755)
            ran = WineSession(folder / "prefix", folder / "wine64", loader_32=folder / "wine")
            ran.logs.mkdir(parents=True)
            for program, said in ((folder / "x86.exe", f"wine {folder}/x86.exe /q\n"), ("cmd", "wine64 cmd /q\n")):
                with self.subTest(program=str(program)):
                    self.assertEqual(ran.run(program, ["/q"], cwd=folder), (0, said.encode()))


class Paths(unittest.TestCase):
    """Where 32-bit Windows code runs: natively where the kernel runs 32-bit
    x86 code, through qemu-user where it does not, or as DRVSETUP_WINE32
    forces; and which session each path gives."""

    def test_the_path_by_the_kernel_and_by_the_variable(self):
        cases = (
            # (DRVSETUP_WINE32, what the kernel says, the path or the one line of failure,
            #  whether the kernel was asked)
            (None, None, NATIVE, True),
            ("", None, NATIVE, True),
            (None, REFUSAL, EMULATED, True),
            ("native", None, NATIVE, True),
            ("native", REFUSAL, f"DRVSETUP_WINE32=native, but {REFUSAL}", True),
            ("emulated", None, EMULATED, False),
            ("emulated", REFUSAL, EMULATED, False),
            ("Native", None, f"DRVSETUP_WINE32=Native {NEITHER}", False),
            ("qemu", REFUSAL, f"DRVSETUP_WINE32=qemu {NEITHER}", False),
        )
        for forced, refusal, expected, asked in cases:
            with self.subTest(forced=forced, refusal=refusal):
                probes = []
                result, _ = quietly(wine32.choose, forced, lambda: probes.append(1) or refusal)
                if expected in (NATIVE, EMULATED):
                    self.assertEqual(result.name, expected)
                else:
                    self.assertIsInstance(result, Unavailable)
                    self.assertEqual(str(result), expected)
                self.assertEqual(bool(probes), asked)
        self.assertEqual(str(wine32.choose(None, lambda: REFUSAL)), f"emulated: through qemu-user, because {REFUSAL}")
        self.assertEqual(str(wine32.choose(None, lambda: None)), "native: this kernel runs 32-bit x86 code")
        self.assertEqual(wine32.chosen({"DRVSETUP_WINE32": "emulated"}).name, EMULATED)

    def test_the_kernel_is_asked_by_starting_a_program(self):
        with tempfile.TemporaryDirectory() as folder:
            unknown = pathlib.Path(folder) / "unknown"
            unknown.write_bytes(b"\0\1\2\3 a format no kernel knows\n")
            unknown.chmod(0o755)
            self.assertEqual(wine32.kernel_refusal(unknown),
                             f"this kernel does not run 32-bit x86 code (starting {unknown} gives "
                             f"\"{os.strerror(errno.ENOEXEC)}\")")
            self.assertIsNone(wine32.kernel_refusal("/bin/true"))
            missing, _ = quietly(wine32.kernel_refusal, pathlib.Path(folder) / "missing")
            self.assertIsInstance(missing, Unavailable)
            self.assertRegex(str(missing), r"/missing cannot be started \(No such file or directory\): ")

    def test_debians_32_bit_loader_gets_the_answer_a_32_bit_program_gets(self):
        if not wine32.DEBIAN_LOADER_32.exists():
            self.skipTest(f"{wine32.DEBIAN_LOADER_32} is not installed")
        with tempfile.TemporaryDirectory() as folder:
            program = pathlib.Path(folder) / "exit"
            write_i386_program(program)
            by_program, by_loader = wine32.kernel_refusal(program), wine32.kernel_refusal()
            if by_program is None:  # where it runs, it runs as written
                self.assertEqual(subprocess.run([str(program)]).returncode, 0)
            else:  # and where it does not, it is a valid program all the same
                ran = subprocess.run(["qemu-i386-static", str(program)])
                self.assertEqual(ran.returncode, 0)
        self.assertEqual(by_program is None, by_loader is None, (by_program, by_loader))

    def test_each_configuration_on_each_path(self):
        build = pathlib.Path("/b")
        native, emulated = wine32.Path(NATIVE, "asked"), wine32.Path(EMULATED, "asked")
        cases = (
            # (configuration, path, loader, the 32-bit programs' loader, WINEARCH, emulated,
            #  budget, prefix)
            ("wow64", native, "/usr/lib/wine/wine64", "/usr/lib/wine/wine", None, False, None, "wow64-native"),
            ("wow64", emulated, "/b/wine/root/lib/wine/wine64", "/b/wine/root/lib/wine/wine", None, True, 3,
             "wow64-emulated"),
            ("win32", native, "/usr/lib/wine/wine", "/usr/lib/wine/wine", "win32", False, None, "win32-native"),
            ("win32", emulated, "/b/wine/root/lib/wine/wine", "/b/wine/root/lib/wine/wine", "win32", True, 3,
             "win32-emulated"),
            # The stock 64-bit Wine runs no 32-bit program.
            ("win64", native, "/usr/lib/wine/wine64", None, None, False, None, "win64"),
            ("win64", emulated, "/usr/lib/wine/wine64", None, None, False, None, "win64"),
        )
        for configuration, path, loader, loader_32, winearch, is_emulated, budget, prefix in cases:
            with self.subTest(configuration=configuration, path=path.name):
                made = wine_prefix.session(build, configuration, 3, path)
                self.assertEqual((made.loader, made.loader_32, made.env.get("WINEARCH"), made.emulated,
                                  made.lost_budget),
                                 (loader, loader_32, winearch, is_emulated, budget))
                self.assertEqual(made.prefix, build / "wine" / "prefixes" / prefix)
                self.assertEqual(wine_prefix.described(made),
                                 None if configuration == "win64"
                                 else f"32-bit Windows code runs {path.name}: asked; prefix {prefix}")
        # The tools' sessions (the demo, the benchmark) follow the same rule.
        for path, folder in ((native, "/usr/lib/wine"), (emulated, "/b/wine/root/lib/wine")):
            made = wine32.session(build, "demo", path)
            self.assertEqual((made.loader, made.loader_32, made.emulated, made.prefix.name),
                             (f"{folder}/wine64", f"{folder}/wine", path is emulated, f"demo-{path.name}"))

    def test_a_path_that_cannot_be_had_fails_at_once_in_one_line(self):
        values = ["bogus"]
        refusal = wine32.kernel_refusal() if wine32.DEBIAN_LOADER_32.exists() else None
        if refusal:  # natively forced where the kernel refuses: only such a kernel can show it
            values.append("native")
        with tempfile.TemporaryDirectory() as folder:
            build = pathlib.Path(folder)
            # What a wow64 suite needs, as empty files: it must stop before using them.
            for need in (wine_prefix.builds.launcher(build, 32), wine_prefix.builds.stand_in(build, 32),
                         wine_prefix.builds.stand_in(build, 64), wine_prefix.builds.wine_loader(build, "wine64")):
                need.parent.mkdir(parents=True, exist_ok=True)
                need.touch()
            for value in values:
                unavailable = (f"DRVSETUP_WINE32=bogus {NEITHER}" if value == "bogus"
                               else f"DRVSETUP_WINE32=native, but {refusal}")
                for command, line in (([E2E_TEST, "wow64", build], f"wow64: FAILED: {unavailable}\n"),
                                      ([INTERRUPTION_TEST, "ctest", build, "wow64", "7", "--", "false"],
                                       f"FAILED: {unavailable}\n"),
                                      ([PREFIX_TOOL, build, "wow64", "win32"], f"wow64: FAILED: {unavailable}\n")):
                    with self.subTest(value=value, command=command[0].name):
                        ran = subprocess.run([sys.executable, *map(str, command)], capture_output=True,
                                             text=True, env=dict(os.environ, DRVSETUP_WINE32=value),
                                             timeout=60)
                        self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (1, "", line))
                        self.assertFalse((build / "wine" / "prefixes").exists(), "no prefix was made")


# Every name glibc 2.36 gives $PLATFORM on x86 (sysdeps/x86/cpu-features.c),
# the word size of the loaders that give it, and a processor of qemu-user's
# on which a real loader of that size chooses it (None: none qemu 7.2 has).
PLATFORMS = (
    ("x86_64", 64, "qemu64"),    # the kernel's AT_PLATFORM; processors not Intel's
    ("haswell", 64, "Haswell"),  # Intel's with AVX2, FMA, BMI1, BMI2, LZCNT, MOVBE, POPCNT
    ("xeon_phi", 64, None),      # Intel's with AVX512ER, which qemu does not emulate
    # qemu-i386's AT_PLATFORM, by the processor's family; glibc makes it
    # i586 or i686 by CX8 and CMOV, and Debian's 32-bit glibc needs an i686.
    ("i386", 32, None),
    ("i486", 32, None),
    ("i586", 32, None),
    ("i686", 32, "qemu32"),
)
# A word size's qemu, loader, and a program or library of that size to list.
LOADERS = {64: ("qemu-x86_64-static", "/lib64/ld-linux-x86-64.so.2", "/bin/true"),
           32: ("qemu-i386-static", "/lib/ld-linux.so.2", "/lib/i386-linux-gnu/libc.so.6")}
# (EI_CLASS, e_machine) of each word size: ELFCLASS64 x86-64, ELFCLASS32 i386.
ELF_KIND = {64: (2, 62), 32: (1, 3)}


class Preload(unittest.TestCase):
    """The emulated path's preload (tools/wine/preload.sh) is found, with a
    library of its own word size, by a loader of either size on any
    processor: every name glibc can give $PLATFORM has its folder."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.value = cls.lay_out(pathlib.Path(cls.folder.name) / "preload")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @staticmethod
    def lay_out(folder):
        """Lays out the preload in `folder`; returns the LD_PRELOAD value."""
        made = subprocess.run([str(TOOLS / "preload.sh"), str(folder)], capture_output=True, text=True)
        if made.returncode != 0:
            raise AssertionError(f"preload.sh failed: {made.stderr}")
        return made.stdout.strip()

    @staticmethod
    def library(value, platform):
        """The file LD_PRELOAD=value names for a loader of `platform`."""
        return pathlib.Path(value.replace("$PLATFORM", platform))

    @staticmethod
    def listed(value, bits, cpu=None):
        """What a real loader of `bits` (run by qemu-user on processor `cpu`,
        or natively) says: (its platform, what it lists for a program with
        the preload, its error output included)."""
        qemu, loader, program = LOADERS[bits]
        runner = [qemu, "-cpu", cpu] if cpu else []
        diagnostics = subprocess.run([*runner, loader, "--list-diagnostics"], capture_output=True,
                                     text=True, check=True).stdout
        platform = re.search(r'^dl_platform="(.*)"$', diagnostics, re.M).group(1)
        if cpu:  # qemu's -E: only the loader it runs sees the preload, not qemu
            listing = subprocess.run([*runner, "-E", f"LD_PRELOAD={value}", loader, "--list", program],
                                     capture_output=True, text=True)
        else:
            listing = subprocess.run([loader, "--list", program], capture_output=True, text=True,
                                     env=dict(os.environ, LD_PRELOAD=value))
        return platform, listing.stdout + listing.stderr

    def test_every_name_finds_a_library_of_its_word_size(self):
        for name, bits, _ in PLATFORMS:
            with self.subTest(name):
                header = self.library(self.value, name).read_bytes()[:20]
                self.assertEqual(header[:4], b"\x7fELF")
                self.assertEqual((header[4], int.from_bytes(header[18:20], "little")), ELF_KIND[bits])
        for bits in (32, 64):  # one library per word size, under each of its names
            copies = {self.library(self.value, name).read_bytes() for name, size, _ in PLATFORMS if size == bits}
            self.assertEqual(len(copies), 1, bits)

    def test_real_loaders_choose_a_name_and_load_its_library(self):
        for name, bits, cpu in PLATFORMS:
            if cpu is None:
                continue
            with self.subTest(name, cpu=cpu):
                platform, listing = self.listed(self.value, bits, cpu)
                self.assertEqual(platform, name)
                self.assertIn(f"{self.value} => {self.library(self.value, name)} (", listing)
                self.assertIsNone(wine_session.loader_error(listing.encode()), listing)

    def test_this_machines_loaders_find_it(self):
        # The name this processor gets natively, and the one the emulated
        # 32-bit loader gets on qemu-i386's own processor (tools/wine/prepare.sh).
        platform, listing = self.listed(self.value, 64)
        self.assertIn((platform, 64), [(name, bits) for name, bits, _ in PLATFORMS])
        self.assertIn(f"{self.value} => {self.library(self.value, platform)} (", listing)
        self.assertIsNone(wine_session.loader_error(listing.encode()), listing)
        qemu, loader, _ = LOADERS[32]
        diagnostics = subprocess.run([qemu, loader, "--list-diagnostics"], capture_output=True,
                                     text=True, check=True).stdout
        self.assertIn(re.search(r'^dl_platform="(.*)"$', diagnostics, re.M).group(1),
                      [name for name, bits, _ in PLATFORMS if bits == 32])

    def test_a_name_without_its_folder_is_what_the_loader_reports(self):
        # As on "haswell" processors when only x86_64 was laid out: the checks
        # above would see it, and so would a session (LOADER_ERROR).
        with tempfile.TemporaryDirectory() as folder:
            value = self.lay_out(pathlib.Path(folder) / "preload")
            shutil.rmtree(self.library(value, "haswell").parent)
            _, listing = self.listed(value, 64, "Haswell")
        self.assertRegex(wine_session.loader_error(listing.encode()) or "",
                         r"^ERROR: ld\.so: object '.*/\$PLATFORM/libmapfix\.so' from LD_PRELOAD cannot be "
                         r"preloaded \(cannot open shared object file\): ignored\.$")


class Layout(unittest.TestCase):
    """tools/wine/prepare.sh lays the emulated path's Wine out again while a
    Wine may run from it (tools/test-all.sh makes the prefixes beside the
    build): each file is replaced whole, never rewritten in place, so that a
    file in use stays as it was."""

    def test_laying_out_again_replaces_each_file_whole(self):
        with tempfile.TemporaryDirectory() as folder:
            build = pathlib.Path(folder)
            loaders = build / "wine" / "root" / "lib" / "wine"
            files = [loaders / "wine", loaders / "wine64", loaders / "wine-i386",
                     *(build / "wine" / "preload" / name / "libmapfix.so" for name, _, _ in PLATFORMS)]
            links = [loaders / "wineserver", build / "wine" / "root" / "share" / "wine"]

            def lay_out():
                made = subprocess.run([str(TOOLS / "prepare.sh"), str(build)], capture_output=True, text=True)
                self.assertEqual(made.returncode, 0, made.stderr)
                return {path: os.lstat(path).st_ino for path in files + links}

            first = lay_out()
            with contextlib.ExitStack() as stack:
                opened = {path: stack.enter_context(open(path, "rb")) for path in files}
                contents = {path: file.read() for path, file in opened.items()}
                second = lay_out()
                for path in files + links:
                    with self.subTest(str(path.relative_to(build))):
                        self.assertNotEqual(second[path], first[path], "rewritten in place")
                for path, file in opened.items():
                    with self.subTest(str(path.relative_to(build))):
                        file.seek(0)
                        self.assertEqual(file.read(), contents[path], "changed under a reader")
                        self.assertEqual(path.read_bytes(), contents[path])
            self.assertEqual(sorted(path.name for path in loaders.iterdir()),
                             ["wine", "wine-i386", "wine64", "wineserver"], "nothing half made is left")


class ServerStart(unittest.TestCase):
    """A server that exits or opens no socket fails the session clearly."""

    def start_with(self, server_program, socket_timeout):
        with tempfile.TemporaryDirectory() as folder:
            started = session(False, prefix=pathlib.Path(folder) / "prefix")
            started.prefix.mkdir()
            started.tmp.mkdir()
            started.logs.mkdir()
            saved = wine_session.WINESERVER, wine_session.SOCKET_TIMEOUT
            wine_session.WINESERVER, wine_session.SOCKET_TIMEOUT = server_program, socket_timeout
            try:
                result, _ = quietly(started._start_server)
            finally:
                wine_session.WINESERVER, wine_session.SOCKET_TIMEOUT = saved
            left = started.processes()
            again, _ = quietly(started._execute, "x", (), None, {}, None, 1)
        return result, left, again

    def test_a_server_that_exits_at_once(self):
        result, left, again = self.start_with("/bin/false", 30)
        self.assertIsInstance(result, WineFailed)
        self.assertRegex(str(result), r"^the wineserver of .*/prefix exited at once with status 1 "
                                      r"\(its log: .*wineserver\.txt\)$")
        self.assertEqual(left, [])
        self.assertIsInstance(again, WineFailed, "a broken session runs nothing more")
        self.assertEqual(str(again), str(result))

    def test_a_server_that_opens_no_socket_is_ended(self):
        fake = pathlib.Path(tempfile.mkdtemp()) / "server"
        fake.write_text("#!/bin/sh\necho listening nowhere\nexec sleep 60\n")
        fake.chmod(0o755)
        result, left, _ = self.start_with(str(fake), 0.5)
        fake.unlink()
        fake.parent.rmdir()
        self.assertIsInstance(result, WineFailed)
        self.assertRegex(str(result), r"^the wineserver of .* opened no socket within 0.5 s: listening nowhere$")
        self.assertEqual(left, [], "the server that would not serve is ended")


class Watchdog(unittest.TestCase):
    """Once the process that ran a session has ended, however it ended, no
    process of its prefix is left, not even one detached from its tree."""

    def test_a_killed_session_leaves_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            prefix = pathlib.Path(folder) / "prefix"
            prefix.mkdir()
            # A session's process starts the watchdog and a process of the
            # prefix in a session of its own, as Wine starts its services,
            # then dies without a word.
            child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
                import os, subprocess, sys, time
                sys.path.insert(0, {str(TOOLS)!r})
                from wine_session import WineSession
                session = WineSession({str(prefix)!r}, "/nonexistent/loader")
                session.logs.mkdir()
                session._start_watchdog()
                subprocess.Popen(["sleep", "60"], env=session.env, start_new_session=True)
                print("ready", flush=True)
                time.sleep(60)
                """)], stdout=subprocess.PIPE)
            self.assertEqual(child.stdout.readline(), b"ready\n")
            self.assertEqual(len(wine_session.prefix_processes(prefix)), 1, "the detached process runs")
            child.send_signal(signal.SIGKILL)
            child.wait()
            child.stdout.close()
            deadline = time.monotonic() + 10
            while wine_session.prefix_processes(prefix) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(wine_session.prefix_processes(prefix), [])
            log = (pathlib.Path(folder) / "prefix-logs" / "0001-watchdog.txt")
            while "watchdog:" not in log.read_text() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(log.read_text(), f"watchdog: the session's process ended; 1 process(es) of "
                                              f"{prefix} were left and have been ended\n")


class ProgramsOfAPrefix(unittest.TestCase):
    """A prefix's processes asked for by a program's name: the name of the
    program file, never a folder on the way to it."""

    def test_the_program_is_told_by_its_file_name(self):
        cases = (
            # (command line, the name asked for, whether it matches)
            (b"Z:\\case\\drvsetup.exe\0x\0", "drvsetup", True),
            (b"/b/qemu-i386\0/b/wine-preloader\0C:\\d\\DRVSETUP.EXE\0", "drvsetup", True),
            (b"C:\\case\\dpinst64.exe\0", "dpinst", True),
            (b"/work/drvsetup/build/wine/root/lib/wine/wine\0C:\\windows\\system32\\services.exe\0",
             "drvsetup", False),
            (b"/srv/drvsetup-clone/wineserver\0", "drvsetup", False),
            (b"C:\\drvsetup\\dpinst.exe\0", "drvsetup", False),
        )
        for command, name, matches in cases:
            with self.subTest(command=command, name=name):
                self.assertEqual(wine_session.runs_program(command, name), matches)

    def test_a_prefixs_processes_by_name(self):
        with tempfile.TemporaryDirectory() as folder:
            prefix = pathlib.Path(folder) / "prefix"
            env = dict(os.environ, WINEPREFIX=str(prefix))
            # A Wine helper in a clone named after the project, and the program.
            sleeper = [sys.executable, "-c", "import time; time.sleep(30)"]
            helper = subprocess.Popen([*sleeper, f"{folder}/drvsetup/wine"], env=env)
            program = subprocess.Popen([*sleeper, "C:\\case\\drvsetup.exe"], env=env)
            try:
                self.assertEqual(wine_session.prefix_processes(prefix, "drvsetup"), [program.pid])
                self.assertEqual(sorted(wine_session.prefix_processes(prefix)), sorted([helper.pid, program.pid]))
            finally:
                for child in (helper, program):
                    child.kill()
                    child.wait()

if __name__ == "__main__":
    unittest.main(verbosity=2)
