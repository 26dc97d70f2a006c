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

# quorvane_slot_width SIZE: the program's slot width, the largest whole
# number of pixels for which the 60 slots of the sweep fit in its width.
quorvane_slot_width() { echo $((${1%x*} / 60)); }

# quorvane_ruler_lines SIZE: its ruler's lines, one every slot width from
# x = 1 for as long as x <= width.
quorvane_ruler_lines() {
    local width=${1%x*} slot
    slot=$(quorvane_slot_width "$1")
    echo $(((width - 1) / slot + 1))
}
