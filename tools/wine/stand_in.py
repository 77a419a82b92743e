"""The stand-in installer (stand_in/stand_in_installer.cpp), as the tests
and the tools steer it and read what it recorded.

It is steered through its environment:
  STANDIN_RECORD   the record's file (a Windows path)
  STANDIN_PEEK     a file it reads while it runs, until it holds the
                   announcement (at most PEEK_SECONDS, which environment()
                   gives it as STANDIN_PEEK_MS)
  STANDIN_HOLD     a file: once it has written its record it runs until the
                   file exists (at most HOLD_SECONDS), so that a test acts
                   while it runs and then releases it
  STANDIN_SLEEP_MS how long it runs
  STANDIN_EXIT     its exit status, in decimal or 0x and hexadecimal digits
The record holds UTF-16LE fields, each ended by a zero unit: its module path,
its raw command line, then each argument its C runtime parsed; RECORD.folder
and RECORD.environment hold its current folder and environment block. Just before
it exits it writes RECORD.ended, so that a launcher still running well after
that can be told from one waiting for its installer.
"""
import collections
import pathlib

from wine_session import windows_path

# How long the stand-in peeks at most, waiting for the announcement, which
# the launcher writes before it starts the installer, so that it is there at
# the first look. Well under a run's bound of no progress, so that an
# announcement never seen ends in a failed check, not a stall.
PEEK_SECONDS = 10
# How long a held stand-in waits at most for its release: far above a run's
# bound of no progress (wine_session.RUN_TIMEOUT), so that a release that
# never comes ends in the harness's stall, a failure that says so.
HOLD_SECONDS = 600

Record = collections.namedtuple("Record", "module command_line arguments")


def environment(record, **steering):
    """The environment that steers the stand-in: its record (a host path)
    and any of the variables above, given by name."""
    peek = {"STANDIN_PEEK_MS": str(PEEK_SECONDS * 1000)} if "STANDIN_PEEK" in steering else {}
    # Always: a batch file may set STANDIN_HOLD for one of its runs.
    return {"STANDIN_RECORD": windows_path(record), "STANDIN_HOLD_MS": str(HOLD_SECONDS * 1000), **peek,
            **{name: str(value) for name, value in steering.items()}}


def ended(record):
    """The file the stand-in writes just before it exits."""
    record = pathlib.Path(record)
    return record.with_name(record.name + ".ended")


def peeked(record):
    """The file that holds what the stand-in saw while peeking."""
    record = pathlib.Path(record)
    return record.with_name(record.name + ".peek")


def read(record):
    """What the stand-in recorded, or None when it never ran."""
    record = pathlib.Path(record)
    if not record.exists():
        return None
    module, command_line, *arguments = record.read_bytes().decode("utf-16-le").split("\0")[:-1]
    return Record(module, command_line, arguments)


def folder(record):
    """The current folder the stand-in ran in, as it recorded it."""
    record = pathlib.Path(record)
    return record.with_name(record.name + ".folder").read_bytes().decode("utf-16-le").rstrip("\0")


def remove(record):
    """Removes what a run of the stand-in left, before the next run."""
    record = pathlib.Path(record)
    for left in (record, ended(record), peeked(record), record.with_name(record.name + ".folder"),
                 record.with_name(record.name + ".environment")):
        left.unlink(missing_ok=True)
