"""Where the builds keep what the tools and tests run under Wine.

Each preset builds into build/<preset name> (CMakePresets.json); the
Windows executables are the win32 and win64 presets' builds, and
tools/wine/prepare.sh lays out the emulated path's Wine under build/wine
(tools/wine/wine32.py chooses the path). Everything here takes the folder
that holds them all (build/).
"""
import pathlib


def windows_build(build, bits):
    """The folder of the Windows build of one word size (32 or 64)."""
    return pathlib.Path(build) / f"win{bits}"


def launcher(build, bits):
    return windows_build(build, bits) / "drvsetup.exe"


def stand_in(build, bits):
    """The stand-in installer of one word size: dpinst.exe or dpinst64.exe."""
    return windows_build(build, bits) / "stand-ins" / ("dpinst.exe" if bits == 32 else "dpinst64.exe")


def minimal_launcher(build, bits):
    """The benchmark's baseline."""
    return windows_build(build, bits) / "benchmark" / "minimal_launcher.exe"


def wine_loader(build, name):
    """A loader of the emulated path's Wine (tools/wine/prepare.sh):
    "wine64" (64-bit, starting 32-bit programs through qemu) or "wine"
    (32-bit, through qemu)."""
    return pathlib.Path(build) / "wine" / "root" / "lib" / "wine" / name
