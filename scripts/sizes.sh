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

# quorvane_programs: "quorvane-800x600, quorvane-1024x768, ... and
# quorvane-1920x1080", for messages.
quorvane_programs() {
    local names=("${QUORVANE_SIZES[@]/#/quorvane-}")
    local n=${#names[@]}
    if [ "$n" -eq 1 ]; then echo "${names[0]}"; return; fi
    local IFS=,
    local first="${names[*]:0:n-1}"
    echo "${first//,/, } and ${names[n-1]}"
}

# pick_program SCRIPT [WORD]: reads the first word of scripts/run's and
# scripts/preview's command lines. Sets $size to the program's size, and
# $picked to 1 when WORD named it (a size, as 1920x1080, or the program's
# name, quorvane-1920x1080) or to 0 when WORD is no such word (none, or the
# program's first argument): then $size is the first size, the default.
# --help or -h prints the script's usage (its opening comment) and the
# sizes, and exits 0. A WORD that looks like a size or a program's name but
# names no program (1080p, 4k, 1920x1200, quorvane) is a usage error: it
# exits 2, listing the programs.
pick_program() {
    local script=$1 word=${2:-}
    size=${QUORVANE_SIZES[0]} picked=0
    case $word in
    -h | --help)
        sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
        echo
        echo "SIZE: $(quorvane_size_choices) ($size when none is named)."
        exit 0 ;;
    esac
    local name=${word,,}
    name=${name#quorvane-}
    if is_quorvane_size "$name"; then
        size=$name picked=1
        return 0
    fi
    # Sizes as people write them (1920x1200, 1920*1080, 1080p, 720i, 4k,
    # 8K, 1080) and program names there are none of.
    [[ $name =~ ^[0-9]+([x*×][0-9]+.*|[pik][0-9]*)?$ || ${word,,} =~ ^quorvane($|-) ]] ||
        return 0
    local hint= s
    if [[ $name =~ ^([0-9]+)[pi] ]]; then
        for s in "${QUORVANE_SIZES[@]}"; do
            [ "${s#*x}" = "${BASH_REMATCH[1]}" ] && hint=" ($word is $s: $script $s)"
        done
    fi
    echo "$script: there is no program for $word$hint" >&2
    echo "The programs: $(quorvane_programs); $script SIZE runs quorvane-SIZE." >&2
    exit 2
}
