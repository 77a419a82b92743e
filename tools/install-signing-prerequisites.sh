#!/usr/bin/env bash
# Installs, from Debian's packages, what tools/sign.sh needs on a signing
# machine and nothing more (no compilers, no Wine, no qemu, no i386
# packages): osslsigncode 2.9 or later, openssl, and OpenSSL's PKCS#11 engine
# for keys in a hardware token or HSM; where the main archive's osslsigncode
# is older than 2.9, from the release's backports (tools/lib/prerequisites.sh
# says how). tools/install-prerequisites.sh installs these too, with what the
# build and the tests need. Run as root; safe to run again: it installs only
# what is missing, and changes nothing when all is there.
#
# Exit status: 0 ready to sign, 1 not (one line on standard error says why).
set -euo pipefail

fail() { echo "install-signing-prerequisites.sh: $*" >&2; exit 1; }
[[ $# -eq 0 ]] || fail "it takes no arguments (tools/install-prerequisites.sh installs the rest of what is needed)"
source "$(dirname "$0")/lib/prerequisites.sh"
install_prerequisites
