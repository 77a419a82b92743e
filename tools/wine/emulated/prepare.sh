#!/usr/bin/env bash
# Lays out the Wine of the emulated path (tools/wine/code_path.py): one that runs
# 32-bit Windows programs on a kernel without 32-bit support, by way of
# qemu-user, under BUILD/wine (BUILD is the first argument):
#
#   BUILD/wine/root/lib/wine/wine64      copy of the 64-bit loader; start here
#   BUILD/wine/root/lib/wine/wine-i386   copy of the 32-bit loader
#   BUILD/wine/root/lib/wine/wine        runs wine-i386 through qemu-i386-static;
#                                        wine64 starts 32-bit processes through it
#   BUILD/wine/preload/PLATFORM/         the mmap fix for the 32-bit loader, and
#                                        an empty library for 64-bit programs
#                                        (tools/wine/emulated/preload.sh says why so)
#
# Links give the folder the surroundings it has under /usr, so Wine finds its
# DLLs and data relative to the loader. It is run by
# tools/wine/code_path.py --prepare BUILD (code_path.prepare()), once a
# command and only where the path taken is the emulated one; natively nothing
# is laid out.
#
# Each file is written beside its place and renamed onto it: a Wine running
# from the layout meanwhile (another command's, say tools/run-launcher.sh
# beside a test run) never finds one missing or half written.
set -euo pipefail

build=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
root=$build/wine/root

mkdir -p "$root/lib/wine" "$root/share"

# link TARGET NAME: NAME becomes a symbolic link to TARGET.
link() {
    ln -sfn "$1" "$2.new"
    mv -fT "$2.new" "$2"
}

install -m 755 /usr/lib/wine/wine64 "$root/lib/wine/wine64.new"
mv -f "$root/lib/wine/wine64.new" "$root/lib/wine/wine64"
install -m 755 /usr/lib/wine/wine "$root/lib/wine/wine-i386.new"
mv -f "$root/lib/wine/wine-i386.new" "$root/lib/wine/wine-i386"
link /usr/lib/wine/wineserver "$root/lib/wine/wineserver"
link /usr/lib/i386-linux-gnu "$root/lib/i386-linux-gnu"
link /usr/lib/x86_64-linux-gnu "$root/lib/x86_64-linux-gnu"
link /usr/share/wine "$root/share/wine"

preload=$("$here/preload.sh" "$build/wine/preload")

cat > "$root/lib/wine/wine.new" <<SCRIPT
#!/bin/sh
# The 32-bit Wine loader, run by qemu-user (see tools/wine/emulated/prepare.sh).
export LD_PRELOAD='$preload'
exec qemu-i386-static -0 "\$0" "$root/lib/wine/wine-i386" "\$@"
SCRIPT
chmod 755 "$root/lib/wine/wine.new"
mv -f "$root/lib/wine/wine.new" "$root/lib/wine/wine"
