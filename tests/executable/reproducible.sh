#!/usr/bin/env bash
# Builds drvsetup.exe again from the same sources in a scratch folder and
# checks that it is byte-identical to the one in build/PRESET. Exits with 77
# (skipped) when build/PRESET has not been built.
set -euo pipefail
preset=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
if [[ ! -f $source/build/$preset/drvsetup.exe ]]; then
    echo "SKIPPED: build/$preset/drvsetup.exe is missing: build the $preset preset first (tools/build.sh win32 win64)"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --preset "$preset" -S "$source" -B "$scratch" -DDRVSETUP_STAND_INS=OFF > "$scratch.log" 2>&1
cmake --build "$scratch" --target drvsetup >> "$scratch.log" 2>&1
rm -f "$scratch.log"
cmp "$scratch/drvsetup.exe" "$source/build/$preset/drvsetup.exe"
echo "build/$preset/drvsetup.exe is reproducible ($(stat -c %s "$scratch/drvsetup.exe") bytes)"
