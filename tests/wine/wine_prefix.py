"""The three test configurations, and the Wine prefix of each, prepared once
and kept.

Every release a case needs is set before the first case runs: the launcher
is copied under one name per release (drvsetup-win2k.exe, ...), and one
registry file, imported once, gives each name its Version setting and sets
the release Wine reads from the registry for a program with no setting. No
case then changes the prefix, and no case pays for reg.exe.

The prepared prefix stays under build/wine/prefixes between runs; it is made
again from nothing when anything that shapes it changes (preparation_key).
The 32-bit configurations run natively or emulated, as
tools/wine/code_path.py chooses, each path in a prefix of its own
(wow64-native, wow64-emulated, ...).

    python3 tests/wine/wine_prefix.py BUILD CONFIGURATION...|all

makes the prefixes ahead of their suites (tools/test-all.sh, beside the
build): making one needs Wine, not the builds (on the emulated path, Wine
laid out by tools/wine/code_path.py --prepare BUILD first); "all" makes
every one, the longest suite's first.

    python3 tests/wine/wine_prefix.py --list

prints each configuration's name and its suite's cost, the longest first,
for tests/CMakeLists.txt, which registers a suite for each. Importers put
tools/wine/ on sys.path themselves; this module changes nothing there.
"""
import collections
import hashlib
import pathlib
import shutil
import subprocess
import sys
import time

if __name__ == "__main__":  # run as a script, it finds the tools' modules itself
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "wine"))

import builds  # noqa: E402
import code_path  # noqa: E402
from emulated import emulation  # noqa: E402
from wine_session import WineFailed, WineSession, write_registry_file  # noqa: E402

# A configuration: the word size of the launcher it runs and of the machine
# it plays, Wine's loader and WINEARCH for it, whether it runs 32-bit code
# (and so takes a code path), the stand-in installer's word size under each
# installer name a package ships, and its suite's cost (CTest's COST: the
# longest start first, since a fresh clone has no times of earlier runs).
Configuration = collections.namedtuple(
    "Configuration", "name launcher_bits machine_bits loader winearch runs_32_bit installers cost")
CONFIGURATIONS = {
    # The 32-bit launcher as a 32-bit process on 64-bit Wine.
    "wow64": Configuration("wow64", 32, 64, "wine64", None, True, {"dpinst.exe": 32, "dpinst64.exe": 64}, 200),
    # The 32-bit launcher on a 32-bit Wine.
    "win32": Configuration("win32", 32, 32, "wine", "win32", True, {"dpinst.exe": 32}, 300),
    # The 64-bit launcher on the stock 64-bit Wine, which cannot start 32-bit
    # programs: both names are the 64-bit stand-in there, and its record
    # tells which name ran.
    "win64": Configuration("win64", 64, 64, "wine64", None, False, {"dpinst.exe": 64, "dpinst64.exe": 64}, 100),
}


def longest_first():
    return sorted(CONFIGURATIONS.values(), key=lambda configuration: -configuration.cost)


def installer(configuration):
    """The installer the launcher starts on a release of 6.0 or later: the
    one of the machine's word size."""
    return "dpinst64.exe" if configuration.machine_bits == 64 else "dpinst.exe"


def word(configuration):
    """How the launcher ends a display line of release 6.0 or later on the
    configuration's machine."""
    return b", 64-bit" if configuration.machine_bits == 64 else b", 32-bit"


# The line the launcher shows for Wine's "win2008", the release most cases
# run it as, without the word that follows it (word()).
WIN2008_DISPLAY = b"Microsoft Windows Server 2008 Standard Edition Service Pack 2 (build 6002)"


PREPARED = ".drvsetup-prepared"
# A key that Wine's setup of a new prefix writes (one of the services of its
# wine.inf, not one the registry file below touches), missing when that
# setup was lost. Wine 8.0 saves it under CurrentControlSet; Wine 10.0
# (Debian 13) under ControlSet001, its CurrentControlSet being a link there.
SETUP_DONE = ("[System\\\\CurrentControlSet\\\\Services\\\\RpcSs]",  # Wine 8.0
              "[System\\\\ControlSet001\\\\Services\\\\RpcSs]")  # Wine 10.0
# The Version settings of Wine's that the cases run the launcher as.
VERSIONS = ("win2k", "winxp", "winxp64", "win2003", "vista", "win2008", "win7", "win2008r2",
            "win8", "win81", "win10", "nt40", "win98", "win95")
# The Debian packages whose Wine and qemu make a prefix.
PACKAGES = ("wine64", "wine32:i386", "qemu-user-static")

# The release Wine reports, from the registry, to a program that has no
# Version setting: XP SP3, a workstation. The cases that run the launcher
# under a name of its own (drvsetup.exe, dpinst.exe) see this release. Its
# service-pack text holds units above 255. XP has no
# CurrentMajorVersionNumber or CurrentMinorVersionNumber: Wine 10.0 (Debian
# 13) reads the release from these where they are, as its new prefix (a
# Windows 10) has them, and Wine 8.0 from CurrentVersion alone.
CURRENT_VERSION = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion"
PRODUCT_OPTIONS = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ProductOptions"
REGISTRY_RELEASE = {"CurrentVersion": "5.1", "CurrentBuildNumber": "2600",
                    "CSDVersion": "Service Pack 3 \u00e9\u4e2d",
                    "CurrentMajorVersionNumber": None, "CurrentMinorVersionNumber": None}
REGISTRY_PRODUCT_TYPE = "WinNT"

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


def built_launcher(build, configuration):
    return builds.launcher(build, configuration.launcher_bits)


def launchers(build, configuration):
    """The folder of the launcher's copies, one per release; no installer
    stands beside them."""
    return pathlib.Path(build) / "wine" / "launchers" / configuration.name


def needed_files(build, configuration):
    """The Windows files a configuration runs (builds.Missing names one that
    is not there)."""
    return [built_launcher(build, configuration),
            *(builds.stand_in(build, bits) for bits in sorted(set(configuration.installers.values())))]


def missing_wine(build, configuration, path):
    """Why this configuration's prefix cannot be made on `path`, or None:
    the emulated path's Wine is laid out by the command that runs the
    suites, not by a suite (tools/wine/code_path.py)."""
    if path.emulated:
        loader = emulation.loader(build, configuration.loader)
        if not loader.exists():
            return f"{loader} is missing: run python3 -B tools/wine/code_path.py --prepare {build} first"
    return None


def session(build, configuration, path=None, logs="session"):
    """The configuration's session, its logs named `logs`. One that runs
    32-bit code takes `path`, by default the one this machine gets
    (code_path.chosen(), which raises code_path.Unavailable when
    DRVSETUP_WINE32 asks for what cannot be had)."""
    if not configuration.runs_32_bit:
        path = code_path.SIXTY_FOUR_BIT_ONLY
        return WineSession(pathlib.Path(build) / "wine" / "prefixes" / configuration.name, path,
                           code_path.DEBIAN_WINE / configuration.loader, logs=logs)
    return code_path.session(build, configuration.name, path or code_path.chosen(), configuration.loader,
                             configuration.winearch, logs)


def checked_session(build, configuration, logs="session"):
    """session() on the path this machine gets, for a suite or tool about to
    run it; raises code_path.Unavailable, in one line, when that path cannot
    be had or what it needs is not laid out (missing_wine())."""
    made = session(build, configuration, logs=logs)
    missing = missing_wine(build, configuration, made.path)
    if missing:
        raise code_path.Unavailable(missing)
    return made


def suite_session(build, configuration, logs):
    """The session a suite runs its cases in, once it has every file it
    needs (else the rule of builds.py) and its path can be had (else it stops
    in one line, "NAME: FAILED: why")."""
    try:
        needed_files(build, configuration)
    except builds.Missing as missing:
        builds.unavailable(str(missing))
    try:
        return checked_session(build, configuration, logs=logs)
    except code_path.Unavailable as unavailable:
        sys.exit(f"{configuration.name}: FAILED: {unavailable}")


def described(session):
    """How a session runs Windows code, for its suite's first line."""
    return f"{'32-bit Windows code runs ' if session.loader_32 else ''}{session.path}; prefix {session.prefix.name}"


def release_key(configuration, key):
    """Where the launcher of `configuration` reads `key`: a 32-bit program
    on 64-bit Wine reads the 32-bit view of the software keys."""
    if configuration.launcher_bits == 32 and configuration.machine_bits == 64:
        return key.replace("\\Software\\", "\\Software\\Wow6432Node\\")
    return key


def registry_keys(configuration, versions):
    """The registry file's keys that prepare a prefix for `versions`."""
    keys = [(f"HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\{launcher_name(version)}", {"Version": version})
            for version in versions]
    keys += [(release_key(configuration, CURRENT_VERSION), REGISTRY_RELEASE),
             (PRODUCT_OPTIONS, {"ProductType": REGISTRY_PRODUCT_TYPE})]
    keys += [(f"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\{service}", {"Start": 3})
             for service in BOOT_SERVICES]
    keys += [(f"-HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\ROOT\\WINE\\{device}", {})
             for device in ROOT_DEVICES]
    return keys


def preparation_key(session, keys):
    """A digest of exactly what shapes a prepared prefix: the packages of
    Wine and qemu, what the session gives Wine (its path, loaders and
    settings), the emulated layout's code where it is used, and the registry
    keys set. Comments and the harness's own code are not part of it."""
    packages = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Version}\n", *PACKAGES],
                              capture_output=True, text=True).stdout
    digest = hashlib.sha256()
    for part in (packages, session.shaping(), emulation.layout_code() if session.emulated else "", repr(keys)):
        digest.update(part.encode() + b"\0")
    return digest.hexdigest()


def prepared_marker(session):
    """The file whose key says the prefix is prepared and may be kept."""
    return session.prefix / PREPARED


def make(session, configuration, versions=VERSIONS):
    """Makes the configuration's prefix, prepared for `versions`, unless it
    is already; its server is left ended. Needs Wine, not the builds. Returns
    what was done, or None when the prepared prefix was kept. One try of the
    set-up is a boot, an import and a shutdown, made again whole when the
    emulation loses any of them."""
    session.hold()  # no other process reads the marker or changes the prefix meanwhile
    keys = registry_keys(configuration, versions)
    key = preparation_key(session, keys)
    marker = prepared_marker(session)
    if marker.exists() and marker.read_text() == key:
        return None
    what = f"preparing {configuration.name}"

    def set_up():
        started = time.monotonic()
        session.start(fresh=True)
        booted = time.monotonic() - started
        started = time.monotonic()
        session.run("reg", ["import", write_registry_file(
            session.prefix.parent / f"{session.prefix.name}-releases.reg", keys)], ours=False)
        # The server keeps the registry in memory and saves it now and then: a
        # server that died (as under qemu) would take the import with it. Ended
        # cleanly, it saves; the saved prefix is what is kept.
        session.stop()
        # Under qemu, wineboot can end well although the setup of Wine's own
        # registry (its services among it) crashed; such a prefix is made again.
        registry = (session.prefix / "system.reg").read_text(encoding="utf-8", errors="replace")
        if not any(key in registry for key in SETUP_DONE):
            raise session.lost(what, "Wine's setup of the new prefix ended well but left no services in its "
                                     "registry")
        return f"new prefix made in {booted:.1f} s, releases set and saved in {time.monotonic() - started:.1f} s"

    done = session.attempt(what, set_up)
    marker.write_text(key)
    return done


def prepare(session, build, configuration, versions=VERSIONS):
    """Boots the configuration's prefix, prepared for `versions` (made when
    it is not, or not for these), and copies the launcher under their
    names."""
    session.hold()  # the launchers' folder is the configuration's, as the prefix is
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
    if sys.argv[1:] == ["--list"]:
        print("\n".join(f"{configuration.name} {configuration.cost}" for configuration in longest_first()))
        return
    names = [configuration.name for configuration in longest_first()] if sys.argv[2:] == ["all"] else sys.argv[2:]
    if len(sys.argv) < 3 or any(name not in CONFIGURATIONS for name in names):
        sys.exit(f"usage: wine_prefix.py BUILD {'|'.join(CONFIGURATIONS)}...|all, or wine_prefix.py --list")
    build = pathlib.Path(sys.argv[1]).resolve()
    failed = False
    for configuration in (CONFIGURATIONS[name] for name in names):
        started = time.monotonic()
        try:
            its_session = checked_session(build, configuration, logs="prepare")
        except code_path.Unavailable as unavailable:
            sys.exit(f"{configuration.name}: FAILED: {unavailable}")
        try:
            done = make(its_session, configuration) or "prepared prefix kept"
        except WineFailed as failure:
            done, failed = f"FAILED: {failure}", True
        finally:
            its_session.shutdown()
        print(f"{configuration.name}: {done} ({time.monotonic() - started:.1f} s)", flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
