#!/usr/bin/env python3
"""Draws docs/timing.svg, the figure of docs/timing.md: when a rolling
shutter sees two screens at different heights. Plain SVG, no libraries:
python3 docs/timing-figure.py > docs/timing.svg"""

W, H = 640, 380
LEFT, TOP, RIGHT, BOTTOM = 70, 40, 600, 300  # the plot's box
T_MAX = 3.0   # refresh periods shown
READOUT = 1.6  # the camera's readout, in refresh periods (top row to bottom row)
START = 0.5    # when the camera reads its first row
SCREENS = [("reference", 0.22, 0.42, "#2a7fd4"), ("projector", 0.58, 0.86, "#d4552a")]


def x(t):
    return LEFT + (RIGHT - LEFT) * t / T_MAX


def y(row):  # row: 0 at the picture's top, 1 at its bottom
    return TOP + (BOTTOM - TOP) * row


def line(x1, y1, x2, y2, colour="#000", width=1.5, dash=None):
    d = f' stroke-dasharray="{dash}"' if dash else ""
    return (f'<line x1="{x1:.1f}" y1="{y1:.1f}" x2="{x2:.1f}" y2="{y2:.1f}" stroke="{colour}" '
            f'stroke-width="{width}"{d}/>')


def text(px, py, words, anchor="start", size=13, colour="#000"):
    return (f'<text x="{px:.1f}" y="{py:.1f}" font-family="sans-serif" font-size="{size}" '
            f'text-anchor="{anchor}" fill="{colour}">{words}</text>')


def main():
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">',
           f'<rect width="{W}" height="{H}" fill="#fff"/>']
    # The screens' rows in the picture, and where each bar is read (the middle).
    for name, top, bottom, colour in SCREENS:
        out.append(f'<rect x="{LEFT}" y="{y(top):.1f}" width="{RIGHT - LEFT}" height="{y(bottom) - y(top):.1f}" '
                   f'fill="{colour}" fill-opacity="0.12"/>')
        out.append(text(RIGHT - 6, y(top) + 16, f"{name}'s rows", "end", 12, colour))
    # The display's refreshes: each picture row changes at the refresh.
    for n in range(1, int(T_MAX) + 1):
        out.append(line(x(n), TOP, x(n), BOTTOM, "#999", 1, "4 3"))
        out.append(text(x(n), BOTTOM + 16, f"refresh {n}", "middle", 11, "#666"))
    # The camera's rolling shutter: row r is read at START + r * READOUT.
    out.append(line(x(START), y(0), x(START + READOUT), y(1), "#000", 2.5))
    out.append(text(x(START + READOUT) + 6, y(1) - 4, "camera reads row by row", "start", 12))
    times = []
    for name, top, bottom, colour in SCREENS:
        middle = (top + bottom) / 2
        t = START + middle * READOUT
        times.append(t)
        out.append(f'<circle cx="{x(t):.1f}" cy="{y(middle):.1f}" r="5" fill="{colour}"/>')
        out.append(line(x(t), y(middle), x(t), BOTTOM, colour, 1, "2 2"))
    # The time between the two screens' bars: what --readout removes.
    arrow_y = BOTTOM + 34
    out.append(line(x(times[0]), arrow_y, x(times[1]), arrow_y, "#000", 1.5))
    for t in times:
        out.append(line(x(t), arrow_y - 5, x(t), arrow_y + 5, "#000", 1.5))
    out.append(text((x(times[0]) + x(times[1])) / 2, arrow_y + 18,
                    "rows apart / picture rows x readout: the other screen is seen this much later",
                    "middle", 12))
    # Axes.
    out.append(line(LEFT, TOP, LEFT, BOTTOM))
    out.append(line(LEFT, BOTTOM, RIGHT, BOTTOM))
    out.append(text(LEFT - 8, y(0) + 4, "top", "end", 12))
    out.append(text(LEFT - 8, y(1), "bottom", "end", 12))
    out.append(text(LEFT - 8, y(0.5), "row", "end", 12))
    out.append(text(W / 2, 24, "A rolling shutter sees two screens at different heights at different times",
                    "middle", 14))
    out.append("</svg>")
    print("\n".join(out))


if __name__ == "__main__":
    main()
