#!/usr/bin/env bash
# Signs the launcher as driver packages ship it: Authenticode with SHA-256,
# by Debian's osslsigncode, into build/win32/signed/drvsetup.exe and
# build/win64/signed/drvsetup.exe. The unsigned files stay as built, so the
# build stays byte-reproducible.
#
#   tools/sign.sh CERTIFICATE.pfx [PASSWORD]
#
# CERTIFICATE.pfx is a PKCS#12 file with the code-signing certificate and its
# key. DRVSETUP_BUILD names another build folder (the tests sign a copy).
# Exit status: 0 signed, 1 could not sign (one line says why), 2 usage.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: tools/sign.sh CERTIFICATE.pfx [PASSWORD]" >&2
    exit 2
fi
certificate=$1
build=${DRVSETUP_BUILD:-$(dirname "$0")/../build}
fail() { echo "sign.sh: $*" >&2; exit 1; }

command -v osslsigncode > /dev/null \
    || fail "osslsigncode is missing (run tools/install-prerequisites.sh as root)"
[[ -r $certificate ]] || fail "cannot read the certificate $certificate"

# The password goes through a private file, not the process list.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '%s' "${2-}" > "$scratch/password"

for bits in 32 64; do
    unsigned=$build/win$bits/drvsetup.exe
    signed=$build/win$bits/signed/drvsetup.exe
    [[ -f $unsigned ]] || fail "$unsigned is missing: build it first (tools/build.sh win32 win64)"
    mkdir -p "$(dirname "$signed")"
    rm -f "$signed"
    if ! osslsigncode sign -pkcs12 "$certificate" -readpass "$scratch/password" -h sha256 \
            -n drvsetup -in "$unsigned" -out "$signed" > "$scratch/log" 2>&1; then
        rm -f "$signed"
        fail "osslsigncode could not sign $unsigned with $certificate" \
             "(wrong password, or no certificate and key in it?): $(grep -m1 . "$scratch/log")"
    fi
    echo "signed $signed"
done
