"""Running Windows programs under Wine, for the end-to-end tests and the tools.

One WineSession is one Wine prefix under the build tree, served by one
wineserver from boot() to shutdown(). Output of Wine commands always goes to
files: Wine's background processes inherit the standard handles, and a pipe
would never see its end.

Nothing of the prefix outlives the process that runs the session. The server
ends on its own SERVER_PERSISTENCE seconds after its last client, taking
Wine's own background processes with it; and a watchdog outside this
process's tree ends every process of the prefix once this process has ended,
however it ended (Ctrl-C, a crash, a CTest timeout, which kills the test's
tree but not the processes Wine detaches from it).

Each run is judged by what it shows:
- A loader error ("ERROR: ld.so: ...", a library of the harness's set-up
  that could not be loaded) fails as a fault of the harness, with that line,
  before anything else is judged: what ran is not what was meant to run.
- A Windows exception of the program under test (Wine's "Unhandled ..."
  report, or an exit status such as 0xC0000005) fails, and is never made
  again, with or without emulation: it is ours.
- Where 32-bit Windows code runs through qemu-user (an "emulated" session),
  the emulation now and then loses a process: qemu dies on a signal, a client
  loses its link to the wineserver, or the wineserver itself dies. run()
  reports such a run as EmulationLost after ending the prefix's processes and
  starting its server again, and retrying() makes it again, printing why, at
  most ATTEMPTS times. A run that did not end in time counts the same way, so
  a stalled prefix costs seconds instead of a long timeout. Without emulation
  nothing is retried: a dead server, a stall or a failed boot fails at once.
- An emulated session given a lost_budget fails once more runs than that
  were lost in it, with the count and the reasons: a loss now and then is the
  emulation's, a loss every few runs would hide too much.
"""
import collections
import contextlib
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time

WINESERVER = "/usr/lib/wine/wineserver64"

# The launcher and reg.exe end within a second or two even under qemu; a
# run still going after this long has stalled.
RUN_TIMEOUT = 30
# A fresh 32-bit prefix takes about 20 s to boot under qemu on a quiet
# machine, an existing one under 10 s.
BOOT_TIMEOUT = 120
ATTEMPTS = 3
# How long the server outlives its last client (wineserver -p). Runs follow
# each other within a second; a server left alone by a test process that
# died ends this long after its last client, then about 6 s later ends
# Wine's own background processes and itself.
SERVER_PERSISTENCE = 10
# A server opens its socket within a second; one that has not after this
# long will not serve.
SOCKET_TIMEOUT = 30

# What stands in a program's error output when the emulation under Wine broke
# (qemu losing a signal, the link to the wineserver torn).
EMULATION_FAULTS = (b"qemu: uncaught target signal", b"wine client error")
# How glibc's loader reports a library it could not load, such as a preload
# missing for the processor's $PLATFORM (tools/wine/preload.sh).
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


def first_line_with(error_output, markers):
    """The first line of error output that holds one of `markers`, or None."""
    for line in error_output.splitlines():
        if any(marker in line for marker in markers):
            return line.decode("utf-8", "replace").strip()
    return None


def emulation_fault(error_output):
    """The first line of error output that shows an emulation fault, or None."""
    return first_line_with(error_output, EMULATION_FAULTS)


def loader_error(error_output):
    """The first line of error output where glibc's loader reports a library
    it could not load, or None."""
    return first_line_with(error_output, (LOADER_ERROR,))


def windows_exception(status, error_output):
    """What shows that the program under test ended on a Windows exception,
    or None: Wine's report of it on the error output, or an exit status that
    is an exception code. Through Wine's loader a Unix parent sees only the
    low byte of a Windows status (0xC0000005 arrives as 5), so there the
    report is what tells; a status is judged whole wherever it is seen whole.
    (A Unix signal's negative status is no such code.)"""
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


class EmulationLost(Exception):
    """One run lost by the emulation; the prefix is ready for the next one."""


class RunsLost(AssertionError):
    """The same run was lost ATTEMPTS times, or the session lost more runs
    than its budget (a test failure)."""


class WindowsException(AssertionError):
    """The program under test ended on a Windows exception (a test failure,
    never retried)."""


class _Stalled(Exception):
    def __init__(self, reason):
        super().__init__(reason)
        self.reason = reason


class WineFailed(AssertionError):
    """Wine itself failed: a prefix or server that will not start, or,
    without emulation, a dead wineserver or a run that did not end (a test
    failure)."""


class SetUpFault(WineFailed):
    """The harness's own set-up is at fault: a loader error in a run's
    output. Never made again, on any path."""

    def __init__(self, what, line):
        super().__init__(f"{what}: a fault of the harness's own set-up, not of the program: {line}")


# One lost run: what was run, why it was lost, seconds into the run when that
# was noticed (None: at its end), time.monotonic() then, and whether a test
# of the harness provoked it on purpose.
Loss = collections.namedtuple("Loss", "what reason noticed when provoked")


class WineSession:
    """`loader` runs Wine's own programs and, in a 64-bit prefix, 64-bit
    programs; `loader_32`, where given, runs the 32-bit program files
    (command())."""

    def __init__(self, prefix, loader, winearch=None, emulated=False, lost_budget=None, loader_32=None):
        self.prefix = pathlib.Path(prefix)
        self.loader = str(loader)
        self.loader_32 = str(loader_32) if loader_32 else None
        self.emulated = emulated
        # None: no limit. Without emulation no lost run is excused.
        self.lost_budget = lost_budget if emulated else None
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": str(self.prefix),
            "WINEDEBUG": "-all",
            # Under qemu the 32-bit driver host can crash; Wine's debugger
            # would then hang instead of letting it go. The menu builder,
            # which each boot starts, writes menu entries outside the prefix
            # and starts the desktop process: nothing a test needs.
            "WINEDLLOVERRIDES": "winedbg.exe=d;mscoree=d;mshtml=d;winemenubuilder.exe=d",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        })
        self.env.pop("DISPLAY", None)
        # The wineserver's socket folder goes under TMPDIR: kept in the build
        # tree, it is found below and leaves nothing in /tmp.
        self.tmp = self.prefix.parent / "tmp"
        self.env["TMPDIR"] = str(self.tmp)
        if winearch:
            self.env["WINEARCH"] = winearch
        self.logs = self.prefix.parent / (self.prefix.name + "-logs")
        self.counter = 0
        self.server = None
        self.watchdog = None    # this process's end of the watchdog's pipe
        self.broken = None      # why this prefix can no longer be used
        self.losses = []        # a Loss for each lost run
        self.provoking = False
        self.last_error_output = b""

    @property
    def attempts(self):
        """How many times a step the emulation may lose is tried; without
        emulation, once."""
        return ATTEMPTS if self.emulated else 1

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
        """Starts the server and boots the prefix, trying again when the
        emulation loses the boot; returns the seconds it took."""
        started = time.monotonic()
        reasons = []
        for number in range(1, self.attempts + 1):
            what = f"starting {self.prefix.name} (attempt {number} of {self.attempts})"
            self._end_processes(grace=0)
            if fresh:
                shutil.rmtree(self.prefix, ignore_errors=True)  # what a lost boot left
                self.prefix.mkdir(parents=True)  # the server starts inside it
            self._start_server()
            reason = None
            try:
                status, _ = self._execute("wineboot", ["-i"] if fresh else [], None, {}, None,
                                          BOOT_TIMEOUT)
            except _Stalled as stalled:
                status, reason = None, f"wineboot: {stalled.reason}"
            fault = loader_error(self.last_error_output)
            if fault:
                self._end_processes(grace=0)
                failure = SetUpFault(f"wineboot in {self.prefix}", fault)
                self.broken = str(failure)
                raise failure
            # Services crashing under qemu while Wine boots leave faults in
            # wineboot's output; only its status and a living server count.
            if status == 0:
                return time.monotonic() - started
            reasons.append(reason or f"wineboot ended with status {status}")
            self._note(what, reasons[-1], None)
        self._end_processes(grace=0)
        self.broken = f"Wine could not start the prefix {self.prefix}: " + "; ".join(reasons)
        raise WineFailed(self.broken)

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

    def run(self, program, args=(), cwd=None, extra_env=None, stdout_path=None, timeout=RUN_TIMEOUT):
        """Runs a Windows program once; returns (exit status, stdout bytes).
        Raises SetUpFault when the run shows a loader error, WindowsException
        when the program ended on a Windows exception, and EmulationLost
        (emulated sessions) or WineFailed (others) when the run was lost,
        after making the prefix ready again."""
        what = pathlib.PureWindowsPath(str(program)).name
        self._server_ready()
        started = time.monotonic()
        try:
            status, output = self._execute(program, args, cwd, extra_env or {}, stdout_path, timeout)
        except _Stalled as stalled:
            # A fault of the set-up, or a program that ended on an exception,
            # is judged by that, whatever happened to the prefix after it.
            fault = loader_error(self.last_error_output)
            exception = windows_exception(None, self.last_error_output)
            if fault is None and exception is None:
                self.recover(what, stalled.reason, started)
            self._start(fresh=False)
            if fault:
                raise SetUpFault(what, f"{fault} (then {stalled.reason})") from None
            raise WindowsException(f"{what} ended on a Windows exception: {exception} "
                                   f"(then {stalled.reason})") from None
        self.check_error_output(self.last_error_output, what, status)
        return status, output

    def _server_ready(self):
        """Starts the server again when it has ended between runs: on its
        own, after SERVER_PERSISTENCE seconds without a client (a long pause
        between runs), or otherwise (its status says)."""
        if self.server is not None and self.server.poll() is not None and not self.broken:
            print(f"\n[wine] the wineserver of {self.prefix.name} had ended between runs (status "
                  f"{self.server.returncode}; it ends by itself after {SERVER_PERSISTENCE} s without "
                  f"clients); starting it again", file=sys.stderr, flush=True)
            self._start(fresh=False)

    def _execute(self, program, args, cwd, extra_env, stdout_path, timeout):
        if self.broken:
            raise WineFailed(self.broken)
        env = dict(self.env)
        env.update(extra_env)
        stdout_path = pathlib.Path(stdout_path or self._log("stdout"))
        stderr_path = self._log("stderr")
        with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
            process = subprocess.Popen(self.command(program, args, cwd), cwd=cwd, env=env,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        started = time.monotonic()
        try:
            while True:
                try:
                    process.wait(timeout=0.1)
                    break
                except subprocess.TimeoutExpired:
                    pass
                reason = self.lost_reason(started, timeout)
                if reason:
                    raise _Stalled(reason)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            self.last_error_output = stderr_path.read_bytes()
        # A client whose server died ends at once, with an error of its own.
        reason = self.lost_reason(started, float("inf"))
        if reason:
            raise _Stalled(reason)
        return process.returncode, stdout_path.read_bytes()

    def lost_reason(self, started, timeout):
        """Why a run of this prefix started at `started` (time.monotonic())
        cannot end well, or None: the wineserver died, or `timeout` seconds
        have passed."""
        if self.server is not None and self.server.poll() is not None:
            return f"the wineserver died (status {self.server.returncode})"
        if time.monotonic() - started > timeout:
            return f"it had not ended after {timeout} s"
        return None

    def check_error_output(self, error_output, what, status=None):
        """Judges a finished run by what it shows: raises SetUpFault for a
        loader error and WindowsException when the program ended on a Windows
        exception (in any session), and EmulationLost when an emulated run's
        error output shows that the emulation broke."""
        fault = loader_error(error_output)
        if fault:
            raise SetUpFault(what, fault)
        exception = windows_exception(status, error_output)
        if exception:
            raise WindowsException(f"{what} ended on a Windows exception: {exception}")
        fault = emulation_fault(error_output) if self.emulated else None
        if fault:
            self._note(what, fault, None)
            raise EmulationLost(f"{what}: {fault}")

    def recover(self, what, reason, started):
        """Gives up a run that cannot end well: ends the prefix's processes,
        starts its server again and raises EmulationLost, or WineFailed
        without emulation."""
        noticed = time.monotonic() - started
        self._note(what, f"{reason} (noticed after {noticed:.1f} s)", noticed)
        try:
            self._start(fresh=False)
        except WineFailed as failed:
            raise WineFailed(f"{what}: {reason}; then {failed}") from None
        if not self.emulated:
            raise WineFailed(f"{what}: {reason} (noticed after {noticed:.1f} s)")
        raise EmulationLost(f"{what}: {reason} (noticed after {noticed:.1f} s; prefix started again)")

    def _note(self, what, reason, noticed):
        self.losses.append(Loss(what, reason, noticed, time.monotonic(), self.provoking))
        print(f"\n[wine] {what} lost: {reason}" + (" (provoked by the test)" if self.provoking else ""),
              file=sys.stderr, flush=True)

    def note_loss(self, what, reason):
        """Records a run lost outside run(), such as a setup of Wine's that
        ended well but left its work undone."""
        self._note(what, reason, None)

    @contextlib.contextmanager
    def provoked(self):
        """Runs lost inside are the harness's own tests losing them on
        purpose; they do not count against the budget."""
        self.provoking = True
        try:
            yield
        finally:
            self.provoking = False

    def counted_losses(self):
        return [loss for loss in self.losses if not loss.provoked]

    def lost_summary(self):
        """"the run was lost N times (reasons...)", or that none was."""
        counted = self.counted_losses()
        if not counted:
            return "no run was lost"
        return (f"the run was lost {len(counted)} time{'s' if len(counted) > 1 else ''} ("
                + "; ".join(f"{loss.what}: {loss.reason}" for loss in counted) + ")")

    def over_budget(self):
        """Whether an emulated session has lost more runs than its budget."""
        return self.lost_budget is not None and len(self.counted_losses()) > self.lost_budget

    def retrying(self, what, attempt):
        """Calls attempt() until it is not lost by the emulation, at most
        ATTEMPTS times, and says each time why it is made again. Fails once
        the session has lost more runs than its budget."""
        reasons = []
        for number in range(1, ATTEMPTS + 1):
            try:
                return attempt()
            except EmulationLost as lost:
                reasons.append(str(lost))
                if self.over_budget():
                    raise RunsLost(f"{self.lost_summary()}: more than the {self.lost_budget} "
                                   f"this session may lose") from None
                then = "trying again" if number < ATTEMPTS else "giving up"
                print(f"[wine] {what}: run {number} of {ATTEMPTS} lost; {then}",
                      file=sys.stderr, flush=True)
        raise RunsLost(f"{what}: the run was lost {ATTEMPTS} times (" + "; ".join(reasons) + ")")

    def reg(self, *args):
        """Runs reg.exe; a run the emulation lost is made again, and a
        failure of reg.exe itself fails."""
        status, output = self.retrying(f"reg {args[0]}", lambda: self.run("reg", args))
        if status != 0:
            raise WineFailed(f"reg {' '.join(args)} failed with status {status}: "
                             f"{self.last_error_output.decode('utf-8', 'replace').strip()}")
        return output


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
