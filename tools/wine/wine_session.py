"""Running Windows programs under Wine, for the end-to-end tests and the tools.

One WineSession is one Wine prefix under the build tree, served by one
wineserver from boot() to shutdown(), on one code path (code_path.py): native,
or emulated through qemu-user. Whatever differs between the two paths follows
from that one value.

One process at a time uses a prefix: a session holds a lock on it (fcntl,
so across CTest runs and by hand alike) from its first use to shutdown().

Nothing of the prefix outlives the process that runs the session. The server
persists until shutdown() ends it, a pause between runs however long; and a
watchdog outside this process's tree ends every process of the prefix, the
server among them, once this process has ended, however it ended (Ctrl-C, a
crash, a CTest timeout, which kills the test's tree but not the processes
Wine detaches from it).

Wine's processes start without address randomization (the personality
ADDR_NO_RANDOMIZE, which every process this one starts inherits): with it,
about one start of a 64-bit Wine process in 4500 dies before the program
runs (START_FAILURE_CAUSE).

Wine's own error output ("err:" lines) is kept, in the logs of each run;
a session's logs (LOGS/NAME) last until the next session of that name.

Every run, the boot's and reg.exe's included, goes through one loop
(_execute), its output to a file or to a pseudo-terminal, and is judged by one
judge (judge), in this order:
1. A loader error ("ERROR: ld.so: ...", a library of the harness's set-up
   that could not be loaded) is a fault of the harness: what ran is not what
   was meant to run.
2. A Windows exception of the program under test (Wine's "Unhandled ..."
   report, or an exception code as a whole exit status, which only a batch
   file sees: run_batch) is ours.
3. A launcher still running HANG_SECONDS after its installer ended has hung:
   ours.
4. A sign that the emulation lost a process (qemu's "uncaught target
   signal", a Wine client error, a dead wineserver) is the emulation's loss
   where code is emulated, and Wine's failure where it is not.
5. Wine failing to start a process (WINE_START_FAILURES) is Wine's failure,
   on every path, with Wine's line as its evidence: the program under test
   then only reports what Wine returned it.
6. A run that made no progress for its bound, with none of these signs, has
   hung: it fails, on every path.
Of these, only the emulation's loss (4, emulated) is tried again: the
session's one hook to the emulated path (self.emulation, None natively;
tools/wine/emulated/losses.py) records it and makes the step again. A step
is one try of a boot, a registry import, a prefix's set-up or a test's run;
tries never nest.
"""
import collections
import contextlib
import ctypes
import fcntl
import os
import pathlib
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import termios
import time

from emulated import emulation, losses
from failures import EmulationLost, LauncherHang, RunsLost, SetUpFault, WindowsException, WineFailed  # noqa: F401
from processes import kill_prefix_processes, prefix_processes, runs_program  # noqa: F401
from waiting import WaitExpired, wait_until

WINESERVER = "/usr/lib/wine/wineserver64"

# The clocks below only end a hang. Each waits on progress, and its bound is
# far above the slowest time measured for what it covers (emulated, on a
# loaded 2-core machine; the native path is several times faster).
#
# A run has stalled when it has made no progress this long: no new output or
# error output, no file it watches appearing, no process of the prefix
# starting or ending. Slowest gap measured: 5.9 s (cmd.exe in win32, a
# stand-in sleeping 5 s while the launcher waits for it).
RUN_TIMEOUT = 60
# The same for a boot; slowest gap measured: 15.0 s (the set-up of a new
# win32 prefix).
BOOT_TIMEOUT = 120
# How long a launcher may take to end once its installer has: it only reads
# the installer's status and prints a line; in a batch file, cmd.exe then
# says the status. Slowest measured: 4.9 s (cmd.exe in win32).
HANG_SECONDS = 30
# A server opens its socket at once; slowest measured: 0.1 s.
SOCKET_TIMEOUT = 30
# How long a session waits for a prefix that another process uses: another
# suite's whole run at most, which is CTest's bound of a Wine suite
# (tests/CMakeLists.txt, where the slowest suite measured is written).
LOCK_TIMEOUT = 1800
# How often the run loop reads the process table for progress.
TABLE_INTERVAL = 1.0

# How glibc's loader reports a library it could not load, such as a preload
# missing for the processor's $PLATFORM (tools/wine/emulated/preload.sh).
LOADER_ERROR = b"ERROR: ld.so"
# Wine's report of an exception that no handler of the program took, such as
# "wine: Unhandled page fault on read access to 00000000 at address 00401000
# (thread 0024), starting debugger...", and the report of Wine's debugger
# where that runs ("Unhandled exception: page fault on read access ...").
EXCEPTION_REPORT = re.compile(rb"^wine: .*, starting debugger\.\.\.$|^Unhandled exception: ")
# Windows' own error codes, the exception codes among them: error severity,
# facility 0 (0xC0000005 access violation, 0xC00000FD stack overflow and the
# like). A program's own status of -1 (0xFFFFFFFF) is none of them.
SYSTEM_ERROR_MASK, SYSTEM_ERROR = 0xFFFF0000, 0xC0000000
# Wine failing to start a process: its child died while Wine set it up,
# before any code of the program ran, as in "err:virtual:
# virtual_alloc_first_teb wine: failed to map the shared user data:
# c0000018" (seen natively under load); the parent then gets 1359
# (ERROR_INTERNAL_ERROR) from CreateProcess. Wine prints these lines with
# its "err" debug class, which every run keeps (WINEDEBUG below).
WINE_START_FAILURES = (b"failed to map the shared user data", b"virtual_alloc_first_teb")
# START_FAILURE_CAUSE: Debian builds Wine without its preloader, so nothing
# holds the address of Windows' shared user data (0x7FFE0000) free while a
# Wine process starts. Linux puts a 64-bit process's heap anywhere in the
# 1 GiB above its program, and Wine's 64-bit loader lies at 0x7D000000: now
# and then the heap covers that address, and Wine cannot map the page there
# (c0000018, STATUS_CONFLICTING_ADDRESSES). Measured natively: 2 of 9000
# starts of cmd.exe; heaps seen from 0x7D4A3000 to 0xBB45C000. Without
# randomization the heap lies right after the program (0x7D005000), every
# time: 0 of 12000. The program under test is the same either way: only
# where the Unix heap of Wine's loader lies changes.
ADDR_NO_RANDOMIZE = 0x0040000
# Wine's debug output: every class but "fixme" ("err" is on by default;
# "warn" and "trace" are off).
WINEDEBUG = "fixme-all"
# A line of Wine's debug output, as Wine prints it on the error output
# (with or without the thread's number first).
DEBUG_LINE = re.compile(rb"^(?:[0-9a-f]{4}:)?(?:err|warn|trace|fixme):[\w-]*:")
# The cursor escapes Wine's console draws with.
TERMINAL_ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
# The line a batch file of run_batch() ends with: the whole status of what it
# ran, which a Unix parent sees only the low byte of.
STATUS_LINE = re.compile(rb"status=(-?[0-9]+)\r\n\Z")
# What the output of a run goes to when it is shown on a pseudo-terminal.
TERMINAL = "terminal"
# Wine 10's wineserver (Debian 13) exits at once with "free(): invalid
# pointer" whenever TMPDIR is set, whatever its value; Wine 8's does not. So
# no Wine process is given TMPDIR, on either Wine, and the server keeps its
# socket where Debian's Wine puts it then: in a folder wine-XXXXXX of /tmp.
SERVER_SOCKETS = pathlib.Path("/tmp")


def wine_environment(environ):
    """`environ` as Wine's processes get it: without TMPDIR (SERVER_SOCKETS)."""
    return {name: value for name, value in environ.items() if name != "TMPDIR"}


def without_address_randomization():
    """Sets ADDR_NO_RANDOMIZE in this process's personality, which the
    processes it starts from now on inherit, Wine's among them
    (START_FAILURE_CAUSE); this process's own layout stays as it is."""
    libc = ctypes.CDLL(None, use_errno=True)
    current = libc.personality(0xFFFFFFFF)  # only reads it
    if current == -1 or libc.personality(current | ADDR_NO_RANDOMIZE) == -1:
        raise OSError(ctypes.get_errno(), "personality(ADDR_NO_RANDOMIZE) failed")


def loader_error(error_output):
    """The first line of error output where glibc's loader reports a library
    it could not load, or None."""
    for line in error_output.splitlines():
        if LOADER_ERROR in line:
            return line.decode("utf-8", "replace").strip()
    return None


def wine_start_failure(error_output):
    """The first line of error output where Wine reports that it could not
    start a process, or None."""
    for line in error_output.splitlines():
        if any(sign in line for sign in WINE_START_FAILURES):
            return line.decode("utf-8", "replace").strip()
    return None


def wine_debug_lines(screen):
    """(the screen without Wine's debug lines, those lines): on a terminal
    both outputs share the screen, and Wine's lines are error output."""
    kept, debug = [], []
    for line in screen.splitlines(keepends=True):
        text = TERMINAL_ESCAPE.sub(b"", line).lstrip(b"\r")
        (debug if DEBUG_LINE.match(text) else kept).append(line)
    return b"".join(kept), b"".join(debug)


def windows_exception(status, error_output):
    """What shows that the program under test ended on a Windows exception,
    or None: Wine's report of it on the error output, or `status`, a whole
    Windows exit status (None where only its low byte was seen), that is an
    exception code. (A Unix signal's negative status is no such code.)"""
    for line in error_output.splitlines():
        if EXCEPTION_REPORT.search(line.strip()):
            return line.decode("utf-8", "replace").strip()
    if status is not None and status & SYSTEM_ERROR_MASK == SYSTEM_ERROR:
        return f"exit status 0x{status & 0xFFFFFFFF:08X}"
    return None


# The Machine field of a PE file's header: the program's word size.
IMAGE_MACHINES = {0x014C: 32, 0x8664: 64}


def image_bits(program):
    """The word size (32 or 64) of the Windows program file `program`, by
    its PE header, or None when it names no such file (a program of Wine's
    own, such as "cmd", or a file that is no Windows program)."""
    try:
        with open(program, "rb") as file:
            head = file.read(4096)
    except OSError:
        return None
    if head[:2] != b"MZ" or len(head) < 0x40:
        return None
    offset = int.from_bytes(head[0x3C:0x40], "little")
    if head[offset:offset + 4] != b"PE\0\0":
        return None
    return IMAGE_MACHINES.get(int.from_bytes(head[offset + 4:offset + 6], "little"))


def windows_path(path):
    """The Z: drive path Wine gives a host path."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def write_batch(path, lines):
    """Writes a batch file of `lines` (ASCII), quiet and with Windows line
    ends; returns its Windows path."""
    pathlib.Path(path).write_text("\r\n".join(["@echo off", *lines]) + "\r\n", encoding="ascii", newline="")
    return windows_path(path)


def write_registry_file(path, keys):
    """Writes a .reg file in the form reg.exe imports; returns its Windows
    path. `keys` holds (key, values): a key named "-KEY" is deleted, and a
    value is a text, a number (REG_DWORD) or None (deleted)."""
    def value(name, data):
        if data is None:
            return f'"{name}"=-'
        if isinstance(data, int):
            return f'"{name}"=dword:{data:08x}'
        return f'"{name}"="{data}"'

    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, values in keys:
        lines += [f"[{key}]", *(value(name, data) for name, data in values.items()), ""]
    pathlib.Path(path).write_text("\ufeff" + "\r\n".join(lines) + "\r\n", encoding="utf-16-le", newline="")
    return windows_path(path)


# What one run showed: its exit status (None when it was ended), what it
# wrote to its output and error output (on a terminal, the screen for both),
# and why it was ended, if it was: an Interruption.
Ran = collections.namedtuple("Ran", "status output error_output interruption")
# kind: STALLED, SERVER_DIED or HUNG; reason: the words for it.
Interruption = collections.namedtuple("Interruption", "kind reason")
STALLED, SERVER_DIED, HUNG = "stalled", "server died", "hung"

class WineSession:
    """A session of `prefix` on code path `path` (code_path.Path). `loader`
    runs Wine's own programs and, in a 64-bit prefix, 64-bit programs;
    `loader_32`, where given, runs the 32-bit program files (command()).
    `logs` names the session's logs beside the prefix's other sessions' (a
    suite's, the prefix's set-up's, a tool's)."""

    def __init__(self, prefix, path, loader, loader_32=None, winearch=None, logs="session"):
        self.prefix = pathlib.Path(prefix)
        self.path = path
        self.loader = str(loader)
        self.loader_32 = str(loader_32) if loader_32 else None
        # What this session gives Wine that shapes a prefix it makes.
        self.wine_settings = {
            # Under qemu the 32-bit driver host can crash; Wine's debugger
            # would then hang instead of letting it go. The menu builder,
            # which each boot starts, writes menu entries outside the prefix
            # and starts the desktop process: nothing a test needs.
            "WINEDLLOVERRIDES": "winedbg.exe=d;mscoree=d;mshtml=d;winemenubuilder.exe=d",
        }
        if winearch:
            self.wine_settings["WINEARCH"] = winearch
        self.env = wine_environment(os.environ)
        self.env.pop("DISPLAY", None)
        self.env.update(self.wine_settings)
        self.env.update({"WINEPREFIX": str(self.prefix), "WINEDEBUG": WINEDEBUG,
                         "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        self.tmp = SERVER_SOCKETS
        self.logs = self.prefix.parent / (self.prefix.name + "-logs") / logs
        self.counter = 0
        self.server = None
        self.watchdog = None    # this process's end of the watchdog's pipe
        self.lock = None        # the open lock file while this process holds the prefix
        self.broken = None      # why this prefix can no longer be used
        self.needs_start = False  # a lost start left the prefix to be started again
        # The one hook to the emulated path: its record of losses and its
        # attempts. None natively, where nothing is excused or made again.
        self.emulation = losses.Losses() if path is not None and path.emulated else None
        self.boot_seconds = None
        self.runs = []          # (what, error output) of each run, a failure's evidence
        self.slowest = {}       # clock: (the longest time it covered, what for)

    @property
    def emulated(self):
        return self.emulation is not None

    def shaping(self):
        """What of this session shapes a prefix it makes, as text: the
        loaders, Wine's settings and the server (the emulated layout's own
        files are emulation.layout_code())."""
        settings = [f"{name}={value}" for name, value in sorted(self.wine_settings.items())]
        return "\n".join([f"path {self.path.name}", f"loader {self.loader}", f"loader_32 {self.loader_32}",
                          f"server {WINESERVER}", *settings])

    def _log(self, name):
        self.counter += 1
        return self.logs / f"{self.counter:04d}-{name}.txt"

    def note(self, clock, seconds, what):
        """Keeps the longest time a clock covered, to compare with its bound."""
        if seconds > self.slowest.get(clock, (0, ""))[0]:
            self.slowest[clock] = (seconds, what)

    def slowest_summary(self):
        return "; ".join(f"{clock}: {seconds:.1f} s ({what})"
                         for clock, (seconds, what) in sorted(self.slowest.items()))

    # -- starting and ending -------------------------------------------------

    def hold(self):
        """Takes the prefix for this process, once, until shutdown(): another
        process (a CTest run beside this one, a suite run by hand) waits."""
        if self.lock is not None:
            return
        self.prefix.parent.mkdir(parents=True, exist_ok=True)
        lock = open(self.prefix.parent / f"{self.prefix.name}.lock", "w")

        def taken():
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return False
            return True

        if not taken():
            print(f"[wine] {self.prefix.name} is in use by another process; waiting for it", file=sys.stderr,
                  flush=True)
            try:
                wait_until(taken, LOCK_TIMEOUT, f"{self.prefix} to be free", interval=0.5)
            except WaitExpired:
                lock.close()
                raise
        self.lock = lock

    def _ready(self):
        """What a start needs first: the prefix held, this session's logs
        (an earlier session's of the same name removed), the watchdog, and no
        address randomization for the processes to come."""
        self.hold()
        without_address_randomization()
        if self.counter == 0:  # one session's logs, not mixed with an earlier one's
            shutil.rmtree(self.logs, ignore_errors=True)
        self.logs.mkdir(parents=True, exist_ok=True)
        self.tmp.mkdir(parents=True, exist_ok=True)
        self._start_watchdog()

    def boot(self):
        """Starts the prefix, creating it when new, by the attempt rule. One
        wineserver serves every run until shutdown(), so no run pays for
        starting Wine's services."""
        self._ready()
        fresh = not (self.prefix / "system.reg").exists()
        started = time.monotonic()
        try:
            self.attempt(f"starting {self.prefix.name}", lambda: self.start(fresh))
        except RunsLost as lost:
            self.broken = f"Wine could not start the prefix {self.prefix}: {lost}"
            raise WineFailed(self.broken) from None
        self.boot_seconds = time.monotonic() - started

    def _start_watchdog(self):
        """Starts, once, a process outside this one's tree that ends every
        process of the prefix when this process has ended: it waits for the
        end of a pipe whose other end only this process holds."""
        if self.watchdog is not None:
            return
        read, self.watchdog = os.pipe()  # neither end is inherited by Wine
        env = {key: value for key, value in os.environ.items() if key != "WINEPREFIX"}
        # It shares the prefix's lock until it has ended what was left, so
        # that the next session cannot start a server for it to end.
        lock = () if self.lock is None else (self.lock.fileno(),)
        with open(self._log("watchdog"), "wb") as log:
            subprocess.run([sys.executable, __file__, "--watch", str(self.prefix), *map(str, lock)], stdin=read,
                           stdout=log, stderr=subprocess.STDOUT, env=env, check=True, pass_fds=lock)
        os.close(read)

    def start(self, fresh):
        """One try at starting the server and booting the prefix (a new one
        when `fresh`). A loss leaves the prefix to be started by the next
        try; any other failure breaks it: nothing more runs in it."""
        self._ready()
        self.needs_start = True
        self._end_processes(grace=0)
        if fresh:
            shutil.rmtree(self.prefix, ignore_errors=True)  # what a lost boot left
            self.prefix.mkdir(parents=True)  # the server starts inside it
        try:
            self._start_server()
            ran = self._execute(self.command("wineboot", ["-i"] if fresh else []), None, self.env, None,
                                BOOT_TIMEOUT)
            # Services crashing under qemu while Wine boots leave their marks
            # in wineboot's output; wineboot's own status is what counts.
            self.judge(ran, f"starting {self.prefix.name}", ours=False)
        except WineFailed as failed:
            self._end_processes(grace=0)
            self.broken = self.broken or f"Wine could not start the prefix {self.prefix}: {failed}"
            if isinstance(failed, SetUpFault):
                raise
            raise WineFailed(self.broken) from None
        self.needs_start = False

    def _start_server(self):
        """Starts the prefix's server, which persists until it is ended, and
        waits for its socket: a client that came first would start a server
        of its own. A server that exits or opens no socket fails the
        session."""
        log_path = self._log("wineserver")
        with open(log_path, "wb") as log:  # the server keeps its own handle
            self.server = subprocess.Popen([WINESERVER, "-f", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                                           stdout=log, stderr=subprocess.STDOUT)
        info = self.prefix.stat()
        socket = f"wine-*/server-{info.st_dev:x}-{info.st_ino:x}/socket"
        started = time.monotonic()
        try:
            wait_until(lambda: self.server.poll() is not None or any(self.tmp.glob(socket)), SOCKET_TIMEOUT,
                       f"the socket of the wineserver of {self.prefix.name}")
            failure = f"exited at once with status {self.server.returncode}" if self.server.poll() is not None else None
        except WaitExpired:
            failure = f"opened no socket within {SOCKET_TIMEOUT:g} s"
        self.note("SOCKET_TIMEOUT", time.monotonic() - started, "the wineserver's socket")
        if failure:
            self._end_processes(grace=0)
            said = log_path.read_bytes().decode("utf-8", "replace").strip()
            self.broken = (f"the wineserver of {self.prefix} {failure}"
                           + (f": {said}" if said else f" (its log: {log_path})"))
            raise WineFailed(self.broken)

    def shutdown(self):
        """Ends the server and every process of the prefix, and lets another
        process have it; safe to call when boot() failed or never ran."""
        self.stop()
        if self.watchdog is not None:  # nothing is left for it: it ends, and lets the lock go
            os.close(self.watchdog)
            self.watchdog = None
        if self.lock is not None:
            self.lock.close()
            self.lock = None

    def stop(self):
        """Ends the server, which saves the registry, and every process of
        the prefix, which this process still holds."""
        if self.server is not None and self.server.poll() is None:
            try:
                subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
                self.server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass
        self._end_processes()

    def _end_processes(self, grace=5):
        """Kills whatever of this prefix still runs (the server included),
        after `grace` seconds for it to end by itself."""
        if grace:
            try:
                wait_until(lambda: not self.processes(), grace, f"the processes of {self.prefix} to end")
            except WaitExpired:
                pass  # what is left is killed
        kill_prefix_processes(self.prefix)
        if self.server is not None:
            try:
                self.server.kill()
                self.server.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass

    def processes(self, name=None):
        """The living processes of this prefix (those running a program whose
        file name begins with `name`, when given), the server included."""
        return prefix_processes(self.prefix, name)

    # -- running programs ----------------------------------------------------

    def command(self, program, args=(), cwd=None):
        """The host command that starts a Windows program (a file's path, or
        the name of one of Wine's own programs), by its word size as Windows
        chooses: a 32-bit program file on the 32-bit loader where the session
        has one, as Debian's "wine" command starts it; anything else on the
        session's loader. Given a 32-bit program, 64-bit Wine's loader hands
        it on to start.exe, which cannot open a file whose path passes
        MAX_PATH; the 32-bit loader starts it itself, on either path.
        One of Wine's own programs, named bare ("cmd"), is given by its path
        in the prefix's system folder once the prefix has it: by a bare name
        Wine starts start.exe first to find it, a process more for each run."""
        name = str(program)
        file = pathlib.Path(cwd or ".") / name
        if "/" not in name and "\\" not in name and not file.exists():
            exe = name if name.lower().endswith(".exe") else f"{name}.exe"
            own = self.prefix / "drive_c" / "windows" / "system32" / exe
            if own.exists():
                file, name = own, f"C:\\windows\\system32\\{exe}"
        loader = self.loader_32 if self.loader_32 and image_bits(file) == 32 else self.loader
        return [loader, name, *args]

    def run(self, program, args=(), cwd=None, extra_env=None, output=None, timeout=RUN_TIMEOUT,
            watch=None, installer_ended=None, ours=True, hang_seconds=HANG_SECONDS, progress_files=()):
        """Runs a Windows program once; returns (exit status, output bytes).

        output: a file for the program's output (one of the session's logs by
        default), or TERMINAL for a pseudo-terminal, whose screen is then
        returned. watch(screen, running) is called as a terminal run goes on.
        timeout: how long the run may make no progress (RUN_TIMEOUT).
        installer_ended: the file the stand-in installer writes as it ends
        (stand_in.ended()); the program must end within `hang_seconds` of it.
        progress_files: files whose appearing is progress (the stand-in's
        record). ours: whether the program is one under test (its exceptions
        are ours) or one of Wine's own (reg.exe), which must end with status 0.

        Raises what judge() raises; an ended run's prefix is made ready for
        the next run first."""
        what = pathlib.PureWindowsPath(str(program)).name
        ran = self._run(what, self.command(program, args, cwd), cwd, extra_env, output, timeout, watch,
                        installer_ended, hang_seconds, progress_files)
        return self.judge(ran, what, ours)

    def run_batch(self, script, lines, cwd=None, extra_env=None, timeout=RUN_TIMEOUT, whole_status=False,
                  installer_ended=None, progress_files=()):
        """Runs a batch file of `lines`, written to `script`, with cmd.exe;
        returns (cmd's status, output). With whole_status, the batch file says
        the whole status of what it ran last, and that status is returned
        and judged whole (an exception code is a Windows exception), as no
        Unix parent can see it."""
        lines = [*lines, "echo status=%ERRORLEVEL%"] if whole_status else lines
        what = pathlib.Path(script).name
        ran = self._run(what, self.command("cmd", ["/c", write_batch(script, lines)], cwd), cwd, extra_env, None,
                        timeout, None, installer_ended, HANG_SECONDS, progress_files)
        said = STATUS_LINE.search(ran.output) if whole_status else None
        if said:
            ran = ran._replace(status=int(said.group(1)), output=ran.output[:said.start()])
        status, output = self.judge(ran, what, whole=whole_status)
        if whole_status and not said:
            raise AssertionError(f"{what} did not say the status of what it ran: {output!r}")
        return status, output

    def _run(self, what, command, cwd, extra_env, output, timeout, watch, installer_ended, hang_seconds,
             progress_files):
        """One run through the one loop, on a started prefix; a run that was
        ended leaves its prefix started again for the next (or to be started
        by the next try, when that start was lost)."""
        if self.broken:
            raise WineFailed(self.broken)
        if self.server is not None and self.server.poll() is not None and not self.needs_start:
            # It persists until it is ended: one that ended between runs died.
            self.needs_start = True
            raise self.lost(what, f"the wineserver had ended before the run (status {self.server.returncode})")
        if self.needs_start:
            self.start(fresh=False)
        env = dict(self.env)
        env.update(extra_env or {})
        ran = self._execute(command, cwd, env, output, timeout, watch, installer_ended, hang_seconds,
                            progress_files)
        self.runs.append((what, ran.error_output))
        if ran.interruption is not None:
            try:
                self.start(fresh=False)
            except EmulationLost:
                pass  # the next try starts it; this run is judged as it was
            except WineFailed as failed:
                raise WineFailed(f"{what}: {ran.interruption.reason}; then {failed}") from None
        return ran

    def _execute(self, command, cwd, env, output, timeout, watch=None, installer_ended=None,
                 hang_seconds=HANG_SECONDS, progress_files=()):
        """The run loop: starts `command` and follows it until it ends (on a
        terminal, until the terminal's last writer has closed it), the
        wineserver dies, it has made no progress for `timeout` seconds, or it
        still runs `hang_seconds` after `installer_ended` appeared; returns a
        Ran. Progress is new output or error output, a watched file
        appearing, or a process of the prefix starting or ending."""
        on_terminal = output == TERMINAL
        stderr_path = self._log("stderr")
        if on_terminal:
            master, terminal = pty.openpty()
            # Wide enough that Wine's console does not wrap a line.
            fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 250, 0, 0))
            process = subprocess.Popen(command, cwd=cwd, env=env, stdin=terminal, stdout=terminal,
                                       stderr=terminal)
            os.close(terminal)
        else:
            output = pathlib.Path(output or self._log("stdout"))
            with open(output, "wb") as out, open(stderr_path, "wb") as err:
                process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                           stderr=err)
        watched = [pathlib.Path(path) for path in (*progress_files, installer_ended) if path is not None]
        what = pathlib.PureWindowsPath(str(command[1] if len(command) > 1 else command[0])).name

        def size(path):
            try:
                return path.stat().st_size
            except OSError:
                return 0

        started = time.monotonic()
        screen, closed, installer_end_seen, interruption = b"", False, None, None
        mark, progressed, table, table_read = None, started, None, 0.0
        try:
            while True:
                running = process.poll() is None
                chunk = b""
                if on_terminal:
                    if select.select([master], [], [], 0.1)[0]:
                        try:
                            chunk = os.read(master, 4096)
                        except OSError:  # the terminal's last writer has gone
                            closed = True
                    screen += chunk
                    if watch:
                        watch(screen, running)
                elif running:
                    try:
                        process.wait(timeout=0.1)
                    except subprocess.TimeoutExpired:
                        pass
                    running = process.poll() is None
                now = time.monotonic()
                # A client whose server died ends at once, with an error of its own.
                if self.server is not None and self.server.poll() is not None:
                    interruption = Interruption(SERVER_DIED, f"the wineserver died (status "
                                                             f"{self.server.returncode})")
                    break
                if not running and (not on_terminal or closed):
                    break
                if now - table_read >= TABLE_INTERVAL:
                    table, table_read = frozenset(prefix_processes(self.prefix)), now
                sizes = (len(screen),) if on_terminal else (size(output), size(stderr_path))
                new_mark = (sizes, tuple(path.exists() for path in watched), table)
                if new_mark != mark:
                    if mark is not None:
                        self.note(f"no progress, bound {timeout:g} s", now - progressed, what)
                    mark, progressed = new_mark, now
                if running and installer_ended is not None and installer_end_seen is None \
                        and installer_ended.exists():
                    installer_end_seen = now
                if running and installer_end_seen is not None and now - installer_end_seen > hang_seconds:
                    interruption = Interruption(HUNG, f"it was still running {hang_seconds:g} s after its "
                                                      f"installer had ended")
                    break
                if now - progressed > timeout:
                    interruption = Interruption(STALLED, f"it made no progress for {timeout:g} s")
                    break
            if watch:  # what the screen holds once the run is over
                watch(screen, process.poll() is None)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            if on_terminal:
                os.close(master)
        if installer_end_seen is not None and interruption is None:
            self.note("HANG_SECONDS", time.monotonic() - installer_end_seen, what)
        if interruption is not None:
            seconds = time.monotonic() - started
            interruption = interruption._replace(reason=f"{interruption.reason} (noticed after {seconds:.1f} s)")
        status = None if interruption is not None else process.returncode
        if on_terminal:
            return Ran(status, wine_debug_lines(screen)[0], screen, interruption)
        return Ran(status, output.read_bytes(), stderr_path.read_bytes(), interruption)

    # -- judging -------------------------------------------------------------

    def judge(self, ran, what, ours=True, whole=False):
        """Judges a run (a Ran) in the order the module's comment gives;
        returns (status, output) when it ended well. `whole`: ran.status is
        a whole Windows status (run_batch). `ours`: False for Wine's own
        programs (wineboot, reg.exe), whose exceptions are not ours and whose
        status must be 0; one that ended with 0 has done its work, whatever
        services crashed on the way."""
        interruption = ran.interruption
        then = f" (then {interruption.reason})" if interruption else ""
        fault = loader_error(ran.error_output)
        if fault:
            raise SetUpFault(what, fault + then)
        exception = windows_exception(ran.status if whole else None, ran.error_output) if ours else None
        if exception:
            raise WindowsException(f"{what} ended on a Windows exception: {exception}{then}")
        if interruption and interruption.kind == HUNG:
            raise LauncherHang(f"{what}: {interruption.reason}")
        if not ours and interruption is None and ran.status == 0:
            return ran.status, ran.output
        sign = interruption.reason if interruption and interruption.kind == SERVER_DIED else None
        sign = sign or emulation.sign_of_loss(ran.error_output)
        if sign:
            reason = sign + (f"; {interruption.reason}" if interruption and interruption.reason != sign else "")
            raise self.lost(what, reason)
        wine_failed = wine_start_failure(ran.error_output)
        if wine_failed:
            raise WineFailed(f"{what}: Wine failed to start a process, which is Wine's failure, not the "
                             f"program's: {wine_failed}{then}")
        if interruption:
            raise WineFailed(f"{what}: {interruption.reason}, with no sign that the emulation lost it: "
                             f"it hung")
        if not ours and ran.status != 0:
            said = ran.error_output.decode("utf-8", "replace").strip()
            raise WineFailed(f"{what} ended with status {ran.status}" + (f": {said}" if said else ""))
        return ran.status, ran.output

    # -- the emulated path's hook --------------------------------------------

    def lost(self, what, reason):
        """A loss shown by a sign: where code is emulated, recorded and
        returned as EmulationLost; natively, Wine's failure."""
        if self.emulation is None:
            return WineFailed(f"{what}: {reason}")
        return self.emulation.record(what, reason)

    def attempt(self, what, step, folder=None):
        """step(), made again where code is emulated and the emulation lost
        it (emulated/losses.py), each later try in `folder` as it was before
        the first; natively step() alone, and the folder is never copied."""
        return step() if self.emulation is None else self.emulation.attempt(what, step, folder)

    @property
    def losses(self):
        return self.emulation.losses if self.emulation else []

    def provoked(self):
        """Losses inside are provoked by the harness's own tests."""
        return self.emulation.provoked() if self.emulation else contextlib.nullcontext()

    def lost_summary(self):
        return self.emulation.summary() if self.emulation else "nothing is made again without emulation"

    def reg(self, *args):
        """Runs reg.exe, which must end with status 0; a run the emulation
        lost is made again."""
        return self.attempt(f"reg {args[0]}", lambda: self.run("reg", args, ours=False))[1]


def _watch(prefix, lock=None):
    """The watchdog: leaves its caller's tree, waits for the end of its
    standard input, then ends every process of the prefix; it holds the
    prefix's lock (the descriptor `lock`, shared with the session) until
    then."""
    if os.fork():
        os._exit(0)  # the caller waits for this one; the watchdog goes on alone
    os.setsid()      # beyond the caller's Ctrl-C and process group
    sys.stdin.buffer.read()
    left = prefix_processes(prefix)
    kill_prefix_processes(prefix)
    print(f"watchdog: the session's process ended; {len(left)} process(es) of {prefix} were "
          f"left and have been ended", flush=True)
    if lock is not None:
        os.close(lock)


if __name__ == "__main__" and sys.argv[1:2] == ["--watch"]:
    _watch(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else None)
