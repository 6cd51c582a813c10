// The VGA picture of the model checked dot by dot: glyph cells against the font, the ninth
// column, the colours through the DAC and pixel mask, the cell height, the cursor, blinking.
#include "screen_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "font.h"
#include "test_machine.h"

namespace {

// The colour a VGA shows for a 6-bit DAC entry, worked out here from the entry itself.
uint32_t Expected24(int entry) {
  const uint8_t* e = g_machine.dac.entries[entry];
  auto eight = [](int c) { return static_cast<uint32_t>((c * 255 + 31) / 63); };
  return eight(e[0]) << 16 | eight(e[1]) << 8 | eight(e[2]);
}

void PutCell(int col, int row, uint8_t ch, uint8_t attr) {  // 0-based
  VideoCells[(row * kScreenCols + col) * 2] = ch;
  VideoCells[(row * kScreenCols + col) * 2 + 1] = attr;
}

class ScreenRenderTest : public ::testing::Test {
 protected:
  TestMachine tm;
  std::unique_ptr<ScreenFrame> frame = std::make_unique<ScreenFrame>();
  uint32_t At(int x, int y) const { return frame->pixels[y * kFrameWidth + x]; }
  void Render(uint64_t at = 0) { RenderScreen(g_machine, at, frame.get()); }
  void HideCursor() { g_machine.cursor.start = kCursorOffBit; }
};

TEST_F(ScreenRenderTest, FontIsInCodePage437Order) {
  // Block and shade characters are the same in any code page 437 font, so they show whether
  // the glyphs were put in the right order.
  for (int line = 0; line < 16; ++line) {
    EXPECT_EQ(kCp437Font[0xDB][line], 0xFF) << "full block, line " << line;
    EXPECT_EQ(kCp437Font[0xDD][line], 0xF0) << "left half block, line " << line;
    EXPECT_EQ(kCp437Font[0xDE][line], 0x0F) << "right half block, line " << line;
    EXPECT_EQ(kCp437Font[0x20][line], 0x00) << "space, line " << line;
  }
  EXPECT_EQ(kCp437Font[0xDF][0], 0xFF);   // upper half block
  EXPECT_EQ(kCp437Font[0xDF][15], 0x00);
  EXPECT_EQ(kCp437Font[0xDC][0], 0x00);   // lower half block
  EXPECT_EQ(kCp437Font[0xDC][15], 0xFF);
  auto dots = [](int ch) {
    int n = 0;
    for (int line = 0; line < 16; ++line) n += std::popcount(kCp437Font[ch][line]);
    return n;
  };
  EXPECT_LT(dots(0xB0), dots(0xB1));  // light, medium and dark shade
  EXPECT_LT(dots(0xB1), dots(0xB2));
  EXPECT_GT(dots('A'), 0);
  EXPECT_NE(dots('A'), dots('B'));
}

TEST_F(ScreenRenderTest, GlyphCellMatchesFontBits) {
  HideCursor();
  const uint8_t kChars[] = {'A', 'g', 0x01, 0xB3, 0xFA};
  for (uint8_t ch : kChars) {
    PutCell(5, 3, ch, 0x1E);  // yellow on blue
    Render();
    for (int line = 0; line < 16; ++line)
      for (int dot = 0; dot < 8; ++dot) {
        bool set = kCp437Font[ch][line] & (0x80 >> dot);
        EXPECT_EQ(At(5 * 9 + dot, 3 * 16 + line), set ? Expected24(62) : Expected24(1))
            << "char " << int(ch) << " line " << line << " dot " << dot;
      }
  }
}

TEST_F(ScreenRenderTest, NinthColumnRepeatsEighthOnlyForC0ToDF) {
  HideCursor();
  // All 256 codes on screen at once, white on blue.
  for (int ch = 0; ch < 256; ++ch) PutCell(ch % 80, ch / 80, static_cast<uint8_t>(ch), 0x1F);
  Render();
  for (int ch = 0; ch < 256; ++ch)
    for (int line = 0; line < 16; ++line) {
      bool eighth = kCp437Font[ch][line] & 1;
      bool expect = ch >= 0xC0 && ch <= 0xDF && eighth;
      EXPECT_EQ(At((ch % 80) * 9 + 8, (ch / 80) * 16 + line), expect ? Expected24(63) : Expected24(1))
          << "char " << ch << " line " << line;
    }
}

TEST_F(ScreenRenderTest, SixteenColoursThroughDacAndPixelMask) {
  HideCursor();
  // A distinct colour in every DAC entry, so that a wrong entry shows.
  PortOut(kDacWriteIndex, 0);
  for (int i = 0; i < 256; ++i) {
    PortOut(kDacData, static_cast<uint8_t>(i & 63));
    PortOut(kDacData, static_cast<uint8_t>((i * 7 + 3) & 63));
    PortOut(kDacData, static_cast<uint8_t>((i / 4) ^ 21));
  }
  // The text-mode mapping of colour numbers to DAC entries.
  const int kEntry[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  const uint8_t kMasks[] = {0xFF, 0x0F, 0x07, 0x38, 0x00};
  for (uint8_t mask : kMasks) {
    PortOut(kDacPixelMask, mask);
    for (int c = 0; c < 16; ++c) {
      PutCell(c, 0, 0xDB, static_cast<uint8_t>(c));                 // foreground c
      PutCell(c, 1, ' ', static_cast<uint8_t>((c & 7) << 4));        // background c (0-7)
    }
    Render();
    for (int c = 0; c < 16; ++c) {
      EXPECT_EQ(At(c * 9 + 3, 5), Expected24(kEntry[c] & mask)) << "fg " << c << " mask " << int(mask);
      EXPECT_EQ(At(c * 9 + 3, 16 + 5), Expected24(kEntry[c & 7] & mask)) << "bg " << c << " mask " << int(mask);
    }
  }
}

TEST_F(ScreenRenderTest, SixBitToEightBitEnds) {
  HideCursor();
  const struct {
    uint8_t six, eight;
  } kCases[] = {{0, 0}, {1, 4}, {21, 85}, {42, 170}, {62, 251}, {63, 255}};
  for (auto k : kCases) {
    PortOut(kDacWriteIndex, 7);
    PortOut(kDacData, k.six);
    PortOut(kDacData, k.six);
    PortOut(kDacData, k.six);
    PutCell(0, 0, 0xDB, 0x07);
    Render();
    uint32_t e = k.eight;
    EXPECT_EQ(At(0, 0), e << 16 | e << 8 | e) << int(k.six);
  }
}

TEST_F(ScreenRenderTest, CellHeightPacksRowsAtTheTop) {
  HideCursor();
  // Every row: a full block in a colour of its own at column 1, the upper half block at
  // column 2, on a blue background, so the area below the rows must show black, not blue.
  for (int row = 0; row < kScreenRows; ++row) {
    PutCell(0, row, 0xDB, static_cast<uint8_t>(0x10 | (row % 14 + 2)));
    PutCell(1, row, 0xDF, 0x1F);
  }
  const int kHeights[] = {16, 15, 8, 4, 2, 1, 20, 32};
  for (int h : kHeights) {
    PortOut(kCrtcIndex, kCrtcMaxScanLine);
    PortOut(kCrtcData, static_cast<uint8_t>(h - 1));
    Render();
    for (int y = 0; y < kFrameHeight; ++y) {
      int row = y / h, line = y % h;
      if (row >= kScreenRows) {
        EXPECT_EQ(At(0, y), 0u) << "h " << h << " y " << y;
        EXPECT_EQ(At(12, y), 0u) << "h " << h << " y " << y;
        continue;
      }
      uint32_t fg = Expected24(kTextColourToDac[row % 14 + 2]), bg = Expected24(1);
      // Glyph lines past the font's 16 are blank.
      EXPECT_EQ(At(0, y), line < 16 ? fg : bg) << "h " << h << " y " << y;
      bool top = line < 16 && (kCp437Font[0xDF][line] & 0x40);
      EXPECT_EQ(At(10, y), top ? Expected24(63) : bg) << "h " << h << " y " << y;
    }
  }
}

TEST_F(ScreenRenderTest, CursorShapeAndBlinkPhase) {
  PutCell(10, 5, ' ', 0x1E);  // yellow on blue: the cursor takes the foreground
  const struct {
    uint8_t start, end;
    int height;
    uint64_t frame;
    int first, last;  // cursor lines expected in the cell; first > last: none
  } kCases[] = {
      {6, 7, 16, 0, 6, 7},      // the program's underline cursor
      {6, 7, 16, 7, 6, 7},      // last frame of the on phase
      {6, 7, 16, 8, 1, 0},      // off phase
      {6, 7, 16, 16, 6, 7},     // on again
      {0x20, 0x20, 16, 0, 1, 0},  // hidden with bit 5 of the start
      {0x26, 7, 16, 0, 1, 0},   // hidden whatever the lines
      {0, 15, 16, 0, 0, 15},    // full block
      {9, 3, 16, 0, 1, 0},      // start below end: none
      {6, 7, 4, 0, 1, 0},       // squashed cells: the lines are below the cell
      {2, 7, 4, 0, 2, 3},       // clipped to the cell
      {14, 15, 16, 0, 14, 15},
  };
  auto plain = std::make_unique<ScreenFrame>();
  for (const auto& k : kCases) {
    g_machine.crtc.max_scan_line = static_cast<uint8_t>(k.height - 1);
    g_machine.cursor = {10, 5, kCursorOffBit, 0};
    Render(k.frame);
    *plain = *frame;
    g_machine.cursor = {10, 5, k.start, k.end};
    Render(k.frame);
    // The cursor's lines of its cell in the foreground colour; every other dot of the screen
    // as without a cursor.
    for (int y = 0; y < kFrameHeight; ++y)
      for (int x = 0; x < kFrameWidth; ++x) {
        int line = y - 5 * k.height;
        bool on = x / 9 == 10 && line >= k.first && line <= k.last;
        ASSERT_EQ(At(x, y), on ? Expected24(62) : plain->pixels[y * kFrameWidth + x])
            << "shape " << int(k.start) << "-" << int(k.end) << " h " << k.height << " frame " << k.frame << " x "
            << x << " y " << y;
      }
  }
}

TEST_F(ScreenRenderTest, ACellDrawnAloneMatchesTheWholeScreen) {
  // A busy screen; the cursor's cell drawn again at another blink phase must leave the picture
  // exactly as a whole render at that phase, and say which dots it covers.
  for (int i = 0; i < kScreenCols * kScreenRows; ++i) PutCell(i % 80, i / 80, static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13));
  const struct {
    int row, col, height;
    uint8_t start, end;
  } kCases[] = {
      {5, 10, 16, 6, 7},  {0, 0, 16, 0, 15}, {24, 79, 16, 14, 15}, {3, 40, 8, 2, 7},
      {24, 5, 15, 6, 7},  // the last row, cut by the bottom of the picture
      {24, 5, 8, 6, 7},   // squashed: the row lies inside the picture
  };
  auto whole = std::make_unique<ScreenFrame>();
  for (const auto& k : kCases) {
    g_machine.crtc.max_scan_line = static_cast<uint8_t>(k.height - 1);
    g_machine.cursor = {static_cast<uint8_t>(k.col), static_cast<uint8_t>(k.row), k.start, k.end};
    for (uint64_t from : {0u, 8u}) {
      uint64_t to = from ^ 8u;  // the other cursor phase
      Render(from);
      FrameRect r = RenderCell(g_machine, to, k.row, k.col, frame.get());
      RenderScreen(g_machine, to, whole.get());
      ASSERT_EQ(0, std::memcmp(frame->pixels, whole->pixels, sizeof whole->pixels)) << k.row << "," << k.col;
      int top = k.row * k.height;
      EXPECT_EQ(r.x, k.col * 9);
      EXPECT_EQ(r.y, top);
      EXPECT_EQ(r.w, 9);
      EXPECT_EQ(r.h, std::min(k.height, kFrameHeight - top));
    }
  }
  // A row that tall cells push below the picture: nothing to draw.
  g_machine.crtc.max_scan_line = 31;
  EXPECT_EQ(RenderCell(g_machine, 0, 20, 0, frame.get()).w, 0);
}

TEST_F(ScreenRenderTest, ColourNumbersThroughTheDacAreThePicture) {
  // A busy screen with blinking cells, the cursor on, and cells short enough to leave black
  // lines below the last row; then a fade step. The colour numbers drawn before the step,
  // mapped through the colours after it, must be the picture drawn after it.
  for (int i = 0; i < kScreenCols * kScreenRows; ++i) PutCell(i % 80, i / 80, static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13));
  g_machine.cursor = {7, 3, 0, 15};
  const struct {
    int height;
    uint64_t at;  // blink phases
  } kCases[] = {{16, 0}, {16, 8}, {16, 16}, {14, 24}, {8, 0}};
  auto numbers = std::make_unique<IndexFrame>();
  auto coloured = std::make_unique<ScreenFrame>();
  uint32_t colour[kFrameColours];
  for (const auto& k : kCases) {
    g_machine.crtc.max_scan_line = static_cast<uint8_t>(k.height - 1);
    PortOut(kDacPixelMask, 0xFF);
    RenderScreenIndices(g_machine, k.at, numbers.get());
    // Every colour entry of the attributes changes; the black below the rows must not.
    PortOut(kDacWriteIndex, 0);
    for (int i = 0; i < 64 * 3; ++i) PortOut(kDacData, static_cast<uint8_t>((i * 5 + k.height) & 63));
    PortOut(kDacPixelMask, 0x3F);
    FrameColours(g_machine, colour);
    ColourIndices(*numbers, colour, {0, 0, kFrameWidth, kFrameHeight}, coloured.get());
    Render(k.at);
    ASSERT_EQ(0, std::memcmp(coloured->pixels, frame->pixels, sizeof frame->pixels)) << k.height << " " << k.at;
    if (k.height < 16) {
      EXPECT_EQ(At(100, kFrameHeight - 1), 0u);
    }
  }
}

TEST_F(ScreenRenderTest, CursorOffScreenDrawsNothing) {
  auto blank = std::make_unique<ScreenFrame>();
  HideCursor();
  Render();
  *blank = *frame;
  g_machine.cursor = {80, 5, 0, 15};
  Render();
  EXPECT_EQ(0, std::memcmp(blank->pixels, frame->pixels, sizeof blank->pixels));
  g_machine.cursor = {3, 25, 0, 15};
  Render();
  EXPECT_EQ(0, std::memcmp(blank->pixels, frame->pixels, sizeof blank->pixels));
}

TEST_F(ScreenRenderTest, BlinkBitHidesForegroundInOffPhase) {
  HideCursor();
  PutCell(0, 0, 0xDB, 0x8E);  // blinking yellow on black
  PutCell(1, 0, 0xDB, 0x9E);  // blinking yellow on blue: bit 7 is not background intensity
  PutCell(2, 0, 0xDB, 0x0E);  // steady yellow
  const struct {
    uint64_t frame;
    bool on;
  } kPhases[] = {{0, true}, {15, true}, {16, false}, {31, false}, {32, true}};
  for (auto p : kPhases) {
    Render(p.frame);
    EXPECT_EQ(At(4, 4), p.on ? Expected24(62) : Expected24(0)) << p.frame;
    EXPECT_EQ(At(9 + 4, 4), p.on ? Expected24(62) : Expected24(1)) << p.frame;
    EXPECT_EQ(At(18 + 4, 4), Expected24(62)) << p.frame;
  }
}

TEST(BlinkPhase, CursorEveryEightTextEverySixteen) {
  for (uint64_t f = 0; f < 64; ++f) {
    EXPECT_EQ(CursorBlinkOn(f), (f % 16) < 8) << f;
    EXPECT_EQ(TextBlinkOn(f), (f % 32) < 16) << f;
  }
}

}  // namespace
