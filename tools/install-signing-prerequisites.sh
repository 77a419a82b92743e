#!/usr/bin/env bash
# Installs, from Debian's packages, what tools/sign.sh needs on a signing
# machine and nothing more (no compilers, no Wine, no qemu, no i386
# packages): osslsigncode 2.9 or later, openssl, and OpenSSL's PKCS#11 engine
# for keys in a hardware token or HSM. Packages named as arguments are
# installed in the same apt-get run (tools/install-prerequisites.sh names the
# rest of what the build and the tests need). Run as root; safe to run again:
# it installs only what is missing, and changes nothing when all is there.
#
# sign.sh hands the secret to osslsigncode through a pipe, which needs 2.9.
# Where the main archive's osslsigncode is older (Debian 12 has 2.5), it
# comes from Debian's backports suite of the same release (bookworm-backports)
# on the mirror this machine already uses: a sources entry of drvsetup's own,
# pinned so that no other package comes from it. Debian 13's main archive has
# 2.9 or later, and nothing is added there.
#
# Exit status: 0 ready to sign, 1 not (one line on standard error says why).
set -euo pipefail

fail() { echo "install-signing-prerequisites.sh: $*" >&2; exit 1; }

needed=2.9
new_enough() { [[ $1 =~ ^[0-9] ]] && dpkg --compare-versions "$1" ge "$needed"; }
installed() { dpkg-query -W -f='${Status}' "$1" 2> /dev/null | grep -q "ok installed"; }
installed_version() { dpkg-query -W -f='${Version}' osslsigncode 2> /dev/null || true; }
candidate() { apt-cache policy osslsigncode | sed -n 's/^ *Candidate: //p'; }

log=/tmp/install-signing.$$.log
# apt-get, its output kept back unless it fails.
quiet_apt_get() {
    apt-get "$@" > "$log" 2>&1 \
        || { tail -n 20 "$log"; rm -f "$log"; fail "apt-get $1 failed (its output is above)"; }
    rm -f "$log"
}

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
    read -r codename uri < <(apt-get indextargets --format '$(CODENAME) $(REPO_URI)' 'Origin: Debian' \
        'Identifier: Packages' | awk '$1 !~ /-/ { print; exit }') || true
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
        quiet_apt_get update -q -o Dir::Etc::sourcelist="$sources" -o Dir::Etc::sourceparts=- \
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

packages=(osslsigncode openssl libengine-pkcs11-openssl "$@")
missing=()
# One dpkg-query for them all, the usual case: it fails when a name matches
# no package, and every package it names must be installed. Otherwise each
# package is asked for.
all_installed() {
    local statuses
    statuses=$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2> /dev/null) || return 1
    ! grep -qv "ok installed$" <<< "$statuses"
}
if ! all_installed; then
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
    quiet_apt_get update -q
    if [[ " ${missing[*]} " == *" osslsigncode "* ]]; then
        take_osslsigncode_from_backports
    fi
    quiet_apt_get install -y -q -o DPkg::Lock::Timeout=300 "${missing[@]}"
fi

version=$(installed_version)
new_enough "$version" \
    || fail "osslsigncode ${version:-(none)} is too old: $needed or later is needed, and this machine's apt sources have none"
