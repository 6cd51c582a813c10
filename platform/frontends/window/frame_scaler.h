// Lays the 720 x 400 frame out in a window's picture and enlarges it there dot by dot: the
// largest rectangle of the monitor's 4:3 shape that fits, centred on black, each of its pixels
// taking the colour of the frame's dot under its centre (nearest neighbour, no smoothing). At
// whole-number factors every dot becomes an exact block; otherwise rows or columns of dots
// differ by one pixel in size, and every dot stays sharp. Any part of the frame can be drawn
// again alone and comes out as it would in the whole, so a blink costs one cell.
#pragma once

#include <cstdint>
#include <vector>

#include "screen_render.h"

// The largest 4:3 rectangle in a w x h area, centred.
FrameRect MonitorRect(int w, int h);

class FrameScaler {
 public:
  // For a picture of w x h pixels.
  void Layout(int w, int h);
  int width() const { return width_; }
  int height() const { return height_; }
  // Where the frame lies in the picture.
  const FrameRect& monitor() const { return monitor_; }
  // Paints the whole picture black; `pitch` is in pixels, from one row to the next.
  void Clear(uint32_t* picture, int pitch) const;
  // Draws the pixels that show `part` of the frame (0xRRGGBB dots) into the picture and gives
  // them, in picture coordinates (empty when none does).
  FrameRect Draw(const uint32_t* frame, const FrameRect& part, uint32_t* picture, int pitch) const;

 private:
  int width_ = 0, height_ = 0;
  FrameRect monitor_{0, 0, 0, 0};
  // For each pixel column and row of the monitor rectangle, the frame's column and row it shows.
  std::vector<int> column_dot_, row_dot_;
  // For each column and row of the frame (and one past the last), the first pixel column and
  // row of the monitor rectangle that shows it or one after it.
  std::vector<int> first_column_, first_row_;
};
