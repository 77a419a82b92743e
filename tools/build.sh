#!/usr/bin/env bash
# Installs what is missing, then configures and builds the given presets
# (native, win32, win64, sanitize, fuzz). With a Windows preset among them it
# also lays out the Wine that runs the executables (tools/wine/emulated/prepare.sh).
# A build's output is shown only when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/quiet.sh
source tools/lib/build_preset.sh

tools/install-prerequisites.sh
# One compiler per core, unless the caller says otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
for preset in "$@"; do
    build_preset "$preset" || exit 1
done
if [[ " $* " == *" win32 "* || " $* " == *" win64 "* ]]; then
    tools/wine/emulated/prepare.sh build
fi
