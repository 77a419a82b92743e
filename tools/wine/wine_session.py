"""Running Windows programs under Wine, for the end-to-end tests and the tools.

One WineSession is one Wine prefix under the build tree, served by one
wineserver from boot() to shutdown(), on one code path (code_path.py): native,
or emulated through qemu-user. Whatever differs between the two paths follows
from that one value.

Nothing of the prefix outlives the process that runs the session. The server
ends on its own SERVER_PERSISTENCE seconds after its last client, taking
Wine's own background processes with it; and a watchdog outside this
process's tree ends every process of the prefix once this process has ended,
however it ended (Ctrl-C, a crash, a CTest timeout, which kills the test's
tree but not the processes Wine detaches from it).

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
5. A run that did not end in time with none of these signs has hung: it
   fails, on every path.
Of these, only the emulation's loss (4, emulated) is tried again, by one
attempt rule (attempt) that the boot, reg.exe, a prefix's set-up and the
tests' runs all use: at most emulation.ATTEMPTS tries of a step, each loss
recorded once, and at most emulation.LOST_BUDGET losses in the session.
"""
import collections
import contextlib
import fcntl
import os
import pathlib
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time

from emulated import emulation

WINESERVER = "/usr/lib/wine/wineserver64"

# The launcher and reg.exe end within a second or two even under qemu; a
# run still going after this long has stalled.
RUN_TIMEOUT = 30
# A fresh 32-bit prefix takes about 20 s to boot under qemu on a quiet
# machine, an existing one under 10 s.
BOOT_TIMEOUT = 120
# How long a launcher may take to end once its installer has: it only reads
# the installer's status and prints a line, a second or two under qemu.
HANG_SECONDS = 10
# How long the server outlives its last client (wineserver -p). Runs follow
# each other within a second; a server left alone by a test process that
# died ends this long after its last client, then about 6 s later ends
# Wine's own background processes and itself.
SERVER_PERSISTENCE = 10
# A server opens its socket within a second; one that has not after this
# long will not serve.
SOCKET_TIMEOUT = 30
# Wine's console draws a little more after its program has ended; a terminal
# quiet this long has shown everything.
TERMINAL_QUIET = 0.5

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


def loader_error(error_output):
    """The first line of error output where glibc's loader reports a library
    it could not load, or None."""
    for line in error_output.splitlines():
        if LOADER_ERROR in line:
            return line.decode("utf-8", "replace").strip()
    return None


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


def runs_program(command, name):
    """Whether a process's command line (its arguments, NUL-separated) names
    a program whose file name begins with `name`, in either case: a folder
    that holds the name (a clone in "drvsetup/", say) is no such program."""
    name = name.lower().encode()
    for argument in command.split(b"\0"):
        file_name = argument.replace(b"\\", b"/").rsplit(b"/", 1)[-1]
        if file_name.lower().startswith(name):
            return True
    return False


def prefix_processes(prefix, name=None):
    """The living processes of a prefix (those running a program whose file
    name begins with `name`, when given), its server included: every process
    that has WINEPREFIX=prefix in its environment, other than this one."""
    marker = f"WINEPREFIX={prefix}".encode()
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            environ = (entry / "environ").read_bytes().split(b"\0")
            state = (entry / "stat").read_bytes().rsplit(b")", 1)[1].split()[0]
            command = (entry / "cmdline").read_bytes() if name else b""
        except (OSError, IndexError):
            continue
        if marker in environ and state != b"Z" and (name is None or runs_program(command, name)):
            found.append(int(entry.name))
    return found


def kill_prefix_processes(prefix):
    """Kills every process of a prefix, again while new ones appear (a
    dying process can still start one)."""
    for _ in range(50):
        found = prefix_processes(prefix)
        if not found:
            return
        for pid in found:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)


class WineFailed(AssertionError):
    """Wine itself failed, or a run hung: a prefix or server that will not
    start, Wine's own program failing, a sign of loss where nothing is
    emulated, a run that did not end (a test failure)."""


class SetUpFault(WineFailed):
    """The harness's own set-up is at fault: a loader error in a run's
    output. Never made again, on any path."""

    def __init__(self, what, line):
        super().__init__(f"{what}: a fault of the harness's own set-up, not of the program: {line}")


class RunsLost(WineFailed):
    """A step was lost emulation.ATTEMPTS times, or the session lost more
    runs than emulation.LOST_BUDGET (a test failure)."""


class WindowsException(AssertionError):
    """The program under test ended on a Windows exception (a test failure,
    never made again)."""


class LauncherHang(AssertionError):
    """The launcher went on running after its installer had ended (a test
    failure, never made again)."""


class EmulationLost(Exception):
    """One run or step lost by the emulation, recorded once; the prefix is
    ready for the next try."""


# What one run showed: its exit status (None when it was ended), what it
# wrote to its output and error output (on a terminal, the screen for both),
# and why it was ended, if it was: an Interruption.
Ran = collections.namedtuple("Ran", "status output error_output interruption")
# kind: STALLED, SERVER_DIED or HUNG; reason: the words for it.
Interruption = collections.namedtuple("Interruption", "kind reason")
STALLED, SERVER_DIED, HUNG = "stalled", "server died", "hung"

# One loss: what was run, why it was lost, and whether a test of the harness
# provoked it on purpose.
Loss = collections.namedtuple("Loss", "what reason provoked")


class WineSession:
    """A session of `prefix` on code path `path` (code_path.Path). `loader`
    runs Wine's own programs and, in a 64-bit prefix, 64-bit programs;
    `loader_32`, where given, runs the 32-bit program files (command())."""

    def __init__(self, prefix, path, loader, loader_32=None, winearch=None):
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
        self.env.update({"WINEPREFIX": str(self.prefix), "WINEDEBUG": "-all",
                         "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        self.tmp = SERVER_SOCKETS
        self.logs = self.prefix.parent / (self.prefix.name + "-logs")
        self.counter = 0
        self.server = None
        self.watchdog = None    # this process's end of the watchdog's pipe
        self.broken = None      # why this prefix can no longer be used
        self.losses = []        # a Loss for each loss, recorded once
        self.provoking = False
        self.boot_seconds = None

    @property
    def emulated(self):
        return self.path.emulated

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

    # -- starting and ending -------------------------------------------------

    def boot(self):
        """Starts the prefix, creating it when new. One wineserver serves
        every run until shutdown(), so no run pays for starting Wine's
        services."""
        if self.counter == 0:  # one run's logs, not mixed with an earlier run's
            shutil.rmtree(self.logs, ignore_errors=True)
        self.logs.mkdir(parents=True, exist_ok=True)
        self.tmp.mkdir(exist_ok=True)
        self._start_watchdog()
        self.boot_seconds = self._start(fresh=not (self.prefix / "system.reg").exists())

    def _start_watchdog(self):
        """Starts, once, a process outside this one's tree that ends every
        process of the prefix when this process has ended: it waits for the
        end of a pipe whose other end only this process holds."""
        if self.watchdog is not None:
            return
        read, self.watchdog = os.pipe()  # neither end is inherited by Wine
        env = {key: value for key, value in os.environ.items() if key != "WINEPREFIX"}
        with open(self._log("watchdog"), "wb") as log:
            subprocess.run([sys.executable, __file__, "--watch", str(self.prefix)], stdin=read,
                           stdout=log, stderr=subprocess.STDOUT, env=env, check=True)
        os.close(read)

    def _start(self, fresh):
        """Starts the server and boots the prefix (a new one when `fresh`);
        returns the seconds it took. A prefix that cannot be started is
        broken: nothing more runs in it."""
        started = time.monotonic()

        def boot_once():
            self._end_processes(grace=0)
            if fresh:
                shutil.rmtree(self.prefix, ignore_errors=True)  # what a lost boot left
                self.prefix.mkdir(parents=True)  # the server starts inside it
            self._start_server()
            ran = self._execute(self.command("wineboot", ["-i"] if fresh else []), None, self.env, None,
                                BOOT_TIMEOUT)
            # Services crashing under qemu while Wine boots leave their marks
            # in wineboot's output; wineboot's own status is what counts.
            self.judge(ran, f"starting {self.prefix.name}", ours=False)

        try:
            self.attempt(f"starting {self.prefix.name}", boot_once)
        except WineFailed as failed:
            self._end_processes(grace=0)
            self.broken = f"Wine could not start the prefix {self.prefix}: {failed}"
            if isinstance(failed, SetUpFault):
                raise
            raise WineFailed(self.broken) from None
        return time.monotonic() - started

    def _start_server(self):
        """Starts the prefix's server and waits for its socket: a client
        that came first would start a server of its own. A server that
        exits or opens no socket fails the session."""
        log_path = self._log("wineserver")
        with open(log_path, "wb") as log:  # the server keeps its own handle
            self.server = subprocess.Popen([WINESERVER, "-f", f"-p{SERVER_PERSISTENCE}"], env=self.env,
                                           stdin=subprocess.DEVNULL, stdout=log,
                                           stderr=subprocess.STDOUT)
        info = self.prefix.stat()
        socket = f"wine-*/server-{info.st_dev:x}-{info.st_ino:x}/socket"
        deadline = time.monotonic() + SOCKET_TIMEOUT
        while not any(self.tmp.glob(socket)):
            if self.server.poll() is not None:
                failure = f"exited at once with status {self.server.returncode}"
            elif time.monotonic() > deadline:
                failure = f"opened no socket within {SOCKET_TIMEOUT} s"
            else:
                time.sleep(0.05)
                continue
            self._end_processes(grace=0)
            said = log_path.read_bytes().decode("utf-8", "replace").strip()
            self.broken = (f"the wineserver of {self.prefix} {failure}"
                           + (f": {said}" if said else f" (its log: {log_path})"))
            raise WineFailed(self.broken)

    def shutdown(self):
        """Ends the server and every process of the prefix; safe to call
        when boot() failed or never ran."""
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
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline and self.processes():
            time.sleep(0.1)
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
            watch=None, installer_ended=None, ours=True, hang_seconds=HANG_SECONDS):
        """Runs a Windows program once; returns (exit status, output bytes).

        output: a file for the program's output (one of the session's logs by
        default), or TERMINAL for a pseudo-terminal, whose screen is then
        returned. watch(screen, running) is called as a terminal run goes on.
        installer_ended: the file the stand-in installer writes as it ends
        (stand_in.ended()); the program must end within `hang_seconds` of it.
        ours: whether the program is one under test (its exceptions are
        ours) or one of Wine's own (reg.exe), which must end with status 0.

        Raises what judge() raises; an ended run's prefix is made ready for
        the next run first."""
        what = pathlib.PureWindowsPath(str(program)).name
        ran = self._run(self.command(program, args, cwd), cwd, extra_env, output, timeout, watch,
                        installer_ended, hang_seconds)
        return self.judge(ran, what, ours)

    def run_batch(self, script, lines, cwd=None, extra_env=None, timeout=RUN_TIMEOUT, whole_status=False,
                  installer_ended=None):
        """Runs a batch file of `lines`, written to `script`, with cmd.exe;
        returns (cmd's status, output). With whole_status, the batch file says
        the whole status of what it ran last, and that status is returned
        and judged whole (an exception code is a Windows exception), as no
        Unix parent can see it."""
        lines = [*lines, "echo status=%ERRORLEVEL%"] if whole_status else lines
        command = self.command("cmd", ["/c", write_batch(script, lines)], cwd)
        ran = self._run(command, cwd, extra_env, None, timeout, None, installer_ended)
        what = pathlib.Path(script).name
        if not whole_status:
            return self.judge(ran, what)
        said = STATUS_LINE.search(ran.output)
        if not said:
            self.judge(ran, what)  # what went wrong, where it shows
            raise AssertionError(f"{what} did not say the status of what it ran: {ran.output!r}")
        return self.judge(ran._replace(status=int(said.group(1)), output=ran.output[:said.start()]), what,
                          whole=True)

    def _run(self, command, cwd, extra_env, output, timeout, watch, installer_ended, hang_seconds=HANG_SECONDS):
        """One run through the one loop; a run that was ended leaves its
        prefix ready for the next (its processes ended, the server started
        again)."""
        if self.broken:
            raise WineFailed(self.broken)
        self._server_ready()
        env = dict(self.env)
        env.update(extra_env or {})
        ran = self._execute(command, cwd, env, output, timeout, watch, installer_ended, hang_seconds)
        if ran.interruption is not None:
            self._end_processes(grace=0)
            try:
                self._start(fresh=False)
            except WineFailed as failed:
                raise WineFailed(f"{pathlib.PureWindowsPath(command[1]).name}: {ran.interruption.reason}; "
                                 f"then {failed}") from None
        return ran

    def _server_ready(self):
        """Starts the server again when it has ended between runs: on its
        own, after SERVER_PERSISTENCE seconds without a client (a long pause
        between runs), or otherwise (its status says)."""
        if self.server is not None and self.server.poll() is not None:
            print(f"\n[wine] the wineserver of {self.prefix.name} had ended between runs (status "
                  f"{self.server.returncode}; it ends by itself after {SERVER_PERSISTENCE} s without "
                  f"clients); starting it again", file=sys.stderr, flush=True)
            self._start(fresh=False)

    def _execute(self, command, cwd, env, output, timeout, watch=None, installer_ended=None,
                 hang_seconds=HANG_SECONDS):
        """The run loop: starts `command` and follows it until it ends, the
        wineserver dies, it has run `timeout` seconds, or it still runs
        `hang_seconds` after `installer_ended` appeared; returns a Ran."""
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
        started = time.monotonic()
        screen, quiet_since, installer_end_seen, interruption = b"", None, None, None
        try:
            while True:
                running = process.poll() is None
                chunk = b""
                if on_terminal:
                    if select.select([master], [], [], 0.1)[0]:
                        try:
                            chunk = os.read(master, 4096)
                        except OSError:  # the terminal's last writer has gone
                            if not running:
                                break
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
                if not running:
                    if not on_terminal:
                        break
                    if chunk:  # what Wine's console still draws
                        quiet_since = None
                        continue
                    quiet_since = quiet_since or now
                    if now - quiet_since > TERMINAL_QUIET:
                        break
                    continue
                if installer_ended is not None and installer_end_seen is None and installer_ended.exists():
                    installer_end_seen = now
                if installer_end_seen is not None and now - installer_end_seen > hang_seconds:
                    interruption = Interruption(HUNG, f"it was still running {hang_seconds} s after its "
                                                      f"installer had ended")
                    break
                if now - started > timeout:
                    interruption = Interruption(STALLED, f"it had not ended after {timeout} s")
                    break
            if watch:  # what the screen holds once the run is over
                watch(screen, process.poll() is None)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            if on_terminal:
                os.close(master)
        if interruption is not None:
            seconds = time.monotonic() - started
            interruption = interruption._replace(reason=f"{interruption.reason} (noticed after {seconds:.1f} s)")
        status = None if interruption is not None else process.returncode
        if on_terminal:
            return Ran(status, screen, screen, interruption)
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
        if interruption:
            raise WineFailed(f"{what}: {interruption.reason}, with no sign that the emulation lost it: "
                             f"it hung")
        if not ours and ran.status != 0:
            said = ran.error_output.decode("utf-8", "replace").strip()
            raise WineFailed(f"{what} ended with status {ran.status}" + (f": {said}" if said else ""))
        return ran.status, ran.output

    def lost(self, what, reason):
        """A loss shown by a sign: where code is emulated, it is recorded
        (once) and returned as EmulationLost; natively as WineFailed."""
        if not self.emulated:
            return WineFailed(f"{what}: {reason}")
        self.losses.append(Loss(what, reason, self.provoking))
        print(f"\n[wine] {what} lost: {reason}" + (" (provoked by the test)" if self.provoking else ""),
              file=sys.stderr, flush=True)
        return EmulationLost(f"{what}: {reason}")

    @contextlib.contextmanager
    def provoked(self):
        """Losses inside are the harness's own tests provoking them on
        purpose; they do not count against the budget."""
        self.provoking = True
        try:
            yield
        finally:
            self.provoking = False

    def counted_losses(self):
        return [loss for loss in self.losses if not loss.provoked]

    def lost_summary(self):
        """"N runs were lost (reasons...)", or that none was."""
        counted = self.counted_losses()
        if not counted:
            return "no run was lost"
        return (f"{len(counted)} run{'s were' if len(counted) > 1 else ' was'} lost ("
                + "; ".join(f"{loss.what}: {loss.reason}" for loss in counted) + ")")

    def over_budget(self):
        return len(self.counted_losses()) > emulation.LOST_BUDGET

    def attempt(self, what, step):
        """The attempt rule: calls step() until the emulation does not lose
        it, at most emulation.ATTEMPTS times, saying each time why it is made
        again; fails once the session has lost more than
        emulation.LOST_BUDGET runs. Only EmulationLost is tried again, and
        only an emulated session raises it."""
        reasons = []
        for number in range(1, emulation.ATTEMPTS + 1):
            try:
                return step()
            except EmulationLost as lost:
                reasons.append(str(lost))
                if self.over_budget():
                    raise RunsLost(f"{self.lost_summary()}: more than the {emulation.LOST_BUDGET} a session "
                                   f"may lose") from None
                then = "trying again" if number < emulation.ATTEMPTS else "giving up"
                print(f"[wine] {what}: attempt {number} of {emulation.ATTEMPTS} lost; {then}",
                      file=sys.stderr, flush=True)
        raise RunsLost(f"{what}: lost {emulation.ATTEMPTS} times (" + "; ".join(reasons) + ")")

    def reg(self, *args):
        """Runs reg.exe, which must end with status 0; a run the emulation
        lost is made again."""
        return self.attempt(f"reg {args[0]}", lambda: self.run("reg", args, ours=False))[1]


def _watch(prefix):
    """The watchdog: leaves its caller's tree, waits for the end of its
    standard input, then ends every process of the prefix."""
    if os.fork():
        os._exit(0)  # the caller waits for this one; the watchdog goes on alone
    os.setsid()      # beyond the caller's Ctrl-C and process group
    sys.stdin.buffer.read()
    left = prefix_processes(prefix)
    kill_prefix_processes(prefix)
    print(f"watchdog: the session's process ended; {len(left)} process(es) of {prefix} were "
          f"left and have been ended", flush=True)


if __name__ == "__main__" and sys.argv[1:2] == ["--watch"]:
    _watch(sys.argv[2])
