#!/usr/bin/python3
"""A CTest run of one Wine configuration that its own timeout kills leaves no
process of the configuration's prefix behind.

    interruption_test.py CTEST BUILD CONFIGURATION SECONDS -- COMMAND...

Runs COMMAND (the configuration's end-to-end test) as the one test of a
scratch CTest project with a TIMEOUT of SECONDS, watches the prefix's
processes meanwhile, and, once CTest has killed the test, checks that it was
killed in one of the suite's first cases, with a program of the case
running, and that every process of the prefix ends within LIMIT seconds. A
missing build fails in CI and the test command (builds.py).
"""
import pathlib
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "wine"))
import builds  # noqa: E402
import code_path  # noqa: E402
import wine_prefix  # noqa: E402
from wine_session import prefix_processes, runs_program  # noqa: E402

LIMIT = 45
# The programs a case runs: the launcher and the stand-in installer, as
# opposed to Wine's own processes, which a booted prefix runs all the time.
CASE_PROGRAMS = ("drvsetup", "dpinst")
# How many cases may have finished when the kill comes: it must come in one
# of the first, while a case runs, not after the suite (or before it).
FIRST_CASES = 3
# A program of a case seen at most this long before CTest ended: the kill
# came while a case ran it (the prefix is looked at ten times a second).
RUNNING_AT_THE_KILL = 2.0
# The suite's verbose lines: "test_x (module.Class.test_x) ... " when a case
# starts, and "    (1.2 s)" when it has finished (wine_e2e_test.TimedResult).
STARTED = re.compile(r"^test_\w+ \(", re.M)
FINISHED = re.compile(r"^    \([0-9.]+ s\)$", re.M)


def cmake_quoted(argument):
    """One argument as a quoted argument of the CMake language."""
    for special in ("\\", '"', "$", ";"):
        argument = argument.replace(special, "\\" + special)
    return f'"{argument}"'


def case_program_running(pids):
    """Whether one of `pids` runs a program of a case."""
    for pid in pids:
        try:
            command = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
        except OSError:
            continue
        if any(runs_program(command, name) for name in CASE_PROGRAMS):
            return True
    return False


def described(pids):
    """Each process as "pid command", for the report."""
    lines = []
    for pid in pids:
        try:
            command = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ")
        except OSError:
            command = b"(ended)"
        lines.append(f"  {pid} {command.decode('utf-8', 'replace').strip()[:160]}")
    return "\n".join(lines)


def main():
    if len(sys.argv) < 7 or sys.argv[5] != "--":
        sys.exit(__doc__)
    ctest, build, name, seconds = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3], sys.argv[4]
    configuration = wine_prefix.CONFIGURATIONS[name]
    command = sys.argv[6:]
    try:
        wine_prefix.needed_files(build, configuration)
    except builds.Missing as missing:
        builds.unavailable(str(missing))
    try:  # the prefix of the path the killed suite takes (tools/wine/code_path.py)
        prefix = wine_prefix.session(build, configuration).prefix
    except code_path.Unavailable as unavailable:
        sys.exit(f"FAILED: {unavailable}")
    running = prefix_processes(prefix)
    if running:
        sys.exit(f"FAILED: processes of {prefix} run before the check starts:\n{described(running)}")

    project = build / "wine" / "interrupted" / name
    shutil.rmtree(project, ignore_errors=True)
    project.mkdir(parents=True)
    quoted = " ".join(cmake_quoted(part) for part in command)
    (project / "CTestTestfile.cmake").write_text(
        f"add_test(wine_{name} {quoted})\n"
        f"set_tests_properties(wine_{name} PROPERTIES TIMEOUT {seconds})\n")

    started = time.monotonic()
    with open(project / "ctest.log", "wb") as log:
        run = subprocess.Popen([ctest, "--test-dir", str(project), "--output-on-failure"],
                               stdout=log, stderr=subprocess.STDOUT)
    seen, seen_described = [], ""  # the prefix's processes at the last look before the kill
    case_seen = None  # when a program of a case was last seen running
    while run.poll() is None:
        now = prefix_processes(prefix)
        if now:
            seen = now
            seen_described = described(now)
            if case_program_running(now):
                case_seen = time.monotonic()
        time.sleep(0.1)
    killed = time.monotonic()
    output = (project / "ctest.log").read_text(errors="replace")
    if "***Timeout" not in output:
        sys.exit(f"FAILED: the test was not killed by its timeout of {seconds} s:\n{output}")
    if case_seen is None or killed - case_seen > RUNNING_AT_THE_KILL:
        sys.exit(f"FAILED: no program of a case ({', '.join(CASE_PROGRAMS)}) was seen running in {prefix} "
                 f"in the last {RUNNING_AT_THE_KILL} s before the kill, so this proves nothing about a kill "
                 f"in the middle of a case:\n{output}")
    started_cases, finished_cases = len(STARTED.findall(output)), len(FINISHED.findall(output))
    if not started_cases or finished_cases > FIRST_CASES:
        sys.exit(f"FAILED: the kill must come in one of the suite's first {FIRST_CASES + 1} cases; "
                 f"{started_cases} had started and {finished_cases} finished:\n{output}")
    print(f"CTest killed wine_{name} after {killed - started:.1f} s, after {finished_cases} case(s) of the suite "
          f"had finished, {killed - case_seen:.1f} s after a program of a case was last seen; "
          f"then {len(seen)} process(es) of its prefix ran:\n{seen_described}")

    left = prefix_processes(prefix)
    while left and time.monotonic() - killed < LIMIT:
        time.sleep(0.2)
        left = prefix_processes(prefix)
    if left:
        sys.exit(f"FAILED: {LIMIT} s after the kill, {len(left)} process(es) of {prefix} still run:\n"
                 f"{described(left)}")
    print(f"none was left {time.monotonic() - killed:.1f} s after the kill")


if __name__ == "__main__":
    main()
