// picture_sheet: draws picture sources as the window shows them and writes them as one PNG,
// in a grid of whole 720 x 400 screens. For looking at the art while drawing it and for
// sheets that set pictures side by side.
//
//   picture_sheet OUT.png [--columns N] SOURCE...
//
// Each picture stands on a black screen as the program shows it (the cells after its end
// cleared, no cursor) in the standard VGA palette; the screens are laid out row by row,
// N to a row (1 by default), with a dark grey gap between them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"
#include "picture_codec.h"
#include "screen_render.h"

namespace {

constexpr int kGap = 8;
constexpr uint32_t kGapColour = 0x303030;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PictureError(path + ": cannot be read");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Render(const PictureSource& picture, ScreenFrame* out) {
  ResetMachine();
  std::memset(g_machine.memory, 0, kScreenBytes);
  std::memcpy(g_machine.memory, picture.bytes.data(), picture.bytes.size());
  g_machine.cursor.start |= kCursorOffBit;
  RenderScreen(g_machine, 0, out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path;
  int columns = 1;
  std::vector<std::string> sources;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--columns" && i + 1 < argc) {
      columns = std::atoi(argv[++i]);
    } else if (out_path.empty()) {
      out_path = arg;
    } else {
      sources.push_back(arg);
    }
  }
  if (out_path.empty() || sources.empty() || columns < 1) {
    std::cerr << "usage: picture_sheet OUT.png [--columns N] SOURCE...\n";
    return 2;
  }
  const int across = std::min<int>(columns, static_cast<int>(sources.size()));
  const int down = (static_cast<int>(sources.size()) + columns - 1) / columns;
  const int width = across * kFrameWidth + (across - 1) * kGap;
  const int height = down * kFrameHeight + (down - 1) * kGap;
  std::vector<uint32_t> sheet(static_cast<size_t>(width) * height, kGapColour);
  auto frame = std::make_unique<ScreenFrame>();
  try {
    for (size_t i = 0; i < sources.size(); ++i) {
      Render(ParsePictureSource(ReadText(sources[i]), sources[i]), frame.get());
      const int x0 = static_cast<int>(i % columns) * (kFrameWidth + kGap);
      const int y0 = static_cast<int>(i / columns) * (kFrameHeight + kGap);
      for (int y = 0; y < kFrameHeight; ++y) {
        std::memcpy(&sheet[static_cast<size_t>(y0 + y) * width + x0], &frame->pixels[y * kFrameWidth],
                    kFrameWidth * sizeof(uint32_t));
      }
    }
  } catch (const PictureError& e) {
    std::cerr << "picture_sheet: " << e.what() << "\n";
    return 1;
  }
  if (!WritePngPixels(out_path.c_str(), sheet.data(), width, height)) {
    std::cerr << "picture_sheet: " << out_path << ": cannot be written\n";
    return 1;
  }
  return 0;
}
