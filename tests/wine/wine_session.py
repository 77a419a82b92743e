"""Running Windows programs under Wine for the end-to-end tests.

One WineSession is one Wine prefix under the build tree, started once
(wineboot), used by every case of a configuration, and ended with
`wineserver -k` plus a kill of anything of that prefix that outlives it.
Output of Wine commands always goes to files: Wine's background processes
inherit the standard handles, and a pipe would never see its end.
"""
import os
import pathlib
import signal
import subprocess
import time

WINESERVER = "/usr/lib/wine/wineserver64"


# What stands in a program's error output when the emulation under Wine broke
# (qemu losing a signal, the link to the wineserver torn), as opposed to
# anything the program under test did.
EMULATION_FAULTS = (b"qemu: uncaught target signal", b"wine client error")


def emulation_failed(error_output):
    return any(fault in error_output for fault in EMULATION_FAULTS)


def windows_path(path):
    """The Z: drive path Wine gives a host path."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class WineSession:
    def __init__(self, prefix, loader, winearch=None, registry_view=None):
        self.prefix = pathlib.Path(prefix)
        self.loader = str(loader)
        self.registry_view = registry_view  # "/reg:32" for 32-bit programs on 64-bit Wine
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
        if winearch:
            self.env["WINEARCH"] = winearch
        self.logs = self.prefix.parent / (self.prefix.name + "-logs")
        self.logs.mkdir(parents=True, exist_ok=True)
        self.counter = 0
        self.server = None
        self.last_error_output = b""

    def _log(self, name):
        self.counter += 1
        return self.logs / f"{self.counter:04d}-{name}.txt"

    def run(self, program, args=(), cwd=None, extra_env=None, stdout_path=None, timeout=300):
        """Runs a Windows program; returns (exit status, stdout bytes)."""
        env = dict(self.env)
        env.update(extra_env or {})
        stdout_path = pathlib.Path(stdout_path or self._log("stdout"))
        stderr_path = self._log("stderr")
        with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
            completed = subprocess.run([self.loader, str(program), *args], cwd=cwd, env=env,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                       timeout=timeout)
        self.last_error_output = stderr_path.read_bytes()
        return completed.returncode, stdout_path.read_bytes()

    def boot(self):
        """Starts the prefix, creating it when new, under one wineserver that
        stays up until shutdown(), so no run pays for Wine's services."""
        self.prefix.parent.mkdir(parents=True, exist_ok=True)
        self.server = subprocess.Popen([WINESERVER, "-f", "-p"], env=self.env,
                                       stdin=subprocess.DEVNULL,
                                       stdout=open(self._log("wineserver"), "wb"),
                                       stderr=subprocess.STDOUT)
        if not (self.prefix / "system.reg").exists():
            status, _ = self.run("wineboot", ["-i"], timeout=900)
            if status != 0:
                raise RuntimeError(f"wineboot failed with {status} for {self.prefix}")
        else:
            self.run("wineboot", [], timeout=600)

    def reg(self, *args):
        """Runs reg.exe; under qemu a Wine process now and then crashes on
        its way up, so a failed call is tried again (every call is idempotent)."""
        view = [self.registry_view] if self.registry_view and args[1].upper().startswith("HKLM\\SOFTWARE") else []
        for _ in range(3):
            status, output = self.run("reg", [*args, *view])
            if status == 0:
                return output
        raise RuntimeError(f"reg {' '.join(args)} failed with status {status}")

    def query(self, key, name):
        """A registry value as text, or None when it is not there."""
        try:
            output = self.reg("query", key, "/v", name)
        except RuntimeError:
            return None
        for line in output.decode("utf-8", "replace").splitlines():
            fields = line.split(None, 2)
            if len(fields) == 3 and fields[0] == name:
                return fields[2]
        return None

    def set_version(self, program, name):
        """Which release Wine reports to one program, by its executable name;
        None leaves it to Wine's registry. Other programs (reg.exe, the
        stand-ins) keep Wine's default, so a refused release stays the
        launcher's alone."""
        key = f"HKCU\\Software\\Wine\\AppDefaults\\{program}"
        if name is None:
            if self.query(key, "Version") is not None:
                self.reg("delete", key, "/v", "Version", "/f")
        else:
            self.reg("add", key, "/v", "Version", "/d", name, "/f")

    def shutdown(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        if self.server is not None:
            try:
                self.server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.server.kill()
            self.server = None
        deadline = time.time() + 10
        while time.time() < deadline and self._leftovers():
            time.sleep(0.2)
        for pid in self._leftovers():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def _leftovers(self):
        marker = f"WINEPREFIX={self.prefix}".encode()
        found = []
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit() or int(entry.name) == os.getpid():
                continue
            try:
                environ = (entry / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if marker in environ:
                found.append(int(entry.name))
        return found
