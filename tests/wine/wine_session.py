"""Running Windows programs under Wine for the end-to-end tests.

One WineSession is one Wine prefix under the build tree, served by one
persistent wineserver from boot() to shutdown(). Output of Wine commands
always goes to files: Wine's background processes inherit the standard
handles, and a pipe would never see its end.

Where 32-bit Windows code runs through qemu-user (an "emulated" session),
the emulation now and then loses a process: qemu dies on a signal, a client
loses its link to the wineserver, or the wineserver itself dies. Such a run
says nothing about the program under test. run() reports it as EmulationLost
after ending the prefix's processes and starting its server again, and
retrying() makes the run again, printing why, at most ATTEMPTS times. A run
that did not end in time counts the same way, so a stalled prefix costs
seconds instead of a long timeout. Without emulation nothing is retried.
"""
import os
import pathlib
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

# What stands in a program's error output when the emulation under Wine broke
# (qemu losing a signal, the link to the wineserver torn), as opposed to
# anything the program under test did.
EMULATION_FAULTS = (b"qemu: uncaught target signal", b"wine client error")


def emulation_fault(error_output):
    """The first line of error output that shows an emulation fault, or None."""
    for line in error_output.splitlines():
        if any(fault in line for fault in EMULATION_FAULTS):
            return line.decode("utf-8", "replace").strip()
    return None


def windows_path(path):
    """The Z: drive path Wine gives a host path."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class EmulationLost(Exception):
    """One run lost by the emulation; the prefix is ready for the next one."""


class RunsLost(AssertionError):
    """The emulation lost the same run ATTEMPTS times (a test failure)."""


class _Stalled(Exception):
    def __init__(self, reason):
        super().__init__(reason)
        self.reason = reason


class WineFailed(AssertionError):
    """Wine itself failed: a prefix that will not start, or, without
    emulation, a dead wineserver or a run that did not end (a test failure)."""


class WineSession:
    def __init__(self, prefix, loader, winearch=None, emulated=False):
        self.prefix = pathlib.Path(prefix)
        self.loader = str(loader)
        self.emulated = emulated
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": str(self.prefix),
            "WINEDEBUG": "-all",
            # Under qemu the 32-bit driver host can crash; Wine's debugger
            # would then hang instead of letting it go.
            "WINEDLLOVERRIDES": "winedbg.exe=d;mscoree=d;mshtml=d",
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
        self.broken = None      # why this prefix can no longer be used
        self.retries = []       # (what, reason, seconds into the run, time.monotonic()) of each lost run
        self.last_error_output = b""

    def _log(self, name):
        self.counter += 1
        return self.logs / f"{self.counter:04d}-{name}.txt"

    # -- starting and ending -------------------------------------------------

    def boot(self):
        """Starts the prefix, creating it when new. One wineserver stays up
        until shutdown(), so no run pays for starting Wine's services."""
        if self.counter == 0:  # one run's logs, not mixed with an earlier run's
            shutil.rmtree(self.logs, ignore_errors=True)
        self.logs.mkdir(parents=True, exist_ok=True)
        self.tmp.mkdir(exist_ok=True)
        self.boot_seconds = self._start(fresh=not (self.prefix / "system.reg").exists())

    def _start(self, fresh):
        """Starts the server and boots the prefix, trying again when the
        emulation loses the boot; returns the seconds it took."""
        started = time.monotonic()
        reasons = []
        for number in range(1, ATTEMPTS + 1):
            if reasons:
                print(f"\n[wine] starting {self.prefix.name}: attempt {number - 1} of {ATTEMPTS} lost "
                      f"({reasons[-1]}); trying again", file=sys.stderr, flush=True)
            self._end_processes(grace=0)
            if fresh:
                shutil.rmtree(self.prefix, ignore_errors=True)  # what a lost boot left
                self.prefix.mkdir(parents=True)  # the server starts inside it
            self._start_server()
            if self.server.poll() is not None:
                reasons.append(f"the wineserver exited at once with status {self.server.returncode}")
                continue
            try:
                status, _ = self._execute("wineboot", ["-i"] if fresh else [], None, {}, None,
                                          BOOT_TIMEOUT)
            except _Stalled as stalled:
                reasons.append(f"wineboot: {stalled.reason}")
                continue
            # Services crashing under qemu while Wine boots leave faults in
            # wineboot's output; only its status and a living server count.
            if status == 0:
                return time.monotonic() - started
            reasons.append(f"wineboot ended with status {status}")
        self._end_processes(grace=0)
        self.broken = f"Wine could not start the prefix {self.prefix}: " + "; ".join(reasons)
        raise WineFailed(self.broken)

    def _start_server(self):
        with open(self._log("wineserver"), "wb") as log:  # the server keeps its own handle
            self.server = subprocess.Popen([WINESERVER, "-f", "-p"], env=self.env,
                                           stdin=subprocess.DEVNULL, stdout=log,
                                           stderr=subprocess.STDOUT)
        # Wait for its socket: a client that came first would start a server
        # of its own, one that ends when its last client does.
        info = self.prefix.stat()
        socket = f"wine-*/server-{info.st_dev:x}-{info.st_ino:x}/socket"
        deadline = time.monotonic() + 30
        while (not any(self.tmp.glob(socket)) and self.server.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.05)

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
        for pid in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.server is not None:
            try:
                self.server.kill()
                self.server.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass

    def processes(self, name=None):
        """The living processes of this prefix (those whose command line
        holds `name`, when given), the server included."""
        marker = f"WINEPREFIX={self.prefix}".encode()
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
            if marker in environ and state != b"Z" and (name is None or name.encode() in command):
                found.append(int(entry.name))
        return found

    # -- running programs ----------------------------------------------------

    def run(self, program, args=(), cwd=None, extra_env=None, stdout_path=None, timeout=RUN_TIMEOUT):
        """Runs a Windows program once; returns (exit status, stdout bytes).
        Raises EmulationLost (emulated sessions) or WineFailed (others) when
        the run was lost, after making the prefix ready again."""
        what = pathlib.PureWindowsPath(str(program)).name
        started = time.monotonic()
        try:
            status, output = self._execute(program, args, cwd, extra_env or {}, stdout_path, timeout)
        except _Stalled as stalled:
            self.recover(what, stalled.reason, started)
        self.check_error_output(self.last_error_output, what)
        return status, output

    def _execute(self, program, args, cwd, extra_env, stdout_path, timeout):
        if self.broken:
            raise WineFailed(self.broken)
        env = dict(self.env)
        env.update(extra_env)
        stdout_path = pathlib.Path(stdout_path or self._log("stdout"))
        stderr_path = self._log("stderr")
        with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
            process = subprocess.Popen([self.loader, str(program), *args], cwd=cwd, env=env,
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
        # A client whose server died ends at once, with an error of its own.
        reason = self.lost_reason(started, float("inf"))
        if reason:
            raise _Stalled(reason)
        self.last_error_output = stderr_path.read_bytes()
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

    def check_error_output(self, error_output, what):
        """Raises EmulationLost when an emulated run's error output shows
        that the emulation broke."""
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
        self.retries.append((what, reason, noticed, time.monotonic()))
        print(f"\n[wine] {what} lost: {reason}", file=sys.stderr, flush=True)

    def retrying(self, what, attempt):
        """Calls attempt() until it is not lost by the emulation, at most
        ATTEMPTS times, and says each time why it is made again."""
        reasons = []
        for number in range(1, ATTEMPTS + 1):
            try:
                return attempt()
            except EmulationLost as lost:
                reasons.append(str(lost))
                then = "trying again" if number < ATTEMPTS else "giving up"
                print(f"[emulation] {what}: run {number} of {ATTEMPTS} lost by the emulation; {then}",
                      file=sys.stderr, flush=True)
        raise RunsLost(f"the emulation lost {what} {ATTEMPTS} times, so it says nothing about the "
                       f"program under test: " + " | ".join(reasons))

    def reg(self, *args):
        """Runs reg.exe; a run the emulation lost is made again, and a
        failure of reg.exe itself fails."""
        status, output = self.retrying(f"reg {args[0]}", lambda: self.run("reg", args))
        if status != 0:
            raise WineFailed(f"reg {' '.join(args)} failed with status {status}: "
                             f"{self.last_error_output.decode('utf-8', 'replace').strip()}")
        return output
