"""The process table, read in one place: which processes run, their parents
and command lines, and which belong to a Wine prefix (WINEPREFIX in their
environment). Zombies and this process are never counted."""
import collections
import os
import pathlib
import signal

from waiting import wait_until

# command: the process's arguments, NUL-separated, as the kernel keeps them.
Process = collections.namedtuple("Process", "pid parent command")

# A dying process can still start one; killing goes on while new ones
# appear. It took under a second in every run seen.
KILL_BOUND = 60


def table(prefix=None):
    """The living processes, those of `prefix` only when it is given."""
    marker = f"WINEPREFIX={prefix}".encode() if prefix is not None else None
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            fields = (entry / "stat").read_bytes().rsplit(b")", 1)[1].split()
            if marker is not None and marker not in (entry / "environ").read_bytes().split(b"\0"):
                continue
            command = (entry / "cmdline").read_bytes()
        except (OSError, IndexError):
            continue  # it ended meanwhile
        if fields[0] != b"Z":
            found.append(Process(int(entry.name), int(fields[1]), command))
    return found


def runs_program(command, name):
    """Whether a command line (its arguments, NUL-separated) names a program
    whose file name begins with `name`, in either case: a folder that holds
    the name (a clone in "drvsetup/", say) is no such program."""
    name = name.lower().encode()
    for argument in command.split(b"\0"):
        file_name = argument.replace(b"\\", b"/").rsplit(b"/", 1)[-1]
        if file_name.lower().startswith(name):
            return True
    return False


def prefix_processes(prefix, name=None):
    """The pids of a prefix's living processes (those running a program
    whose file name begins with `name`, when given), its server included."""
    return [process.pid for process in table(prefix) if name is None or runs_program(process.command, name)]


def described(processes):
    """Each process (a Process) as "pid command", for a report."""
    lines = []
    for process in processes:
        command = process.command.replace(b"\0", b" ").decode("utf-8", "replace").strip()
        lines.append(f"  {process.pid} {command[:160]}")
    return "\n".join(lines)


def tree(root, processes):
    """`root` and its descendants among `processes`, parents first."""
    members = [root]
    for pid in members:
        members += [process.pid for process in processes if process.parent == pid and process.pid not in members]
    return members


def signal_all(pids, number):
    for pid in pids:
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass


def kill_prefix_processes(prefix):
    """Kills every process of a prefix, again while new ones appear."""
    def none_left():
        found = prefix_processes(prefix)
        signal_all(found, signal.SIGKILL)
        return not found

    wait_until(none_left, KILL_BOUND, f"every process of {prefix} to end", interval=0.1)
