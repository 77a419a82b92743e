#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks, what signing needs among it, in one apt-get run (the
# way tools/install-signing-prerequisites.sh installs signing's alone,
# tools/lib/prerequisites.sh): osslsigncode comes from Debian's backports
# where the main archive's is too old for tools/sign.sh (Debian 12). Run as
# root; safe to run again: it installs only what is missing.
#
# Packages are named as every supported release has them (Debian 12 and 13),
# never by a version: libclang-rt-dev is the fuzzing runtime of whichever
# clang is the release's own (clang 14 on Debian 12, clang 19 on Debian 13).
set -euo pipefail

fail() { echo "install-prerequisites.sh: $*" >&2; exit 1; }
source "$(dirname "$0")/lib/prerequisites.sh"

packages=(
    cmake make g++ python3 libgtest-dev            # host build and unit tests
    mingw-w64                                      # the Windows executables
    gcc-multilib g++-multilib                      # the mmap fix for 32-bit Wine
    wine wine64 wine32:i386 qemu-user-static       # running them
    clang libclang-rt-dev valgrind                 # fuzzing, memcheck, instruction counts
    python3-pefile                                 # inspecting the executables
    softhsm2                                       # signing from a token, in the tests
)
# apt reads the i386 packages' lists only once it knows the architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
install_prerequisites "${packages[@]}"
