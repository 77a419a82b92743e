#!/usr/bin/env bash
# Every test: builds all presets, then runs the unit tests (also under the
# address and undefined-behaviour sanitizers), a short fuzzing run of each
# fuzz target, the checks of the Windows executables and the end-to-end tests
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

# One test per core, unless the caller says otherwise; the Wine tests run
# one at a time all the same (RUN_SERIAL), after the others.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

tools/build.sh native win32 win64 sanitize fuzz
# How 32-bit Windows programs run here (DRVSETUP_WINE32 forces a path); a
# path this machine cannot take stops everything now, in one line.
python3 -B tools/wine/wine32.py
ctest --preset sanitize
ctest --preset fuzz
ctest --preset all
