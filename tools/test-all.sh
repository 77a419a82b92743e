#!/usr/bin/env bash
# Every test: builds all presets, then runs the unit tests (also under the
# address and undefined-behaviour sanitizers), a short fuzzing run of each
# fuzz target, and, in one CTest run, the checks of the Windows executables,
# the release and signing tests and the end-to-end suites under Wine, beside
# each other.
set -euo pipefail
cd "$(dirname "$0")/.."
export DRVSETUP_TEST_COMMAND=1  # everything is built first: a missing build file fails, never skips

# One compiler and one test per core, unless the caller says otherwise; the
# last CTest run two tests per core, since a test of the executables or under
# Wine keeps about half a core busy (it waits on the processes it starts).
# There the three Wine suites run beside each other and beside the other
# tests; only tests that share a prefix wait for each other (RESOURCE_LOCK in
# tests/CMakeLists.txt).
jobs=${CTEST_PARALLEL_LEVEL:-}
export CTEST_PARALLEL_LEVEL=${jobs:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

tools/build.sh  # what is missing is installed; nothing is built yet
# How 32-bit Windows programs run here (DRVSETUP_WINE32 forces a path), and
# on the emulated path its Wine laid out, once, before any prefix is made; a
# path this machine cannot take, or a layout that fails, stops everything
# now, in one line.
python3 -B tools/wine/code_path.py --prepare build

# The Wine prefixes need Wine, not the builds: they are made beside the
# build, the longest first, and each suite then finds its own prepared. Its
# processes end with it (its sessions' watchdogs).
mkdir -p build/wine
python3 -B tests/wine/wine_prefix.py build all > build/wine/prefixes.log 2>&1 &
prefixes=$!
host_runs=
# The sanitizer and fuzzing runs are a process group of their own (setsid),
# ended whole. Each job is forgotten once waited for: its number may then be
# another process's (Linux hands numbers out again, after 32768 by default).
trap '[[ -z $prefixes ]] || kill "$prefixes" 2>/dev/null || true; [[ -z $host_runs ]] || kill -- "-$host_runs" 2>/dev/null || true' EXIT

tools/build.sh native win32 win64
# The last run takes as long as its longest Wine suite, which runs one
# process at a time and waits much of its time; the sanitizer and fuzzing
# builds and runs go beside it, at a lower priority, so that they take only
# what the run leaves of the processors. Their output is kept until they end.
setsid nice -n 10 bash -c 'tools/build.sh sanitize fuzz && ctest --preset sanitize && ctest --preset fuzz' \
    > build/host-runs.log 2>&1 < /dev/null &
host_runs=$!
prefixes_status=0
wait "$prefixes" || prefixes_status=$?
prefixes=
if [[ $prefixes_status -ne 0 ]]; then
    echo "Making the Wine prefixes ahead failed; each suite makes its own again:"
fi
cat build/wine/prefixes.log
status=0
ctest --preset all --parallel "${jobs:-$((2 * $(nproc)))}" || status=$?
host_status=0
wait "$host_runs" || host_status=$?
host_runs=
echo "The sanitizer and fuzzing builds and runs (beside the run above):"
cat build/host-runs.log
if [[ $host_status -ne 0 ]]; then
    echo "test-all.sh: the sanitizer and fuzzing builds or runs failed (status $host_status; their output is above)"
fi
[[ $status -eq 0 && $host_status -eq 0 ]]
