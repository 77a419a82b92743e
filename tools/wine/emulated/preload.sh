#!/usr/bin/env bash
# Lays out, under DIR (the argument), the mmap fix that the 32-bit Wine loader
# needs under qemu-user, one folder per name that glibc 2.36 can give
# $PLATFORM on x86, and prints the LD_PRELOAD value that finds it:
#
#   DIR/i386 .. DIR/i686/libmapfix.so         the fix (32-bit): DIR/libmapfix-32.so
#   DIR/x86_64, haswell, xeon_phi/libmapfix.so an empty library (64-bit): DIR/libmapfix-64.so
#
# Why $PLATFORM: LD_PRELOAD reaches every process of an emulated session, not
# only the 32-bit loader. qemu itself is a 64-bit program, and Wine hands its
# Unix environment on to each program it starts, 64-bit ones included. Given
# to the 32-bit loader alone (qemu's -E), the variable still reaches them
# through Wine, and each 64-bit process then prints "ERROR: ld.so: ... wrong
# ELF class: ELFCLASS32". $PLATFORM is the one substitution in LD_PRELOAD
# that a 32-bit loader and a 64-bit loader always expand differently, so one
# value serves both, provided every name each of them can choose has its
# folder. The names, from glibc 2.36 (sysdeps/x86/cpu-features.c):
# - a 64-bit loader takes the kernel's AT_PLATFORM, "x86_64", unless the
#   processor is Intel's with AVX512ER and AVX512PF ("xeon_phi") or with AVX2,
#   FMA, BMI1, BMI2, LZCNT, MOVBE and POPCNT ("haswell", most Intel
#   processors since 2013);
# - the 32-bit loader under qemu-i386 takes qemu's AT_PLATFORM, "i386" to
#   "i686" by the emulated processor's family, or glibc's own "i586" or
#   "i686" (CX8, CMOV).
# tests/wine/emulation_test.py checks each name against this layout, and
# has real loaders choose "x86_64", "haswell" and "i686" (through qemu).
set -euo pipefail

here=$(dirname "$(readlink -f "$0")")
mkdir -p "$1"
dir=$(readlink -f "$1")
platforms_32=(i386 i486 i586 i686)
platforms_64=(x86_64 haswell xeon_phi)

# LD_PRELOAD splits its list at spaces and colons.
if [[ $dir == *[[:space:]:]* ]]; then
    echo "preload.sh: the build folder's path must hold no space or colon (LD_PRELOAD splits there): $dir" >&2
    exit 1
fi

for platform in "${platforms_32[@]}" "${platforms_64[@]}"; do
    mkdir -p "$dir/$platform"
done
# Each library is written beside its place and renamed onto it: a process
# that has it loaded keeps its own, and one starting finds it whole.
g++ -m32 -O2 -fPIC -shared -nostdlib -fno-exceptions -D_GNU_SOURCE \
    -o "$dir/libmapfix-32.so" "$here/map_fixed_noreplace.cpp"
echo > "$dir/empty.c"
gcc -shared -nostdlib -o "$dir/libmapfix-64.so" "$dir/empty.c"
# place FILE COPY: COPY becomes a copy of FILE.
place() {
    cp "$1" "$2.new"
    mv -f "$2.new" "$2"
}
for platform in "${platforms_32[@]}"; do
    place "$dir/libmapfix-32.so" "$dir/$platform/libmapfix.so"
done
for platform in "${platforms_64[@]}"; do
    place "$dir/libmapfix-64.so" "$dir/$platform/libmapfix.so"
done

echo "$dir/\$PLATFORM/libmapfix.so"
