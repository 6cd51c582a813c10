// The window's enlargement of the frame: each pixel shows the dot under its centre, black
// around the 4:3 rectangle, and a part drawn again alone comes out as in the whole picture.
#include "frame_scaler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Checks FrameScaler pixel by pixel against positions worked out separately in floating point, at
// several window sizes. DotColour gives the dots a repeatable pattern, and another seed changes
// it: seeds 2 and 3 differ in the lowest bit, so a redrawn dot always changes colour. One test
// compares a whole drawing with the expected dots, the next compares a partial redraw with a full
// one, and the last covers a window without room.
uint32_t DotColour(int x, int y, uint32_t seed) { return ((x * 2654435761u) ^ (y * 40503u) ^ seed) & 0xFFFFFF; }

struct Picture {
  int w, h;
  std::vector<uint32_t> px;
  // Starts as neither black nor a copy of the frame, so that pixels Clear or Draw fail to write
  // show up in the comparisons.
  Picture(int w, int h) : w(w), h(h), px(static_cast<size_t>(w) * h, 0xABCDEF) {}
};

class FrameScalerTest : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(FrameScalerTest, EveryPixelShowsTheDotUnderItsCentre) {
  auto [w, h] = GetParam();
  auto frame = std::make_unique<ScreenFrame>();
  for (int y = 0; y < kFrameHeight; ++y)
    for (int x = 0; x < kFrameWidth; ++x) frame->pixels[y * kFrameWidth + x] = DotColour(x, y, 1);
  FrameScaler scaler;
  scaler.Layout(w, h);
  Picture pic(w, h);
  scaler.Clear(pic.px.data(), w);
  FrameRect drawn = scaler.Draw(frame->pixels, {0, 0, kFrameWidth, kFrameHeight}, pic.px.data(), w);
  FrameRect m = scaler.monitor();
  // One side is rounded down to a whole pixel: 1921 x 1081 gives 1441 x 1081, where 4323 against
  // 4324 is off by 1.
  EXPECT_LE(std::abs(m.w * 3 - m.h * 4), 4) << m.w << "x" << m.h;  // 4:3 but for rounding
  EXPECT_TRUE(m.w == w || m.h == h);
  EXPECT_EQ(drawn.x, m.x);
  EXPECT_EQ(drawn.y, m.y);
  EXPECT_EQ(drawn.w, m.w);
  EXPECT_EQ(drawn.h, m.h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t want = 0;
      if (x >= m.x && x < m.x + m.w && y >= m.y && y < m.y + m.h) {
        // The half moves to the pixel's centre: 180 pixels across 720 dots put pixel 0 at 0.5 *
        // 720 / 180, dot 2.
        int dx = static_cast<int>((x - m.x + 0.5) * kFrameWidth / m.w);
        int dy = static_cast<int>((y - m.y + 0.5) * kFrameHeight / m.h);
        want = frame->pixels[dy * kFrameWidth + dx];
      }
      ASSERT_EQ(pic.px[static_cast<size_t>(y) * w + x], want) << x << "," << y << " in " << w << "x" << h;
    }
}

TEST_P(FrameScalerTest, APartDrawnAloneMatchesTheWhole) {
  auto [w, h] = GetParam();
  auto before = std::make_unique<ScreenFrame>(), after = std::make_unique<ScreenFrame>();
  FrameScaler scaler;
  scaler.Layout(w, h);
  // Cells at the corners, the middle, and one dot.
  const FrameRect kParts[] = {{0, 0, 9, 16}, {711, 384, 9, 16}, {360, 200, 9, 16}, {0, 0, 720, 400}, {101, 57, 1, 1}};
  for (const FrameRect& part : kParts) {
    // Both frames start equal for each part, so that nothing from the previous part counts as a
    // change.
    for (int i = 0; i < kFrameWidth * kFrameHeight; ++i) before->pixels[i] = after->pixels[i] = DotColour(i % kFrameWidth, i / kFrameWidth, 2);
    for (int y = part.y; y < part.y + part.h; ++y)
      for (int x = part.x; x < part.x + part.w; ++x) after->pixels[y * kFrameWidth + x] = DotColour(x, y, 3);
    Picture shown(w, h), whole(w, h);
    scaler.Clear(shown.px.data(), w);
    scaler.Draw(before->pixels, {0, 0, kFrameWidth, kFrameHeight}, shown.px.data(), w);
    const Picture old_shown = shown;
    // Draws over the old picture without clearing, as a running window would. At 180 x 135 the
    // single dot in column 101 falls between pixels showing 98 and 102, so the rectangle is empty
    // and nothing may change.
    FrameRect r = scaler.Draw(after->pixels, part, shown.px.data(), w);
    scaler.Clear(whole.px.data(), w);
    scaler.Draw(after->pixels, {0, 0, kFrameWidth, kFrameHeight}, whole.px.data(), w);
    ASSERT_EQ(shown.px, whole.px) << part.x << "," << part.y << " in " << w << "x" << h;
    // What changed on screen lies inside the rectangle sent to the display.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (shown.px[static_cast<size_t>(y) * w + x] != old_shown.px[static_cast<size_t>(y) * w + x]) {
          ASSERT_TRUE(x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) << x << "," << y;
        }
  }
}

// The window at its first size, twice that, wider and taller than 4:3, smaller than the frame.
INSTANTIATE_TEST_SUITE_P(Sizes, FrameScalerTest,
                         ::testing::Values(std::pair{720, 540}, std::pair{1440, 1080}, std::pair{1000, 700},
                                           std::pair{300, 600}, std::pair{180, 135}, std::pair{1921, 1081}));

TEST(FrameScaler, NoRoomDrawsNothing) {
  FrameScaler scaler;
  // A height of 0 makes the monitor rectangle empty, so Draw must return before it touches the
  // picture; the 7 in `px` would reveal a write.
  scaler.Layout(1, 0);
  auto frame = std::make_unique<ScreenFrame>();
  uint32_t px = 7;
  EXPECT_EQ(scaler.Draw(frame->pixels, {0, 0, kFrameWidth, kFrameHeight}, &px, 1).w, 0);
  EXPECT_EQ(px, 7u);
}

}  // namespace
