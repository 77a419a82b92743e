"""The code path: how this machine runs 32-bit Windows programs under Wine,
the one place where the tests, tools/run-launcher.sh and the benchmark
choose.

Debian's Wine runs them with its 32-bit loader, /usr/lib/wine/wine, itself a
32-bit x86 program.
  native    the kernel runs 32-bit x86 code: Debian's Wine as it is.
  emulated  the kernel does not (built without IA-32 emulation, or started
            with ia32_emulation=0 from Linux 6.7 on): the same loader runs
            through qemu-user, as tools/wine/emulated/ lays it out.
The kernel is asked, not guessed at: it is given Debian's 32-bit loader to
start. DRVSETUP_WINE32=native or DRVSETUP_WINE32=emulated forces a path, so
that both can be tested on one machine; forcing native where the kernel
refuses fails at once.

Each path has prefixes of its own (NAME-native, NAME-emulated): a prefix
that one path made is never used by the other.

The emulated path needs its Wine laid out under BUILD/wine
(emulated/prepare.sh); the native path needs nothing. prepare() lays it
out once a command, right after the path is chosen, and only where that
path is the emulated one: each command that runs Wine (tools/test-all.sh,
tools/run-launcher.sh, the benchmark, .ci/run's emulated run) calls it
before it makes a prefix or starts Wine. A suite started without it on the
emulated path fails, in one line that names the command below.

    python3 -B tools/wine/code_path.py [--prepare BUILD]
        prints the path this machine gets and why; with --prepare, where the
        path is the emulated one, then lays out its Wine under BUILD/wine.
        Status 1, with one line: the path asked for cannot be had here, or
        the layout failed (after what prepare.sh said). Status 2: usage.
"""
import argparse
import collections
import errno
import os
import pathlib
import subprocess
import sys

from emulated import emulation
from wine_session import WineSession

VARIABLE = "DRVSETUP_WINE32"
NATIVE, EMULATED = "native", "emulated"
DEBIAN_WINE = pathlib.Path("/usr/lib/wine")
DEBIAN_LOADER_32 = DEBIAN_WINE / "wine"


class Path(collections.namedtuple("Path", "name reason")):
    """A path (NATIVE or EMULATED) and why this machine takes it."""

    @property
    def emulated(self):
        return self.name == EMULATED

    def __str__(self):
        return f"{self.name}: {self.reason}"


# The stock 64-bit Wine's sessions run no 32-bit code, so they take neither
# path: nothing of theirs is ever excused as the emulation's.
SIXTY_FOUR_BIT_ONLY = Path(NATIVE, "64-bit code only, on Debian's Wine as it is")


class Unavailable(Exception):
    """The path asked for cannot be had here; the message is one line."""


def kernel_refusal(program=DEBIAN_LOADER_32):
    """Why the kernel will not start `program` (a 32-bit x86 program), or
    None when it started it. Only the start counts: a kernel without 32-bit
    support refuses it with ENOEXEC. (Debian's qemu-user-static registers no
    binfmt handler for i386 on amd64, so a start is the kernel's own.)"""
    try:
        subprocess.run([str(program), "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60, check=False)
    except subprocess.TimeoutExpired:
        return None  # it started
    except OSError as error:
        if error.errno == errno.ENOEXEC:
            return f"this kernel does not run 32-bit x86 code (starting {program} gives \"{error.strerror}\")"
        raise Unavailable(f"{program} cannot be started ({error.strerror}): tools/install-prerequisites.sh "
                          f"installs Debian's Wine") from None
    return None


def choose(forced, probe=kernel_refusal):
    """The path, given DRVSETUP_WINE32's value (None or "" when unset) and
    `probe`, which says why the kernel refuses 32-bit code or None. Raises
    Unavailable for a value it does not know and for native where the kernel
    refuses."""
    if forced not in (None, "", NATIVE, EMULATED):
        raise Unavailable(f"{VARIABLE}={forced} is neither {NATIVE} nor {EMULATED}")
    if forced == EMULATED:
        return Path(EMULATED, f"through qemu-user, as {VARIABLE}={EMULATED} asks")
    refusal = probe()
    if forced == NATIVE:
        if refusal:
            raise Unavailable(f"{VARIABLE}={NATIVE}, but {refusal}")
        return Path(NATIVE, f"as {VARIABLE}={NATIVE} asks; this kernel runs 32-bit x86 code")
    if refusal:
        return Path(EMULATED, f"through qemu-user, because {refusal}")
    return Path(NATIVE, "this kernel runs 32-bit x86 code")


def chosen(environ=None):
    """The path this machine gets, by DRVSETUP_WINE32 and the kernel."""
    return choose((os.environ if environ is None else environ).get(VARIABLE))


def prepare(build, path):
    """`path`, with what it needs laid out under BUILD: on the emulated path
    its Wine (emulated/prepare.sh), natively nothing. Raises Unavailable,
    in one line, when the layout fails."""
    if path.emulated:
        try:
            emulation.lay_out(build)
        except emulation.LayoutFailed as failed:
            raise Unavailable(str(failed)) from None
    return path


def loader(build, name, path):
    """Wine's loader `name` on a path: "wine64" (64-bit Wine, which starts
    32-bit programs too) or "wine" (32-bit Wine). Natively Debian's own; when
    emulated, the copies the emulated layout holds."""
    return emulation.loader(build, name) if path.emulated else DEBIAN_WINE / name


def prefix(build, name, path):
    """The folder of prefix `name` on a path: each path has prefixes of its own."""
    return pathlib.Path(build) / "wine" / "prefixes" / f"{name}-{path.name}"


def session(build, name, path, loader_name="wine64", winearch=None, logs="session"):
    """A session of prefix `name` on a path. Either loader starts 32-bit
    program files on the 32-bit loader "wine" (WineSession.command()), the
    same way on both paths."""
    return WineSession(prefix(build, name, path), path, loader(build, loader_name, path),
                       loader_32=loader(build, "wine", path), winearch=winearch, logs=logs)


def main(arguments):
    parser = argparse.ArgumentParser(prog="code_path.py", description="The path 32-bit Windows programs take "
                                     "under Wine here, and why.")
    parser.add_argument("--prepare", metavar="BUILD", type=pathlib.Path,
                        help="where the path is the emulated one, lay out its Wine under BUILD/wine")
    options = parser.parse_args(arguments)
    try:
        path = chosen()
        print(f"32-bit Windows programs run {path}", flush=True)
        if options.prepare is not None and path.emulated:
            build = options.prepare.resolve()
            prepare(build, path)
            print(f"Its Wine is laid out under {build / 'wine'}")
    except Unavailable as unavailable:
        sys.exit(str(unavailable))


if __name__ == "__main__":
    main(sys.argv[1:])
