# Sourced by the scripts (after setting $root): packages, the programs'
# modes, building a CMake preset, and the headless harness.
. "$root/scripts/packages.sh"
. "$root/scripts/modes.sh"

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

# need_root SCRIPT WHAT: what needs root (WHAT, for the message) can have
# it: as root at once; otherwise through sudo, which asks for the password
# now if it needs one (only on a terminal), and keeps it for the rest of the
# run. Else it stops here with one line, status 2.
need_root() {
    [ "$(id -u)" -eq 0 ] && return 0
    if command -v sudo >/dev/null 2>&1; then
        if sudo -n true 2>/dev/null || { [ -t 0 ] && [ -t 2 ] && sudo -v; }; then
            # sudo -n, as headless-x calls it, must keep working during a
            # long run.
            (n=0; while sleep 1 && kill -0 "$$"; do
                 n=$((n + 1)); [ $((n % 60)) -ne 0 ] || sudo -n -v || break
             done) </dev/null >/dev/null 2>&1 &
            return 0
        fi
    fi
    echo "$1: needs root for $2: run it as root, or as a user who may use sudo" >&2
    exit 2
}

# harness SUBCOMMAND [ARG...]: the headless harness.
harness() {
    PYTHONPATH="$root${PYTHONPATH:+:$PYTHONPATH}" python3 -m headless_harness "$@"
}
