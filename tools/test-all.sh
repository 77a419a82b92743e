#!/usr/bin/env bash
# Every test: builds all presets, then runs the unit tests (also under the
# address and undefined-behaviour sanitizers), a short fuzzing run of each
# fuzz target, the checks of the Windows executables and the end-to-end tests
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/build.sh native win32 win64 sanitize fuzz
ctest --preset sanitize
ctest --preset fuzz
ctest --preset all
