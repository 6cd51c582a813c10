#!/usr/bin/env python3
"""Tests of the pixel canvas's converter: which half block a pair of pixels becomes, where two
bright colours are reported, shading ramps and shades, and that the drawn pictures stay within
what the text mode can show."""
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import canvas  # noqa: E402
from canvas import (Canvas, Pixels, Shade, FIRE, GREY, CP437, convert_cell, draw_pixels,  # noqa: E402
                    half_block)


class HalfBlockTest(unittest.TestCase):
    def test_pairs_of_solid_colours(self):
        cases = [
            # top, bottom -> glyph, fg, bg, clash
            (0, 0, " ", 0, 0, False),
            (14, 14, "█", 14, 0, False),
            (4, 4, "█", 4, 0, False),
            (14, 0, "▀", 14, 0, False),
            (0, 12, "▄", 12, 0, False),
            (15, 7, "▀", 15, 7, False),   # bright over dark: the bright one in front
            (4, 12, "▄", 12, 4, False),   # dark over bright: the lower half in front
            (6, 4, "▀", 6, 4, False),     # two dark colours
            (8, 7, "▀", 8, 7, False),     # dark grey is a foreground colour only
            (14, 12, "▀", 14, 4, True),   # two bright: the lower one gives way to its dark
            (8, 15, "▀", 8, 7, True),
        ]
        for top, bottom, glyph, fg, bg, clash in cases:
            with self.subTest(top=top, bottom=bottom):
                self.assertEqual(half_block(top, bottom), (glyph, fg, bg, clash))

    def test_the_cell_shows_both_pixels_whenever_one_is_dark(self):
        # Every pair with at least one colour of 0-7 is drawn exactly: the glyph's upper and
        # lower halves show the two colours as they were given.
        for top in range(16):
            for bottom in range(16):
                if top >= 8 and bottom >= 8:
                    continue
                g, fg, bg, clash = half_block(top, bottom)
                self.assertFalse(clash)
                self.assertLess(bg, 8)
                shown = {"█": (fg, fg), "▀": (fg, bg), "▄": (bg, fg), " ": (bg, bg)}[g]
                self.assertEqual(shown, (top, bottom), (top, bottom))


class ConvertTest(unittest.TestCase):
    def test_empty_pair_leaves_the_cell(self):
        self.assertEqual(convert_cell(None, None), (None, False))

    def test_neighbouring_ramp_steps_share_a_shaded_cell(self):
        n = len(FIRE.steps) - 1
        # Steps 5 (red) and 6 (red shaded with brown): the shaded step between them.
        cell, clash = convert_cell(FIRE.at(5 / n), FIRE.at(6 / n))
        self.assertEqual(cell, FIRE.steps[6])
        self.assertFalse(clash)
        # The same level twice is that step, shade and all.
        self.assertEqual(convert_cell(FIRE.at(1 / n), FIRE.at(1 / n))[0], ("░", 4, 0))

    def test_distant_ramp_steps_split_the_cell(self):
        n = len(FIRE.steps) - 1
        cell, _ = convert_cell(FIRE.at(3 / n), FIRE.at(9 / n))  # dark red over yellow
        self.assertEqual(cell, ("▄", 14, 4))

    def test_bright_ramp_steps_that_would_clash_take_the_step_between(self):
        n = len(FIRE.steps) - 1
        cell, clash = convert_cell(FIRE.at(5 / n), FIRE.at(12 / n))  # red over white
        self.assertFalse(clash)
        self.assertEqual(cell, FIRE.steps[9])

    def test_shade(self):
        shadow = Shade("▒", 8, "░")
        self.assertEqual(convert_cell(shadow, shadow)[0], ("▒", 8, 0))
        self.assertEqual(convert_cell(None, shadow)[0], ("░", 8, 0))
        # Beside a colour a shade is black, so the colour keeps its half block.
        self.assertEqual(convert_cell(14, shadow)[0], ("▀", 14, 0))
        self.assertEqual(convert_cell(shadow, 12)[0], ("▄", 12, 0))


class DrawPixelsTest(unittest.TestCase):
    def test_clashes_are_reported_where_they_are(self):
        cv, px = Canvas(3), Pixels(3)
        px.set(9, 2, 14)   # column 10, row 2, upper half
        px.set(9, 3, 12)   # lower half
        px.set(20, 4, 15)  # column 21, row 3, alone: no clash
        found = []
        draw_pixels(cv, px, report=found)
        self.assertEqual(found, [(10, 2, 14, 12)])
        self.assertEqual(cv.get(10, 2), ("▀", 14, 4))
        self.assertEqual(cv.get(21, 3), ("▀", 15, 0))

    def test_locked_cells_and_undrawn_cells_are_left_alone(self):
        cv, px = Canvas(2), Pixels(2)
        cv.put(5, 1, "A", 7)
        cv.lock(1, 2, 3)
        for x in range(10):
            px.set(x, 2, 12)
            px.set(x, 3, 4)
        draw_pixels(cv, px, report=[])
        self.assertEqual(cv.get(5, 1), ("A", 7, 0))  # both its pixels empty
        for col in (1, 2, 3):
            self.assertEqual(cv.get(col, 2), (" ", 0, 0))
        self.assertEqual(cv.get(4, 2), ("▀", 12, 4))

    def test_any_pixels_give_cells_the_text_mode_can_show(self):
        rnd = random.Random(1)
        kinds = [None, Shade("▒", 8)] + list(range(16)) + [
            ramp.at(rnd.random()) for ramp in (FIRE, GREY) for _ in range(12)]
        cv, px = Canvas(), Pixels()
        for y in range(px.h):
            for x in range(px.w):
                px.set(x, y, rnd.choice(kinds))
        found = []
        draw_pixels(cv, px, report=found)
        for row in range(1, cv.rows + 1):
            for col in range(1, canvas.COLS + 1):
                g, fg, bg = cv.get(col, row)
                self.assertIn(g, CP437)
                self.assertTrue(0 <= fg <= 15 and 0 <= bg <= 7, (col, row, fg, bg))
        # Every reported cell holds the upper colour over the lower one's dark counterpart.
        self.assertTrue(found)
        for col, row, top, bottom in found:
            self.assertEqual(cv.get(col, row), ("▀", top, canvas.DARK_OF[bottom]))


class PicturesTest(unittest.TestCase):
    def test_the_pictures_are_drawn_the_same_each_time_without_clashes(self):
        here = os.path.dirname(os.path.abspath(__file__))
        sys.path.insert(0, os.path.join(here, "..", "art_forms"))
        import make_forms
        import quillfire_art
        draws = [p[3] for p in quillfire_art.PICTURES] + [lambda f=f: make_forms.draw_form(f) for f in make_forms.FORMS]
        self.assertEqual(len(draws), 9)
        original = canvas.draw_pixels
        clashes = []
        canvas_calls = []

        def recording(cv, px, row=1, name="picture", report=None):
            canvas_calls.append(name)
            return original(cv, px, row, name, clashes)
        try:
            quillfire_art.draw_pixels = make_forms.draw_pixels = recording
            for draw in draws:
                first, second = draw(), draw()
                self.assertEqual(first.cells, second.cells)
        finally:
            quillfire_art.draw_pixels = make_forms.draw_pixels = original
        self.assertEqual(len(canvas_calls), 18)
        self.assertEqual(clashes, [])


if __name__ == "__main__":
    unittest.main()
