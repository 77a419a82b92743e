#!/usr/bin/python3
"""Writes a release's zip for tools/release.sh, the same bytes from the same
files: ZIP OUT STAGE TOP EPOCH NAME... puts STAGE's files NAME..., in that
order, into OUT below one folder TOP, stored uncompressed (no compressor's
version in the bytes), with fixed modes and EPOCH as every entry's time
(zip's earliest, 1980, where EPOCH is before it)."""
import pathlib
import sys
import time
import zipfile

EARLIEST = 315532800  # 1980-01-01, the first time a zip entry can hold


def entry(name, mode, when):
    info = zipfile.ZipInfo(name, when)
    info.create_system = 3  # Unix, so that the mode below is read
    info.external_attr = mode << 16 | (0x10 if name.endswith("/") else 0)
    info.compress_type = zipfile.ZIP_STORED
    return info


def write(out, stage, top, epoch, names):
    when = time.gmtime(max(epoch, EARLIEST))[:6]
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr(entry(f"{top}/", 0o40755, when), b"")
        for name in names:
            archive.writestr(entry(f"{top}/{name}", 0o100644, when), (stage / name).read_bytes())


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    write(sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5:])
