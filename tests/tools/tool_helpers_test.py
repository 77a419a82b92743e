#!/usr/bin/python3
"""The helpers the tools share, each on its own: the quiet run of a command
(tools/lib/quiet.sh), the command run-launcher.sh shows (tools/lib/
run_launcher.py), and the usage of the two check scripts. None needs a build,
Wine or root's rights.

    tool_helpers_test.py
"""
import pathlib
import random
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(ROOT / "tools/lib"))
import run_launcher  # noqa: E402

QUIET = ROOT / "tools/lib/quiet.sh"


def quietly(folder, *arguments):
    """bash runs `quietly ARGUMENTS...` with quiet.sh sourced, in folder, and
    says quietly's status after it."""
    script = f'set -euo pipefail; source "{QUIET}"; status=0; quietly "$@" || status=$?; echo "status $status"'
    return subprocess.run(["bash", "-c", script, "bash", *arguments], cwd=folder, capture_output=True, text=True,
                          timeout=60, check=True)


class Quietly(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.folder = pathlib.Path(scratch.name)
        self.log = self.folder / "run.log"

    def test_a_command_that_succeeds_shows_nothing_and_leaves_no_log(self):
        ran = quietly(self.folder, str(self.log), "bash", "-c", "echo out; echo err >&2")
        self.assertEqual((ran.stdout, ran.stderr), ("status 0\n", ""))
        self.assertFalse(self.log.exists())

    def test_a_command_that_fails_shows_its_log_and_gives_its_status(self):
        # 30 lines of output and errors, mixed, then status 3: the last 20,
        # or all with --all, are shown; the log keeps all of them.
        lines = [f"{'err' if number % 3 == 0 else 'out'} {number}" for number in range(1, 31)]
        command = "for n in $(seq 1 30); do if ((n % 3 == 0)); then echo err $n >&2; else echo out $n; fi; done; exit 3"
        for options, shown in (([], lines[-20:]), (["--all"], lines)):
            with self.subTest(options=options):
                ran = quietly(self.folder, *options, str(self.log), "bash", "-c", command)
                self.assertEqual(ran.stdout.splitlines(), shown + ["status 3"])
                self.assertEqual(ran.stderr, "")
                self.assertEqual(self.log.read_text().splitlines(), lines)

    def test_a_shell_function_is_run_with_its_arguments(self):
        script = (f'source "{QUIET}"; twice() {{ echo "$1$1"; [[ $2 == ok ]]; }}; '
                  f'quietly "{self.log}" twice "a b" ok && echo passed; quietly "{self.log}" twice "a b" no || echo "failed $?"')
        ran = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=60, check=True)
        self.assertEqual(ran.stdout, "passed\na ba b\nfailed 1\n")


def split(command_line):
    """The arguments a Windows program's runtime reads from a command line
    after the program's name: white space outside quotes ends an argument;
    2n backslashes before a double quote are n backslashes and the quote
    opens or closes a quoted part, 2n + 1 are n and a literal quote; other
    backslashes are ordinary."""
    arguments, current, started, quoting, index = [], [], False, False, 0
    while index < len(command_line):
        character = command_line[index]
        if character in " \t" and not quoting:
            if started:
                arguments.append("".join(current))
            current, started = [], False
            index += 1
            continue
        started = True
        if character == "\\":
            run = len(command_line[index:]) - len(command_line[index:].lstrip("\\"))
            index += run
            if index < len(command_line) and command_line[index] == '"':
                current.append("\\" * (run // 2))
                if run % 2:
                    current.append('"')
                    index += 1
            else:
                current.append("\\" * run)
            continue
        if character == '"':
            quoting = not quoting
        else:
            current.append(character)
        index += 1
    if started:
        arguments.append("".join(current))
    return arguments


class ShownCommand(unittest.TestCase):
    # (argument, as it is shown): the table of launcher/argument_quote.h.
    CASES = (
        ("x", "x"),
        ("", '""'),
        ("a b", '"a b"'),
        ("a\tb", '"a\tb"'),
        ('a"b', '"a\\"b"'),
        ('a\\"b', '"a\\\\\\"b"'),
        ("a b\\", '"a b\\\\"'),
        ("a\\b", "a\\b"),
        ("C:\\My Drivers\\", '"C:\\My Drivers\\\\"'),
    )

    def test_each_argument_is_quoted_as_windows_needs(self):
        for argument, shown in self.CASES:
            with self.subTest(argument=argument):
                self.assertEqual(run_launcher.quoted(argument), shown)

    def test_the_command_reads_back_as_the_arguments_given(self):
        self.assertEqual(run_launcher.command_line("drvsetup.exe", ["/q", "C:\\My Drivers"]),
                         'drvsetup.exe /q "C:\\My Drivers"')
        self.assertEqual(run_launcher.command_line("drvsetup.exe", []), "drvsetup.exe")
        # Arguments of the characters that matter, at random (seeded): the
        # first that does not read back is named.
        generator = random.Random(38)
        for _ in range(2000):
            arguments = ["".join(generator.choice('ab\\" \t') for _ in range(generator.randrange(6)))
                         for _ in range(generator.randrange(1, 4))]
            shown = run_launcher.command_line("drvsetup.exe", arguments)
            self.assertEqual(split(shown)[1:], arguments, f"shown as {shown}")


class CheckScriptUsage(unittest.TestCase):
    def test_a_wrong_option_shows_a_usage_that_names_every_option(self):
        for script in ("check-native-path.sh", "check-fresh-debian.sh"):
            with self.subTest(script):
                path = ROOT / "tools" / script
                ran = subprocess.run([str(path), "--no-such-option"], capture_output=True, text=True, timeout=60)
                self.assertEqual((ran.returncode, ran.stdout), (2, ""))
                self.assertTrue(ran.stderr.startswith(f"usage: tools/{script} "), ran.stderr)
                # Every option the script reads, each on a line of its own.
                options = set(re.findall(r"^ +(--[a-z0-9-]+)\)", path.read_text(), re.M))
                self.assertGreaterEqual(len(options), 4)
                described = set(re.findall(r"^ +(--[a-z0-9-]+)", ran.stderr, re.M))
                self.assertEqual(described, options)


if __name__ == "__main__":
    unittest.main()
