#!/usr/bin/env bash
# Builds drvsetup.exe again from the same sources in a scratch folder with the
# PRESET preset and checks that it is byte-identical to the one in BUILD (by
# default build/PRESET). Exits with 77 (skipped) when BUILD has not been built.
#   reproducible.sh PRESET [BUILD]
set -euo pipefail
preset=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$source/build/$preset}
if [[ ! -f $build/drvsetup.exe ]]; then
    echo "SKIPPED: $build/drvsetup.exe is missing: build the $preset preset first (tools/build.sh win32 win64)"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/build"
log=$scratch/build.log
if ! { cmake --preset "$preset" -S "$source" -B "$scratch/build" -DDRVSETUP_STAND_INS=OFF &&
       cmake --build "$scratch/build" --target drvsetup; } > "$log" 2>&1; then
    cat "$log"
    echo "the rebuild with the $preset preset failed (its log is above)"
    exit 1
fi
cmp "$scratch/build/drvsetup.exe" "$build/drvsetup.exe"
echo "$build/drvsetup.exe is reproducible ($(stat -c %s "$scratch/build/drvsetup.exe") bytes)"
