#!/usr/bin/env bash
# The launcher's main job, as a user on 64-bit Windows sees it: builds the
# shipped 32-bit build/win32/drvsetup.exe and runs it under 64-bit Wine,
# beside stand-in installers that record what they were given. Arguments are
# passed on to the launcher (and by it to the installer). On the emulated
# path (tools/wine/code_path.py) tools/lib/run_launcher.py lays out that
# path's Wine first.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/build.sh win32 win64

python3 -B tools/lib/run_launcher.py "$@"
