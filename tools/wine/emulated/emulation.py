"""What only the emulated path has: 32-bit Windows code run by qemu-user on a
kernel that runs no 32-bit x86 code. A reader of the native path can skip
this folder: natively none of it is used, and no run is ever excused.

- The layout (prepare.sh, preload.sh, map_fixed_noreplace.cpp) under
  BUILD/wine: copies of Wine's loaders, the 32-bit one started through
  qemu-i386-static with a preload that mends qemu's mmap.
- The signs that the emulation lost a process: qemu dying on a signal, or a
  Wine client that lost its link to the wineserver. (A dead wineserver is
  the third sign; the session sees that itself.) Only a run that shows one
  is the emulation's loss; a run that merely stalls is never excused.
- How often the emulation may lose a step, and how many losses a session may
  have in all; the record of losses and the attempt rule that applies them
  (losses.py), which a session reaches through its one hook.
"""
import pathlib
import re
import shlex
import subprocess

HERE = pathlib.Path(__file__).resolve().parent

# What qemu-user and a Wine client print when the emulation loses a process.
SIGNS = (b"qemu: uncaught target signal", b"wine client error")

# How many times one step (a boot, a registry import, a prefix's set-up, a
# run) is tried when each try shows a sign of loss.
ATTEMPTS = 3

# How many runs an emulated session may lose in all before it fails. One
# suite makes about 30 runs and boots. Measured on the 2-core machine with
# two other builds running: 12 suites of wow64 lost none, 12 of win32 lost
# two (a qemu segfault, a boot ended by signal 11), never more than one in a
# suite. Three is that worst suite three times over, with room for making a
# new prefix, whose set-up qemu now and then loses; a launcher that made qemu
# lose one run in three (ten a suite) fails.
LOST_BUDGET = 3

# The files that shape an emulated prefix: they decide what runs Wine.
LAYOUT_FILES = ("prepare.sh", "preload.sh", "map_fixed_noreplace.cpp")
# A line that is only a comment, in shell or C++.
COMMENT_LINE = re.compile(r"^\s*(#(?!!)|//)")


def sign_of_loss(error_output):
    """The first line of a run's error output that shows the emulation lost
    a process, or None."""
    for line in error_output.splitlines():
        if any(sign in line for sign in SIGNS):
            return line.decode("utf-8", "replace").strip()
    return None


class LayoutFailed(Exception):
    """The layout could not be made; the message is one line."""


def lay_out(build):
    """Lays out the emulated path's Wine under BUILD/wine (prepare.sh). What
    the script says goes to this process's own output, as it comes; a
    failure raises LayoutFailed."""
    command = [str(HERE / "prepare.sh"), str(build)]
    status = subprocess.run(command, stdin=subprocess.DEVNULL, check=False).returncode
    if status != 0:
        raise LayoutFailed(f"the emulated path's Wine could not be laid out under {pathlib.Path(build) / 'wine'}: "
                           f"{shlex.join(command)} ended with status {status}")


def loader(build, name):
    """A loader of the layout: "wine64" (64-bit, starting 32-bit programs
    through qemu) or "wine" (32-bit, through qemu)."""
    return pathlib.Path(build) / "wine" / "root" / "lib" / "wine" / name


def layout_code():
    """The layout's files without their comments and blank lines: what of
    them shapes a prefix."""
    code = []
    for name in LAYOUT_FILES:
        lines = (HERE / name).read_text().splitlines()
        code.append("\n".join(line for line in lines if line.strip() and not COMMENT_LINE.match(line)))
    return "\n".join(code)
