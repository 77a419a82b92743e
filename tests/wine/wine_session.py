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

WINESERVER = "/usr/lib/wine/wineserver"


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

    def _log(self, name):
        self.counter += 1
        return self.logs / f"{self.counter:04d}-{name}.txt"

    def run(self, program, args=(), cwd=None, extra_env=None, stdout_path=None, timeout=300):
        """Runs a Windows program; returns (exit status, stdout bytes)."""
        env = dict(self.env)
        env.update(extra_env or {})
        stdout_path = pathlib.Path(stdout_path or self._log("stdout"))
        with open(stdout_path, "wb") as out, open(self._log("stderr"), "wb") as err:
            completed = subprocess.run([self.loader, str(program), *args], cwd=cwd, env=env,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                       timeout=timeout)
        return completed.returncode, stdout_path.read_bytes()

    def boot(self):
        if not (self.prefix / "system.reg").exists():
            self.prefix.parent.mkdir(parents=True, exist_ok=True)
            status, _ = self.run("wineboot", ["-i"], timeout=900)
            if status != 0:
                raise RuntimeError(f"wineboot failed with {status} for {self.prefix}")
        else:
            self.run("wineboot", [], timeout=600)

    def reg(self, *args):
        view = [self.registry_view] if self.registry_view and args[1].upper().startswith("HKLM\\SOFTWARE") else []
        status, _ = self.run("reg", [*args, *view])
        return status

    def set_version(self, name):
        """Which release Wine reports; None leaves it to the registry."""
        if name is None:
            self.reg("delete", "HKCU\\Software\\Wine", "/v", "Version", "/f")
        else:
            status = self.reg("add", "HKCU\\Software\\Wine", "/v", "Version", "/d", name, "/f")
            if status != 0:
                raise RuntimeError(f"could not set the Wine version {name}")

    def shutdown(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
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
