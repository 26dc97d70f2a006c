# Sourced by scripts that look at screenshots of the test pattern (xwd or
# PNG files). Needs ImageMagick's /usr/bin/convert.
#
# A pixel is read as 8-bit red, green and blue. The screen has 16 bits per
# pixel, so the dark blue background comes back as about (0, 0, 130), the bar
# as (0, 255, ~130), a ruler line as (255, 255, 255) and the text as
# (255, 0, ~130).

# screen_row FILE Y: one line "X R G B" for every pixel of row Y.
screen_row() {
    /usr/bin/convert "$1" -crop "x1+0+$2" +repage -depth 8 -colorspace sRGB txt:- |
        awk -F'[,:() ]+' 'NR > 1 { print $1, $3, $4, $5 }'
}

# bar_columns FILE [Y]: "FIRST LAST" of the bar's columns in row Y (default
# 100, below the text and above the ruler band of every program), or nothing
# when the row holds no bar colour. Fails when the bar colour is not one run
# of columns.
bar_columns() {
    screen_row "$1" "${2:-100}" | awk '
        $2 < 64 && $3 > 192 && $4 > 64 && $4 < 192 {
            if (first == "") first = $1
            else if ($1 != last + 1) broken = 1
            last = $1
        }
        END {
            if (broken) exit 1
            if (first != "") print first, last
        }'
}

# bar_slot FILE SLOT_WIDTH: the slot the bar stands in, or nothing when there
# is no bar. Fails when the bar is not exactly one slot wide and aligned.
bar_slot() {
    local columns first last
    columns=$(bar_columns "$1") || return 1
    [ -n "$columns" ] || return 0
    read -r first last <<<"$columns"
    [ $((first % $2)) -eq 0 ] && [ $((last - first + 1)) -eq "$2" ] || return 1
    echo $((first / $2))
}

# count_white FILE Y: how many pixels of row Y are white.
count_white() {
    screen_row "$1" "$2" | awk '$2 > 192 && $3 > 192 && $4 > 192 { n++ } END { print n + 0 }'
}

# count_text_pixels FILE: how many pixels of the top-left text corner
# (300 x 60) have the text's colour, red over the background.
count_text_pixels() {
    /usr/bin/convert "$1" -crop 300x60+0+0 +repage -depth 8 -colorspace sRGB txt:- |
        awk -F'[,:() ]+' 'NR > 1 && $3 > 192 && $4 < 64 && $5 > 64 && $5 < 192 { n++ }
                          END { print n + 0 }'
}
