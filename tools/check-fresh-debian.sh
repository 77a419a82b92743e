#!/usr/bin/env bash
# The README's two commands as a newcomer meets them: in a minimal root of
# Debian 12 or 13 (mmdebstrap --variant=minbase bookworm or trixie, with the
# release's main, -updates and -security suites from this machine's own
# Debian mirrors, no backports, nothing added but git), on a clean clone of
# this repository's HEAD, run there as root one after the other. Prints each
# one's result and time, then a summary. Not part of the test command: it
# needs Debian's archive and takes many minutes. Run as root.
# Its options: usage(), below.
#
# Each command runs in namespaces of its own (mount and PID): the mounts it
# needs (/proc, /sys, /dev, /dev/pts, /dev/shm) are never seen outside, and
# when the command ends, fails or is interrupted, every process it left in
# the root is ended and those mounts go with them. The script then checks
# that no process is left in the root and nothing is mounted in it.
#
# Exit status: 0 both commands passed, 1 one failed, 2 the root could not be
# made or used (one line says why), 130/143 interrupted.
set -euo pipefail

fail() { echo "check-fresh-debian.sh: $*" >&2; exit 2; }
usage() {
    cat >&2 << 'USAGE'
usage: tools/check-fresh-debian.sh 12|13 [--wine32 PATH] [--dir DIR] [--keep-root] [--new-base]
    12|13        the Debian release: 12 (bookworm) or 13 (trixie)
    --wine32 PATH native or emulated: the path 32-bit Windows code takes
                 in the root (DRVSETUP_WINE32); by default the one this
                 machine's kernel allows
    --dir DIR    where it keeps, a folder for each release, the base (a
                 tarball of the fresh root, made once and unpacked anew
                 each run), the root and the commands' logs; default
                 build/fresh-debian
    --keep-root  leave the root after the run, to look into it
    --new-base   make the base again (say, after a Debian point release)
USAGE
    exit 2
}

repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/tools/lib/debian.sh"
dir=$repo/build/fresh-debian
keep_root=no
new_base=no
release=
wine32=
while [[ $# -gt 0 ]]; do
    case $1 in
        12|13) [[ -z $release ]] || usage; release=$1; shift ;;
        --wine32) [[ $# -ge 2 && $2 =~ ^(native|emulated)$ ]] || usage; wine32=$2; shift 2 ;;
        --dir) [[ $# -ge 2 ]] || usage; dir=$2; shift 2 ;;
        --keep-root) keep_root=yes; shift ;;
        --new-base) new_base=yes; shift ;;
        *) usage ;;
    esac
done
[[ -n $release ]] || usage
[[ $EUID -eq 0 ]] || fail "run it as root: it makes a Debian root and mounts in it"
case $release in
    12) codename=bookworm ;;
    13) codename=trixie ;;
esac
dir=$(realpath -m "$dir")/$codename
base=$dir/$codename-minbase-git.tar
root=$dir/root
commands=('tools/run-launcher.sh /q "C:\My Drivers"' 'tools/test-all.sh')
logs=("$dir/run-launcher.log" "$dir/test-all.log")

commit=$(git -C "$repo" rev-parse HEAD)
echo "Checking commit ${commit:0:12} in a fresh Debian $release root: a clean clone of HEAD, so uncommitted work is not tested."
[[ -z $wine32 ]] || echo "32-bit Windows code takes the $wine32 path there (DRVSETUP_WINE32=$wine32)."
[[ -z $(git -C "$repo" status --porcelain) ]] || echo "(This work tree has uncommitted changes; they are left out.)"
mkdir -p "$dir"

# What the check itself needs on this machine.
apt_log=$dir.install.log
if ! command -v mmdebstrap > /dev/null; then
    echo "Installing mmdebstrap"
    export DEBIAN_FRONTEND=noninteractive
    apt_get update -q
    apt_get install -y -q -o DPkg::Lock::Timeout=300 mmdebstrap
fi

# Every process of a session (mmdebstrap, or one command in the root) runs
# in a PID namespace whose first process dies with `unshare`; ending that
# one ends them all.
session=
end_session() {
    [[ -n $session ]] || return 0
    kill -KILL "$session" 2> /dev/null || true
    wait "$session" 2> /dev/null || true
    session=
}
in_session() {  # LOG COMMAND...: runs it in new mount and PID namespaces; its status
    unshare --mount --pid --fork --kill-child "${@:2}" > "$1" 2>&1 < /dev/null &
    session=$!
    local status=0
    wait "$session" || status=$?
    session=
    return "$status"
}

# Each answers with one line of process ids or mount points, or nothing.
processes_in_root() {
    find /proc -mindepth 2 -maxdepth 2 -name root \( -lname "$root" -o -lname "$root/*" \) -printf '%h\n' \
        2> /dev/null | sed 's|^/proc/||' | tr '\n' ' ' | sed 's/ $//'
}
mounts_in_root() { findmnt -rn -o TARGET | { grep -E "^$root(/|$)" || true; } | tr '\n' ' ' | sed 's/ $//'; }

# Ends what a session left, checks that nothing of it is left in the root,
# and removes the root unless asked to keep it. Runs once, on every way out,
# and to its end: no failure in it stops it.
cleaned=no
clean_up() {
    [[ $cleaned == no ]] || return 0
    cleaned=yes
    set +e
    end_session
    local waited=0 left
    # The kernel ends the namespace's processes after its first one dies; a
    # process busy in the kernel may take a while.
    while left=$(processes_in_root) && [[ -n $left && $waited -lt 60 ]]; do
        sleep 0.5; waited=$((waited + 1))
    done
    if [[ -n $left ]]; then
        echo "Processes still in the root 30 s after its session ended; ending them:"
        for pid in $left; do
            echo "  $pid $(tr '\0' ' ' 2> /dev/null < "/proc/$pid/cmdline" | cut -c1-100)"
            kill -KILL "$pid" 2> /dev/null
        done
        sleep 1
    fi
    local mounted; mounted=$(mounts_in_root)
    if [[ -n $mounted ]]; then
        echo "Mounted in the root after its session ended; unmounting: $mounted"
        # shellcheck disable=SC2086 # one mount point a word
        umount -R "$root" 2> /dev/null || umount -R --lazy $mounted || true
    fi
    if [[ -z $(processes_in_root) && -z $(mounts_in_root) ]]; then
        echo "Left behind: no process in the root, nothing mounted in it."
    else
        echo "Left behind: processes $(processes_in_root), mounts $(mounts_in_root)" >&2
        set -e
        return 0  # never remove a root that still has something mounted in it
    fi
    # What an interrupted mmdebstrap leaves.
    rm -rf "$dir/new-base" "$dir/new-base.tar"
    if [[ $keep_root == yes ]]; then
        echo "The root is kept: $root"
    elif [[ -d $root ]]; then
        rm -rf "$root"
    fi
    set -e
}
trap 'echo "Interrupted."; clean_up; exit 130' INT
trap 'echo "Terminated."; clean_up; exit 143' TERM
trap 'clean_up' EXIT

# The mirrors of this machine's Debian sources, as apt reads them: the main
# archive (which serves the -updates suite too) and the security archive.
# Each serves every release, this machine's own or not. Where apt has not
# read its lists yet, they are read first.
mirrors() {
    read -r _ debian < <(debian_archive main) || true
    read -r _ security < <(debian_archive security) || true
    [[ -n $debian && -n $security ]]
}
mirrors || { apt_get update -q && mirrors; } \
    || fail "this machine's apt sources name no Debian mirror or no Debian security mirror to make the root from"

if [[ $new_base == yes || ! -f $base ]]; then
    echo "Making the base root: mmdebstrap --variant=minbase --include=git $codename, from $debian and $security"
    start=$SECONDS
    # mmdebstrap writes a tarball for a name ending in .tar; it works in
    # TMPDIR, kept here to be removed if it is interrupted.
    mkdir -p "$dir/new-base"
    TMPDIR=$dir/new-base in_session "$dir/base.log" mmdebstrap --variant=minbase --include=git "$codename" "$dir/new-base.tar" \
        "deb $debian $codename main" "deb $debian $codename-updates main" "deb $security $codename-security main" \
        || { tail -n 20 "$dir/base.log"; rm -f "$dir/new-base.tar"; fail "mmdebstrap could not make the root (its output is above)"; }
    mv "$dir/new-base.tar" "$base"
    rm -rf "$dir/new-base"
    echo "  made in $((SECONDS - start)) s: $base"
else
    echo "Reusing the base root made $(date -r "$base" '+%Y-%m-%d %H:%M'): $base (--new-base makes it again)"
fi

# A fresh root from the base, and in it a clean clone of the commit.
# A root in use is another run's: left as it is, with what runs in it.
if [[ -n $(processes_in_root) || -n $(mounts_in_root) ]]; then
    cleaned=yes
    fail "$root is in use: a process or a mount is in it"
fi
rm -rf "$root"
mkdir -p "$root"
tar -x -p --numeric-owner -f "$base" -C "$root" || fail "$base could not be unpacked (--new-base makes it again)"
# What a Debian installation has and mmdebstrap leaves out: the name server
# (this machine's) and the host names of the loop-back interface.
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' > "$root/etc/hosts"
{ git clone -q --no-hardlinks --no-checkout "$repo" "$root/root/drvsetup" \
    && git -C "$root/root/drvsetup" checkout -q --detach "$commit"; } || fail "the commit could not be cloned into the root"

# What runs as the first process of a command's namespaces: mounts what the
# command needs (tools/lib/system_root.sh), runs it in the root as root with
# a plain login environment and no input, then ends whatever it left and
# unmounts (the namespace's end would do both as well).
# shellcheck disable=SC2016
inside='
    root=$1 command=$2 wine32=$3
    source "$4"
    mount_system "$root" few || exit
    run_as_login "$root" "cd /root/drvsetup && $command" ${wine32:+DRVSETUP_WINE32=$wine32}
    status=$?
    kill -KILL -1 2> /dev/null
    for target in dev/shm dev/pts dev sys proc; do
        for try in 1 2 3 4 5; do umount "$root/$target" 2> /dev/null && break; sleep 0.2; done
    done
    exit "$status"
'

results=()
passed=0
failed=0
for index in "${!commands[@]}"; do
    command=${commands[$index]}
    log=${logs[$index]}
    echo "Running $command (output: $log)"
    start=$SECONDS
    status=0
    in_session "$log" /bin/bash -c "$inside" inside "$root" "$command" "$wine32" "$repo/tools/lib/system_root.sh" \
        || status=$?
    seconds=$((SECONDS - start))
    if [[ $status -eq 0 ]]; then
        verdict=PASS; passed=$((passed + 1))
    else
        verdict="FAIL (status $status)"; failed=$((failed + 1))
    fi
    results+=("$(printf '  %-18s %4d s (%d min %02d s)  %s' "$verdict" "$seconds" $((seconds / 60)) $((seconds % 60)) "$command")")
    echo "${results[-1]}"
    if [[ $status -ne 0 ]]; then
        # CTest's list of failed tests, else the end of the output.
        if grep -q "The following tests FAILED:" "$log"; then
            sed -n '/The following tests FAILED:/,$p' "$log" | head -n 40
        else
            tail -n 15 "$log"
        fi
    fi
done

clean_up
echo "Summary, commit ${commit:0:12} in a fresh Debian $release root${wine32:+, the $wine32 path}:"
printf '%s\n' "${results[@]}"
echo "check-fresh-debian: $passed passed, $failed failed"
[[ $failed -eq 0 ]] || exit 1
