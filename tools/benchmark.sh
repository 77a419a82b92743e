#!/usr/bin/env bash
# The launcher's costs: start-up time under Wine against a minimal launcher
# and a batch wrapper, the executables' sizes, and the instructions of one
# identification on the simulated platform. See tools/benchmark/README.md.
# On the emulated path benchmark.py lays out that path's Wine before it starts
# Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/lib/quiet.sh
tools/build.sh win32 win64

echo "Executable sizes:"
for bits in 32 64; do
    printf '  build/win%s/drvsetup.exe          %6d bytes\n' $bits "$(stat -c %s build/win$bits/drvsetup.exe)"
    printf '  build/win%s/benchmark/minimal_launcher.exe %d bytes\n' $bits "$(stat -c %s build/win$bits/benchmark/minimal_launcher.exe)"
done

# An optimised host build for the instruction count.
optimised_build() {
    cmake -S . -B build/benchmark-native -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
        cmake --build build/benchmark-native --target identify_cost -j 2
}
quietly --all build/build-benchmark.log optimised_build || exit 1
valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=build/benchmark-native/callgrind.out \
    build/benchmark-native/identify_cost > /dev/null 2>&1
echo "Instructions of one identification and composition on the simulation (callgrind):" \
     "$(awk '/^totals:/ {print $2}' build/benchmark-native/callgrind.out)"

python3 tools/benchmark/benchmark.py "${1:-21}"
