#!/usr/bin/env bash
# Makes the release a packager ships, and can check against a rebuild:
#
#   build/release/drvsetup-VERSION.zip          unsigned, or
#   build/release/drvsetup-VERSION-signed.zip   signed; either holds one
#                   folder, drvsetup-VERSION/, with
#       drvsetup.exe    the 32-bit launcher (build/win32/drvsetup.exe)
#       drvsetup.ini    package/drvsetup.ini, the package's settings
#       README.txt      package/README.txt, for the person who unpacks it
#       LICENSE.txt     LICENSE
#       BUILDINFO.txt   the commit, the Debian packages that built it and
#                       the SHA-256 of each file
#   build/release/drvsetup-VERSION[-signed]-check.zip   the check kit: the
#                   check program, the stand-in installers and the very
#                   drvsetup.exe of the zip above (check/README.txt)
#   build/release/SHA256SUMS   a line for each zip of this version in
#                              build/release, for `sha256sum -c SHA256SUMS`
#
#   tools/release.sh                     unsigned
#   tools/release.sh SIGNING-OPTIONS     signed: tools/sign.sh's options
#                                        ([--timestamp URL] --pfx ... or --pkcs11-module ...)
#
# VERSION is the one of project() in CMakeLists.txt. The script builds the
# launcher with the win32 preset (and win64 too when signing, as sign.sh
# signs both); it does not install anything (tools/install-prerequisites.sh
# does). An unsigned release is byte-reproducible: the same commit built with
# the same packages gives the same zip, its entries in a fixed order, with
# fixed permissions, the commit's time (or SOURCE_DATE_EPOCH) and stored
# uncompressed. A signed one is not: each signature is new. The two kinds
# have names of their own, so that neither is shipped for the other; a new
# one replaces only an earlier zip of its own kind. Text files get Windows
# line ends.
#
# Exit status: 0 written, 1 not written (one line on standard error says why;
# an earlier release stays as it was), 2 usage.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/lib/quiet.sh"
source "$root/tools/lib/build_preset.sh"

usage() {
    echo "usage: tools/release.sh [[--timestamp URL] --pfx CERTIFICATE.pfx]" >&2
    echo "       tools/release.sh [--timestamp URL] --pkcs11-module MODULE.so --key PKCS11-URI --cert CERTIFICATE.pem" >&2
    exit 2
}
fail() { echo "release.sh: $*" >&2; exit 1; }

# The signing options, checked here so that a mistake shows before the
# build; sign.sh reads them again, with the files named from here.
source "$root/tools/lib/signing_options.sh"
signing_options "$@" || usage
signing=${#signing_arguments[@]}

cd "$root"
version=$(sed -n 's/^project(drvsetup VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[[ -n $version ]] || fail "no version in project() of CMakeLists.txt"
name=drvsetup-$version
zip_name=$name
[[ $signing -eq 0 ]] || zip_name=$name-signed
compiler=i686-w64-mingw32-g++   # cmake/mingw-i686.cmake
for tool in cmake make "$compiler" python3 sha256sum dpkg-query; do
    command -v "$tool" > /dev/null || fail "$tool is missing (run tools/install-prerequisites.sh as root)"
done

mkdir -p build
presets=(win32)
[[ $signing -eq 0 ]] || presets+=(win64)
for preset in "${presets[@]}"; do
    build_preset "$preset" drvsetup || fail "the $preset build failed (its output is above, and in build/build-$preset.log)"
done

scratch=$(mktemp -d build/.release.XXXXXX 2> /dev/null) || fail "cannot write to $root/build"
trap 'rm -rf "$scratch"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

if [[ $signing -eq 0 ]]; then
    launcher=build/win32/drvsetup.exe
else
    # sign.sh says why in one line when it fails; it reads its secret itself.
    DRVSETUP_BUILD=$root/build tools/sign.sh "${signing_arguments[@]}" || exit $?
    launcher=build/win32/signed/drvsetup.exe
fi

stage=$scratch/$name
mkdir "$stage"
cp "$launcher" "$stage/drvsetup.exe"
crlf() { sed 's/\r*$/\r/' "$1"; }
crlf package/drvsetup.ini > "$stage/drvsetup.ini"
crlf package/README.txt > "$stage/README.txt"
crlf LICENSE > "$stage/LICENSE.txt"
# What the zip holds, in its order; BUILDINFO.txt names the others' hashes.
shipped=(drvsetup.exe drvsetup.ini README.txt LICENSE.txt)

# The packages that own the programs the build ran and the files it linked.
triplet=i686-w64-mingw32
toolchain=("$(command -v "$compiler")" "$("$compiler" -print-prog-name=cc1plus)"
           "$("$compiler" -print-libgcc-file-name)" /usr/$triplet/lib/libkernel32.a)
for tool in as ld windres; do toolchain+=("$(command -v $triplet-$tool)"); done
toolchain+=(/usr/share/mingw-w64/include/winver.h "$(command -v cmake)" "$(command -v make)")
[[ $signing -eq 0 ]] || toolchain+=("$(command -v osslsigncode)")
declare -A owner=()
real=()
for file in "${toolchain[@]}"; do real+=("$(realpath "$file")"); done
# One query for all (each costs a read of dpkg's whole database); it says
# "PACKAGE[, PACKAGE...]: FILE" for each file a package owns.
while IFS= read -r line; do
    owner[${line#*: }]=${line%%: *}
done < <(dpkg-query -S "${real[@]}" 2> /dev/null || true)
packages=() strays=()
for file in "${real[@]}"; do
    if [[ -n ${owner[$file]:-} ]]; then
        packages+=(${owner[$file]//,/ })
    else
        strays+=("$file")
    fi
done
if commit=$(git rev-parse HEAD 2> /dev/null); then
    [[ -z $(git status --porcelain --untracked-files=no 2> /dev/null) ]] || commit+=" with uncommitted changes"
    epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
else
    commit="none (not a git checkout)"
    epoch=${SOURCE_DATE_EPOCH:-315532800}   # zip's first possible time, 1980
fi
{
    echo "drvsetup $version"
    echo
    echo "Source: commit $commit"
    if [[ $signing -eq 0 ]]; then
        echo "Signed: no. tools/release.sh on the same commit, with the same packages,"
        echo "makes the same zip, byte for byte."
    else
        echo "Signed: yes, by tools/sign.sh. A signed release is not reproducible:"
        echo "each signing makes a new signature. Without the signature"
        echo "(osslsigncode remove-signature) drvsetup.exe is the unsigned build."
    fi
    echo
    echo "Built by these Debian packages:"
    dpkg-query -W -f='  ${Package} ${Version}\n' $(printf '%s\n' "${packages[@]}" | sort -u) | sort
    for file in "${strays[@]}"; do
        echo "  $file, from no Debian package"
    done
    echo
    echo "SHA-256 of each file:"
    (cd "$stage" && sha256sum "${shipped[@]}") | sed 's/^/  /'
} | sed 's/$/\r/' > "$stage/BUILDINFO.txt"

python3 -B tools/lib/release_zip.py "$scratch/$zip_name.zip" "$stage" "$name" "$epoch" "${shipped[@]}" BUILDINFO.txt
mkdir -p build/release
mv -f "$scratch/$zip_name.zip" build/release/ || fail "cannot write to build/release"

# The check kit, build/release/ZIP-check.zip beside the release's zip, so
# that nobody ships it in a driver package by accident: the check program
# (check/), the stand-in installers and the very drvsetup.exe of the zip
# above, in one folder drvsetup-VERSION-check/, made as reproducibly.
check_name=$name-check
check_stage=$scratch/$check_name
for preset in win32 win64; do
    targets=(stand_in_installer)
    [[ $preset == win64 ]] || targets+=(drvsetup_check)
    build_preset "$preset" "${targets[@]}" ||
        fail "the $preset build of the check kit failed (its output is above, and in build/build-$preset.log)"
done
mkdir -p "$check_stage/stand-ins"
cp build/win32/check/drvsetup-check.exe "$check_stage/"
cp "$stage/drvsetup.exe" "$check_stage/drvsetup.exe"
cp build/win32/stand-ins/dpinst.exe build/win64/stand-ins/dpinst64.exe "$check_stage/stand-ins/"
crlf check/README.txt > "$check_stage/README.txt"
crlf LICENSE > "$check_stage/LICENSE.txt"
check_shipped=(drvsetup-check.exe drvsetup.exe stand-ins/ stand-ins/dpinst.exe stand-ins/dpinst64.exe README.txt
               LICENSE.txt)
{
    echo "drvsetup $version check kit"
    echo
    echo "Source: commit $commit"
    echo "drvsetup.exe is the one of $zip_name.zip, byte for byte."
    echo "Built as $zip_name.zip is (its BUILDINFO.txt), and dpinst64.exe by:"
    dpkg-query -W -f='  ${Package} ${Version}\n' $(dpkg-query -S "$(realpath "$(command -v x86_64-w64-mingw32-g++)")" \
        2> /dev/null | sed 's/: .*//; s/,/ /g') | sort
    echo
    echo "SHA-256 of each file:"
    (cd "$check_stage" && sha256sum $(printf '%s\n' "${check_shipped[@]}" | grep -v '/$')) | sed 's/^/  /'
} | sed 's/$/\r/' > "$check_stage/BUILDINFO.txt"
python3 - "$scratch/$zip_name-check.zip" "$check_stage" "$check_name" "$epoch" "${check_shipped[@]}" BUILDINFO.txt <<'KIT'
import pathlib
import sys
import time
import zipfile

out, stage, top, epoch = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3], int(sys.argv[4])
when = time.gmtime(max(epoch, 315532800))[:6]
with zipfile.ZipFile(out, "w") as archive:
    for name in ["", *sys.argv[5:]]:
        folder = name == "" or name.endswith("/")
        info = zipfile.ZipInfo(f"{top}/{name}", when)
        info.create_system = 3  # Unix, so that the mode below is read
        info.external_attr = (0o40755 if folder else 0o100644) << 16 | (0x10 if folder else 0)
        info.compress_type = zipfile.ZIP_STORED  # no compressor's version in the bytes
        archive.writestr(info, b"" if folder else (stage / name).read_bytes())
KIT
mv -f "$scratch/$zip_name-check.zip" build/release/ || fail "cannot write to build/release"
echo "wrote build/release/$zip_name-check.zip, the check kit"
# The sums of every zip of this version here, the other kind's included.
zips=()
for zip in "$name.zip" "$name-check.zip" "$name-signed.zip" "$name-signed-check.zip"; do
    [[ ! -f build/release/$zip ]] || zips+=("$zip")
done
(cd build/release && sha256sum "${zips[@]}") > "$scratch/SHA256SUMS" \
    && mv -f "$scratch/SHA256SUMS" build/release/ || fail "cannot write build/release/SHA256SUMS"
echo "wrote build/release/$zip_name.zip and build/release/SHA256SUMS"
if [[ $signing -ne 0 ]]; then
    echo "note: a signed release is not reproducible; an unsigned one (no options) is."
fi
