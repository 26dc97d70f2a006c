# Sourced by the scripts: QUORVANE_MODES, the names of the programs as
# modes.txt at the top of the tree lists their video modes (one
# WIDTHxHEIGHT@HZ a line, # starts a comment), and helpers for them.
# quorvane-NAME is the program of each: NAME is WIDTHxHEIGHT at 60 Hz and
# WIDTHxHEIGHT-HZhz at any other rate.

mapfile -t QUORVANE_MODES < <(
    sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' -e 's/@60$//' -e 's/@\(.*\)/-\1hz/' \
        "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/modes.txt")

# is_quorvane_mode NAME: whether there is a program quorvane-NAME.
is_quorvane_mode() {
    local name
    for name in "${QUORVANE_MODES[@]}"; do [ "$name" = "$1" ] && return 0; done
    return 1
}

# listed WORD ITEM...: "a, b WORD c", for messages.
listed() {
    local word=$1
    shift
    if [ $# -le 1 ]; then echo "${1:-}"; return; fi
    local IFS=,
    local first="${*:1:$#-1}"
    echo "${first//,/, } $word ${!#}"
}

# pick_program SCRIPT [WORD]: reads the first word of scripts/run's and
# scripts/preview's command lines. Sets $mode to the program's name (as in
# quorvane-NAME), and $picked to 1 when WORD named it (as 1920x1080 or
# 1920x1080-120hz, or the program's name, quorvane-1920x1080) or to 0 when
# WORD is no such word (none, or the program's first argument): then $mode
# is the first program's, the default. --help or -h prints the script's
# usage (its opening comment) and the modes, and exits 0. A WORD that looks
# like a mode or a program's name but names no program (1080p, 4k,
# 1920x1200, 1920x1080@144, quorvane) is a usage error: it exits 2, listing
# the programs, and naming the program it may have meant.
pick_program() {
    local script=$1 word=${2:-}
    mode=${QUORVANE_MODES[0]} picked=0
    case $word in
    -h | --help)
        sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
        echo
        echo "MODE: $(listed or "${QUORVANE_MODES[@]}") ($mode when none is named)."
        exit 0 ;;
    esac
    local name=${word,,}
    name=${name#quorvane-}
    if is_quorvane_mode "$name"; then
        mode=$name picked=1
        return 0
    fi
    # Modes as people write them (1920x1200, 1920*1080, 1920x1080@120,
    # 1080p, 1080p120, 720i, 4k, 8K, 1080) and program names there are none
    # of.
    [[ $name =~ ^[0-9]+([x*×][0-9]+.*|[pik][0-9]*)?$ || ${word,,} =~ ^quorvane($|-) ]] ||
        return 0
    local hint='' meant=
    if [[ $name =~ ^([0-9]+)[pi]([0-9]*)$ ]]; then
        local height=${BASH_REMATCH[1]} rate=${BASH_REMATCH[2]:-60} s
        for s in "${QUORVANE_MODES[@]}"; do
            [ "${s%%-*}" = "${s%%x*}x$height" ] || continue
            { [ "$rate" = 60 ] && [ "$s" = "${s%%-*}" ]; } || [ "$s" = "${s%%-*}-${rate}hz" ] || continue
            meant=$s
        done
    elif [[ $name =~ ^4k(60)?$ ]] && is_quorvane_mode 3840x2160; then
        meant=3840x2160
    elif [[ $name =~ ^([0-9]+x[0-9]+)@([0-9]+)$ ]]; then
        meant=${BASH_REMATCH[1]}-${BASH_REMATCH[2]}hz
        [ "${BASH_REMATCH[2]}" != 60 ] || meant=${BASH_REMATCH[1]}
        is_quorvane_mode "$meant" || meant=
    fi
    [ -z "$meant" ] || hint=" ($word is $meant: $script $meant)"
    echo "$script: there is no program for $word$hint" >&2
    echo "The programs: $(listed and "${QUORVANE_MODES[@]/#/quorvane-}"); $script MODE runs quorvane-MODE." >&2
    exit 2
}
