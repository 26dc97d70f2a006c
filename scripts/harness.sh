# Sourced by the scripts (after setting $root): packages, the programs'
# sizes, building a CMake preset, and the headless harness.
. "$root/scripts/packages.sh"
. "$root/scripts/sizes.sh"

# build_preset PRESET [TARGET...]: configures and builds the preset of
# CMakePresets.json, quietly, in QUORVANE_BUILD_DIR when that is set, and
# sets $build to the build folder.
build_preset() {
    local preset=$1
    shift
    build=${QUORVANE_BUILD_DIR:-$root/build/$preset}
    cmake -S "$root" --preset "$preset" -B "$build" >/dev/null
    cmake --build "$build" -j "$(nproc)" ${1:+--target "$@"} >/dev/null
}

# harness SUBCOMMAND [ARG...]: the headless harness.
harness() {
    PYTHONPATH="$root${PYTHONPATH:+:$PYTHONPATH}" python3 -m headless_harness "$@"
}
