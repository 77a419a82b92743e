# Sourced by tools/check-fresh-debian.sh for a Debian root on this machine,
# and written into the first script of tools/check-native-path.sh's guest:
# what a system's start-up gives its programs, which a root or a guest made
# by hand lacks, and how a command runs there as root's login would.

# The environment of a plain login as root.
login_environment=(HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb
                   PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)

# mount_system ROOT DEVICES: mounts /proc, /sys, /dev, /dev/pts and /dev/shm
# below ROOT ("" for the running system's own), and makes the links in /dev
# that a start-up makes (bash's process substitution and programs writing to
# /dev/stdout need them). DEVICES is "kernel" for a guest's own kernel: its
# devtmpfs, and /sys writable; or "few" for a root on this machine's kernel:
# a /dev of its own with the harmless devices alone, and /sys read-only.
# Stops at the first step that fails, with its status (the step's own
# message is on standard error).
mount_system() {
    local root=$1 devices=$2 node name major minor
    local sys_options=nosuid,nodev,noexec
    [[ $devices == kernel ]] || sys_options=ro,$sys_options
    mount -t proc -o nosuid,nodev,noexec proc "$root/proc" \
        && mount -t sysfs -o "$sys_options" sysfs "$root/sys" || return
    if [[ $devices == kernel ]]; then
        mount -t devtmpfs dev "$root/dev" || return
    else
        mount -t tmpfs -o nosuid,mode=0755 dev "$root/dev" || return
        for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
            IFS=: read -r name major minor <<< "$node"
            mknod -m 0666 "$root/dev/$name" c "$major" "$minor" || return
        done
    fi
    mkdir -p "$root/dev/pts" "$root/dev/shm" \
        && mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts" \
        && mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$root/dev/shm" || return
    # devtmpfs has a ptmx of its own.
    [[ -e $root/dev/ptmx ]] || ln -s pts/ptmx "$root/dev/ptmx" || return
    ln -s /proc/self/fd "$root/dev/fd" \
        && ln -s /proc/self/fd/0 "$root/dev/stdin" \
        && ln -s /proc/self/fd/1 "$root/dev/stdout" \
        && ln -s /proc/self/fd/2 "$root/dev/stderr"
}

# run_as_login ROOT COMMAND [NAME=VALUE...]: bash runs COMMAND as root's
# login would, in ROOT ("" for the running system, else chrooted there),
# with login_environment and the NAME=VALUEs alone, and no input; its status.
run_as_login() {
    local root=$1 command=$2 enter=()
    shift 2
    [[ -z $root ]] || enter=(chroot "$root")
    "${enter[@]}" /usr/bin/env -i "${login_environment[@]}" "$@" /bin/bash -c "$command" < /dev/null
}
