#!/usr/bin/env bash
# The native path (a kernel that runs 32-bit x86 code, as Debian's own do),
# run on any machine: in a virtual machine with Debian's own kernel
# (linux-image-amd64 of this machine's release) and this machine's own
# Debian system, its files given to the guest read-only over 9p with an
# overlay in the guest's memory. There the Wine suites run on this work tree,
# uncommitted changes included, with DRVSETUP_WINE32=native; or, with --all,
# the whole test command. Prints the guest's output, then PASS or FAIL and
# the time. Not part of the test command: it takes many minutes. Run as root.
# Its options: usage(), below.
#
# KVM where /dev/kvm can be used and a guest boots with it (not where the
# machine is itself a guest whose KVM is paravirtual: a guest of Debian's
# kernel then hangs at its start); TCG otherwise, with -cpu qemu64 and the
# instructions libFuzzer's runtime uses (SSSE3, SSE4.1, SSE4.2, POPCNT),
# which qemu64 alone lacks, so that every fuzz target died at its first
# comparison: with -cpu max every 32-bit Wine process oopsed the guest's
# kernel. What the guest needs beyond this machine's own files (the
# kernel, its modules, busybox for the start-up) comes from Debian's archive
# and stays in DIR; qemu, kmod and cpio are installed here when missing.
# Nothing is mounted on this machine, and when the run ends, fails or is
# interrupted, qemu is ended: nothing of it is left running.
#
# Exit status: 0 passed, 1 failed (or the guest stopped at the timeout),
# 2 the guest could not be made, started or set up (one line says why, and
# what failed in the guest where it failed there),
# 130/143 interrupted.
set -euo pipefail

fail() { echo "check-native-path.sh: $*" >&2; exit 2; }
usage() {
    cat >&2 << 'USAGE'
usage: tools/check-native-path.sh [--all | --tests REGEX | --command COMMAND] [--tcg] [--timeout MINUTES] [--dir DIR]
    --all              tools/test-all.sh instead of the Wine suites
    --command COMMAND  a command of one's own instead, run by bash in the
                       work tree (say, to look into a failure)
    --tests REGEX      the CTest tests to run (default: the Wine suites,
                       '^(wine_.*|signing)$')
    --tcg              TCG at once, without trying KVM first
    --timeout MINUTES  when the guest is stopped (default 150)
    --dir DIR          where the kernel, the guest's start-up files, the
                       console log and the guest's logs (guest-logs: the
                       Wine sessions' and CTest's) are kept; default
                       build/native-path
USAGE
    exit 2
}

repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/tools/lib/debian.sh"
dir=$repo/build/native-path
tests='^(wine_.*|signing)$'
whole=no
command=
timeout_minutes=150
tcg_only=no
while [[ $# -gt 0 ]]; do
    case $1 in
        --all) whole=yes; shift ;;
        --tests) [[ $# -ge 2 ]] || usage; tests=$2; shift 2 ;;
        --command) [[ $# -ge 2 && -n $2 ]] || usage; command=$2; shift 2 ;;
        --tcg) tcg_only=yes; shift ;;
        --timeout) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; timeout_minutes=$2; shift 2 ;;
        --dir) [[ $# -ge 2 ]] || usage; dir=$2; shift 2 ;;
        *) usage ;;
    esac
done
[[ $EUID -eq 0 ]] || fail "run it as root: it installs what it needs from Debian's packages"
dir=$(realpath -m "$dir")
mkdir -p "$dir"

apt_log=$dir/apt.log
missing=()
for package in qemu-system-x86 kmod cpio; do
    installed "$package" || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt_get update -q
    apt_get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
fi

# Debian's kernel, the image that linux-image-amd64 names in this release,
# and busybox, unpacked here from their packages: nothing is installed.
# PACKAGE: its .deb downloaded into the current folder, the lists read
# again first where apt's are too old to have it.
download() { apt-get download -q "$1" || { apt-get update -q && apt-get download -q "$1"; }; }
fetch() {  # PACKAGE: its .deb in $dir/debs, fetched once
    local file
    file=$(find "$dir/debs" -maxdepth 1 -name "${1}_*.deb" 2> /dev/null | head -n 1)
    if [[ -z $file ]]; then
        mkdir -p "$dir/debs"
        # apt's own user cannot write to a folder of root's. The output
        # shown goes to standard error: standard output is the file's name.
        (cd "$dir/debs" && quietly "$apt_log" download "$1") >&2 \
            || fail "apt-get download $1 failed (the end of its output is above, all of it in $apt_log)"
        file=$(find "$dir/debs" -maxdepth 1 -name "${1}_*.deb" | head -n 1)
    fi
    echo "$file"
}
image=$(apt-cache depends linux-image-amd64 2> /dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
[[ -n $image ]] || fail "apt knows no kernel that linux-image-amd64 names (apt-get update reads the lists)"
kernel_deb=$(fetch "$image")
busybox_deb=$(fetch busybox-static)
unpacked=$dir/$(basename "$kernel_deb" .deb)
if [[ ! -d $unpacked ]]; then
    rm -rf "$unpacked.new" && mkdir -p "$unpacked.new"
    dpkg-deb -x "$kernel_deb" "$unpacked.new"
    dpkg-deb -x "$busybox_deb" "$unpacked.new"
    mv "$unpacked.new" "$unpacked"
fi
version=$(basename "$(find "$unpacked/lib/modules" -mindepth 1 -maxdepth 1 -type d | head -n 1)")
vmlinuz=$unpacked/boot/vmlinuz-$version

# The start-up: busybox loads the modules for virtio, 9p and the overlay,
# mounts this machine's files read-only under a writable layer in memory, and
# hands over to the run script there.
initramfs=$dir/initramfs
rm -rf "$initramfs" && mkdir -p "$initramfs"/{bin,modules,proc,sys,dev,lower,upper,root}
cp "$unpacked/bin/busybox" "$initramfs/bin/busybox"
depmod -b "$unpacked" "$version"
modprobe -d "$unpacked" -S "$version" --show-depends -a virtio_pci 9pnet_virtio 9p overlay \
    | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' > "$dir/modules.list"
: > "$initramfs/modules/order"
while read -r module; do
    cp "$module" "$initramfs/modules/"
    basename "$module" >> "$initramfs/modules/order"
done < "$dir/modules.list"
cat > "$initramfs/init" << 'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t devtmpfs dev /dev
for module in $(cat /modules/order); do insmod "/modules/$module" || echo "native-path: insmod $module failed"; done
# The guest has no network but its loopback, which the tests' own servers
# (the time stamps of the signing test) listen on.
ip link set lo up || echo "native-path: the loopback interface could not be brought up"
mount -t 9p -o ro,trans=virtio,version=9p2000.L,msize=262144,cache=loose host /lower \
    && mount -t tmpfs -o size=75% upper /upper && mkdir /upper/data /upper/work \
    && mount -t overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work overlay /root \
    && cp /run-native-path /root/run-native-path \
    || { echo "native-path: stopped: the guest could not mount this machine's files"; echo o > /proc/sysrq-trigger; sleep 60; }
mkdir -p /root/native-path-logs
mount -t 9p -o trans=virtio,version=9p2000.L logs /root/native-path-logs \
    || echo "native-path: the folder for the guest's logs could not be mounted"
umount /dev /proc
exec switch_root /root /bin/bash /run-native-path
INIT
chmod +x "$initramfs/init"
if [[ -n $command ]]; then
    :
elif [[ $whole == yes ]]; then
    command=tools/test-all.sh
else
    command="ctest --preset all --output-on-failure -R '$tests'"
fi
{
    echo '#!/bin/bash'
    echo "# What the guest runs, as its first process, in this machine's system."
    printf 'worktree=%q command=%q\n' "$repo" "$command"
    cat "$repo/tools/lib/system_root.sh"
    cat << 'RUN'
power_off() { sync; echo o > /proc/sysrq-trigger; sleep 60; }
# A step of the set-up that fails stops the guest, saying in a line that
# check-native-path.sh reports what failed.
stop() { echo "native-path: stopped: $*"; power_off; exit 1; }
mount_system "" kernel || stop "the system's file systems (/proc, /sys, /dev) could not be mounted"
# /tmp and /run get file systems of their own, as at a start-up. They would
# hide a work tree below either: it is bound aside first, and back after.
aside=/native-path-worktree
mkdir -p "$aside" && mount --bind "$worktree" "$aside" || stop "the work tree $worktree could not be bound aside"
mount -t tmpfs -o mode=1777 tmp /tmp && mount -t tmpfs -o mode=0755 run /run || stop "/tmp or /run could not be mounted"
mkdir -p "$worktree" && mount --move "$aside" "$worktree" || stop "the work tree could not be bound back at $worktree"
echo "native-path: the guest is up: kernel $(uname -r), $(nproc) processors, $(uname -m)"
cd "$worktree" || stop "cannot change to the work tree $worktree"
echo "native-path: running $command in $worktree"
started=$SECONDS
run_as_login "" "$command" LANG=C.UTF-8 DRVSETUP_WINE32=native 2>&1
status=$?
echo "native-path: status $status after $((SECONDS - started)) s"
# What the run wrote that says why, kept on the host.
cp -r build/wine/prefixes/*-logs build/native/Testing/Temporary /native-path-logs/ 2> /dev/null
umount /native-path-logs
power_off
RUN
} > "$initramfs/run-native-path"
chmod +x "$initramfs/run-native-path"
(cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1) > "$dir/initramfs.gz"

# The Wine suites run on this work tree's builds; the whole test command
# builds them itself, in the guest.
if [[ $whole == no ]]; then
    echo "Building on this machine: tools/build.sh native win32 win64"
    quietly "$dir/build.log" "$repo/tools/build.sh" native win32 win64 \
        || fail "the build failed (the end of its output is above, all of it in $dir/build.log)"
fi

console=$dir/console.log
rm -rf "$dir/guest-logs" && mkdir -p "$dir/guest-logs"
qemu=
follower=
stop_guest() {
    [[ -z $follower ]] || { kill "$follower" 2> /dev/null || true; wait "$follower" 2> /dev/null || true; follower=; }
    [[ -n $qemu ]] || return 0
    kill -TERM "$qemu" 2> /dev/null || true
    local waited=0
    while kill -0 "$qemu" 2> /dev/null && [[ $waited -lt 20 ]]; do sleep 0.5; waited=$((waited + 1)); done
    kill -KILL "$qemu" 2> /dev/null || true
    wait "$qemu" 2> /dev/null || true
    qemu=
}
trap 'echo "Interrupted."; stop_guest; exit 130' INT
trap 'echo "Terminated."; stop_guest; exit 143' TERM
trap 'stop_guest' EXIT

boot() {  # ACCEL CPU: starts the guest in the background; qemu's pid in $qemu
    : > "$console"
    qemu-system-x86_64 -accel "$1" -cpu "$2" -smp 2 -m 6144 -no-reboot -nodefaults \
        -display none -monitor none -serial "file:$console" -nic none \
        -kernel "$vmlinuz" -initrd "$dir/initramfs.gz" \
        -append "console=ttyS0 rdinit=/init panic=-1 loglevel=4" \
        -fsdev local,id=host,path=/,security_model=none,readonly=on,multidevs=remap \
        -device virtio-9p-pci,fsdev=host,mount_tag=host \
        -fsdev local,id=logs,path="$dir/guest-logs",security_model=none \
        -device virtio-9p-pci,fsdev=logs,mount_tag=logs \
        > "$dir/qemu.log" 2>&1 &
    qemu=$!
}
up() { grep -q "^native-path: the guest is up" "$console"; }

tcg_cpu=qemu64,+ssse3,+sse4.1,+sse4.2,+popcnt
start=$SECONDS
accel=tcg
if [[ $tcg_only == no && -r /dev/kvm && -w /dev/kvm ]]; then
    echo "Starting the guest with KVM (kernel $version)"
    boot kvm host
    # A KVM guest that is not up within 3 minutes (one that does not boot)
    # is given up for TCG.
    while kill -0 "$qemu" 2> /dev/null && ! up && [[ $((SECONDS - start)) -lt 180 ]]; do sleep 1; done
    if up; then accel=kvm; else echo "The guest did not come up with KVM; TCG instead"; stop_guest; fi
fi
if [[ $accel == tcg ]]; then
    echo "Starting the guest with TCG, -cpu $tcg_cpu (kernel $version): slow"
    boot tcg,thread=multi "$tcg_cpu"
fi
tail -n +1 -f --pid="$qemu" "$console" &
follower=$!
deadline=$((start + timeout_minutes * 60))
while kill -0 "$qemu" 2> /dev/null && [[ $SECONDS -lt $deadline ]]; do sleep 2; done
timed_out=no
kill -0 "$qemu" 2> /dev/null && timed_out=yes
stop_guest
seconds=$((SECONDS - start))
if [[ -s $dir/qemu.log ]]; then echo "qemu said:"; sed 's/^/  /' "$dir/qemu.log"; fi

status=$(sed -n 's/^native-path: status \([0-9]*\) after.*/\1/p' "$console" | tail -n 1 | tr -d '\r')
stopped=$(sed -n 's/^native-path: stopped: //p' "$console" | tail -n 1 | tr -d '\r')
guest=$(sed -n 's/^native-path: status [0-9]* after \([0-9]*\) s.*/\1/p' "$console" | tail -n 1 | tr -d '\r')
timing=$(printf '%d s (%d min %02d s) in all, with %s' "$seconds" $((seconds / 60)) $((seconds % 60)) "$accel")
if [[ $status == 0 ]]; then
    echo "check-native-path: PASS, $command: ${guest} s in the guest, $timing"
    exit 0
elif [[ -n $status ]]; then
    echo "check-native-path: FAIL (status $status), $command: ${guest} s in the guest, $timing"
elif [[ -n $stopped ]]; then
    fail "the guest stopped: $stopped (its console: $console)"
elif [[ $timed_out == yes ]]; then
    echo "check-native-path: FAIL, stopped at the timeout ($timeout_minutes min), $command: $timing"
elif ! up; then
    fail "the guest did not come up (its console: $console)"
else
    echo "check-native-path: FAIL, the guest stopped before $command ended (its console: $console): $timing"
fi
exit 1
