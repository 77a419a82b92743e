#!/usr/bin/python3
"""A CTest run of one Wine configuration that its own timeout kills leaves no
process of the configuration's prefix behind.

    interruption_test.py CTEST BUILD CONFIGURATION SECONDS -- COMMAND...

Runs COMMAND (the configuration's end-to-end test) as the one test of a
scratch CTest project with a TIMEOUT of SECONDS, watches the prefix's
processes meanwhile, and, once CTest has killed the test, checks that every
process of the prefix ends within LIMIT seconds. Exits with 77 (skipped)
when the builds are missing.
"""
import pathlib
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import wine_prefix  # noqa: E402  (it makes tools/wine/ importable)
from wine_session import prefix_processes  # noqa: E402

SKIPPED = 77
LIMIT = 45


def cmake_quoted(argument):
    """One argument as a quoted argument of the CMake language."""
    for special in ("\\", '"', "$", ";"):
        argument = argument.replace(special, "\\" + special)
    return f'"{argument}"'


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
    ctest, build, configuration, seconds = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3], sys.argv[4]
    command = sys.argv[6:]
    missing = wine_prefix.missing_builds(build, configuration)
    if missing:
        print(f"SKIPPED: {missing}")
        sys.exit(SKIPPED)
    try:  # the prefix of the path the killed suite takes (tools/wine/wine32.py)
        prefix = wine_prefix.session(build, configuration).prefix
    except wine_prefix.Unavailable as unavailable:
        sys.exit(f"FAILED: {unavailable}")
    running = prefix_processes(prefix)
    if running:
        sys.exit(f"FAILED: processes of {prefix} run before the check starts:\n{described(running)}")

    project = build / "wine" / "interrupted" / configuration
    shutil.rmtree(project, ignore_errors=True)
    project.mkdir(parents=True)
    quoted = " ".join(cmake_quoted(part) for part in command)
    (project / "CTestTestfile.cmake").write_text(
        f"add_test(wine_{configuration} {quoted})\n"
        f"set_tests_properties(wine_{configuration} PROPERTIES TIMEOUT {seconds})\n")

    started = time.monotonic()
    with open(project / "ctest.log", "wb") as log:
        run = subprocess.Popen([ctest, "--test-dir", str(project), "--output-on-failure"],
                               stdout=log, stderr=subprocess.STDOUT)
    seen, seen_described = [], ""  # the prefix's processes at the last look before the kill
    while run.poll() is None:
        now = prefix_processes(prefix)
        if now:
            seen = now
            seen_described = described(now)
        time.sleep(0.1)
    killed = time.monotonic()
    output = (project / "ctest.log").read_text(errors="replace")
    if "***Timeout" not in output:
        sys.exit(f"FAILED: the test was not killed by its timeout of {seconds} s:\n{output}")
    if not seen:
        sys.exit(f"FAILED: no process of {prefix} was seen before the timeout, so this proves "
                 f"nothing; the timeout of {seconds} s is too short:\n{output}")
    print(f"CTest killed wine_{configuration} after {killed - started:.1f} s; then {len(seen)} "
          f"process(es) of its prefix ran:\n{seen_described}")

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
