#!/usr/bin/python3
"""The rules of the Wine harness, without Wine: how a run is judged (a run
lost by the emulation, a Windows exception of the program under test), what
is made again and what never is, the budget of lost runs, a server that will
not start, and the watchdog that ends a prefix's processes after its session."""
import contextlib
import io
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools" / "wine"
sys.path.insert(0, str(TOOLS))
import wine_session  # noqa: E402
from wine_session import (ATTEMPTS, EmulationLost, RunsLost, WineFailed, WineSession,  # noqa: E402
                          WindowsException, emulation_fault, windows_exception)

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
