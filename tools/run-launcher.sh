#!/usr/bin/env bash
# The launcher's main job, as a user on 64-bit Windows sees it: builds the
# shipped 32-bit build/win32/drvsetup.exe and runs it under 64-bit Wine,
# beside stand-in installers that record what they were given. Arguments are
# passed on to the launcher (and by it to the installer).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/build.sh win32 win64

python3 - "$@" <<'PYTHON'
import pathlib, shutil, sys
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, "tools/wine")
import code_path
import stand_in as installer_stand_in
from builds import Missing, launcher, stand_in

build = pathlib.Path("build").resolve()
try:
    # The 32-bit launcher, shipped, beside the stand-ins it may start.
    shipped = launcher(build, 32)
    installers = [stand_in(build, 32), stand_in(build, 64)]
except Missing as missing:
    sys.exit(f"run-launcher.sh: {missing}")
# 64-bit Wine runs the 32-bit launcher natively or through qemu, by the same
# rule as the tests (tools/wine/code_path.py).
try:
    path = code_path.chosen()
except code_path.Unavailable as unavailable:
    sys.exit(f"run-launcher.sh: {unavailable}")
session = code_path.session(build, "demo", path)
demo = build / "wine/demo"
shutil.rmtree(demo, ignore_errors=True)
demo.mkdir(parents=True)
# A package's folder: the launcher starts the installer beside itself.
for made in (shipped, *installers):
    shutil.copy(made, demo)
record = demo / "installer-record.bin"


def run():
    installer_stand_in.remove(record)
    return session.run(demo / shipped.name, sys.argv[1:], cwd=demo,
                       extra_env=installer_stand_in.environment(record),
                       installer_ended=installer_stand_in.ended(record))


try:
    print(f"32-bit Windows programs run {path}", flush=True)
    print("Starting Wine (the first time takes a minute)...", flush=True)
    session.boot()
    status, output = session.attempt("the launcher", run)
finally:
    session.shutdown()
print(f"$ drvsetup.exe {' '.join(sys.argv[1:])}")
print(output.decode("latin-1").replace("\r\n", "\n"))
print(f"\n[exit status {status}]")
received = installer_stand_in.read(record)
if received:
    print(f"installer started: {received.module}\n  its command line: {received.command_line}\n"
          f"  its arguments:    {received.arguments}")
print(f"shipped executable: {shipped} ({shipped.stat().st_size} bytes)")
PYTHON
