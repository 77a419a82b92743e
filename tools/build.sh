#!/usr/bin/env bash
# Installs what is missing, then configures and builds the given presets
# (native, win32, win64, sanitize, fuzz). It builds only: a command that runs
# the Windows executables under Wine lays out what its path needs itself
# (tools/wine/code_path.py --prepare). A build's output is shown only when it
# fails.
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
