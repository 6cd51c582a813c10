#!/usr/bin/env python3
"""Draws the six form pictures (coder, artist, tracker, courier, supplier, distro) and writes
their sources under assets/pictures/. The build reads only those sources; this script is how
they were composed: a banner in large half-block letters, each role in a lettering of its own,
over a box of yellow question labels with the answer fields left blank.

    python3 tools/art_forms/make_forms.py            # rewrite the six sources
    python3 tools/art_forms/make_forms.py --check    # only say whether they are up to date

Pixels are half cells (a cell is 9 x 16 dots, so a half cell is nearly square): two pixel rows
make one text row, drawn as a full block, an upper or a lower half block.
"""
import os
import random
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PICTURES = os.path.join(ROOT, "assets", "pictures")

# The fire, hot to cool, and the ink.
WHITE, YELLOW, LRED, RED, BROWN = 15, 14, 12, 4, 6
DGREY, LGREY = 8, 7
TAG = "quillfire"


class Canvas:
    def __init__(self, rows):
        self.rows = rows
        self.ch = [[" "] * 80 for _ in range(rows)]
        self.fg = [[0] * 80 for _ in range(rows)]
        self.bg = [[0] * 80 for _ in range(rows)]
        self.locked = set()  # (col, row) cells that stay blank: the answer fields

    def put(self, col, row, ch, fg, bg=0):
        """Column and row from 1, as the screen counts them; cells off the picture are dropped."""
        if not (1 <= row <= self.rows and 1 <= col <= 80):
            return
        if (col, row) in self.locked:
            return
        self.ch[row - 1][col - 1] = ch
        self.fg[row - 1][col - 1] = fg
        self.bg[row - 1][col - 1] = bg

    def get(self, col, row):
        return self.ch[row - 1][col - 1]

    def blank(self, col, row):
        return 1 <= row <= self.rows and 1 <= col <= 80 and self.ch[row - 1][col - 1] == " "

    def text(self, col, row, s, fg):
        for i, c in enumerate(s):
            self.put(col + i, row, c, fg)


# ---------------------------------------------------------------------------------------------
# Letters: each font is a dict of pixel bitmaps ('#' set), all glyphs of one height.

def glyph(rows):
    w = max(len(r) for r in rows)
    return [r.ljust(w) for r in rows]


CODER_FONT = {
    "C": glyph(["  #######", " ########", "###      ", "##       ", "##       ",
                "##       ", "##       ", "###      ", " ########", "  #######"]),
    "O": glyph(["  #####  ", " ####### ", "###   ###", "##     ##", "##     ##",
                "##     ##", "##     ##", "###   ###", " ####### ", "  #####  "]),
    "D": glyph(["#######  ", "######## ", "##    ###", "##     ##", "##     ##",
                "##     ##", "##     ##", "##    ###", "######## ", "#######  "]),
    "E": glyph(["#########", "#########", "##       ", "##       ", "#######  ",
                "#######  ", "##       ", "##       ", "#########", "#########"]),
    "R": glyph(["#######  ", "######## ", "##    ###", "##     ##", "######## ",
                "#######  ", "##   ##  ", "##    ## ", "##     ##", "##     ##"]),
}

# Brush letters: a thick right-hand stroke and thin joins, 14 pixels high.
ARTIST_FONT = {
    "A": glyph(["    ###   ", "   #####  ", "   ## ### ", "  ##  ### ", "  ##   ###",
                " ##    ###", " #########", " #########", "##     ###", "##     ###",
                "##     ###", "##     ###", "##     ###", "##     ###"]),
    "R": glyph(["#######   ", "### ####  ", "###   ### ", "###   ### ", "###   ### ",
                "###  ###  ", "######    ", "### ###   ", "###  ###  ", "###  ###  ",
                "###   ### ", "###   ### ", "###    ###", "###    ###"]),
    "T": glyph(["##########", "##########"] + ["   ###    "] * 12),
    "I": glyph(["###"] * 14),
    "S": glyph(["  ####### ", " #########", "###     ##", "###       ", "###       ",
                " ###      ", "  ######  ", "   #######", "       ###", "       ###",
                "       ###", "##     ###", "######### ", " #######  "]),
}

COURIER_FONT = {
    "C": glyph([" ######", "#######", "##     ", "##     ", "##     ",
                "##     ", "##     ", "##     ", "#######", " ######"]),
    "O": glyph([" ##### ", "#######", "##   ##", "##   ##", "##   ##",
                "##   ##", "##   ##", "##   ##", "#######", " ##### "]),
    "U": glyph(["##   ##"] * 8 + ["#######", " ##### "]),
    "R": glyph(["###### ", "#######", "##   ##", "##   ##", "#######",
                "###### ", "## ##  ", "##  ## ", "##   ##", "##   ##"]),
    "I": glyph(["##"] * 10),
    "E": glyph(["#######", "#######", "##     ", "##     ", "#####  ",
                "#####  ", "##     ", "##     ", "#######", "#######"]),
}

# Bold letters with stems three pixels wide, cut into meter bars when drawn.
TRACKER_FONT = {
    "T": glyph(["#########", "#########"] + ["   ###   "] * 8),
    "R": glyph(["######## ", "#########", "###   ###", "###   ###", "######## ",
                "#######  ", "###  ### ", "###   ###", "###   ###", "###   ###"]),
    "A": glyph(["  #####  ", " ####### ", "###   ###", "###   ###", "#########",
                "#########", "###   ###", "###   ###", "###   ###", "###   ###"]),
    "C": glyph([" ########", "#########", "###      ", "###      ", "###      ",
                "###      ", "###      ", "###      ", "#########", " ########"]),
    "K": glyph(["###   ###", "###  ### ", "### ###  ", "######   ", "#####    ",
                "######   ", "### ###  ", "###  ### ", "###   ###", "###   ###"]),
    "E": glyph(["#########", "#########", "###      ", "###      ", "#######  ",
                "#######  ", "###      ", "###      ", "#########", "#########"]),
}

SUPPLIER_FONT = {
    "S": glyph([" ######", "#######", "##     ", "##     ", "###### ", " ######", "     ##",
                "     ##", "#######", "###### "]),
    "U": glyph(["##   ##"] * 8 + ["#######", " ##### "]),
    "P": glyph(["###### ", "#######", "##   ##", "##   ##", "#######", "###### ", "##     ",
                "##     ", "##     ", "##     "]),
    "L": glyph(["##     "] * 8 + ["#######", "#######"]),
    "I": glyph(["##"] * 10),
    "E": glyph(["#######", "#######", "##     ", "##     ", "#####  ", "#####  ", "##     ",
                "##     ", "#######", "#######"]),
    "R": glyph(["###### ", "#######", "##   ##", "##   ##", "#######", "###### ", "##  ## ",
                "##   ##", "##   ##", "##   ##"]),
}

DISTRO_FONT = {
    "D": glyph(["##### ", "######"] + ["##  ##"] * 8 + ["######", "##### "]),
    "I": glyph(["##"] * 12),
    "S": glyph([" #####", "######", "##    ", "##    ", "##    ", "##### ",
                " #####", "    ##", "    ##", "    ##", "######", "##### "]),
    "T": glyph(["######", "######"] + ["  ##  "] * 10),
    "R": glyph(["##### ", "######", "##  ##", "##  ##", "##  ##", "######",
                "##### ", "## ## ", "##  ##", "##  ##", "##  ##", "##  ##"]),
    "O": glyph([" #### ", "######"] + ["##  ##"] * 8 + ["######", " #### "]),
    "E": glyph(["######", "######", "##    ", "##    ", "##    ", "##### ",
                "##### ", "##    ", "##    ", "##    ", "######", "######"]),
}


def layout(word, font, gap, space=4):
    """Sets a word as one pixel mask; returns (mask rows as lists of bool, letter spans)."""
    h = len(next(iter(font.values())))
    rows = [[] for _ in range(h)]
    spans = []
    x = 0
    for i, c in enumerate(word):
        if c == " ":
            for r in rows:
                r.extend([False] * space)
            x += space
            continue
        g = font[c]
        if i and word[i - 1] != " ":
            for r in rows:
                r.extend([False] * gap)
            x += gap
        spans.append((x, x + len(g[0])))
        for y, line in enumerate(g):
            rows[y].extend(ch == "#" for ch in line)
        x += len(g[0])
    return rows, spans


def shear(mask, step):
    """Leans a mask to the right: the top pixel row moves furthest, one column every `step`
    pixel rows."""
    h = len(mask)
    extra = (h - 1) // step
    out = []
    for y, r in enumerate(mask):
        off = (h - 1 - y) // step
        out.append([False] * off + r + [False] * (extra - off))
    return out


def cells_of(mask):
    """Pixel mask -> per text row, per column: (top, bottom) pixel pairs."""
    h = len(mask)
    w = len(mask[0])
    rows = []
    for cy in range((h + 1) // 2):
        top = mask[2 * cy]
        bot = mask[2 * cy + 1] if 2 * cy + 1 < h else [False] * w
        rows.append(list(zip(top, bot)))
    return rows


def half_block(t, b):
    if t and b:
        return "█"
    if t:
        return "▀"
    if b:
        return "▄"
    return None


def draw_mask(cv, mask, col, row, colour_of, shadow=True, glyph_of=None):
    """Draws a pixel mask with its top-left pixel in the upper half of (col, row).
    colour_of(cell_row_index, x) gives a cell's colour; glyph_of may replace a cell's glyph.
    The shadow falls one cell right and one down in dark grey: ▒ where it borders the letter,
    ░ further off and inside the counters."""
    cells = cells_of(mask)
    covered = set()
    for cy, line in enumerate(cells):
        for x, (t, b) in enumerate(line):
            if t or b:
                covered.add((x, cy))
    if shadow:
        for (x, cy) in sorted(covered):
            sx, sy = x + 1, cy + 1
            if (sx, sy) in covered:
                continue
            edge = (sx - 1, sy) in covered or (sx, sy - 1) in covered
            cv.put(col + sx, row + sy, "▒" if edge else "░", DGREY)
    for cy, line in enumerate(cells):
        for x, (t, b) in enumerate(line):
            g = half_block(t, b)
            if g is None:
                continue
            if glyph_of:
                g = glyph_of(cy, x, t, b, cells) or g
            cv.put(col + x, row + cy, g, colour_of(cy, x))
    return covered


def soften_shadow(cv, rows, cols):
    """The shadow's loose ends fade: a shade cell with shade on only one side gets ░."""
    for r in rows:
        for c in cols:
            if cv.get(c, r) != "▒":
                continue
            if cv.fg[r - 1][c - 1] != DGREY:
                continue
            n = sum(cv.get(c + dx, r + dy) in "▒▓" for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))
                    if 1 <= c + dx <= 80 and 1 <= r + dy <= cv.rows)
            if n <= 1:
                cv.put(c, r, "░", DGREY)


def gradient(palette):
    return lambda cy, x: palette[min(cy, len(palette) - 1)]


def sparks(cv, seed, area, count, avoid_rows=()):
    """Scatters a few sparks over blank cells of area (col0, col1, row0, row1)."""
    rnd = random.Random(seed)
    c0, c1, r0, r1 = area
    placed = 0
    tries = 0
    while placed < count and tries < 500:
        tries += 1
        c, r = rnd.randint(c0, c1), rnd.randint(r0, r1)
        if r in avoid_rows or not cv.blank(c, r):
            continue
        near = any(not cv.blank(c + dx, r + dy)
                   for dx in (-1, 0, 1) for dy in (-1, 0, 1) if (dx or dy)
                   and 1 <= c + dx <= 80 and 1 <= r + dy <= cv.rows)
        if near:
            continue
        ch = rnd.choice(["·", "·", "∙", "°", "*"])
        fg = rnd.choice([YELLOW, LRED, BROWN, BROWN, LRED])
        cv.put(c, r, ch, fg)
        placed += 1


# ---------------------------------------------------------------------------------------------
# The box of labels, the same on every form.

def box(cv, top, bottom, left, right, labels, label_col, role_word):
    """Frame from (left, top) to (right, bottom): ink lines in dark grey catching light grey
    near the corners, corners and joints in light red and red, the role's small name in the
    top edge and the group's tag in the bottom edge. Labels in yellow."""
    width = right - left - 1
    for c in range(left + 1, right):
        i = c - left - 1
        near = i < 3 or i >= width - 3
        cv.put(c, top, "─", LGREY if near else DGREY)
        cv.put(c, bottom, "─", LGREY if near else DGREY)
    for r in range(top + 1, bottom):
        near = r - top <= 1 or bottom - r <= 1
        cv.put(left, r, "│", LGREY if near else DGREY)
        cv.put(right, r, "│", LGREY if near else DGREY)
    cv.put(left, top, "┌", LRED)
    cv.put(right, top, "┐", LRED)
    cv.put(left, bottom, "└", LRED)
    cv.put(right, bottom, "┘", LRED)
    # The role's name as a tab in the top edge, the tag in the bottom edge.
    name = " " + role_word.lower() + " "
    cv.put(left + 4, top, "┤", RED)
    cv.text(left + 5, top, name, LGREY)
    cv.put(left + 5, top, " ", 0)
    cv.put(left + 5 + len(name), top, "├", RED)
    tag = " " + TAG + " "
    tc = right - 4 - len(tag)
    cv.put(tc - 1, bottom, "┤", RED)
    cv.text(tc, bottom, tag, DGREY)
    cv.put(tc + len(tag), bottom, "├", RED)
    for i, text in enumerate(labels):
        cv.text(label_col, top + 1 + i, text, YELLOW)


def lock_fields(cv, fields):
    for (col, row, width) in fields:
        for c in range(col, col + width):
            cv.locked.add((c, row))


def assert_fields_blank(cv, fields, name):
    for (col, row, width) in fields:
        for c in range(col, col + width):
            i, j = row - 1, c - 1
            assert cv.ch[i][j] == " " and cv.fg[i][j] == 0 and cv.bg[i][j] == 0, (name, col, row, c)


# ---------------------------------------------------------------------------------------------
# The six forms. Field positions: (column, row, width), the widest the program ever draws.

COMMON_LABELS = ["First Name:", "Voice Number:", "Handle:", "City:", "Country:"]


def common_fields(s, age=True):
    f = [(15 + s, 9 + s, 26), (17 + s, 10 + s, 14), (11 + s, 11 + s, 23), (9 + s, 12 + s, 20),
         (12 + s, 13 + s, 20)]
    if age:
        f.append((8 + s, 14 + s, 2))
    return f


def brackets(cv, top, bottom, left=1, right=78):
    """The ink brackets that hold a banner: short arms on the top row, rails down the sides to
    the row above the box, in greys with red corners."""
    cv.put(left, top, "╓", LRED)
    cv.put(right, top, "╖", LRED)
    for i, fg in enumerate((LGREY, DGREY)):
        cv.put(left + 1 + i, top, "─", fg)
        cv.put(right - 1 - i, top, "─", fg)
    for r in range(top + 1, bottom + 1):
        fg = LGREY if r == top + 1 else DGREY
        cv.put(left, r, "║", fg)
        cv.put(right, r, "║", fg)


def centre(width, left=2, right=77):
    return left + (right - left + 1 - width) // 2


def coder():
    cv = Canvas(17)
    fields = common_fields(0) + [(37, 15, 9), (41, 16, 30)]
    lock_fields(cv, fields)
    brackets(cv, 1, 7)
    mask, spans = layout("CODER", CODER_FONT, gap=3)
    # Square letters on a prompt, hot at the base, the tops cooling to red.
    pal = [RED, LRED, LRED, YELLOW, YELLOW]
    w = len(mask[0]) + 4
    col = centre(w)

    def colour(cy, x):
        if cy == 4 and any(a <= x < a + 2 for a, _ in spans):
            return WHITE
        return pal[cy]
    draw_mask(cv, mask, col, 2, colour)
    # The block cursor after the word.
    end = col + len(mask[0]) + 2
    cv.put(end, 6, "▄", WHITE)
    cv.put(end + 1, 6, "▄", YELLOW)
    cv.put(end + 1, 7, "▀", DGREY)
    cv.put(end + 2, 7, "▀", DGREY)
    soften_shadow(cv, range(2, 8), range(2, 78))
    sparks(cv, 11, (4, 75, 1, 7), 8)
    box(cv, 8, 17, 1, 78,
        COMMON_LABELS + ["age:", "In What Languagez Do You Program:",
                         "Are You In Any Groups? (What Groups?)"], 3, "coder")
    assert_fields_blank(cv, fields, "coder")
    return cv


def artist():
    cv = Canvas(19)
    fields = common_fields(2) + [(49, 17, 10), (43, 18, 30)]
    lock_fields(cv, fields)
    brackets(cv, 1, 9)
    mask, spans = layout("ARTIST", ARTIST_FONT, gap=3)
    mask = shear(mask, 3)
    # Brush letters lit from above: hot at the top, the paint running down into red and
    # dripping off in brown.
    pal = [YELLOW, YELLOW, LRED, LRED, LRED, RED, RED]

    def colour(cy, x):
        if cy == 0 and x % 7 == 5:
            return WHITE
        return pal[cy]
    col = centre(len(mask[0]))
    draw_mask(cv, mask, col, 2, colour)
    # Paint running off the foot of every stroke: a long drip on every third, a short one
    # on the rest, and now and then a drop fallen free beside it.
    bottom = mask[-1]
    starts = [x for x in range(len(bottom)) if bottom[x] and (x == 0 or not bottom[x - 1])]
    for i, x in enumerate(starts):
        c = col + x + (i % 2)
        cv.put(c, 9, "█" if i % 3 == 0 else "▀", RED)
        if i % 4 == 1 and cv.blank(c + 1, 9):
            cv.put(c + 1, 9, "▄", BROWN)
    soften_shadow(cv, range(2, 10), range(2, 78))
    sparks(cv, 22, (4, 75, 1, 9), 8)
    box(cv, 10, 19, 1, 78,
        COMMON_LABELS + ["Age:", "What Are You Special Of? ANSiS/aSCiiS/GiFs?",
                         "Are You In Any Groups? (What Groups?)"], 5, "artist")
    assert_fields_blank(cv, fields, "artist")
    return cv


def tracker():
    cv = Canvas(17)
    fields = common_fields(0) + [(51, 15, 10), (41, 16, 30)]
    lock_fields(cv, fields)
    brackets(cv, 1, 7)
    mask, spans = layout("TRACKER", TRACKER_FONT, gap=1)
    # The letters bounce like the bars of level meters: every other one a pixel lower.
    bounced = [[False] * len(mask[0]) for _ in range(len(mask) + 1)]
    for i, (a, b) in enumerate(spans):
        dy = i % 2
        for y in range(len(mask)):
            for x in range(a, b):
                bounced[y + dy][x] = mask[y][x]
    mask = bounced
    pal = [RED, LRED, LRED, YELLOW, YELLOW, YELLOW]
    col = centre(len(mask[0]))

    def colour(cy, x):
        if cy >= 4 and x % 7 == 1 and mask[min(len(mask) - 1, 2 * cy + 1)][x]:
            return WHITE
        return pal[cy]
    draw_mask(cv, mask, col, 2, colour)
    # Peak marks hovering over the low letters, as a meter holds its peaks.
    for i, (a, b) in enumerate(spans):
        if i % 2:
            for x in range(a, b):
                if cv.blank(col + x, 1):
                    cv.put(col + x, 1, "▄", BROWN)
    soften_shadow(cv, range(2, 8), range(2, 78))
    sparks(cv, 33, (4, 75, 1, 7), 7)
    box(cv, 8, 17, 1, 78,
        COMMON_LABELS + ["Age:", "What Works Are You Special Of? S3Ms/HSCs/MODs?:",
                         "Are You In Any Groups? (What Groups?)"], 3, "tracker")
    assert_fields_blank(cv, fields, "tracker")
    return cv


def courier():
    cv = Canvas(17)
    fields = common_fields(0) + [(52, 15, 25), (41, 16, 30)]
    lock_fields(cv, fields)
    brackets(cv, 1, 7)
    mask, spans = layout("COURIER", COURIER_FONT, gap=2)
    mask = shear(mask, 3)
    # Leaning letters in a hurry, lit from above, speed lines burning out behind them.
    pal = [YELLOW, YELLOW, LRED, LRED, RED]
    col = 76 - len(mask[0])

    def colour(cy, x):
        if cy == 0 and any(a + 3 <= x < a + 5 for a, _ in spans):
            return WHITE
        return pal[cy]
    cells = draw_mask(cv, mask, col, 2, colour)
    for cy, length in ((0, 7), (1, 11), (2, 5), (3, 12), (4, 8)):
        first = min(x for (x, y) in cells if y == cy)
        end = col + first - 2
        for i in range(length):
            c = end - i
            if c < 3 or not cv.blank(c, 2 + cy):
                continue
            fg = [LRED, RED, RED, BROWN, BROWN, DGREY][min(5, i * 6 // length)]
            cv.put(c, 2 + cy, "▄" if cy % 2 else "▀", fg)
    soften_shadow(cv, range(2, 8), range(2, 78))
    sparks(cv, 44, (4, 75, 1, 7), 7)
    box(cv, 8, 17, 1, 78,
        COMMON_LABELS + ["Age:", "Accessible Sourcez: (Where Do You Got Acounts?):",
                         "Are You In Any Groups? (What Groups?)"], 3, "courier")
    assert_fields_blank(cv, fields, "courier")
    return cv


def supplier():
    cv = Canvas(17)
    fields = common_fields(0) + [(54, 15, 23), (41, 16, 30)]
    lock_fields(cv, fields)
    brackets(cv, 1, 7)
    mask, spans = layout("SUPPLIER", SUPPLIER_FONT, gap=2)
    # Tall split letters: a dark cut runs through every letter just below the middle; the
    # upper part cools to red, the lower part burns.
    for x in range(len(mask[0])):
        mask[6][x] = False
    pal = [RED, LRED, LRED, YELLOW, YELLOW]
    col = centre(len(mask[0]))

    def colour(cy, x):
        if cy == 4 and any(a <= x < a + 1 for a, _ in spans):
            return WHITE
        return pal[cy]
    draw_mask(cv, mask, col, 2, colour)
    soften_shadow(cv, range(2, 8), range(2, 78))
    sparks(cv, 55, (4, 75, 1, 7), 7)
    box(cv, 8, 17, 1, 78,
        COMMON_LABELS + ["Age:", "Where Are Your Sources? (CD*RIPs/iNTERNeT/oTHERs)?",
                         "Are You In Any Groups? (What GroupZ?)"], 3, "supplier")
    assert_fields_blank(cv, fields, "supplier")
    return cv


def distro():
    cv = Canvas(23)
    fields = common_fields(2, age=False) + [
        (21, 16, 9), (17, 17, 20), (24, 18, 14), (14, 19, 6), (20, 20, 6), (19, 21, 2),
        (30, 21, 13), (44, 21, 13), (43, 22, 30)]
    lock_fields(cv, fields)
    brackets(cv, 1, 9)
    mask, spans = layout("DISTRO SITE", DISTRO_FONT, gap=1, space=4)
    # Narrow letters lit from above that dissolve into shade at their feet.
    pal = [YELLOW, YELLOW, LRED, LRED, RED, RED]
    col = centre(len(mask[0]))

    def colour(cy, x):
        if cy == 0 and any(a <= x < a + 1 for a, _ in spans):
            return WHITE
        return pal[cy]

    def melt(cy, x, t, b, cells):
        if t and b and cy == 4:
            return "▓"
        if t and b and cy == 5:
            return "▒"
        return None
    draw_mask(cv, mask, col, 2, colour, glyph_of=melt)
    soften_shadow(cv, range(2, 10), range(2, 78))
    sparks(cv, 66, (4, 75, 1, 9), 9)
    box(cv, 10, 23, 1, 78,
        COMMON_LABELS + ["Openning Hourz:", "Board Name:", "Board's Number(s):", "HD Size:",
                         "Modems Speeds:", "Dayz Warez: o-",
                         "Are You In Any Groupz? (What Groupz?)"], 5, "distro site")
    assert_fields_blank(cv, fields, "distro")
    return cv


# ---------------------------------------------------------------------------------------------
# Sources.

FORMS = [
    ("coder", "CoderImage", 2716, coder,
     "The Coder form (role 1): the banner, then the box of labels at column 3 of rows\n"
     "# 9 to 16; the answers go right of them. Rows 1 to 16 and columns 1 to 78 of row 17."),
    ("artist", "ArtistImage", 3036, artist,
     "The Artist form (role 2): the banner, then the box of labels at column 5 of rows\n"
     "# 11 to 18; the answers go right of them. Rows 1 to 18 and columns 1 to 78 of row 19."),
    ("tracker", "TrackerImage", 2716, tracker,
     "The Tracker form (role 3): the banner, then the box of labels at column 3 of rows\n"
     "# 9 to 16; the answers go right of them. Rows 1 to 16 and columns 1 to 78 of row 17."),
    ("courier", "CourierImage", 2716, courier,
     "The Courier form (role 4): the banner, then the box of labels at column 3 of rows\n"
     "# 9 to 16; the answers go right of them. Rows 1 to 16 and columns 1 to 78 of row 17."),
    ("supplier", "SupplierImage", 2716, supplier,
     "The Supplier form (role 5): the banner, then the box of labels at column 3 of rows\n"
     "# 9 to 16; the answers go right of them. Rows 1 to 16 and columns 1 to 78 of row 17."),
    ("distro", "DistroImage", 3676, distro,
     "The Distro Site form (role 6): the banner, then the box of labels at column 5 of rows\n"
     "# 11 to 22; the answers go right of them, and the program writes \"Program Used:\" at\n"
     "# columns 30 to 42 of row 21 itself. Rows 1 to 22 and columns 1 to 78 of row 23."),
]

RULER = "".join(str(i // 10) if i % 10 == 0 else ":" if i % 5 == 0 else "." for i in range(1, 81))


def source(cv, name, size, comment):
    cells = size // 2
    lines = ["# " + comment,
             "# The source form (glyph, foreground and background grids) is described in",
             "# assets/README.md; tools/art_forms/make_forms.py composed it.",
             "", "picture " + name, "bytes %d" % size, ""]
    for title, grid, fmt in (("glyphs", cv.ch, str), ("foreground", cv.fg, lambda v: "%X" % v),
                             ("background", cv.bg, str)):
        lines.append(title)
        lines.append("#   " + RULER)
        for r in range(cv.rows):
            n = min(80, cells - r * 80)
            if n <= 0:
                break
            row = "".join(fmt(grid[r][c]) for c in range(n))
            lines.append("%02d |%s|" % (r + 1, row))
        lines.append("")
    text = "\n".join(lines[:-1]) + "\n"
    text.encode("cp437")  # every glyph must be one of code page 437
    return text


def main():
    check = "--check" in sys.argv
    stale = []
    for stem, name, size, draw, comment in FORMS:
        cv = draw()
        text = source(cv, name, size, comment)
        path = os.path.join(PICTURES, stem + ".txt")
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
        if old != text:
            stale.append(stem)
            if not check:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
    if check and stale:
        print("out of date: " + ", ".join(stale))
        return 1
    print(("rewrote: " if stale else "up to date: ") + (", ".join(stale) if stale else "all six"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
