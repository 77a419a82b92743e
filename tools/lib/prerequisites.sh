# Sourced by tools/install-signing-prerequisites.sh and
# tools/install-prerequisites.sh: the one way both install Debian's packages,
# in one apt-get run, with what signing needs among them. Run as root; the
# caller's fail() says in one line why it could not.
#
# tools/sign.sh hands the secret to osslsigncode through a pipe, which needs
# 2.9. Where the main archive's osslsigncode is older (Debian 12 has 2.5), it
# comes from Debian's backports suite of the same release (bookworm-backports)
# on the mirror this machine already uses: a sources entry of drvsetup's own,
# pinned so that no other package comes from it. Debian 13's main archive has
# 2.9 or later, and nothing is added there.
source "${BASH_SOURCE[0]%/*}/debian.sh"

apt_log=/tmp/drvsetup-install.$$.log

needed=2.9
new_enough() { [[ $1 =~ ^[0-9] ]] && dpkg --compare-versions "$1" ge "$needed"; }
installed_version() { dpkg-query -W -f='${Version}' osslsigncode 2> /dev/null || true; }
candidate() { apt-cache policy osslsigncode | sed -n 's/^ *Candidate: //p'; }

# Where the lists now on this machine give an osslsigncode older than 2.9:
# enables this release's backports suite for osslsigncode alone.
take_osslsigncode_from_backports() {
    local old; old=$(candidate)
    new_enough "$old" && return 0
    local sources_dir preferences_dir
    eval "$(apt-config shell sources_dir Dir::Etc::sourceparts/d preferences_dir Dir::Etc::preferencesparts/d)"
    local sources=${sources_dir}drvsetup-backports.sources preferences=${preferences_dir}drvsetup-backports.pref
    # The release and the mirror of this machine's Debian main archive, as apt
    # reads its sources (the security and updates suites have a dash).
    local codename uri
    read -r codename uri < <(debian_archive main) || true
    [[ -n $codename && -n $uri ]] \
        || fail "osslsigncode ${old:-(none)} is older than $needed, and no Debian release among this machine's apt sources has a backports suite to take it from"
    local suite=$codename-backports
    # A backports entry of the machine's own keeps its packages: only
    # osslsigncode is pinned then.
    local own_entry; own_entry=$(apt-get indextargets --format '$(SOURCESENTRY)' "Codename: $suite" | grep -v "^$sources:" || true)
    {
        echo "Explanation: drvsetup's tools/sign.sh needs osslsigncode $needed or later: from $suite, where the main archive's is older"
        echo "Package: osslsigncode"
        echo "Pin: release n=$suite"
        echo "Pin-Priority: 500"
        if [[ -z $own_entry ]]; then
            echo
            echo "Explanation: nothing else comes from $suite, which drvsetup-backports.sources enables for osslsigncode alone"
            echo "Package: *"
            echo "Pin: release n=$suite"
            echo "Pin-Priority: -1"
        fi
    } > "$preferences"
    if [[ -z $own_entry ]]; then
        local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
        {
            echo "# drvsetup: osslsigncode $needed or later, for tools/sign.sh; $(basename "$preferences") in"
            echo "# $preferences_dir pins every other package of this suite away."
            echo "Types: deb"
            echo "URIs: $uri"
            echo "Suites: $suite"
            echo "Components: main"
            if [[ -f $keyring ]]; then echo "Signed-By: $keyring"; fi
        } > "$sources"
        # The new suite's lists alone: the others were read just before.
        apt_get update -q -o Dir::Etc::sourcelist="$sources" -o Dir::Etc::sourceparts=- \
            -o APT::Get::List-Cleanup=0
    fi
    local now; now=$(candidate)
    if ! new_enough "$now"; then
        # apt reads no lists of a suite that no sources entry names.
        rm -f "$preferences"
        [[ -n $own_entry ]] || rm -f "$sources"
        fail "osslsigncode ${old:-(none)} is older than $needed, and $suite has none newer (${now:-(none)}); nothing was added"
    fi
    if [[ -n $own_entry ]]; then
        echo "osslsigncode: the main archive has ${old:-none}, older than $needed; $now comes from $suite (already among this machine's sources), pinned in $preferences"
    else
        echo "osslsigncode: the main archive has ${old:-none}, older than $needed; $now comes from $suite ($uri), enabled in $sources and pinned in $preferences so that nothing else comes from it"
    fi
}

# all_installed PACKAGE...: one dpkg-query for them all, the usual case; it
# fails when a name matches no package, and every package it names must be
# installed.
all_installed() {
    local statuses
    statuses=$(dpkg-query -W -f='${Status}\n' "$@" 2> /dev/null) || return 1
    ! grep -qv "ok installed$" <<< "$statuses"
}

# install_prerequisites [PACKAGE...]: installs what signing needs
# (osslsigncode 2.9 or later, openssl, OpenSSL's PKCS#11 engine) and the
# PACKAGEs, each only where it is missing: nothing changes when all is there.
install_prerequisites() {
    local packages=(osslsigncode openssl libengine-pkcs11-openssl "$@") missing=() package version
    if ! all_installed "${packages[@]}"; then
        for package in "${packages[@]}"; do
            installed "$package" || missing+=("$package")
        done
    fi
    # An osslsigncode older than 2.9 counts as missing: installing it upgrades it.
    if installed osslsigncode && ! new_enough "$(installed_version)"; then
        missing+=(osslsigncode)
    fi
    if [[ ${#missing[@]} -gt 0 ]]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt_get update -q
        if [[ " ${missing[*]} " == *" osslsigncode "* ]]; then
            take_osslsigncode_from_backports
        fi
        apt_get install -y -q -o DPkg::Lock::Timeout=300 "${missing[@]}"
    fi
    version=$(installed_version)
    new_enough "$version" \
        || fail "osslsigncode ${version:-(none)} is too old: $needed or later is needed, and this machine's apt sources have none"
}
