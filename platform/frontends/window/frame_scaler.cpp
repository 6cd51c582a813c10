#include "frame_scaler.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kAspectW = 4, kAspectH = 3;

// For each of `pixels` pixels, the one of `dots` dots under its centre; and for each dot (and
// one past), the first pixel showing it or a later one.
void Sample(int dots, int pixels, std::vector<int>* dot_of, std::vector<int>* first_of) {
  dot_of->resize(pixels);
  first_of->assign(dots + 1, pixels);
  for (int p = pixels - 1; p >= 0; --p) {
    int d = static_cast<int>((2 * static_cast<int64_t>(p) + 1) * dots / (2 * static_cast<int64_t>(pixels)));
    (*dot_of)[p] = d;
    (*first_of)[d] = p;
  }
  // Dots no pixel shows (a picture smaller than the frame) start where the next one does.
  for (int d = dots - 1; d >= 0; --d) (*first_of)[d] = std::min((*first_of)[d], (*first_of)[d + 1]);
}

}  // namespace

FrameRect MonitorRect(int w, int h) {
  FrameRect r;
  if (static_cast<int64_t>(w) * kAspectH > static_cast<int64_t>(h) * kAspectW) {
    r.h = h;
    r.w = h * kAspectW / kAspectH;
  } else {
    r.w = w;
    r.h = w * kAspectH / kAspectW;
  }
  r.x = (w - r.w) / 2;
  r.y = (h - r.h) / 2;
  return r;
}

void FrameScaler::Layout(int w, int h) {
  width_ = std::max(0, w);
  height_ = std::max(0, h);
  monitor_ = MonitorRect(width_, height_);
  if (monitor_.w <= 0 || monitor_.h <= 0) monitor_ = {0, 0, 0, 0};
  Sample(kFrameWidth, monitor_.w, &column_dot_, &first_column_);
  Sample(kFrameHeight, monitor_.h, &row_dot_, &first_row_);
}

void FrameScaler::Clear(uint32_t* picture, int pitch) const {
  for (int y = 0; y < height_; ++y) std::fill(picture + static_cast<size_t>(y) * pitch, picture + static_cast<size_t>(y) * pitch + width_, 0u);
}

FrameRect FrameScaler::Draw(const uint32_t* frame, const FrameRect& part, uint32_t* picture, int pitch) const {
  if (monitor_.w == 0 || part.w <= 0 || part.h <= 0) return {0, 0, 0, 0};
  int x0 = first_column_[part.x], x1 = first_column_[part.x + part.w];
  int y0 = first_row_[part.y], y1 = first_row_[part.y + part.h];
  if (x0 >= x1 || y0 >= y1) return {0, 0, 0, 0};
  const uint32_t* above = nullptr;
  for (int y = y0; y < y1; ++y) {
    uint32_t* line = picture + static_cast<size_t>(monitor_.y + y) * pitch + monitor_.x;
    if (above != nullptr && row_dot_[y] == row_dot_[y - 1]) {
      // The same row of dots as the line above it: a copy.
      std::memcpy(line + x0, above + x0, static_cast<size_t>(x1 - x0) * sizeof *line);
    } else {
      const uint32_t* dots = frame + row_dot_[y] * kFrameWidth;
      for (int x = x0; x < x1; ++x) line[x] = dots[column_dot_[x]];
    }
    above = line;
  }
  return {monitor_.x + x0, monitor_.y + y0, x1 - x0, y1 - y0};
}
