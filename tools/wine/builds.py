"""Where the builds keep what the tools and tests run under Wine.

Each preset builds into build/<preset name> (CMakePresets.json); the
Windows executables are the win32 and win64 presets' builds, and each lists
the files it makes, by role, in its windows-files.txt
(cmake/windows_executable.cmake, the one place they are named).
Everything here takes the folder that holds them all (build/).

A test that lacks what the build makes calls unavailable(), the one rule for
that. For a test that is not in Python:

    builds.py WINDOWS_BUILD ROLE

prints the path of the file of ROLE (launcher, stand_in, minimal_launcher, check)
that the Windows build in the folder WINDOWS_BUILD made, or applies
unavailable() where it made none.
"""
import os
import pathlib
import sys

FILE_LIST = "windows-files.txt"
BUILD_COMMAND = "tools/build.sh win32 win64"
SKIPPED = 77  # what CTest counts as skipped (tests/CMakeLists.txt)
# What each role is, in the messages; all but the first are made only with the
# stand-ins (DRVSETUP_STAND_INS).
ROLES = {"launcher": "launcher", "stand_in": "stand-in installer", "minimal_launcher": "minimal launcher",
         "check": "check program", "wrong_drops_arguments": "launcher that drops its arguments",
         "wrong_always_zero": "launcher that always ends with 0"}
STAND_IN_ROLES = ("stand_in", "minimal_launcher", "check", "wrong_drops_arguments", "wrong_always_zero")


class Missing(Exception):
    """A file that the build has not made; its message, one line, names the
    file (or what the build does not make) and the command that makes it."""


def windows_build(build, bits):
    """The folder of the Windows build of one word size (32 or 64)."""
    return pathlib.Path(build) / f"win{bits}"


def launcher(build, bits):
    return made(build, bits, "launcher")


def stand_in(build, bits):
    """The stand-in installer of one word size, under the name the launcher
    of that size starts."""
    return made(build, bits, "stand_in")


def check(build, bits):
    """The check program (check/drvsetup_check.cpp) of one word size; the
    kit ships the 32-bit one."""
    return made(build, bits, "check")


def minimal_launcher(build, bits):
    """The benchmark's baseline."""
    return made(build, bits, "minimal_launcher")


def made(build, bits, role):
    """The file of one role that the win<bits> build made; Missing where
    that build made none, or is of the other word size."""
    folder = windows_build(build, bits)
    listed = file_list(folder)
    if listed.get("bits") != str(bits):
        raise Missing(f"{folder} holds a {listed.get('bits')}-bit build, not the {bits}-bit one "
                      f"({BUILD_COMMAND} makes it)")
    return listed_file(folder, listed, role)


def write_file_list(folder, bits, files):
    """Writes the list of a build's files ({role: path}) in the form
    cmake/windows_executable.cmake gives it, for tests that lay builds out."""
    (pathlib.Path(folder) / FILE_LIST).write_text(
        f"bits {bits}\n" + "".join(f"{role} {path}\n" for role, path in files.items()))


def file_list(folder):
    """{role: value} of the list of files a Windows build made."""
    path = pathlib.Path(folder) / FILE_LIST
    try:
        text = path.read_text()
    except FileNotFoundError:
        raise Missing(f"{path} is missing: {folder} holds no Windows build ({BUILD_COMMAND} makes it)") from None
    return {role: value for role, _, value in (line.partition(" ") for line in text.splitlines())}


def listed_file(folder, listed, role):
    name = f"win{listed.get('bits')} build in {folder}"
    if role not in listed:
        reason = ""
        if role in STAND_IN_ROLES:
            reason = (f" (configured with DRVSETUP_STAND_INS=OFF): cmake --preset win{listed.get('bits')} "
                      f"-DDRVSETUP_STAND_INS=ON, then {BUILD_COMMAND}")
        raise Missing(f"the {name} makes no {ROLES[role]}{reason}")
    path = pathlib.Path(listed[role])
    if not path.is_file():
        raise Missing(f"{path} is missing: the {name} has not made its {ROLES[role]} yet "
                      f"({BUILD_COMMAND} makes it)")
    return path


def unavailable(message):
    """The one rule for a test that lacks what the build makes. The test
    command (tools/test-all.sh, which sets DRVSETUP_TEST_COMMAND) and CI (which
    sets CI) build everything first, so there a missing file is a broken build
    and the test fails. Only a test run by hand is skipped, and says so. The
    line goes to standard error, which leaves standard output to what a
    script makes (the path that main() prints)."""
    if os.environ.get("CI") or os.environ.get("DRVSETUP_TEST_COMMAND"):
        sys.exit(f"FAILED: {message}")
    print(f"SKIPPED (only when run by hand; the test command and CI fail here): {message}", file=sys.stderr)
    sys.exit(SKIPPED)


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ROLES:
        sys.exit(__doc__)
    folder = pathlib.Path(sys.argv[1])
    try:
        print(listed_file(folder, file_list(folder), sys.argv[2]))
    except Missing as missing:
        unavailable(missing)


if __name__ == "__main__":
    main()
