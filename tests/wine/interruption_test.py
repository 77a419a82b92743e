#!/usr/bin/python3
"""A run of one Wine configuration killed as CTest's timeout kills a test, in
the middle of a case, leaves no process of the configuration's prefix behind.

    interruption_test.py BUILD CONFIGURATION -- COMMAND...

Runs COMMAND (one case of the configuration's end-to-end suite, whose
installer the case holds running until the kill, as this check tells it
by DRVSETUP_INTERRUPTION_CHECK) and kills it on the event, not on a clock: once
the case's installer runs, its launcher waiting for it. The kill is CTest's:
the test's process and every descendant, found by their parents, stopped
and then killed. Wine detaches every process it starts for a Windows
program (the installer among them) from the tree, and leaves them to the
session's watchdog. The moment is judged while the tree is stopped: the
launcher must be among its processes, and the installer still running in
the prefix. Then every process of the prefix must end within LIMIT seconds. A missing build fails in CI and the
test command (builds.py).
"""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "wine"))
import builds  # noqa: E402
import code_path  # noqa: E402
import processes  # noqa: E402
import wine_prefix  # noqa: E402
from waiting import WaitExpired, wait_until  # noqa: E402

# The watchdog ends what is left within a second; 45 s only ends a hang.
LIMIT = 45
# How long the suite may take to reach its case: booting its prefix, made
# anew when it is not prepared (slowest measured: 40 s, emulated).
CASE_BOUND = 600
# The programs a case runs, as opposed to Wine's own processes, which a
# booted prefix runs all the time: the launcher, started by the suite, and
# the stand-in installer, started by the launcher.
LAUNCHER, INSTALLER = "drvsetup", "dpinst"


def running(program, among):
    return [process for process in among if processes.runs_program(process.command, program)]


def stop_tree(root):
    """Stops `root` and every descendant, again while a new one appears (a
    process can start one before it is stopped); returns them, stopped."""
    stopped = set()

    def all_stopped():
        table = processes.table()
        members = processes.tree(root, table)
        new = [pid for pid in members if pid not in stopped]
        processes.signal_all(new, signal.SIGSTOP)
        stopped.update(new)
        return None if new else [process for process in table if process.pid in members]

    return wait_until(all_stopped, processes.KILL_BOUND, f"the processes of {root} to be stopped")


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        sys.exit(__doc__)
    build, name, command = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[4:]
    configuration = wine_prefix.CONFIGURATIONS[name]
    try:
        wine_prefix.needed_files(build, configuration)
    except builds.Missing as missing:
        builds.unavailable(str(missing))
    try:  # the prefix of the path the killed suite takes (tools/wine/code_path.py)
        prefix = wine_prefix.checked_session(build, configuration).prefix
    except code_path.Unavailable as unavailable:
        sys.exit(f"FAILED: {unavailable}")
    before = processes.table(prefix)
    if before:
        sys.exit(f"FAILED: processes of {prefix} run before the check starts:\n{processes.described(before)}")

    folder = build / "wine" / "interrupted" / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    log_path = folder / "suite.log"
    started = time.monotonic()
    with open(log_path, "wb") as log:
        # The case keeps its installer held until the kill (wine_e2e_test.py).
        suite = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                 env={**os.environ, "DRVSETUP_INTERRUPTION_CHECK": "1"})

    def the_moment():
        """The suite's processes, stopped while the case's installer runs;
        "ended" once the suite has ended."""
        if suite.poll() is not None:
            return "ended"
        if not running(INSTALLER, processes.table(prefix)):
            return None
        tree = stop_tree(suite.pid)
        if running(LAUNCHER, tree) and running(INSTALLER, processes.table(prefix)):
            return tree
        processes.signal_all([process.pid for process in tree], signal.SIGCONT)  # it had just ended
        return None

    try:
        tree = wait_until(the_moment, CASE_BOUND, "the case's installer to run", interval=0.1)
    except BaseException as failed:  # noqa: B036 - the suite is ended whatever went wrong
        processes.signal_all([process.pid for process in stop_tree(suite.pid)], signal.SIGKILL)
        suite.wait()
        if not isinstance(failed, WaitExpired):
            raise
        sys.exit(f"FAILED: {failed}:\n{log_path.read_text(errors='replace')}")
    if tree == "ended":
        sys.exit(f"FAILED: the suite ended (status {suite.returncode}) before its case's installer ran:\n"
                 f"{log_path.read_text(errors='replace')}")
    processes.signal_all([process.pid for process in tree], signal.SIGKILL)
    killed = time.monotonic()
    suite.wait()
    print(f"killed the {name} suite after {killed - started:.1f} s, with {len(tree)} process(es) in its tree, "
          f"its launcher among them, while its installer ran:\n{processes.described(running(LAUNCHER, tree))}")

    try:
        wait_until(lambda: not processes.prefix_processes(prefix), LIMIT,
                   f"every process of {prefix} to end after the kill", interval=0.2)
    except WaitExpired as expired:
        sys.exit(f"FAILED: {expired}; still running:\n{processes.described(processes.table(prefix))}")
    print(f"none was left {time.monotonic() - killed:.1f} s after the kill")


if __name__ == "__main__":
    main()
