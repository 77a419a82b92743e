#!/usr/bin/python3
"""The retry rules of the Wine harness, without Wine: what counts as a run
lost by the emulation, what is made again, and what is never hidden."""
import contextlib
import io
import pathlib
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).parent))
from wine_session import (ATTEMPTS, EmulationLost, RunsLost, WineSession,  # noqa: E402
                          emulation_fault)

QEMU_FAULT = b"qemu: uncaught target signal 11 (Segmentation fault) - core dumped"


def session(emulated):
    return WineSession("/nonexistent/prefix", "/nonexistent/loader", emulated=emulated)


class Faults(unittest.TestCase):
    def test_which_error_output_is_an_emulation_fault(self):
        cases = (
            (b"", None),
            (b"fixme:ver:GetCurrentPackageId stub\n", None),
            (b"err:module:import_dll Library x.dll not found\n", None),
            (b"noise\n" + QEMU_FAULT + b"\nmore\n", QEMU_FAULT.decode()),
            (b"wine client error:94: write: Bad file descriptor\n",
             "wine client error:94: write: Bad file descriptor"),
        )
        for output, fault in cases:
            with self.subTest(output=output):
                self.assertEqual(emulation_fault(output), fault)

    def test_only_an_emulated_session_reads_a_fault_as_a_lost_run(self):
        with contextlib.redirect_stderr(io.StringIO()):
            with self.assertRaisesRegex(EmulationLost, "qemu: uncaught target signal"):
                session(True).check_error_output(QEMU_FAULT, "drvsetup.exe")
        session(False).check_error_output(QEMU_FAULT, "drvsetup.exe")
        session(True).check_error_output(b"err:module: something of the program's own\n", "drvsetup.exe")


class Retrying(unittest.TestCase):
    def retry(self, outcomes):
        """Runs retrying() over attempts that raise or return `outcomes` in
        turn; returns (its result or exception, attempts made, error output)."""
        calls = []

        def attempt():
            outcome = outcomes[len(calls)]
            calls.append(outcome)
            if isinstance(outcome, BaseException):
                raise outcome
            return outcome

        log = io.StringIO()
        with contextlib.redirect_stderr(log):
            try:
                result = session(True).retrying("case", attempt)
            except BaseException as raised:  # noqa: B036 - the test inspects it
                result = raised
        return result, len(calls), log.getvalue()

    def test_a_run_that_ends_is_not_made_again(self):
        self.assertEqual(self.retry([(0, b"out")]), ((0, b"out"), 1, ""))

    def test_a_lost_run_is_made_again_and_said_so(self):
        result, calls, log = self.retry([EmulationLost("qemu died"), (0, b"out")])
        self.assertEqual((result, calls), ((0, b"out"), 2))
        self.assertIn("case: run 1 of 3 lost by the emulation; trying again", log)

    def test_the_third_loss_fails_saying_so(self):
        result, calls, log = self.retry([EmulationLost(f"loss {n}") for n in range(ATTEMPTS)] + [(0, b"")])
        self.assertEqual(calls, ATTEMPTS)
        self.assertIsInstance(result, RunsLost)
        self.assertIsInstance(result, AssertionError, "a test failure, not an error")
        self.assertRegex(str(result), r"^the emulation lost case 3 times.*loss 0.*loss 1.*loss 2")
        self.assertIn("giving up", log)

    def test_a_failure_of_the_program_is_never_made_again(self):
        for failure in (AssertionError("wrong output"), ValueError("bad record")):
            with self.subTest(failure=failure):
                result, calls, log = self.retry([failure, (0, b"would pass")])
                self.assertIs(result, failure)
                self.assertEqual((calls, log), (1, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
