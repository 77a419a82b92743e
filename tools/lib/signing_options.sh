# Sourced by tools/sign.sh and tools/release.sh: the signing options, read in
# one place, so that both take the same ones by the same rules.

# signing_options [ARGUMENT...]: reads --timestamp URL, --pfx FILE,
# --pkcs11-module FILE, --key PKCS11-URI and --cert FILE into timestamp, pfx,
# module, key and cert, and into signing_arguments the same options with each
# file's name made absolute (for a caller that changes folder before it hands
# them on). Returns 1 for an option it does not know, one given twice or
# without a value, and for a set that names no signer or two: a signer is a
# PFX alone, or a PKCS#11 module, key and certificate together; 2 where
# --help comes among the options. No argument at all is no signing, and
# returns 0 with nothing set.
signing_options() {
    timestamp='' pfx='' module='' key='' cert=''
    signing_arguments=()
    local variable value
    while [[ $# -gt 0 ]]; do
        case $1 in
            --timestamp|--pfx|--key|--cert) variable=${1#--} ;;
            --pkcs11-module) variable=module ;;
            --help) return 2 ;;
            *) return 1 ;;
        esac
        [[ $# -ge 2 && -n $2 && -z ${!variable} ]] || return 1   # each option once, with a value
        printf -v "$variable" '%s' "$2"
        value=$2
        [[ $variable == timestamp || $variable == key || $value == /* ]] || value=$PWD/$value
        signing_arguments+=("$1" "$value")
        shift 2
    done
    [[ ${#signing_arguments[@]} -gt 0 ]] || return 0
    if [[ -n $pfx ]]; then
        [[ -z $module$key$cert ]]
    else
        [[ -n $module && -n $key && -n $cert ]]
    fi
}
