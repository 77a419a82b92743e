# Sourced by the tools that build: the one way a preset is configured and
# built (tools/build.sh, tools/release.sh). Needs tools/lib/quiet.sh.

# build_preset PRESET [TARGET...]: configures PRESET of CMakePresets.json and
# builds it, all of it or only the TARGETs, quietly, with its output in
# build/build-PRESET.log, all of which is shown when it fails; the build's
# status.
build_preset() {
    local preset=$1
    shift
    local targets=()
    [[ $# -eq 0 ]] || targets=(--target "$@")
    mkdir -p build
    quietly --all "build/build-$preset.log" configure_and_build "$preset" "${targets[@]}"
}

configure_and_build() {
    local preset=$1
    shift
    cmake --preset "$preset" && cmake --build --preset "$preset" "$@"
}
