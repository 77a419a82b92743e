#!/usr/bin/env bash
# A longer fuzzing run than the tests make: each target for SECONDS (default
# 600), growing its corpus under build/fuzz/corpus. A target that finds a
# fault stops and leaves the input as crash-* in the current folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
tools/build.sh fuzz
for target in fuzz_text_operations fuzz_argument_quote fuzz_identify fuzz_version_record; do
    mkdir -p "build/fuzz/corpus/$target"
    "build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        "build/fuzz/corpus/$target" "tests/fuzz/corpus/$target"
done
