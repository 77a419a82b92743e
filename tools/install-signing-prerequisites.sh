#!/usr/bin/env bash
# Installs, from Debian's packages, what tools/sign.sh needs on a signing
# machine and nothing more (no compilers, no Wine, no qemu, no i386
# packages): osslsigncode, openssl, and OpenSSL's PKCS#11 engine for keys in
# a hardware token or HSM. Run as root; safe to run again.
#
# Exit status: 0 ready to sign, 1 not (one line on standard error says why).
set -euo pipefail

fail() { echo "install-signing-prerequisites.sh: $*" >&2; exit 1; }

packages=(osslsigncode openssl libengine-pkcs11-openssl)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    { apt-get update -q && apt-get install -y -q -o DPkg::Lock::Timeout=300 "${missing[@]}"; } > /tmp/install-signing.$$.log 2>&1 \
        || { tail -n 20 /tmp/install-signing.$$.log; rm -f /tmp/install-signing.$$.log
             fail "apt-get could not install ${missing[*]} (its output is above)"; }
    rm -f /tmp/install-signing.$$.log
fi

# sign.sh hands the secret to osslsigncode through a pipe, which needs 2.9
# (Debian 12 has it in bookworm-backports, Debian 13 in its main archive).
version=$(dpkg-query -W -f='${Version}' osslsigncode)
dpkg --compare-versions "$version" ge 2.9 \
    || fail "osslsigncode $version is too old: install 2.9 or later (on Debian 12: apt-get install -t bookworm-backports osslsigncode)"
