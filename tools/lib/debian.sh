# Sourced by the tools that install Debian's packages or read this machine's
# Debian sources. A failure ends the script through the caller's fail(),
# which says in one line what failed.
source "${BASH_SOURCE[0]%/*}/quiet.sh"

# installed PACKAGE: whether dpkg has PACKAGE installed.
installed() { dpkg-query -W -f='${Status}' "$1" 2> /dev/null | grep -q "ok installed"; }

# apt_get ARGUMENT...: apt-get, its output kept back in $apt_log unless it
# fails; then its end is shown and the script ends.
apt_get() {
    quietly "$apt_log" apt-get "$@" || fail "apt-get $1 failed (the end of its output is above, all of it in $apt_log)"
}

# debian_archive main|security: "CODENAME URI" of this machine's Debian
# main archive (the release itself, which serves its -updates suite too) or
# security archive, as apt reads its sources; nothing where there is none.
# It takes the origin from the lists apt-get update has read.
debian_archive() {
    local suite
    case $1 in
        main) suite='^[a-z]+$' ;;
        security) suite='-security$' ;;
    esac
    apt-get indextargets --format '$(CODENAME) $(REPO_URI)' 'Origin: Debian' 'Identifier: Packages' \
        | awk -v suite="$suite" '$1 ~ suite { print; exit }'
}
