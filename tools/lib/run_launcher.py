#!/usr/bin/python3
"""The part of tools/run-launcher.sh that runs the launcher, once the builds
are made: ARGUMENT... are handed to the shipped 32-bit launcher under 64-bit
Wine, beside stand-in installers that record what they were given; then the
command, the launcher's output and status, and what the installer received
are printed. On the emulated path it lays out that path's Wine first."""
import pathlib
import shutil
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools/wine"))
import code_path  # noqa: E402
import stand_in as installer_stand_in  # noqa: E402
from builds import Missing, launcher, stand_in  # noqa: E402


def quoted(argument):
    """An argument as a Windows command line must hold it to give it back
    whole: in quotes where it is empty or has a space, a tab or a double
    quote; a double quote inside escaped, and the backslashes before it or
    before the closing quote doubled; anything else as it is."""
    if argument and not any(character in argument for character in ' \t"'):
        return argument
    written, backslashes = ['"'], 0
    for character in argument:
        if character == "\\":
            backslashes += 1
            continue
        if character == '"':
            written.append("\\" * (2 * backslashes + 1))
        else:
            written.append("\\" * backslashes)
        written.append(character)
        backslashes = 0
    written.append("\\" * (2 * backslashes) + '"')
    return "".join(written)


def command_line(program, arguments):
    """The command as a command prompt takes it: the program, then each
    argument as quoted() writes it."""
    return " ".join([program, *map(quoted, arguments)])


def main(arguments):
    build = ROOT / "build"
    try:
        # The 32-bit launcher, shipped, beside the stand-ins it may start.
        shipped = launcher(build, 32)
        installers = [stand_in(build, 32), stand_in(build, 64)]
    except Missing as missing:
        sys.exit(f"run-launcher.sh: {missing}")
    # 64-bit Wine runs the 32-bit launcher natively or through qemu, by the
    # same rule as the tests (tools/wine/code_path.py), which lays out the
    # emulated path's Wine where that is the one.
    try:
        path = code_path.prepare(build, code_path.chosen())
    except code_path.Unavailable as unavailable:
        sys.exit(f"run-launcher.sh: {unavailable}")
    session = code_path.session(build, "demo", path)
    demo = build / "wine/demo"
    shutil.rmtree(demo, ignore_errors=True)
    demo.mkdir(parents=True)
    # A package's folder, as a release ships it: the launcher, its settings
    # file (the package's arguments, and the log in the Windows folder), and
    # the installers beside it, which it starts.
    for made in (shipped, *installers, ROOT / "package/drvsetup.ini"):
        shutil.copy(made, demo)
    record = demo / "installer-record.bin"
    # %SystemRoot%\drvsetup.log, in this prefix: this run's lines alone.
    log = session.prefix / "drive_c/windows/drvsetup.log"
    log.unlink(missing_ok=True)

    def run():
        installer_stand_in.remove(record)
        return session.run(demo / shipped.name, arguments, cwd=demo,
                           extra_env=installer_stand_in.environment(record),
                           installer_ended=installer_stand_in.ended(record))

    try:
        print(f"32-bit Windows programs run {path}", flush=True)
        print("Starting Wine (the first time takes a minute)...", flush=True)
        session.boot()
        status, output = session.attempt("the launcher", run)
    finally:
        session.shutdown()
    print(f"$ {command_line('drvsetup.exe', arguments)}")
    print(output.decode("latin-1").replace("\r\n", "\n"))
    print(f"\n[exit status {status}]")
    received = installer_stand_in.read(record)
    if received:
        print(f"installer started: {received.module}\n  its command line: {received.command_line}\n"
              f"  its arguments:    {received.arguments}")
    if log.exists():
        print(f"its log, C:\\Windows\\drvsetup.log (log= in drvsetup.ini), here {log}:")
        print(log.read_bytes().decode("utf-8-sig").replace("\r\n", "\n"), end="")
    else:
        print("no log was written")
    print(f"shipped executable: {shipped} ({shipped.stat().st_size} bytes)")


if __name__ == "__main__":
    main(sys.argv[1:])
