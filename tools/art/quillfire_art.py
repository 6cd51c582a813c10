#!/usr/bin/env python3
"""Composes the title, menu and closing pictures of applyform from layered drawings and writes
their sources (assets/pictures/title.txt, menu.txt, closing.txt). Not part of the build: the
committed .txt files are the pictures; this is how they were drawn.

    tools/art/quillfire_art.py [--out DIR] [--bin DIR] [--ansi]

--out  where the .txt sources go (default: assets/pictures beside this tool)
--bin  also write each picture's raw cells as NAME.bin there, for a renderer
--ansi print each picture to the terminal in ANSI colours
"""
import argparse
import os
import math
import random

from canvas import Canvas, new_pixels, write_source, ansi, COLS

# --- The logo font -------------------------------------------------------------------------
# Letters as half-block pixels, 16 pixels (8 text rows) tall; '#' is set.
FONT = {
    "Q": [
        ".#######.",
        "#########",
        "#########",
        "###...###",
        "###...###",
        "###...###",
        "###...###",
        "###...###",
        "###...###",
        "###...###",
        "###...###",
        "###.#####",
        "###..####",
        "#########",
        ".########",
        ".......##",
        "........#",
    ],
    "U": ["###...###"] * 13 + ["#########", "#########", ".#######."],
    # The I is a lower-case stem under a flame (see FLAME_DOT), so it starts lower.
    "I": ["..."] * 7 + ["###"] * 9,
    "L": ["###....."] * 13 + ["########"] * 3,
    "F": ["########"] * 3 + ["###....."] * 3 + ["######.."] * 3 + ["###....."] * 7,
    "R": [
        "########.",
        "#########",
        "#########",
        "###...###",
        "###...###",
        "###...###",
        "#########",
        "########.",
        "########.",
        "###..###.",
        "###...###",
        "###...###",
        "###...###",
        "###...###",
        "###...###",
        "###...###",
    ],
    "E": ["########"] * 3 + ["###....."] * 3 + ["#######."] * 3 + ["###....."] * 4 + ["########"] * 3,
}


def logo_mask(word, gap=1, font=None):
    """The word as a set of (x, y) pixels from its top-left corner, and its width."""
    font = font or FONT
    mask, x = set(), 0
    for ch in word:
        rows = font[ch]
        for y, line in enumerate(rows):
            for dx, c in enumerate(line):
                if c == "#":
                    mask.add((x + dx, y))
        x += len(rows[0]) + gap
    return mask, x - gap


# The fire gradient of the logo, by pixel row of the letters: lit from below, so the base of
# every letter is hottest and the tops cool to red.
LOGO_GRADIENT = [4, 4, 4, 4, 12, 12, 12, 12, 12, 14, 14, 14, 14, 14, 14, 14, 14]


# How a full cell of the logo is drawn on each of its eight text rows: (glyph, fg, bg). The
# top rows are grained and cool, the bands blend into each other through ▒ and ▓ over red.
LOGO_ROWS = [
    ("▓", 4, 0),
    ("█", 4, 0),
    ("▒", 12, 4),
    ("█", 12, 0),
    ("▓", 14, 4),
    ("█", 14, 0),
    ("█", 14, 0),
    ("█", 14, 0),
]


# The flame over each i, in pixels: r red, l light red, y yellow, w white, b brown.
FLAME_DOT = [
    ".b.",
    ".r.",
    "rr.",
    "rlr",
    "lyl",
    "ywy",
]
SPRITE_COLOURS = {"w": 15, "y": 14, "l": 12, "r": 4, "b": 6, "g": 8, "G": 7}


def sprite(px, x0, y0, rows):
    for y, line in enumerate(rows):
        for x, c in enumerate(line):
            if c in SPRITE_COLOURS and 0 <= y0 + y < len(px) and 0 <= x0 + x < COLS:
                px[y0 + y][x0 + x] = SPRITE_COLOURS[c]


def draw_logo(cv, col, row, word="QUILLFIRE", font=None, gradient=None, cell_rows=None):
    font = font or FONT
    gradient = gradient or LOGO_GRADIENT
    cell_rows = cell_rows or LOGO_ROWS
    mask, width = logo_mask(word, font=font)
    px = new_pixels()
    x0, y0 = col - 1, 2 * (row - 1)
    for (x, y) in mask:
        px[y0 + y][x0 + x] = gradient[y]
    # The shadow: the letters one cell right and down, in dark grey, where no letter is.
    for (x, y) in mask:
        sc, sr = col + x + 1, row + (y + 2) // 2
        if y >= 2 * len(cell_rows):
            continue
        cell_px = [(x + 1, 2 * (sr - row)), (x + 1, 2 * (sr - row) + 1)]
        if not any(p in mask for p in cell_px):
            cv.put(sc, sr, "▒", 8)
    xs = 0
    for ch in word:
        if ch == "I" and font is FONT:
            sprite(px, x0 + xs, y0, FLAME_DOT)
        xs += len(font[ch][0]) + 1
    cv.pixels(px)
    for r in range(8):
        for x in range(width):
            if r >= len(cell_rows):
                break
            if (x, 2 * r) in mask and (x, 2 * r + 1) in mask:
                cv.put(col + x, row + r, *cell_rows[r])
    return width


def feather(px, x_nib, x_tip, shaft_y, burn_from, upper=5.0, lower=3.6, seed=7):
    """A quill lying on its side, nib to the left, drawn in ink greys with slanted barbs; from
    x = burn_from on its vane chars and burns to the tip. Returns the pixels of the flames'
    roots, for the tongues drawn over them."""
    rnd = random.Random(seed)
    vane_start = x_nib + 9
    length = x_tip - vane_start
    roots = []
    notches = {vane_start + int(length * f) for f in (0.33, 0.58)}
    for x in range(x_nib, x_tip + 1):
        # The shaft, light grey, thinning to the nib.
        px[shaft_y][x] = 7 if x > x_nib + 1 else 8
        if x < vane_start:
            continue
        t = (x - vane_start) / length
        # Vane half-widths: full soon after the start, tapering to the tip.
        up = round(upper * min(1.0, t * 5) * (1 - t ** 3))
        down = round(lower * min(1.0, t * 4) * (1 - t ** 2.5))
        for d in range(1, up + 1):
            if any(0 <= x - n < 2 and d > 1 for n in notches):
                continue  # a split in the vane
            barb = (x - d) % 4 == 0
            px[shaft_y - d][x] = vane_colour(x, d, barb, burn_from, x_tip, rnd)
        for d in range(1, down + 1):
            barb = (x - d) % 4 == 0
            px[shaft_y + d][x] = vane_colour(x, d, barb, burn_from, x_tip, rnd)
        if x >= burn_from:
            roots.append((x, shaft_y - up))
    return roots


def vane_colour(x, d, barb, burn_from, x_tip, rnd):
    if x < burn_from - 3:
        return 7 if barb else 8
    if x < burn_from:  # charring: embers among the barbs
        return 6 if barb or rnd.random() < 0.3 else 8
    heat = (x - burn_from) / max(1, x_tip - burn_from)
    if heat < 0.3:
        return 4 if d > 1 else 12
    if heat < 0.65:
        return 12 if d > 1 else 14
    return 14 if d > 2 else 15


def tongues(px, roots, height, top=0, seed=3):
    """Flames rising from the given pixels, leaning back towards the nib as they rise: each
    tongue cools from yellow at its root through light red and red to brown at its tip."""
    rnd = random.Random(seed)
    for i, (x, y) in enumerate(roots):
        wave = 0.55 + 0.45 * math.sin(i * 1.3) * math.sin(i * 0.37 + 1)
        h = max(1, int(height * abs(wave) * (0.7 + 0.3 * rnd.random())))
        for k in range(1, h + 1):
            f = k / h
            c = 14 if f < 0.3 else 12 if f < 0.6 else 4 if f < 0.9 else 6
            xx = x - k // 4
            if y - k >= top and px[y - k][xx] is None:
                px[y - k][xx] = c


def sparks(cv, spots):
    for col, row, glyph, fg in spots:
        if cv.is_blank(col, row):
            cv.put(col, row, glyph, fg)


def title():
    cv = Canvas()
    draw_logo(cv, 4, 4)
    px = new_pixels()
    roots = feather(px, 8, 72, 30, 57)
    tongues(px, roots, 12, top=23)
    cv.pixels(px)
    sparks(cv, TITLE_SPARKS)
    rule(cv, 19, 3, 74, 58)
    return cv


# Embers over the logo and the burning quill: (column, row, glyph, colour).
TITLE_SPARKS = [
    (22, 1, "·", 6), (19, 2, "°", 12), (52, 1, "∙", 6), (55, 2, "·", 12), (50, 2, "°", 14),
    (60, 13, "·", 6), (66, 12, "∙", 12), (70, 13, "°", 14), (74, 12, "·", 6), (63, 11, "·", 12),
    (77, 14, "·", 6), (76, 16, "∙", 12), (6, 2, "·", 6), (72, 1, "·", 6), (33, 1, "·", 6),
]


TAG = "quillfire"


def rule(cv, row, left, right, tag_col):
    """An ink rule with the group's tag set into it: ░▒▓ fading in, dark grey line, the tag
    between red joints, and out again."""
    cv.text(left, row, "░▒▓", 8)
    for c in range(left + 3, right - 2):
        cv.put(c, row, "─", 8)
    cv.text(right - 2, row, "▓▒░", 8)
    cv.put(tag_col, row, "┤", 4)
    cv.text(tag_col + 1, row, " " + TAG + " ", 8)
    cv.put(tag_col + len(TAG) + 3, row, "├", 4)


# --- The menu ------------------------------------------------------------------------------
# A smaller banner font, 8 pixels (4 text rows) tall, for the menu's heading.
SMALL_FONT = {
    "A": [".####.", "######", "##..##", "##..##", "######", "##..##", "##..##", "##..##"],
    "P": ["#####.", "######", "##..##", "##..##", "######", "#####.", "##....", "##...."],
    "L": ["##...."] * 6 + ["######"] * 2,
    "Y": ["##..##"] * 3 + ["######", ".####."] + ["..##.."] * 3,
    "T": ["######"] * 2 + ["..##.."] * 6,
    "H": ["##..##"] * 3 + ["######"] * 2 + ["##..##"] * 3,
    "N": ["##..##", "###.##", "######", "######", "##.###", "##..##", "##..##", "##..##"],
    "X": ["##..##", "##..##", ".####.", "..##..", ".####.", "##..##", "##..##", "##..##"],
}
SMALL_GRADIENT = [4, 4, 12, 12, 12, 14, 14, 14, 14]
SMALL_ROWS = [("▓", 4, 0), ("▒", 12, 4), ("█", 12, 0), ("█", 14, 0)]


def frame(cv, left, top, right, bottom):
    """A single-line ink frame in dark grey with red corners."""
    for c in range(left + 1, right):
        cv.put(c, top, "─", 8)
        cv.put(c, bottom, "─", 8)
    for r in range(top + 1, bottom):
        cv.put(left, r, "│", 8)
        cv.put(right, r, "│", 8)
    cv.put(left, top, "┌", 4)
    cv.put(right, top, "┐", 4)
    cv.put(left, bottom, "└", 4)
    cv.put(right, bottom, "┘", 4)


def tag(cv, col, row):
    cv.put(col, row, "┤", 4)
    cv.text(col + 1, row, " " + TAG + " ", 8)
    cv.put(col + len(TAG) + 3, row, "├", 4)


def rotate_up(src, nib_x, tip_x, shaft_y, col, bottom_y):
    """Stands a horizontal drawing up: its x axis runs up the screen from bottom_y, its y axis
    across from col (the shaft on col)."""
    px = new_pixels()
    for y, line in enumerate(src):
        for x, c in enumerate(line):
            if c is not None and nib_x <= x <= tip_x:
                py, pxx = bottom_y - (x - nib_x), col - 1 + (y - shaft_y)
                if 0 <= py < len(px) and 0 <= pxx < COLS:
                    px[py][pxx] = c
    return px


def flames(px, tongues_list, top=0, keep=True, right=COLS - 1, heat_scale=1.0):
    """Draws tongues of fire: each (cx, base, height, half_width, lean) stands on pixel row
    base around pixel column cx and bends by lean columns at its tip. A pixel's colour comes
    from how deep inside the flames it lies: brown and red at the edges, light red, yellow,
    and white only in the deepest cores. With keep, pixels already drawn stay."""
    heat = {}
    for cx, base, height, half, lean in tongues_list:
        for k in range(height):
            f = (k + 1) / height
            w = half * (1 - (k / height) ** 1.6)
            mid = cx + lean * f * f
            for x in range(int(mid - w - 1), int(mid + w + 2)):
                dx = abs(x - mid) / max(w, 0.01)
                if dx > 1:
                    continue
                depth = (1 - f) * (1 - dx ** 2)
                y = base - k
                if top <= y < len(px) and 0 <= x <= right:
                    heat[(x, y)] = max(heat.get((x, y), 0), depth * heat_scale)
    for (x, y), d in heat.items():
        if keep and px[y][x] is not None:
            continue
        px[y][x] = 6 if d < 0.06 else 4 if d < 0.18 else 12 if d < 0.45 else 14 if d < 0.985 else 15


def menu():
    cv = Canvas()
    # The heading.
    draw_logo(cv, 19, 3, "APPLY", font=SMALL_FONT, gradient=SMALL_GRADIENT, cell_rows=SMALL_ROWS)
    # A quill standing up the left edge, nib down, its top burning.
    flat = new_pixels()
    feather(flat, 4, 38, 10, 31, upper=3.4, lower=2.6)
    px = rotate_up(flat, 4, 38, 10, 6, 40)
    flames(px, [(5, 9, 7, 2.0, 1), (6, 11, 9, 2.6, -1), (7, 9, 6, 1.5, 1)], top=2, keep=False)
    # Fire up the right edge, highest at the frame and lower towards the middle.
    flames(px, MENU_FIRE, top=2, right=77)
    cv.pixels(px)
    frame(cv, 1, 1, 79, 22)
    tag(cv, 62, 22)
    sparks(cv, MENU_SPARKS)
    return cv


# The tongues of the fire on the right: (centre, base, height, half width, lean), in pixels.
MENU_FIRE = [
    (76, 41, 38, 3.0, -2), (72, 41, 32, 3.2, -3), (68, 41, 25, 3.0, 2), (65, 41, 18, 2.6, -2),
    (62, 41, 11, 2.2, 1), (74, 41, 23, 4.0, 2), (70, 41, 15, 4.0, -1), (77, 41, 28, 1.6, -1),
]

MENU_SPARKS = [
    (58, 4, "·", 6), (60, 7, "°", 12), (57, 9, "∙", 14), (61, 12, "·", 6), (59, 15, "∙", 12),
    (9, 3, "°", 12), (11, 2, "·", 6), (13, 5, "∙", 6), (65, 3, "·", 6), (70, 2, "°", 12),
    (55, 12, "·", 6),
]


# --- The closing picture -------------------------------------------------------------------
def closing():
    cv = Canvas()
    draw_logo(cv, 10, 3, "THANX", font=SMALL_FONT, gradient=SMALL_GRADIENT, cell_rows=SMALL_ROWS)
    px = new_pixels()
    # The quill laid down, its fire burnt low to embers.
    roots = feather(px, 7, 44, 23, 37, upper=4.0, lower=3.0)
    flames(px, [(x, y, 3 + (x * 7) % 4, 1.2, -1) for x, y in roots[::2]], heat_scale=0.55)
    # On the right, the last of a fire: low tongues, a cool glow, smoke of sparks over it.
    flames(px, CLOSING_FIRE, heat_scale=0.75, right=77)
    cv.pixels(px)
    frame(cv, 1, 1, 52, 17)
    frame(cv, 54, 1, 79, 16)
    tag(cv, 36, 17)
    sparks(cv, CLOSING_SPARKS)
    return cv


CLOSING_FIRE = [
    (66, 29, 14, 3.5, -2), (62, 29, 8, 2.5, 1), (70, 29, 10, 3.0, 2), (58, 29, 5, 2.0, 0),
    (74, 29, 6, 2.2, -1), (64, 29, 6, 4.5, 0), (68, 29, 7, 4.5, 0),
]

CLOSING_SPARKS = [
    (63, 10, "·", 6), (67, 8, "∙", 12), (65, 6, "°", 6), (70, 4, "·", 6), (61, 3, "·", 4),
    (68, 12, "°", 12), (72, 9, "·", 6), (66, 2, "·", 6), (46, 9, "·", 6), (48, 11, "∙", 4),
    (43, 10, "°", 6), (59, 13, "∙", 4), (75, 12, "·", 4),
]


PICTURES = [
    ("title", "TitleImage", 3032, title, 19, [
        "The title picture, shown first; the title line shines under it on row 20.",
        "Rows 1 to 18 and columns 1 to 76 of row 19.",
        "The source form (glyph, foreground and background grids) is described in",
        "assets/README.md. Drawn with tools/art/quillfire_art.py.",
    ]),
    ("menu", "MenuImage", 3518, menu, 22, [
        "The role menu's picture: artwork down the left and right edges; the middle stays",
        "blank for the prompt on row 13 (columns 12 to 31) and the six role names at column 30",
        "of rows 15 to 20. Rows 1 to 21 and columns 1 to 79 of row 22.",
        "The source form (glyph, foreground and background grids) is described in",
        "assets/README.md. Drawn with tools/art/quillfire_art.py.",
    ]),
    ("closing", "ClosingImage", 2664, closing, 17, [
        "The closing picture, shown once the form is stored; three lines are typed under it",
        "on rows 19 to 22. Rows 1 to 16 and columns 1 to 52 of row 17.",
        "The source form (glyph, foreground and background grids) is described in",
        "assets/README.md. Drawn with tools/art/quillfire_art.py.",
    ]),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(here, "..", "..", "assets", "pictures"))
    ap.add_argument("--bin")
    ap.add_argument("--ansi", action="store_true")
    ap.add_argument("only", nargs="*")
    args = ap.parse_args()
    for stem, name, size, draw, rows, comments in PICTURES:
        if args.only and stem not in args.only:
            continue
        cv = draw()
        write_source(os.path.join(args.out, stem + ".txt"), cv, name, size, comments)
        if args.bin:
            with open(os.path.join(args.bin, stem + ".bin"), "wb") as f:
                f.write(cv.cell_bytes(size))
        if args.ansi:
            print(ansi(cv, rows))


if __name__ == "__main__":
    main()
