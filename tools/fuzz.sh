#!/usr/bin/env bash
# A longer fuzzing run than the tests make: each target for SECONDS (default
# 600), growing its corpus under build/fuzz/corpus. A target that finds a
# fault stops and leaves the input as crash-* in the current folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
tools/build.sh fuzz
# Every target tests/fuzz/CMakeLists.txt builds, each with its seed corpus.
for program in build/fuzz/tests/fuzz/fuzz_*; do
    [[ -f $program && -x $program ]] || continue
    target=$(basename "$program")
    mkdir -p "build/fuzz/corpus/$target"
    "$program" -max_total_time="$seconds" -print_final_stats=1 \
        "build/fuzz/corpus/$target" "tests/fuzz/corpus/$target"
done
