# Sourced by the tools: a command run quietly, its output shown only when it
# fails.

# quietly [--all] LOG COMMAND...: runs COMMAND (a program or a function) with
# its output and errors in LOG. When it succeeds LOG is removed; when it fails
# the last 20 lines of LOG (all of it with --all) are shown on standard output,
# LOG is left for a closer look, and COMMAND's status is returned, for the
# caller to say in one line what failed.
quietly() {
    local lines=20
    if [[ $1 == --all ]]; then lines=+1; shift; fi
    local log=$1 status=0
    shift
    "$@" > "$log" 2>&1 || status=$?
    if [[ $status -eq 0 ]]; then
        rm -f "$log"
    else
        tail -n "$lines" "$log"
    fi
    return "$status"
}
