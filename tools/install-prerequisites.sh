#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
    cmake make g++ python3 libgtest-dev            # host build and unit tests
    mingw-w64                                      # the Windows executables
    gcc-multilib g++-multilib                      # the mmap fix for 32-bit Wine
    wine wine64 wine32:i386 qemu-user-static       # running them
    clang libclang-rt-14-dev valgrind              # fuzzing, memcheck, instruction counts
    python3-pefile                                 # inspecting the executables
    osslsigncode openssl                           # signing them (tools/sign.sh)
    softhsm2 libengine-pkcs11-openssl              # signing from a token, in the tests
)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
