#!/usr/bin/env bash
# Every test: builds all presets, then runs the unit tests, the checks of the
# Windows executables and the end-to-end tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-prerequisites.sh
for preset in native win32 win64; do
    cmake --preset "$preset" > "build-$preset.log" 2>&1 || { cat "build-$preset.log"; exit 1; }
    cmake --build --preset "$preset" >> "build-$preset.log" 2>&1 || { cat "build-$preset.log"; exit 1; }
    rm -f "build-$preset.log"
done
tools/wine/prepare.sh build
ctest --preset all
