#!/usr/bin/env bash
# Builds the launcher again from the same sources in a scratch folder with the
# PRESET preset and checks that it is byte-identical to the one in BUILD (by
# default build/PRESET). A BUILD that has not made its launcher is reported by
# the rule of tools/wine/builds.py: a failure in the test command and CI, a
# skip (77) only when run by hand.
#   reproducible.sh PRESET [BUILD]
set -euo pipefail
preset=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$source/build/$preset}
# The file a build made, by its role; the rule above where it made none.
made() {
    /usr/bin/python3 -B "$source/tools/wine/builds.py" "$1" "$2"
}
built=$(made "$build" launcher) || exit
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
# The rebuild is this script's own: a launcher it lacks fails, as in the test
# command, even when run by hand.
rebuilt=$(DRVSETUP_TEST_COMMAND=1 made "$scratch/build" launcher)
cmp "$rebuilt" "$built"
echo "$built is reproducible ($(stat -c %s "$rebuilt") bytes)"
