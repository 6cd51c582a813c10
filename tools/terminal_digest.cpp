// terminal_digest: the bytes the terminal frontend would write for whole runs, frame by frame,
// for checking that a change of structure leaves the terminal's byte stream as it was: build it
// on both commits, run each, and compare the outputs with cmp.
//
//   terminal_digest OUT
//
// Plays the runs of run_digest (see digest_runs.h) and renders every frame as the terminal
// frontend does, once for each of several terminals: each colour depth, ASCII glyphs, palette
// fades, a larger terminal with the picture centred, one a row short, and a light background
// once the DOS screen is back. Each frame gives one line per terminal: the byte count and a
// hash of the bytes. The size notice's lines for a few sizes close the file.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "digest_runs.h"
#include "machine.h"
#include "terminal_frame.h"

namespace fs = std::filesystem;

namespace {

// One terminal the frames are rendered for, and what the frontend keeps about it.
struct Terminal {
  ColourDepth depth;
  const char* size_and_glyphs;  // after the colour mode's name, in the terminal's label
  int cols, rows;
  bool ascii = false;
  bool palette = false;           // fades as palette changes, until the DOS screen is back
  bool light_background = false;  // the user's own screen is light
  std::string label = std::string(palette ? "palette" : ColourModeOf(depth).name) + size_and_glyphs;
  TermScreen shown{};
  bool dos_screen = false;
  DosScreenFollower follower{};
};

std::vector<Terminal> Terminals() {
  std::vector<Terminal> t;
  t.push_back({ColourDepth::kTrueColour, "", 80, 25});
  t.push_back({ColourDepth::kXterm256, "", 80, 25});
  t.push_back({ColourDepth::kAnsi16, "", 80, 25, false, false, true});
  t.push_back({ColourDepth::kTrueColour, " ascii", 80, 25, true});
  t.push_back({ColourDepth::kAnsi16, " ascii", 80, 25, true});
  t.push_back({ColourDepth::kXterm256, "", 80, 25, false, true});
  t.push_back({ColourDepth::kTrueColour, " 132x43", 132, 43});
  t.push_back({ColourDepth::kTrueColour, " ascii 101x30", 101, 30, true, true, true});
  t.push_back({ColourDepth::kXterm256, " 80x24", 80, 24});
  return t;
}

// What the terminal frontend writes for one frame (its Draw, without the size notice).
std::string Frame(const Machine& m, Terminal* t) {
  std::string out;
  if (m.dos_screen_restored && !t->dos_screen) {
    // The user's own screen: the model's cursor row where the terminal's cursor was, taken as
    // the bottom row as when the terminal does not answer.
    t->dos_screen = true;
    t->palette = false;
    for (auto& row : t->shown.cells)
      for (TermCell& c : row) c = DosBlankCell();
    t->shown.valid = true;
    t->shown.pen_known = false;
    t->shown.cursor_row = t->rows - 1;
    t->shown.cursor_col = 0;
    t->follower = StartFollowing(std::min(t->rows, kScreenRows) - 1, t->rows - 1, m.restore_scroll_count);
  }
  FrameLayout layout;
  layout.depth = t->depth;
  layout.palette = t->palette;
  layout.terminal_cols = t->cols;
  layout.terminal_rows = t->rows;
  layout.ascii = t->ascii;
  if (t->dos_screen) {
    FollowScrolls(m, t->rows, &t->follower, &t->shown, &out);
    layout.dos_screen = true;
    layout.row_offset = t->follower.row_offset;
    layout.light_background = t->light_background;
  } else {
    layout.view_top = ViewTop(m, t->rows);
    FrameOrigin origin = CentredOrigin(t->cols, t->rows);
    layout.origin_row = origin.row;
    layout.origin_col = origin.col;
  }
  RenderFrame(m, layout, &t->shown, &out);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: terminal_digest OUT\n");
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  fs::path work = fs::temp_directory_path() / ("terminal-digest-" + std::to_string(getpid()));
  for (auto [role, kind] : DigestRuns()) {
    fprintf(out, "== run role %d kind %d\n", role, kind);
    std::vector<Terminal> terminals = Terminals();
    uint64_t total = 0;
    PlayDigestRun(work, role, kind, [&](const Machine& m) {
      for (Terminal& t : terminals) {
        std::string bytes = Frame(m, &t);
        total += bytes.size();
        fprintf(out, "%llu %s: %zu %016llx\n", (unsigned long long)m.frames, t.label.c_str(), bytes.size(),
                (unsigned long long)Fnv(bytes.data(), bytes.size()));
      }
    });
    fprintf(out, "bytes %llu\n", (unsigned long long)total);
  }
  fs::remove_all(work);
  for (auto [cols, rows] : {std::pair{80, 23}, {79, 25}, {40, 10}, {20, 5}}) {
    fprintf(out, "== notice %d x %d\n", cols, rows);
    for (const std::string& line : SizeNoticeLines(cols, rows, cols)) fprintf(out, "%s\n", line.c_str());
  }
  fclose(out);
  return 0;
}
