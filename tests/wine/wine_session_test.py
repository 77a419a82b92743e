#!/usr/bin/python3
"""The rules of the Wine harness, without Wine: how a run is judged (a loader
error of the harness's set-up, a Windows exception of the program under
test, a launcher that hangs after its installer ended, a sign that the
emulation lost a process, a stall), what the attempt rule makes again and
what it never does, the budget of lost runs, the one run loop for files and
a terminal, the writers of batch and registry files, what the prefix key
covers, a server that will not start, the watchdog that ends a prefix's
processes after its session, how the code path is chosen, that only the
emulated one is laid out and that a suite without its layout fails in one
line, and which loader starts a program. What only the emulated path has is in emulation_test.py."""
import contextlib
import errno
import io
import os
import pathlib
import re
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
import builds  # noqa: E402
import code_path  # noqa: E402
import processes  # noqa: E402
import wine_prefix  # noqa: E402
import wine_session  # noqa: E402
from code_path import EMULATED, NATIVE, Unavailable  # noqa: E402
from emulated import emulation  # noqa: E402
from waiting import wait_until  # noqa: E402
from wine_session import (HUNG, SERVER_DIED, STALLED, EmulationLost, Interruption, LauncherHang,  # noqa: E402
                          Ran, RunsLost, SetUpFault, WineFailed, WineSession, WindowsException,
                          windows_exception)
from error_outputs import (CLIENT_ERROR, DEBUGGER_REPORT, EXCEPTION_CODE, ILLEGAL_INSTRUCTION,  # noqa: E402
                           LOADER_ERROR, ORDINARY, PAGE_FAULT, QEMU_FAULT, WINE_START_FAILURE)

# What the tests wait for (a process starting or ending) takes well under a
# second; the bound only ends a hang.
WAIT_BOUND = 60
NATIVE_PATH = code_path.Path(NATIVE, "asked")
EMULATED_PATH = code_path.Path(EMULATED, "asked")
STALL = Interruption(STALLED, "it made no progress for 60 s (noticed after 60.1 s)")
SERVER_DEATH = Interruption(SERVER_DIED, "the wineserver died (status -9) (noticed after 2.0 s)")
HANG = Interruption(HUNG, "it was still running 10 s after its installer had ended (noticed after 14.0 s)")


def session(emulated, prefix="/nonexistent/prefix"):
    return WineSession(prefix, EMULATED_PATH if emulated else NATIVE_PATH, "/nonexistent/loader")


def session_process(prefix, body):
    """The command of a Python process of its own that runs `body` with
    `session`, a WineSession of `prefix` with no loader, and os, subprocess,
    sys and time imported."""
    return [sys.executable, "-c", textwrap.dedent(f"""
        import os, subprocess, sys, time
        sys.path.insert(0, {str(TOOLS)!r})
        from wine_session import WineSession
        session = WineSession({str(prefix)!r}, None, "/nonexistent/loader")
        """) + textwrap.dedent(body)]


def without_wine(session_, execute):
    """session_ with `execute` for its run loop, and nothing of a real
    prefix: no lock, logs, watchdog, server or processes to end."""
    session_._execute = execute
    session_._ready = lambda: None
    session_._start_server = lambda: None
    session_._end_processes = lambda grace=5: None
    return session_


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


def fake_windows_builds(build):
    """Empty files where the win32 and win64 builds would keep theirs, with
    the list of them that a build writes."""
    for bits in (32, 64):
        folder = build / f"win{bits}"
        files = {"launcher": folder / "drvsetup.exe", "stand_in": folder / "stand-in.exe"}
        folder.mkdir(parents=True)
        for file in files.values():
            file.touch()
        builds.write_file_list(folder, bits, files)


class Exceptions(unittest.TestCase):
    def test_which_run_ended_on_a_windows_exception(self):
        cases = (
            # (exit status, whole or only its low byte seen, error output, what shows the exception)
            (0, False, b"", None),
            (4, False, ORDINARY, None),
            # Through Wine's loader only the low byte of 0xC0000005 arrives:
            # the status alone tells nothing, the report does.
            (5, False, b"", None),
            (5, False, PAGE_FAULT + b"\n", PAGE_FAULT.decode()),
            (29, False, b"noise\n" + ILLEGAL_INSTRUCTION + b"\r\n", ILLEGAL_INSTRUCTION.decode()),
            (144, False, EXCEPTION_CODE, EXCEPTION_CODE.decode()),
            (0, False, DEBUGGER_REPORT, DEBUGGER_REPORT.decode()),
            # A status seen whole, as a batch file sees it.
            (0xC0000005, True, b"", "exit status 0xC0000005"),
            (-1073741819, True, b"", "exit status 0xC0000005"),  # the same, signed, as cmd says it
            (0xC00000FD, True, b"", "exit status 0xC00000FD"),
            # A program's own statuses are not, nor -1, nor a Unix signal.
            (0x40000001, True, b"", None),
            (0x80010000, True, b"", None),
            (0xFFFFFFFF, True, b"", None),
            (-1, True, b"", None),
            (-11, False, QEMU_FAULT, None),
            (1, False, CLIENT_ERROR, None),
        )
        for status, whole, output, shown in cases:
            with self.subTest(status=status, output=output):
                self.assertEqual(windows_exception(status if whole else None, output), shown)


class WineOwnLines(unittest.TestCase):
    """Wine's own lines: its failure to start a process, and its debug
    lines, which on a terminal share the screen with the program's output."""

    def test_wine_failing_to_start_a_process(self):
        cases = (
            (b"", None),
            (ORDINARY, None),
            (QEMU_FAULT, None),
            (ORDINARY + WINE_START_FAILURE + b"\r\n" + PAGE_FAULT, WINE_START_FAILURE.decode()),
            (b"0024:err:virtual:virtual_alloc_first_teb wine: failed to allocate TEB\n",
             "0024:err:virtual:virtual_alloc_first_teb wine: failed to allocate TEB"),
        )
        for output, line in cases:
            with self.subTest(output=output):
                self.assertEqual(wine_session.wine_start_failure(output), line)

    def test_wine_s_debug_lines_leave_the_screen(self):
        screen = (b"\x1b[?25l\r\nMicrosoft Windows\r\n002c:err:wineboot:process_run_key Error (126).\r\n"
                  b"\x1b[2K" + WINE_START_FAILURE + b"\r\nfixme:ver:GetCurrentPackageId stub\r\n"
                  b"Installing drivers...\r\nerr: not Wine's, no channel\r\n")
        self.assertEqual(wine_session.wine_debug_lines(screen), (
            b"\x1b[?25l\r\nMicrosoft Windows\r\nInstalling drivers...\r\nerr: not Wine's, no channel\r\n",
            b"002c:err:wineboot:process_run_key Error (126).\r\n\x1b[2K" + WINE_START_FAILURE
            + b"\r\nfixme:ver:GetCurrentPackageId stub\r\n"))


class Judging(unittest.TestCase):
    """judge() on what runs showed, on either path: loader error, then
    exception, then a hang after the installer, then a sign of loss, then a
    stall; Wine's own programs must end with 0."""

    def judge(self, emulated, ran, ours=True, whole=False):
        """(what judge() returned or raised, the losses it recorded)"""
        judged = session(emulated)
        result, _ = quietly(judged.judge, ran, "drvsetup.exe", ours, whole)
        return result, [(loss.what, loss.reason) for loss in judged.losses]

    def expect(self, result, kind, message):
        self.assertIsInstance(result, kind)
        self.assertIsInstance(result, AssertionError if kind is not EmulationLost else Exception)
        self.assertEqual(str(result), message)

    def test_the_order_on_either_path(self):
        set_up = "drvsetup.exe: a fault of the harness's own set-up, not of the program: " + LOADER_ERROR.decode()
        exception = "drvsetup.exe ended on a Windows exception: "
        hung = "drvsetup.exe: it was still running 10 s after its installer had ended (noticed after 14.0 s)"
        wines = ("drvsetup.exe: Wine failed to start a process, which is Wine's failure, not the program's: "
                 + WINE_START_FAILURE.decode())
        cases = (
            # (status, error output, interruption, whole, the exception and its message)
            (0, LOADER_ERROR, None, False, SetUpFault, set_up),
            (None, ORDINARY + LOADER_ERROR + b"\r\n" + PAGE_FAULT, SERVER_DEATH, False, SetUpFault,
             set_up + " (then the wineserver died (status -9) (noticed after 2.0 s))"),
            (None, QEMU_FAULT + b"\n" + LOADER_ERROR, STALL, False, SetUpFault,
             set_up + " (then it made no progress for 60 s (noticed after 60.1 s))"),
            (5, PAGE_FAULT, None, False, WindowsException, exception + PAGE_FAULT.decode()),
            (29, QEMU_FAULT + b"\n" + ILLEGAL_INSTRUCTION, None, False, WindowsException,
             exception + ILLEGAL_INSTRUCTION.decode()),
            (-1073741819, CLIENT_ERROR, None, True, WindowsException, exception + "exit status 0xC0000005"),
            (None, PAGE_FAULT, STALL, False, WindowsException,
             exception + PAGE_FAULT.decode() + " (then it made no progress for 60 s (noticed after 60.1 s))"),
            (None, b"", HANG, False, LauncherHang, hung),
            (None, QEMU_FAULT, HANG, False, LauncherHang, hung),
            # The launcher reports what Wine returned it (1359): a status of
            # its own, but the failure is Wine's, on either path.
            (4, ORDINARY + WINE_START_FAILURE + b"\n", None, False, WineFailed, wines),
            (4, WINE_START_FAILURE, None, True, WineFailed, wines),
            (None, WINE_START_FAILURE, STALL, False, WineFailed, wines + f" (then {STALL.reason})"),
            (None, WINE_START_FAILURE, HANG, False, LauncherHang, hung),
            (None, b"", STALL, False, WineFailed,
             "drvsetup.exe: it made no progress for 60 s (noticed after 60.1 s), with no sign that the "
             "emulation lost it: it hung"),
            (None, ORDINARY, STALL, True, WineFailed,
             "drvsetup.exe: it made no progress for 60 s (noticed after 60.1 s), with no sign that the "
             "emulation lost it: it hung"),
        )
        for emulated in (True, False):
            for status, output, interruption, whole, kind, message in cases:
                with self.subTest(emulated=emulated, output=output, interruption=interruption):
                    result, losses = self.judge(emulated, Ran(status, b"out", output, interruption), whole=whole)
                    self.expect(result, kind, message)
                    self.assertEqual(losses, [], "not a loss")

    def test_a_sign_of_loss_is_the_emulation_s_only_where_code_is_emulated(self):
        cases = (
            # (status, error output, interruption, the reason given)
            (-11, QEMU_FAULT, None, QEMU_FAULT.decode()),
            (0, ORDINARY + CLIENT_ERROR, None, CLIENT_ERROR.decode()),
            (None, b"", SERVER_DEATH, SERVER_DEATH.reason),
            (None, QEMU_FAULT, STALL, f"{QEMU_FAULT.decode()}; {STALL.reason}"),
            (None, CLIENT_ERROR, SERVER_DEATH, SERVER_DEATH.reason),
            # A sign of loss comes before Wine's failure to start a process.
            (4, WINE_START_FAILURE + b"\n" + QEMU_FAULT, None, QEMU_FAULT.decode()),
        )
        for status, output, interruption, reason in cases:
            with self.subTest(output=output, interruption=interruption):
                ran = Ran(status, b"out", output, interruption)
                lost, losses = self.judge(True, ran)
                self.expect(lost, EmulationLost, f"drvsetup.exe: {reason}")
                self.assertEqual(losses, [("drvsetup.exe", reason)], "recorded once")
                failed, losses = self.judge(False, ran)
                self.expect(failed, WineFailed, f"drvsetup.exe: {reason}")
                self.assertEqual(losses, [])

    def test_a_run_that_ended_well_is_returned(self):
        for emulated in (True, False):
            for status, whole in ((4, False), (0x40000001, True), (0, False)):
                with self.subTest(emulated=emulated, status=status):
                    self.assertEqual(self.judge(emulated, Ran(status, b"out", ORDINARY, None), whole=whole),
                                     ((status, b"out"), []))

    def test_wine_s_own_program_must_end_with_0_and_its_exceptions_are_not_ours(self):
        for emulated in (True, False):
            with self.subTest(emulated=emulated):
                # Ended well: services crashing on the way (under qemu) do not count.
                self.assertEqual(self.judge(emulated, Ran(0, b"", QEMU_FAULT + b"\n" + PAGE_FAULT, None),
                                            ours=False), ((0, b""), []))
                failed, _ = self.judge(emulated, Ran(1, b"", b"reg: unable to import\n", None), ours=False)
                self.expect(failed, WineFailed, "drvsetup.exe ended with status 1: reg: unable to import")
                failed, _ = self.judge(emulated, Ran(1, b"", PAGE_FAULT, None), ours=False)
                self.expect(failed, WineFailed, "drvsetup.exe ended with status 1: " + PAGE_FAULT.decode())
                lost, _ = self.judge(emulated, Ran(-11, b"", QEMU_FAULT, None), ours=False)
                self.assertIsInstance(lost, EmulationLost if emulated else WineFailed)
                failed, _ = self.judge(emulated, Ran(0, b"", LOADER_ERROR, None), ours=False)
                self.assertIsInstance(failed, SetUpFault)


class Running(unittest.TestCase):
    """run() and run_batch() over a stand-in for the run loop: a run that was
    ended leaves the prefix ready for the next, a whole status is judged
    whole, and a broken prefix runs nothing."""

    def run_with(self, emulated, ran, call="run", *args):
        """Calls `call` on a session whose run loop shows `ran`; returns
        (result, prefix restarts, the commands run, log)."""
        session_ = session(emulated)
        restarts, commands = [], []
        session_._execute = lambda command, *rest: commands.append(command) or ran
        session_.start = lambda fresh: restarts.append(fresh)
        session_._end_processes = lambda grace=5: None
        result, log = quietly(getattr(session_, call), *(args or ("drvsetup.exe",)))
        return result, restarts, commands, log

    def test_an_ended_run_starts_the_prefix_again_before_it_is_judged(self):
        for emulated in (True, False):
            for interruption, kind in ((STALL, WineFailed), (HANG, LauncherHang),
                                       (SERVER_DEATH, EmulationLost if emulated else WineFailed)):
                with self.subTest(emulated=emulated, interruption=interruption.kind):
                    result, restarts, _, _ = self.run_with(emulated, Ran(None, b"", b"", interruption))
                    self.assertIsInstance(result, kind)
                    self.assertEqual(restarts, [False])
        result, restarts, _, _ = self.run_with(True, Ran(-11, b"", QEMU_FAULT, None))
        self.assertIsInstance(result, EmulationLost)
        self.assertEqual(restarts, [], "a run that ended by itself left nothing to end")

    def test_a_batch_file_gives_the_whole_status_of_what_it_ran(self):
        with tempfile.TemporaryDirectory() as folder:
            script = pathlib.Path(folder) / "status.cmd"
            cases = (
                # (what cmd printed, its status, what run_batch returns or raises)
                (b"line\r\nstatus=3010\r\n", 0, (3010, b"line\r\n")),
                (b"status=-1073741819\r\n", 0, WindowsException),
                (b"status=1603\r\n", 0, (1603, b"")),
                (b"no status\r\n", 0, AssertionError),
            )
            for output, status, expected in cases:
                with self.subTest(output=output):
                    result, _, commands, _ = self.run_with(False, Ran(status, output, b"", None), "run_batch",
                                                           script, ['"Z:\\x.exe" /q'], None, None, 30, True)
                    if isinstance(expected, tuple):
                        self.assertEqual(result, expected)
                    else:
                        self.assertIsInstance(result, expected)
                    self.assertEqual(script.read_bytes(), b'@echo off\r\n"Z:\\x.exe" /q\r\necho status=%ERRORLEVEL%\r\n')
                    self.assertEqual(commands[0][1:], ["cmd", "/c", wine_session.windows_path(script)])
            self.assertEqual(str(self.run_with(False, Ran(0, b"status=-1073741819\r\n", b"", None), "run_batch",
                                               script, ["x"], None, None, 30, True)[0]),
                             "status.cmd ended on a Windows exception: exit status 0xC0000005")

    def test_a_server_that_ended_between_runs_is_a_sign_of_loss(self):
        # The server persists until the session ends it: one that ended
        # between runs died. The run is not made; the next try starts the
        # prefix first.
        for emulated in (True, False):
            for status in (0, -9):
                with self.subTest(emulated=emulated, status=status):
                    ran = session(emulated)
                    ran.server = subprocess.Popen(["sh", "-c", "kill -KILL $$" if status else "true"])
                    ran.server.wait()
                    order = []

                    def start(fresh):  # as a start does: a new server
                        order.append(("start", fresh))
                        ran.server = subprocess.Popen(["sleep", "60"])
                        self.addCleanup(ran.server.wait)
                        self.addCleanup(ran.server.kill)
                        ran.needs_start = False

                    ran.start = start
                    ran._execute = lambda *args: order.append("run") or Ran(0, b"", b"", None)
                    result, _ = quietly(ran.run, "drvsetup.exe")
                    self.assertIsInstance(result, EmulationLost if emulated else WineFailed)
                    self.assertEqual(str(result), f"drvsetup.exe: the wineserver had ended before the run (status "
                                                  f"{status})")
                    self.assertEqual(order, [])
                    self.assertEqual(quietly(ran.run, "drvsetup.exe")[0], (0, b""))
                    self.assertEqual(order, [("start", False), "run"])
        ran.broken = "the prefix would not start"  # a broken prefix is not started again
        result, _ = quietly(ran.run, "drvsetup.exe")
        self.assertIsInstance(result, WineFailed)
        self.assertEqual(str(result), "the prefix would not start")
        self.assertEqual(order, [("start", False), "run"])


class Attempts(unittest.TestCase):
    """The one attempt rule: only a loss is tried again, at most
    emulation.ATTEMPTS times, within the session's budget."""

    def attempt(self, outcomes, attempter=None):
        """attempt() over steps that raise or return `outcomes` in turn;
        returns (its result or exception, steps made, log)."""
        calls = []
        attempter = attempter or session(True)

        def step():
            outcome = outcomes[len(calls)]
            calls.append(outcome)
            if isinstance(outcome, BaseException):
                raise outcome
            return outcome

        result, log = quietly(attempter.attempt, "case", step)
        return result, len(calls), log

    def test_a_step_that_ends_is_not_made_again(self):
        self.assertEqual(self.attempt([(0, b"out")]), ((0, b"out"), 1, ""))

    def test_a_lost_step_is_made_again_and_said_so(self):
        result, calls, log = self.attempt([EmulationLost("case: qemu died"), (0, b"out")])
        self.assertEqual((result, calls), ((0, b"out"), 2))
        self.assertEqual(log, "[wine] case: attempt 1 of 3 lost; trying again\n")

    def test_the_third_loss_fails_saying_so(self):
        lost = [EmulationLost(f"case: loss {n}") for n in range(emulation.ATTEMPTS)]
        result, calls, log = self.attempt(lost + [(0, b"")])
        self.assertEqual(calls, 3)
        self.assertIsInstance(result, RunsLost)
        self.assertIsInstance(result, AssertionError, "a test failure, not an error")
        self.assertEqual(str(result), "case: lost 3 times (case: loss 0; case: loss 1; case: loss 2)")
        self.assertIn("[wine] case: attempt 3 of 3 lost; giving up", log)

    def test_nothing_but_a_loss_is_made_again(self):
        failures = (AssertionError("wrong output"), ValueError("bad record"),
                    WindowsException("drvsetup.exe ended on a Windows exception: " + PAGE_FAULT.decode()),
                    LauncherHang("drvsetup.exe: it was still running"), WineFailed("it hung"),
                    SetUpFault("drvsetup.exe", LOADER_ERROR.decode()))
        for emulated in (True, False):
            for failure in failures:
                with self.subTest(emulated=emulated, failure=failure):
                    result, calls, log = self.attempt([failure, (0, b"would pass")], session(emulated))
                    self.assertIs(result, failure)
                    self.assertEqual((calls, log), (1, ""))

    def test_each_try_finds_the_case_folder_as_before_the_first(self):
        # A lost try's leftovers (a record, a log) are gone for the next; a
        # link in the folder stays a link. Natively nothing is copied, since
        # nothing is tried again.
        for emulated in (True, False):
            with self.subTest(emulated=emulated), tempfile.TemporaryDirectory() as parent:
                case = pathlib.Path(parent) / "case"
                case.mkdir()
                (case / "drvsetup.ini").write_text("[drvsetup]\n")
                (case / "link").symlink_to("drvsetup.ini")
                seen = []

                def step():
                    seen.append((sorted(path.name for path in case.iterdir()), (case / "link").is_symlink(),
                                 sorted(path.name for path in pathlib.Path(parent).iterdir())))
                    if len(seen) == 1 and emulated:
                        (case / "drvsetup.log").write_text("the lost try's line")
                        raise EmulationLost("case: qemu died")
                    return 0, b""

                result, _ = quietly(session(emulated).attempt, "case", step, case)
                self.assertEqual(result, (0, b""))
                copied = ["case", "case.before-the-first-try"] if emulated else ["case"]
                self.assertEqual(seen, [(["drvsetup.ini", "link"], True, copied)] * (2 if emulated else 1))
                self.assertEqual(sorted(path.name for path in pathlib.Path(parent).iterdir()), ["case"],
                                 "the copy is removed")

    def test_natively_a_sign_of_loss_fails_at_once(self):
        native = session(False)
        calls = []

        def step():
            calls.append(1)
            return native.judge(Ran(-11, b"", CLIENT_ERROR, None), "drvsetup.exe")

        result, _ = quietly(native.attempt, "case", step)
        self.assertIsInstance(result, WineFailed)
        self.assertNotIsInstance(result, RunsLost)
        self.assertEqual((len(calls), native.losses), (1, []))


class Budget(unittest.TestCase):
    """A session's losses are counted across all its steps, each once."""

    def lose_once_then_pass(self, budgeted, what):
        lost = []

        def step():
            if not lost:
                lost.append(what)
                budgeted.judge(Ran(-11, b"", QEMU_FAULT, None), what)  # records the loss, raises
            return 0, b""

        return quietly(budgeted.attempt, what, step)[0]

    def test_more_losses_than_the_budget_fail_with_the_count_and_the_reasons(self):
        budgeted = session(True)
        for what in ("first", "second", "third"):
            self.assertEqual(self.lose_once_then_pass(budgeted, what), (0, b""))
        self.assertEqual(len(budgeted.emulation.counted()), emulation.LOST_BUDGET)
        failed = self.lose_once_then_pass(budgeted, "fourth")
        self.assertIsInstance(failed, RunsLost)
        fault = QEMU_FAULT.decode()
        self.assertEqual(str(failed), f"4 runs were lost (first: {fault}; second: {fault}; third: {fault}; "
                                      f"fourth: {fault}): more than the 3 a session may lose")

    def test_losses_the_harness_provokes_do_not_count(self):
        budgeted = session(True)
        with budgeted.provoked():
            for what in ("killed", "stalled", "again", "and again"):
                self.assertEqual(self.lose_once_then_pass(budgeted, what), (0, b""))
        self.assertEqual(budgeted.lost_summary(), "no run was lost")
        self.assertEqual(self.lose_once_then_pass(budgeted, "real"), (0, b""))
        self.assertEqual(budgeted.lost_summary(), f"1 run was lost (real: {QEMU_FAULT.decode()})")

    def test_a_lost_run_and_its_lost_restart_are_two_losses_not_more(self):
        # The run's server dies; starting the prefix again, the first boot is
        # lost too, the second boots; the run is then made again.
        boots = [Ran(-11, b"", QEMU_FAULT, None), Ran(0, b"", b"", None)]
        runs = [Ran(None, b"", b"", SERVER_DEATH), Ran(0, b"out", b"", None)]
        order = []

        def execute(command, *rest):
            order.append(command[1])
            return (boots if command[1] == "wineboot" else runs).pop(0)

        lossy = without_wine(session(True), execute)
        result, log = quietly(lossy.attempt, "case", lambda: lossy.run("drvsetup.exe"))
        self.assertEqual(result, (0, b"out"))
        self.assertEqual([loss.what for loss in lossy.losses], ["starting prefix", "drvsetup.exe"])
        # The lost start is made by the next try of the run, not by a try of its own.
        self.assertEqual(order, ["drvsetup.exe", "wineboot", "wineboot", "drvsetup.exe"])
        self.assertEqual(log.count("attempt"), 1, log)


def boot_with(emulated, outcomes):
    """boot() of an existing prefix over a stand-in for Wine whose wineboot
    shows `outcomes` in turn (each a Ran); returns (result, boots made, log)."""
    boots = []

    def execute(command, *args):
        boots.append(command)
        return outcomes[len(boots) - 1]

    with tempfile.TemporaryDirectory() as folder:
        prefix = pathlib.Path(folder) / "prefix"
        prefix.mkdir()
        (prefix / "system.reg").touch()  # not a new one: booted, not made
        booted = without_wine(session(emulated, prefix), execute)
        result, log = quietly(booted.boot)
        log = log.replace(str(prefix), "/nonexistent/prefix")
        if isinstance(result, BaseException):
            result.args = (str(result).replace(str(prefix), "/nonexistent/prefix"),)
    return (booted.boot_seconds if result is None else result), len(boots), log


class Boot(unittest.TestCase):
    """A boot is judged as any run of Wine's own: only a boot lost with a
    sign is made again, and only where code is emulated."""

    def test_only_an_emulated_boot_lost_with_a_sign_is_made_again(self):
        result, boots, log = boot_with(True, [Ran(-11, b"", QEMU_FAULT, None), Ran(None, b"", b"", SERVER_DEATH),
                                              Ran(0, b"", ORDINARY, None)])
        self.assertEqual(boots, 3)
        self.assertIsInstance(result, float, "booted on the third attempt")
        self.assertIn(f"[wine] starting prefix lost: {SERVER_DEATH.reason}", log)
        cases = (
            # (path, wineboot's runs, the failure)
            (False, [Ran(-11, b"", QEMU_FAULT, None)], f"starting prefix: {QEMU_FAULT.decode()}"),
            (False, [Ran(1, b"", b"", None)], "starting prefix ended with status 1"),
            (True, [Ran(1, b"", b"", None)], "starting prefix ended with status 1"),
            (True, [Ran(None, b"", b"", STALL)], f"starting prefix: {STALL.reason}, with no sign that the "
                                                 f"emulation lost it: it hung"),
        )
        for emulated, runs, reason in cases:
            with self.subTest(emulated=emulated, reason=reason):
                result, boots, _ = boot_with(emulated, runs + [Ran(0, b"", b"", None)])
                self.assertEqual(boots, 1)
                self.assertIsInstance(result, WineFailed)
                self.assertEqual(str(result), f"Wine could not start the prefix /nonexistent/prefix: {reason}")

    def test_a_boot_with_a_loader_error_fails_at_once_on_either_path(self):
        for emulated in (True, False):
            with self.subTest(emulated=emulated):
                result, boots, _ = boot_with(emulated, [Ran(0, b"", LOADER_ERROR, None), Ran(0, b"", b"", None)])
                self.assertIsInstance(result, SetUpFault)
                self.assertEqual(str(result), "starting prefix: a fault of the harness's own set-up, not of the "
                                              "program: " + LOADER_ERROR.decode())
                self.assertEqual(boots, 1)


class RunLoop(unittest.TestCase):
    """The one run loop, over real processes standing in for Wine's loader:
    output to a file or a terminal, a stall, a program that runs on after its
    installer ended, a server that dies."""

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.session = session(False, self.folder / "prefix")
        self.session.logs.mkdir(parents=True)
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(self.folder)]))

    def execute(self, script, output=None, timeout=5, installer_ended=None, watch=None, hang_seconds=10,
                progress_files=()):
        command = ["sh", "-c", script]
        return self.session._execute(command, self.folder, dict(os.environ), output, timeout, watch,
                                     installer_ended, hang_seconds, progress_files)

    def test_a_run_that_ends(self):
        ran = self.execute("echo out; echo err >&2; exit 3")
        self.assertEqual(ran, Ran(3, b"out\n", b"err\n", None))

    def test_a_run_on_a_terminal_shows_both_outputs_on_its_screen(self):
        seen = []
        ran = self.execute("test -t 1 && echo on a terminal; echo err >&2; echo 0024:err:module:x gone >&2; "
                           "sleep 0.3; exit 2",
                           output=wine_session.TERMINAL, watch=lambda screen, running: seen.append(running))
        # Wine's debug lines are error output only.
        self.assertEqual(ran, Ran(2, b"on a terminal\r\nerr\r\n",
                                  b"on a terminal\r\nerr\r\n0024:err:module:x gone\r\n", None))
        self.assertIn(True, seen, "watched while it ran")
        self.assertEqual(seen[-1], False, "and once it had ended")

    def test_a_terminal_is_followed_until_its_last_writer_closes_it(self):
        # The program ends at once; what it left behind writes on for 1.5 s
        # and then closes the terminal, the way Wine's console draws after
        # its program has ended.
        ran = self.execute("(sleep 1.5; echo drawn late) & echo first; exit 0", output=wine_session.TERMINAL,
                           timeout=30)
        self.assertEqual(ran, Ran(0, b"first\r\ndrawn late\r\n", b"first\r\ndrawn late\r\n", None))

    def test_a_stall(self):
        ran = self.execute("sleep 60", timeout=0.5)
        self.assertEqual((ran.status, ran.interruption.kind), (None, STALLED))
        noticed = re.fullmatch(r"it made no progress for 0\.5 s \(noticed after ([0-9.]+) s\)", ran.interruption.reason)
        self.assertTrue(noticed, ran.interruption.reason)
        self.assertGreaterEqual(float(noticed.group(1)), 0.5)
        self.assertLess(float(noticed.group(1)), 30, "ended by its bound, not left to the sleep")

    def test_progress_keeps_a_run_going(self):
        # Output every 0.1 s for 3 s, then 3 s later a watched file that
        # appears, then 3 s later error output, then the end: the whole run
        # outlasts the bound of 5 s, and no gap reaches it. A gap is its
        # sleep and the start of that one process (the file is made by the
        # shell itself), so a slow machine has 2 s to start it.
        watched = self.folder / "record.bin"
        ran = self.execute(f"for i in $(seq 30); do sleep 0.1; echo $i; done; sleep 3; : > {watched}; "
                           f"sleep 3; echo >&2 done; exit 4", timeout=5, progress_files=[watched])
        self.assertEqual(ran, Ran(4, "".join(f"{i}\n" for i in range(1, 31)).encode(), b"done\n", None))
        # A file that is not watched is no progress: the same gaps are one,
        # longer than the bound at any speed.
        watched.unlink()
        ran = self.execute(f"echo 1; sleep 3; : > {watched}; sleep 3; echo >&2 done; exit 4", timeout=5)
        self.assertEqual(ran.interruption.kind, STALLED)

    def test_a_program_running_on_after_its_installer_ended(self):
        ended = self.folder / "record.bin.ended"
        # The installer's end is seen once the file is there; a program that
        # ends in time after it is no hang (far within the bound, at any load).
        ran = self.execute(f"touch {ended}; sleep 0.2; exit 0", installer_ended=ended, hang_seconds=30)
        self.assertEqual(ran, Ran(0, b"", b"", None))
        ended.unlink()
        started = time.monotonic()
        ran = self.execute(f"sleep 0.3; touch {ended}; sleep 60", timeout=30, installer_ended=ended,
                           hang_seconds=0.5)
        self.assertLess(time.monotonic() - started, 30, "not left to the run's timeout")
        self.assertEqual((ran.status, ran.interruption.kind), (None, HUNG))
        self.assertRegex(ran.interruption.reason,
                         r"^it was still running 0\.5 s after its installer had ended \(noticed after ")
        # Without an installer's end to watch, the same program only stalls.
        ran = self.execute("sleep 60", timeout=0.5, installer_ended=self.folder / "never")
        self.assertEqual(ran.interruption.kind, STALLED)

    def test_a_server_that_dies_during_a_run(self):
        self.session.server = subprocess.Popen(["sh", "-c", "sleep 0.3; kill -KILL $$"])
        started = time.monotonic()
        ran = self.execute("sleep 60", timeout=30)
        self.assertLess(time.monotonic() - started, 30, "not left to the run's timeout")
        self.assertEqual((ran.status, ran.interruption.kind), (None, SERVER_DIED))
        self.assertRegex(ran.interruption.reason, r"^the wineserver died \(status -9\) \(noticed after ")


class Writers(unittest.TestCase):
    """The one writer of batch files and the one of registry files."""

    def test_a_batch_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder) / "run.cmd"
            self.assertEqual(wine_session.write_batch(path, ['"Z:\\a b\\x.exe" /q', "echo %ERRORLEVEL%"]),
                             wine_session.windows_path(path))
            self.assertEqual(path.read_bytes(), b'@echo off\r\n"Z:\\a b\\x.exe" /q\r\necho %ERRORLEVEL%\r\n')

    def test_a_registry_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder) / "x.reg"
            wine_session.write_registry_file(path, [
                ("HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\a.exe", {"Version": "win2k"}),
                ("HKEY_LOCAL_MACHINE\\K", {"Start": 3, "Gone": None, "Text": "\u00e9\u4e2d"}),
                ("-HKEY_LOCAL_MACHINE\\Removed", {})])
            self.assertEqual(path.read_bytes(), (
                "\ufeffWindows Registry Editor Version 5.00\r\n\r\n"
                "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\a.exe]\r\n\"Version\"=\"win2k\"\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\K]\r\n\"Start\"=dword:00000003\r\n\"Gone\"=-\r\n\"Text\"=\"\u00e9\u4e2d\"\r\n\r\n"
                "[-HKEY_LOCAL_MACHINE\\Removed]\r\n\r\n").encode("utf-16-le"))


class PrefixKey(unittest.TestCase):
    """A prepared prefix is kept until something that shapes it changes."""

    def key(self, path=NATIVE_PATH, winearch=None, versions=("win2k",), overrides=None):
        made = WineSession("/p", path, "/l/wine64", "/l/wine", winearch)
        if overrides:
            made.wine_settings["WINEDLLOVERRIDES"] = overrides
        return wine_prefix.preparation_key(made, wine_prefix.registry_keys(wine_prefix.CONFIGURATIONS["wow64"],
                                                                          versions))

    def test_what_changes_the_key(self):
        first = self.key()
        self.assertEqual(self.key(), first, "the same prefix, the same key")
        for changed in (self.key(path=EMULATED_PATH), self.key(winearch="win32"),
                        self.key(versions=("win2k", "winxp")), self.key(overrides="mshtml=d")):
            self.assertNotEqual(changed, first)

    def test_the_emulated_layout_counts_only_where_it_is_used(self):
        saved = emulation.layout_code
        try:
            emulation.layout_code = lambda: "layout one"
            native, emulated = self.key(), self.key(path=EMULATED_PATH)
            emulation.layout_code = lambda: "layout two"
            self.assertEqual(self.key(), native)
            self.assertNotEqual(self.key(path=EMULATED_PATH), emulated)
        finally:
            emulation.layout_code = saved


# The kernel's answer when it will not run 32-bit code.
REFUSAL = 'this kernel does not run 32-bit x86 code (starting /x gives "Exec format error")'
NEITHER = "is neither native nor emulated"
E2E_TEST = pathlib.Path(__file__).resolve().parent / "wine_e2e_test.py"
INTERRUPTION_TEST = pathlib.Path(__file__).resolve().parent / "interruption_test.py"
PREFIX_TOOL = pathlib.Path(__file__).resolve().parent / "wine_prefix.py"
PACKAGER_TEST = pathlib.Path(__file__).resolve().parent / "packager_page_test.py"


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
            both = WineSession("/p", NATIVE_PATH, "/l/wine64", loader_32="/l/wine")
            alone = WineSession("/p", NATIVE_PATH, "/l/wine")  # a 32-bit prefix, or the stock 64-bit Wine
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
                    started = WineSession(prefix, NATIVE_PATH, "/l/wine64", loader_32="/l/wine")
                    self.assertEqual(started.command(program, ["/c", "x"], folder), [*start, "/c", "x"])
            # A file of that name where the program runs is that file.
            write_pe(folder / "cmd", 0x014C)
            self.assertEqual(WineSession(folder / "prefix64", NATIVE_PATH, "/l/wine64", loader_32="/l/wine").command(
                "cmd", [], folder), ["/l/wine", "cmd"])

    def test_a_run_starts_its_program_by_that_rule(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            write_pe(folder / "x86.exe", 0x014C)
            # Loaders that say what they were given, in a session without a server.
            for name in ("wine", "wine64"):
                (folder / name).write_text(f'#!/bin/sh\necho "{name} $*"\n')
                (folder / name).chmod(0o755)
            ran = WineSession(folder / "prefix", NATIVE_PATH, folder / "wine64", loader_32=folder / "wine")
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
                result, _ = quietly(code_path.choose, forced, lambda: probes.append(1) or refusal)
                if expected in (NATIVE, EMULATED):
                    self.assertEqual(result.name, expected)
                else:
                    self.assertIsInstance(result, Unavailable)
                    self.assertEqual(str(result), expected)
                self.assertEqual(bool(probes), asked)
        self.assertEqual(str(code_path.choose(None, lambda: REFUSAL)), f"emulated: through qemu-user, because {REFUSAL}")
        self.assertEqual(str(code_path.choose(None, lambda: None)), "native: this kernel runs 32-bit x86 code")
        self.assertEqual(code_path.chosen({"DRVSETUP_WINE32": "emulated"}).name, EMULATED)

    def test_the_kernel_is_asked_by_starting_a_program(self):
        with tempfile.TemporaryDirectory() as folder:
            unknown = pathlib.Path(folder) / "unknown"
            unknown.write_bytes(b"\0\1\2\3 a format no kernel knows\n")
            unknown.chmod(0o755)
            self.assertEqual(code_path.kernel_refusal(unknown),
                             f"this kernel does not run 32-bit x86 code (starting {unknown} gives "
                             f"\"{os.strerror(errno.ENOEXEC)}\")")
            self.assertIsNone(code_path.kernel_refusal("/bin/true"))
            missing, _ = quietly(code_path.kernel_refusal, pathlib.Path(folder) / "missing")
            self.assertIsInstance(missing, Unavailable)
            self.assertRegex(str(missing), r"/missing cannot be started \(No such file or directory\): ")

    def test_debians_32_bit_loader_gets_the_answer_a_32_bit_program_gets(self):
        if not code_path.DEBIAN_LOADER_32.exists():
            self.skipTest(f"{code_path.DEBIAN_LOADER_32} is not installed")
        with tempfile.TemporaryDirectory() as folder:
            program = pathlib.Path(folder) / "exit"
            write_i386_program(program)
            by_program, by_loader = code_path.kernel_refusal(program), code_path.kernel_refusal()
            if by_program is None:  # where it runs, it runs as written
                self.assertEqual(subprocess.run([str(program)]).returncode, 0)
            else:  # and where it does not, it is a valid program all the same
                ran = subprocess.run(["qemu-i386-static", str(program)])
                self.assertEqual(ran.returncode, 0)
        self.assertEqual(by_program is None, by_loader is None, (by_program, by_loader))

    def test_each_configuration_on_each_path(self):
        build = pathlib.Path("/b")
        native, emulated = code_path.Path(NATIVE, "asked"), code_path.Path(EMULATED, "asked")
        cases = (
            # (configuration, path, loader, the 32-bit programs' loader, WINEARCH, emulated, prefix,
            #  the suite's first line)
            ("wow64", native, "/usr/lib/wine/wine64", "/usr/lib/wine/wine", None, False, "wow64-native",
             "32-bit Windows code runs native: asked; prefix wow64-native"),
            ("wow64", emulated, "/b/wine/root/lib/wine/wine64", "/b/wine/root/lib/wine/wine", None, True,
             "wow64-emulated", "32-bit Windows code runs emulated: asked; prefix wow64-emulated"),
            ("win32", native, "/usr/lib/wine/wine", "/usr/lib/wine/wine", "win32", False, "win32-native",
             "32-bit Windows code runs native: asked; prefix win32-native"),
            ("win32", emulated, "/b/wine/root/lib/wine/wine", "/b/wine/root/lib/wine/wine", "win32", True,
             "win32-emulated", "32-bit Windows code runs emulated: asked; prefix win32-emulated"),
            # The stock 64-bit Wine runs no 32-bit program, whatever the path.
            ("win64", native, "/usr/lib/wine/wine64", None, None, False, "win64",
             "native: 64-bit code only, on Debian's Wine as it is; prefix win64"),
            ("win64", emulated, "/usr/lib/wine/wine64", None, None, False, "win64",
             "native: 64-bit code only, on Debian's Wine as it is; prefix win64"),
        )
        for name, path, loader, loader_32, winearch, is_emulated, prefix, described in cases:
            with self.subTest(configuration=name, path=path.name):
                made = wine_prefix.session(build, wine_prefix.CONFIGURATIONS[name], path)
                self.assertEqual((made.loader, made.loader_32, made.env.get("WINEARCH"), made.emulated),
                                 (loader, loader_32, winearch, is_emulated))
                self.assertEqual(made.prefix, build / "wine" / "prefixes" / prefix)
                self.assertEqual(wine_prefix.described(made), described)
        # The tools' sessions (the demo, the benchmark) follow the same rule.
        for path, folder in ((native, "/usr/lib/wine"), (emulated, "/b/wine/root/lib/wine")):
            made = code_path.session(build, "demo", path)
            self.assertEqual((made.loader, made.loader_32, made.emulated, made.prefix.name),
                             (f"{folder}/wine64", f"{folder}/wine", path is emulated, f"demo-{path.name}"))

    def test_the_emulated_layout_is_laid_out_on_that_path_alone(self):
        """code_path.prepare() runs the layout's script once for the build on
        the emulated path and nothing natively; the script here only
        records that it ran, and ends with the status it is given."""
        cases = (
            # (DRVSETUP_WINE32, what the kernel says, the script's status, the path or the one
            #  line of failure, whether the script ran)
            (None, None, 0, NATIVE, False),
            ("native", None, 0, NATIVE, False),
            (None, None, 3, NATIVE, False),  # a script that would fail is never run natively
            (None, REFUSAL, 0, EMULATED, True),
            ("emulated", None, 0, EMULATED, True),
            ("emulated", None, 3, "the emulated path's Wine could not be laid out under {build}/wine: "
                                  "{scripts}/prepare.sh {build} ended with status 3", True),
        )
        with tempfile.TemporaryDirectory() as folder:
            scripts = pathlib.Path(folder) / "emulated"
            scripts.mkdir()
            saved = emulation.HERE
            emulation.HERE = scripts
            try:
                for number, (forced, refusal, status, expected, ran) in enumerate(cases):
                    with self.subTest(forced=forced, refusal=refusal, status=status):
                        (scripts / "prepare.sh").write_text(f'#!/bin/sh\necho "$@" >> "$1/laid-out"\nexit {status}\n')
                        (scripts / "prepare.sh").chmod(0o755)
                        build = pathlib.Path(folder) / f"build{number}"
                        build.mkdir()
                        result, _ = quietly(code_path.prepare, build, code_path.choose(forced, lambda: refusal))
                        if expected in (NATIVE, EMULATED):
                            self.assertIsInstance(result, code_path.Path)
                            self.assertEqual(result.name, expected)
                        else:
                            self.assertIsInstance(result, Unavailable)
                            self.assertEqual(str(result), expected.format(build=build, scripts=scripts))
                        self.assertEqual(sorted(os.listdir(build)), ["laid-out"] if ran else [])
                        if ran:
                            self.assertEqual((build / "laid-out").read_text(), f"{build}\n", "once, for this build")
            finally:
                emulation.HERE = saved

    def test_a_suite_on_the_emulated_path_without_its_wine_fails_in_one_line(self):
        for script, arguments, line in ((E2E_TEST, ["wow64", "{build}"], "wow64: FAILED: {}\n"),
                                        (E2E_TEST, ["win32", "{build}"], "win32: FAILED: {}\n"),
                                        (PACKAGER_TEST, ["wow64", "{build}"], "wow64: FAILED: {}\n"),
                                        (INTERRUPTION_TEST, ["{build}", "wow64", "--", "false"], "FAILED: {}\n"),
                                        (PREFIX_TOOL, ["{build}", "win32"], "win32: FAILED: {}\n")):
            with self.subTest(command=f"{script.name} {' '.join(arguments)}"), \
                    tempfile.TemporaryDirectory() as folder:
                build = pathlib.Path(folder)
                fake_windows_builds(build)  # all a suite needs but the emulated path's Wine
                command = [script, *(argument.format(build=build) for argument in arguments)]
                loader = "wine" if "win32" in arguments else "wine64"
                missing = (f"{build}/wine/root/lib/wine/{loader} is missing: run python3 -B "
                           f"tools/wine/code_path.py --prepare {build} first")
                ran = subprocess.run([sys.executable, *map(str, command)], capture_output=True, text=True,
                                     env=dict(os.environ, DRVSETUP_WINE32="emulated"), timeout=60)
                self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (1, "", line.format(missing)))
                self.assertEqual(sorted(os.listdir(build)), ["win32", "win64"], "nothing was made")

    def test_a_path_that_cannot_be_had_fails_at_once_in_one_line(self):
        values = ["bogus"]
        refusal = code_path.kernel_refusal() if code_path.DEBIAN_LOADER_32.exists() else None
        if refusal:  # natively forced where the kernel refuses: only such a kernel can show it
            values.append("native")
        with tempfile.TemporaryDirectory() as folder:
            build = pathlib.Path(folder)
            # What a wow64 suite needs, as empty files: it must stop before using them.
            fake_windows_builds(build)
            loader = emulation.loader(build, "wine64")
            loader.parent.mkdir(parents=True)
            loader.touch()
            for value in values:
                unavailable = (f"DRVSETUP_WINE32=bogus {NEITHER}" if value == "bogus"
                               else f"DRVSETUP_WINE32=native, but {refusal}")
                for command, line in (([E2E_TEST, "wow64", build], f"wow64: FAILED: {unavailable}\n"),
                                      ([INTERRUPTION_TEST, build, "wow64", "--", "false"],
                                       f"FAILED: {unavailable}\n"),
                                      ([PREFIX_TOOL, build, "wow64", "win32"], f"wow64: FAILED: {unavailable}\n")):
                    with self.subTest(value=value, command=command[0].name):
                        ran = subprocess.run([sys.executable, *map(str, command)], capture_output=True,
                                             text=True, env=dict(os.environ, DRVSETUP_WINE32=value),
                                             timeout=60)
                        self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (1, "", line))
                        self.assertFalse((build / "wine" / "prefixes").exists(), "no prefix was made")


class ServerStart(unittest.TestCase):
    """A server that exits or opens no socket fails the session clearly."""

    def start_with(self, server_program, socket_timeout):
        with tempfile.TemporaryDirectory() as folder:
            started = session(False, prefix=pathlib.Path(folder) / "prefix")
            started.prefix.mkdir()
            started.tmp.mkdir(exist_ok=True)
            started.logs.mkdir(parents=True)
            saved = wine_session.WINESERVER, wine_session.SOCKET_TIMEOUT
            wine_session.WINESERVER, wine_session.SOCKET_TIMEOUT = server_program, socket_timeout
            try:
                result, _ = quietly(started._start_server)
            finally:
                wine_session.WINESERVER, wine_session.SOCKET_TIMEOUT = saved
            left = started.processes()
            again, _ = quietly(started.run, "x")
        return result, left, again

    def test_no_wine_process_is_given_tmpdir(self):
        # Wine 10's wineserver (Debian 13) exits at once with "free():
        # invalid pointer" whenever TMPDIR is set; Wine 8's does not.
        saved = os.environ.get("TMPDIR")
        os.environ["TMPDIR"] = "/var/tmp"
        try:
            started = session(False)
        finally:
            if saved is None:
                del os.environ["TMPDIR"]
            else:
                os.environ["TMPDIR"] = saved
        self.assertNotIn("TMPDIR", started.env)
        self.assertEqual(started.env["WINEPREFIX"], "/nonexistent/prefix")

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


class StartedProcesses(unittest.TestCase):
    """What every process a session starts inherits."""

    def test_wine_s_processes_start_without_address_randomization(self):
        # A 64-bit Wine process whose heap Linux put over 0x7FFE0000 dies
        # before its program runs. In a process of its own: the setting is
        # inherited by whatever that process starts afterwards.
        with tempfile.TemporaryDirectory() as folder:
            prefix = pathlib.Path(folder) / "prefix"
            prefix.mkdir()
            self.addCleanup(wine_session.kill_prefix_processes, prefix)
            shown = subprocess.run(session_process(prefix, """
                def personality():
                    return subprocess.run(["cat", "/proc/self/personality"], capture_output=True,
                                          text=True, check=True).stdout.strip()
                before = personality()
                session._ready()
                print(before, personality())
                session.shutdown()
                """), capture_output=True, text=True, timeout=WAIT_BOUND)
        self.assertEqual(shown.stderr, "")
        before, after = (int(value, 16) for value in shown.stdout.split())
        self.assertEqual(before & wine_session.ADDR_NO_RANDOMIZE, 0, "this machine randomizes addresses")
        self.assertEqual(after, before | 0x0040000)


class Watchdog(unittest.TestCase):
    """Once the process that ran a session has ended, however it ended, no
    process of its prefix is left, not even one detached from its tree."""

    def kill_a_session_leaving_a_process(self, prefix, hold):
        """A session's process that holds the prefix (with `hold`), starts
        the watchdog and a process of the prefix in a session of its own, as
        Wine starts its services, and is then killed without a word; returns
        it. Whatever it leaves is ended when the test ends."""
        self.addCleanup(wine_session.kill_prefix_processes, prefix)
        child = subprocess.Popen(session_process(prefix, f"""
            session.logs.mkdir(parents=True)
            {"session.hold()" if hold else ""}
            session._start_watchdog()
            subprocess.Popen(["sleep", "60"], env=session.env, start_new_session=True)
            print("ready", flush=True)
            time.sleep(60)
            """), stdout=subprocess.PIPE)
        self.addCleanup(child.wait)
        self.addCleanup(child.kill)
        self.addCleanup(child.stdout.close)
        self.assertEqual(child.stdout.readline(), b"ready\n")
        # The detached process was started before "ready", but may not
        # have set up its environment yet.
        wait_until(lambda: len(wine_session.prefix_processes(prefix)) == 1, WAIT_BOUND,
                   "the detached process to run")
        child.send_signal(signal.SIGKILL)
        return child

    def test_a_killed_session_leaves_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            prefix = pathlib.Path(folder) / "prefix"
            prefix.mkdir()
            self.kill_a_session_leaving_a_process(prefix, hold=False)
            wait_until(lambda: not wine_session.prefix_processes(prefix), WAIT_BOUND,
                       "the watchdog to end the detached process")
            log = (pathlib.Path(folder) / "prefix-logs" / "session" / "0001-watchdog.txt")
            wait_until(lambda: "watchdog:" in log.read_text(), WAIT_BOUND, "the watchdog's report")
            self.assertEqual(log.read_text(), f"watchdog: the session's process ended; 1 process(es) of "
                                              f"{prefix} were left and have been ended\n")

    def test_the_next_session_waits_for_the_watchdog(self):
        # A watchdog still ending what a killed session left must not end
        # the next session's server: it holds the prefix until it is done.
        with tempfile.TemporaryDirectory() as folder:
            prefix = pathlib.Path(folder) / "prefix"
            prefix.mkdir()
            self.kill_a_session_leaving_a_process(prefix, hold=True).wait()
            nxt = session(False, prefix)
            self.addCleanup(nxt.shutdown)
            nxt.hold()
            self.assertEqual(wine_session.prefix_processes(prefix), [], "the prefix was free before the watchdog ended")


class PrefixLock(unittest.TestCase):
    """One process at a time holds a prefix, whatever started it."""

    def test_another_process_waits_for_the_prefix(self):
        with tempfile.TemporaryDirectory() as folder:
            prefix = pathlib.Path(folder) / "prefix"
            holder = session(False, prefix)
            holder.hold()
            other = textwrap.dedent(f"""
                import sys
                sys.path.insert(0, {str(TOOLS)!r})
                import wine_session
                wine_session.LOCK_TIMEOUT = 1
                wine_session.WineSession({str(prefix)!r}, None, "/nonexistent/loader").hold()
                print("held")
                """)
            ran = subprocess.run([sys.executable, "-c", other], capture_output=True, text=True, timeout=WAIT_BOUND)
            self.assertNotEqual(ran.returncode, 0)
            self.assertEqual(ran.stdout, "")
            self.assertIn("[wine] prefix is in use by another process; waiting for it\n", ran.stderr)
            self.assertIn(f"waiting.WaitExpired: waited 1 s for {prefix} to be free, in vain", ran.stderr)
            holder.shutdown()  # lets it go
            ran = subprocess.run([sys.executable, "-c", other], capture_output=True, text=True, timeout=WAIT_BOUND)
            self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (0, "held\n", ""))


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

    def test_a_process_tree_by_parents(self):
        Process = processes.Process
        table = [Process(1, 0, b"init"), Process(10, 1, b"suite"), Process(11, 10, b"wineserver"),
                 Process(12, 10, b"launcher"), Process(13, 12, b"installer"), Process(20, 1, b"services")]
        self.assertEqual(processes.tree(10, table), [10, 11, 12, 13])
        self.assertEqual(processes.tree(13, table), [13])

    def test_a_prefixs_processes_by_name(self):
        with tempfile.TemporaryDirectory() as folder:
            prefix = pathlib.Path(folder) / "prefix"
            env = dict(os.environ, WINEPREFIX=str(prefix))
            # A Wine helper in a clone named after the project, and the program.
            sleeper = [sys.executable, "-c", "import time; time.sleep(30)"]
            helper = subprocess.Popen([*sleeper, f"{folder}/drvsetup/wine"], env=env)
            program = subprocess.Popen([*sleeper, "C:\\case\\drvsetup.exe"], env=env)
            try:
                # A process just started may not show its arguments and
                # environment yet (vfork lets the parent on first).
                wait_until(lambda: len(wine_session.prefix_processes(prefix)) == 2, WAIT_BOUND,
                           "both processes to run")
                self.assertEqual(wine_session.prefix_processes(prefix, "drvsetup"), [program.pid])
                self.assertEqual(sorted(wine_session.prefix_processes(prefix)), sorted([helper.pid, program.pid]))
            finally:
                for child in (helper, program):
                    child.kill()
                    child.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
