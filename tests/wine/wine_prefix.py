"""The Wine prefix of one test configuration, prepared once and kept.

Every release a case needs is set before the first case runs: the launcher
is copied under one name per release (drvsetup-win2k.exe, ...), and one
registry file, imported once, gives each name its Version setting and sets
the release Wine reads from the registry for a program with no setting. No
case then changes the prefix, and no case pays for reg.exe.

The prepared prefix stays under build/wine/prefixes between runs; it is made
again from nothing when the Wine packages, the registry file or this
preparation change (the key in PREPARED). The 32-bit configurations run
natively or emulated, as tools/wine/wine32.py chooses, each path in a prefix
of its own (wow64-native, wow64-emulated, ...).

    python3 tests/wine/wine_prefix.py BUILD CONFIGURATION...

makes the prefixes ahead of their suites (tools/test-all.sh, beside the
build): making one needs Wine, not the builds.
"""
import hashlib
import pathlib
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
# The Wine session and the builds' layout are the tools' (tools/wine/).
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "wine"))
import builds  # noqa: E402
import wine32  # noqa: E402
import wine_session  # noqa: E402
from wine32 import Unavailable  # noqa: E402,F401
from wine_session import ATTEMPTS, WineFailed, WineSession, windows_path  # noqa: E402,F401

PREPARED = ".drvsetup-prepared"
# A key that Wine's setup of a new prefix writes (one of the services of its
# wine.inf, not one the registry file below touches), missing when that
# setup was lost.
SETUP_DONE = "[System\\\\CurrentControlSet\\\\Services\\\\RpcSs]"
# The Version settings of Wine's that the cases run the launcher as.
VERSIONS = ("win2k", "winxp", "winxp64", "win2003", "vista", "win2008", "win7", "win2008r2",
            "win8", "win81", "win10", "nt40", "win98", "win95")
HERE = pathlib.Path(__file__).resolve().parent

# The release Wine reports, from the registry, to a program that has no
# Version setting. Its service-pack text holds units above 255.
REGISTRY_RELEASE = (
    ("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion",
     (("CurrentVersion", "5.1"), ("CurrentBuildNumber", "2600"),
      ("CSDVersion", "Service Pack 3 \u00e9\u4e2d"))),
    ("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ProductOptions",
     (("ProductType", "WinNT"),)),
)


# Wine's services that start with every boot. None serves the launcher or the
# stand-ins, and under qemu their start now and then crashes, which holds up
# the boot for ten seconds and more; they are started only when asked for.
BOOT_SERVICES = ("Eventlog", "MountMgr", "NDIS", "nsiproxy", "PlugPlay")
# Wine's root devices, whose bus drivers (HID, USB) every boot starts in the
# driver host whatever their services' start type says. Under qemu that
# host now and then hangs for 20 s and more, or crashes and holds up the boot
# for two minutes; with the devices gone their drivers start only when asked
# for, and nothing of ours asks.
ROOT_DEVICES = ("WINEBUS", "WINEUSB")


def launcher_name(version):
    """The launcher's file name for one Version setting (None: no setting)."""
    return f"drvsetup-{version or 'registry'}.exe"


def bits(configuration):
    """The word size of the launcher a configuration runs."""
    return 64 if configuration == "win64" else 32


def built_launcher(build, configuration):
    return builds.launcher(build, bits(configuration))


def launchers(build, configuration):
    """The folder of the launcher's copies, one per release; no installer
    stands beside them."""
    return build / "wine" / "launchers" / configuration


def missing_builds(build, configuration):
    """Why this configuration cannot run yet, or None. The emulated path's
    Wine is laid out with the builds, so that either path can be taken."""
    executables = {
        "wow64": [builds.launcher(build, 32), builds.stand_in(build, 32), builds.stand_in(build, 64)],
        "win32": [builds.launcher(build, 32), builds.stand_in(build, 32)],
        "win64": [builds.launcher(build, 64), builds.stand_in(build, 64)],
    }[configuration]
    for need in executables:
        if not need.exists():
            return f"{need} is missing: build the Windows executables first (tools/build.sh win32 win64)"
    return missing_wine(build, configuration)


def missing_wine(build, configuration):
    """Why this configuration's prefix cannot be made yet, or None."""
    loader = {"wow64": "wine64", "win32": "wine", "win64": None}[configuration]
    if loader and not builds.wine_loader(build, loader).exists():
        return f"{builds.wine_loader(build, loader)} is missing: run tools/wine/prepare.sh {build} first"
    return None


def session(build, configuration, lost_budget=None, path=None):
    """The configuration's session. A 32-bit configuration runs on `path`,
    by default the one this machine gets (wine32.chosen(), which raises
    Unavailable when DRVSETUP_WINE32 asks for what cannot be had); the
    session's wine32 says which. lost_budget counts only when emulated."""
    if configuration == "win64":
        stock = WineSession(build / "wine" / "prefixes" / "win64", wine32.DEBIAN_WINE / "wine64")
        stock.wine32 = None
        return stock
    path = path or wine32.chosen()
    # wow64: 64-bit Wine, which starts the 32-bit launcher; win32: 32-bit Wine alone.
    loader, winearch = {"wow64": ("wine64", None), "win32": ("wine", "win32")}[configuration]
    chosen = wine32.session(build, configuration, path, loader, winearch, lost_budget)
    chosen.wine32 = path
    return chosen


def described(session):
    """How a session runs 32-bit Windows code, for its suite's first line, or
    None for the stock 64-bit Wine."""
    if session.wine32 is None:
        return None
    return f"32-bit Windows code runs {session.wine32}; prefix {session.prefix.name}"


def release_key(configuration, key):
    """Where the launcher of `configuration` reads `key`: a 32-bit program
    on 64-bit Wine reads the 32-bit view of the software keys."""
    if configuration == "wow64":
        return key.replace("\\Software\\", "\\Software\\Wow6432Node\\")
    return key


def write_registry_file(path, lines):
    """Writes `lines` as a .reg file, in the form reg.exe imports; returns
    its Windows path."""
    path.write_text("\ufeff" + "\r\n".join(["Windows Registry Editor Version 5.00", "", *lines]) + "\r\n",
                    encoding="utf-16-le", newline="")
    return windows_path(path)


def registry_lines(configuration, versions):
    """The registry file's lines that prepare a prefix for `versions`."""
    lines = []
    for version in versions:
        lines += [f"[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\{launcher_name(version)}]",
                  f'"Version"="{version}"', ""]
    for key, values in REGISTRY_RELEASE:
        lines.append(f"[{release_key(configuration, key)}]")
        lines += [f'"{name}"="{value}"' for name, value in values]
        lines.append("")
    for service in BOOT_SERVICES:
        lines += [f"[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\{service}]",
                  '"Start"=dword:00000003', ""]
    for device in ROOT_DEVICES:
        lines += [f"[-HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\ROOT\\WINE\\{device}]", ""]
    return lines


def preparation_key(session_name, text):
    packages = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Package} ${Version}\n", "wine64", "wine32:i386", "qemu-user-static"],
        capture_output=True, text=True).stdout
    digest = hashlib.sha256()
    for part in (session_name, packages, text, (HERE / "wine_prefix.py").read_text(),
                 pathlib.Path(wine_session.__file__).read_text()):
        digest.update(part.encode() + b"\0")
    return digest.hexdigest()


def prepared_marker(session):
    """The file whose key says the prefix is prepared and may be kept."""
    return session.prefix / PREPARED


def make(session, configuration, versions=VERSIONS):
    """Makes the configuration's prefix, prepared for `versions`, unless it
    is already; its server is left ended. Needs Wine, not the builds. Returns
    what was done, or None when the prepared prefix was kept."""
    lines = registry_lines(configuration, versions)
    key = preparation_key(session.prefix.name, "\n".join(lines))
    marker = prepared_marker(session)
    if marker.exists() and marker.read_text() == key:
        return None
    # Only the emulation excuses a setup that was lost.
    attempts = session.attempts
    for attempt in range(1, attempts + 1):
        shutil.rmtree(session.prefix, ignore_errors=True)
        session.boot()
        started = time.monotonic()
        registry = write_registry_file(session.prefix.parent / f"{session.prefix.name}-releases.reg", lines)
        session.reg("import", registry)
        made = session.boot_seconds
        # The server keeps the registry in memory and saves it now and then: a
        # server that died (as under qemu) would take the import with it. Ended
        # cleanly, it saves; the saved prefix is what is kept.
        session.shutdown()
        # Under qemu, wineboot can end well although the setup of Wine's own
        # registry (its services among it) crashed; such a prefix is made again.
        if SETUP_DONE in (session.prefix / "system.reg").read_text(encoding="utf-8", errors="replace"):
            break
        session.note_loss(f"preparing {configuration} (attempt {attempt} of {attempts})",
                          "Wine's setup of the new prefix ended well but left no services in its registry")
    else:
        raise WineFailed(f"Wine's setup of the prefix {session.prefix} was lost {attempts} "
                         f"time{'s' if attempts > 1 else ''}: it ended well but left no services "
                         f"in its registry")
    marker.write_text(key)
    return f"new prefix made in {made:.1f} s, releases set and saved in {time.monotonic() - started:.1f} s"


def prepare(session, build, configuration, versions=VERSIONS):
    """Boots the configuration's prefix, prepared for `versions` (made when
    it is not, or not for these), and copies the launcher under their
    names."""
    folder = launchers(build, configuration)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for version in (*versions, None):
        shutil.copy(built_launcher(build, configuration), folder / launcher_name(version))
    made = make(session, configuration, versions)
    session.boot()
    if made is None:
        return f"prepared prefix kept, booted in {session.boot_seconds:.1f} s"
    return f"{made}, booted again in {session.boot_seconds:.1f} s"


def main():
    """Makes the prefixes of the configurations named, one after another,
    ahead of their tests (tools/test-all.sh, beside the build); a suite then
    finds its prefix prepared. Each is made on the path its suite will take."""
    if len(sys.argv) < 3 or any(name not in ("wow64", "win32", "win64") for name in sys.argv[2:]):
        sys.exit("usage: wine_prefix.py BUILD wow64|win32|win64...")
    build = pathlib.Path(sys.argv[1]).resolve()
    failed = False
    for configuration in sys.argv[2:]:
        started = time.monotonic()
        try:
            its_session = session(build, configuration)
        except Unavailable as unavailable:
            sys.exit(f"{configuration}: FAILED: {unavailable}")
        if missing_wine(build, configuration):
            sys.exit(f"{configuration}: FAILED: {missing_wine(build, configuration)}")
        try:
            done = make(its_session, configuration) or "prepared prefix kept"
        except WineFailed as failure:
            done, failed = f"FAILED: {failure}", True
        finally:
            its_session.shutdown()
        print(f"{configuration}: {done} ({time.monotonic() - started:.1f} s)", flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
