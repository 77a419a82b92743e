#!/usr/bin/env bash
# Signs the launcher as driver packages ship it: Authenticode with SHA-256,
# by osslsigncode (2.9 or later), into build/win32/signed/drvsetup.exe and
# build/win64/signed/drvsetup.exe. The unsigned files stay as built, so the
# build stays byte-reproducible.
#
#   tools/sign.sh [--timestamp URL] --pfx CERTIFICATE.pfx
#   tools/sign.sh [--timestamp URL] --pkcs11-module MODULE.so --key PKCS11-URI --cert CERTIFICATE.pem
#
# --pfx names a PKCS#12 file with the code-signing certificate and its key;
# its password comes from DRVSETUP_SIGN_PASSWORD (empty for a PFX without
# one). A key in a hardware token
# or HSM is named by its PKCS#11 module, an RFC 7512 URI such as
# 'pkcs11:token=NAME;object=LABEL;type=private' and the certificate as PEM;
# the token's PIN comes from DRVSETUP_SIGN_PIN. When the variable is unset
# and standard input is a terminal, the secret is asked for there, without
# echo. The secret never appears on a command line nor in a file:
# osslsigncode reads it from a pipe.
#
# --timestamp URL adds an RFC 3161 timestamp from that server to each
# signature, so that it still verifies after the certificate has expired.
#
# Both files are signed into temporary names and moved into place together:
# a failure leaves an earlier signed pair exactly as it was.
# DRVSETUP_BUILD names another build folder (the tests sign a copy).
# This signs the two builds only; tools/release.sh with the same options
# makes a signed release.
# Signing needs only what tools/install-signing-prerequisites.sh installs.
#
# Exit status: 0 both files signed, 1 not signed (one line on standard error
# says why), 2 usage.
set -euo pipefail

usage() {
    echo "usage: tools/sign.sh [--timestamp URL] --pfx CERTIFICATE.pfx"
    echo "       tools/sign.sh [--timestamp URL] --pkcs11-module MODULE.so --key PKCS11-URI --cert CERTIFICATE.pem"
}
usage_error() { usage >&2; exit 2; }
fail() { echo "sign.sh: $*" >&2; exit 1; }

source "$(dirname "$0")/lib/signing_options.sh"
parsed=0
signing_options "$@" || parsed=$?
[[ $parsed -ne 2 ]] || { usage; exit 0; }
[[ $parsed -eq 0 && -n $pfx$module ]] || usage_error
if [[ -n $pfx ]]; then
    secret_name=DRVSETUP_SIGN_PASSWORD prompt="Password of $pfx: "
else
    secret_name=DRVSETUP_SIGN_PIN prompt="PIN of the token: "
fi
# Taken out of the environment before any program starts, so that none
# inherits it.
secret='' given=''
if [[ -n ${!secret_name+set} ]]; then
    secret=${!secret_name} given=yes
fi
unset DRVSETUP_SIGN_PASSWORD DRVSETUP_SIGN_PIN
build=${DRVSETUP_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build}
install_hint="(run tools/install-signing-prerequisites.sh as root)"

# What signing needs, checked before a secret is asked for.
command -v osslsigncode > /dev/null || fail "osslsigncode is missing $install_hint"
version=$(osslsigncode --version 2>&1 | sed -n '1s/^osslsigncode \([0-9.]*\).*/\1/p')
# Reading the secret from standard input came with 2.9.
[[ -n $version && $(printf '%s\n' 2.9 "$version" | sort -V | head -n1) == 2.9 ]] \
    || fail "osslsigncode ${version:-of unknown version} is too old: 2.9 or later is needed $install_hint"
if [[ -n $pfx ]]; then
    [[ -f $pfx && -r $pfx ]] || fail "cannot read the certificate $pfx"
else
    # osslsigncode reaches the module through OpenSSL's PKCS#11 engine.
    command -v openssl > /dev/null || fail "openssl is missing $install_hint"
    engines=$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')
    [[ -f $engines/pkcs11.so ]] || fail "OpenSSL's PKCS#11 engine is missing $install_hint"
    [[ -f $module && -r $module ]] || fail "cannot read the PKCS#11 module $module"
    [[ $key == pkcs11:* ]] || fail "the key must be a PKCS#11 URI (pkcs11:...), not $key"
    [[ -f $cert && -r $cert ]] || fail "cannot read the certificate $cert"
fi
for bits in 32 64; do
    [[ -f $build/win$bits/drvsetup.exe ]] \
        || fail "$build/win$bits/drvsetup.exe is missing: tools/build.sh win32 win64 builds both" \
                "(for a signed release, give these options to tools/release.sh instead)"
done

# The scratch folder sits in the build folder, so that the signed files
# reach their place by a rename. It holds executables, never the secret.
scratch=$(mktemp -d "$build/.signing.XXXXXX" 2> /dev/null) || fail "cannot write to $build"
terminal=''
cleanup() {
    [[ -z $terminal ]] || stty "$terminal" 2> /dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

if [[ -z $given && -t 0 ]]; then
    terminal=$(stty -g)
    stty -echo             # before the prompt, so that nothing typed shows
    printf '%s' "$prompt" >&2
    IFS= read -r secret || true
    stty "$terminal"
    terminal=''
    echo >&2
elif [[ -z $given ]]; then
    fail "$secret_name is not set and there is no terminal to ask for it on"
fi

options=(-h sha256 -n drvsetup -readpass -)
if [[ -n $pfx ]]; then
    options+=(-pkcs12 "$pfx")
    signer=$pfx
else
    options+=(-pkcs11module "$module" -key "$key" -certs "$cert")
    signer=$key
fi
[[ -z $timestamp ]] || options+=(-ts "$timestamp")

for bits in 32 64; do
    # printf is a shell builtin: the secret reaches the pipe without a
    # command line of its own. osslsigncode reads an empty pipe as a failure
    # and an empty line as the empty password.
    if ! printf '%s' "${secret:-$'\n'}" | osslsigncode sign "${options[@]}" \
            -in "$build/win$bits/drvsetup.exe" -out "$scratch/win$bits.exe" > /dev/null 2> "$scratch/errors"; then
        # Its first complaint says why (a wrong password, a server that did
        # not answer); the rest is OpenSSL's trace.
        reason=$(grep -m1 -v '^\s*$' "$scratch/errors" || true)
        ! grep -q 'timestamping failed' "$scratch/errors" || reason="no timestamp from $timestamp: $reason"
        fail "osslsigncode could not sign win$bits/drvsetup.exe with $signer: ${reason:-no reason given}"
    fi
done

# Both are signed: replace the pair. Should the second rename fail, the
# first file is put back as it was.
for bits in 32 64; do
    mkdir -p "$build/win$bits/signed" 2> /dev/null || fail "cannot create $build/win$bits/signed"
done
old32=$build/win32/signed/drvsetup.exe
[[ ! -e $old32 ]] || ln "$old32" "$scratch/old32.exe" 2> /dev/null || cp -p "$old32" "$scratch/old32.exe" 2> /dev/null \
    || fail "cannot keep a copy of $old32 while it is replaced"
mv -f "$scratch/win32.exe" "$old32" 2> /dev/null || fail "cannot write $old32"
if ! mv -f "$scratch/win64.exe" "$build/win64/signed/drvsetup.exe" 2> /dev/null; then
    if [[ -e $scratch/old32.exe ]]; then mv -f "$scratch/old32.exe" "$old32"; else rm -f "$old32"; fi
    fail "cannot write $build/win64/signed/drvsetup.exe"
fi
for bits in 32 64; do
    echo "signed $build/win$bits/signed/drvsetup.exe${timestamp:+, timestamped by $timestamp}"
done
