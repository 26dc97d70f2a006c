# Sourced by the scripts: QUORVANE_SIZES, the programs' sizes as sizes.txt at
# the top of the tree lists them (one WIDTHxHEIGHT a line, # starts a
# comment), and helpers for them. quorvane-SIZE is the program of each.

mapfile -t QUORVANE_SIZES < <(
    sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' \
        "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/sizes.txt")

# is_quorvane_size SIZE: whether there is a program for SIZE.
is_quorvane_size() {
    local size
    for size in "${QUORVANE_SIZES[@]}"; do [ "$size" = "$1" ] && return 0; done
    return 1
}

# quorvane_size_choices: "800x600, 1024x768, ... or 1920x1080", for messages.
quorvane_size_choices() {
    local n=${#QUORVANE_SIZES[@]}
    if [ "$n" -eq 1 ]; then echo "${QUORVANE_SIZES[0]}"; return; fi
    local IFS=,
    local first="${QUORVANE_SIZES[*]:0:n-1}"
    echo "${first//,/, } or ${QUORVANE_SIZES[n-1]}"
}
