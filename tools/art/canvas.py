"""A text-mode canvas for composing pictures: 80 x 25 cells of (glyph, foreground, background),
a layer of half-block pixels (80 x 50) that is turned into ▀ ▄ █ cells, and the writers for
the picture source form, raw cells and an ANSI preview for a terminal."""

COLS, ROWS = 80, 25

# Code page 437 byte of each glyph the pictures use (the rest of the table is not needed here).
_CP437_HIGH = (
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0")
CP437 = {ch: 128 + i for i, ch in enumerate(_CP437_HIGH)}
CP437.update({chr(i): i for i in range(32, 127)})

BLANK = (" ", 0, 0)


class Canvas:
    def __init__(self):
        self.cells = [[BLANK for _ in range(COLS)] for _ in range(ROWS)]

    # Cells are addressed 1-based, as the program addresses the screen.
    def put(self, col, row, glyph, fg, bg=0):
        if 1 <= col <= COLS and 1 <= row <= ROWS:
            self.cells[row - 1][col - 1] = (glyph, fg, bg)

    def get(self, col, row):
        return self.cells[row - 1][col - 1]

    def text(self, col, row, s, fg, bg=0):
        for i, ch in enumerate(s):
            if ch != "\0":  # "\0" in a string leaves the cell under it alone
                self.put(col + i, row, ch, fg, bg)

    def colours(self, col, row, fgs, bg=0):
        """Recolours cells from a string of hex digits; '.' keeps a cell's colour."""
        for i, d in enumerate(fgs):
            if d != ".":
                g, _, b = self.get(col + i, row)
                self.put(col + i, row, g, int(d, 16), b)

    def blank(self, col, row, width):
        for c in range(col, col + width):
            self.put(c, row, *BLANK)

    def is_blank(self, col, row):
        return self.get(col, row)[0] == " " and self.get(col, row)[2] == 0

    def pixels(self, px):
        """Draws a pixel layer onto the canvas: px[y][x] is a colour or None, y 0..49. Each
        cell takes its two pixels: both set -> █ (or ▀ over a background of 0-7), one -> ▀ ▄."""
        for row in range(ROWS):
            for col in range(COLS):
                top, bot = px[2 * row][col], px[2 * row + 1][col]
                if top is None and bot is None:
                    continue
                if top == bot:
                    cell = ("█", top, 0)
                elif bot is None:
                    cell = ("▀", top, 0)
                elif top is None:
                    cell = ("▄", bot, 0)
                elif bot < 8:
                    cell = ("▀", top, bot)
                elif top < 8:
                    cell = ("▄", bot, top)
                else:  # two bright colours cannot share a cell: the lower one wins
                    cell = ("█", bot, 0)
                self.put(col + 1, row + 1, *cell)

    def cell_bytes(self, size):
        out = bytearray()
        for row in self.cells:
            for g, fg, bg in row:
                out += bytes([CP437[g], (bg << 4) | fg])
        return bytes(out[:size])


def new_pixels():
    return [[None] * COLS for _ in range(2 * ROWS)]


def write_source(path, canvas, name, size, comments):
    """Writes the picture source form (see assets/README.md)."""
    cells = size // 2
    full, rest = divmod(cells, COLS)
    widths = [COLS] * full + ([rest] if rest else [])
    ruler = "#   " + "".join(
        str((c // 10) % 10) if c % 10 == 0 else (":" if c % 5 == 0 else ".") for c in range(1, COLS + 1))
    lines = ["# " + c if c else "#" for c in comments]
    lines += ["", f"picture {name}", f"bytes {size}"]
    for title, pick in (("glyphs", lambda c: c[0]),
                        ("foreground", lambda c: "%X" % c[1]),
                        ("background", lambda c: "%d" % c[2])):
        lines += ["", title, ruler]
        for r, w in enumerate(widths):
            lines.append("%02d |%s|" % (r + 1, "".join(pick(c) for c in canvas.cells[r][:w])))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


# The 16 text colours in the order of ANSI's SGR colour numbers.
_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def ansi(canvas, rows):
    out = []
    for r in range(rows):
        line = []
        for g, fg, bg in canvas.cells[r]:
            bold = fg >= 8
            code = "\x1b[0;%s%d;%dm" % ("1;" if bold else "", 30 + _ANSI[fg & 7], 40 + _ANSI[bg])
            line.append(code + g)
        out.append("".join(line) + "\x1b[0m")
    return "\n".join(out)
