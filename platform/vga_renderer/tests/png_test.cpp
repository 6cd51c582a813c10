// The PNG writer read back by a small decoder here: signature, chunk CRCs, header, and every
// dot of the picture; and WriteScreenPng gives the renderer's picture of the machine.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "screen_render.h"
#include "temp_folder.h"
#include "test_machine.h"

namespace {

// The top byte is widened before its shift because a promoted int could overflow into the sign
// bit. Bytes 00 00 02 D0 give 720.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// `ok` turns true only after the last check; until then `error` names the check that failed.
// `pixels` holds 0xRRGGBB row after row, the layout of ScreenFrame, so the two compare directly.
struct Decoded {
  bool ok = false;
  std::string error;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Decodes the one kind of PNG the writer makes (8-bit RGB, no interlace), checking every CRC.
Decoded ReadPng(const std::string& path) {
  Decoded d;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The comma expression sets the error, then returns `d` with `ok` still false; the later
  // failures do the same.
  if (f.size() < 8 || std::memcmp(f.data(), kSig, 8) != 0) return d.error = "signature", d;
  std::vector<uint8_t> idat;
  bool ended = false;
  // 12 bytes are the length, type and CRC, the whole of a chunk without data such as IEND.
  for (size_t at = 8; at + 12 <= f.size() && !ended;) {
    uint32_t len = Be32(&f[at]);
    if (at + 12 + len > f.size()) return d.error = "chunk cut short", d;
    std::string type(reinterpret_cast<const char*>(&f[at + 4]), 4);
    const uint8_t* data = &f[at + 8];
    // The CRC covers type and data but not the length, so it starts at `at + 4` and spans 4 + len
    // bytes.
    if (crc32(0, &f[at + 4], 4 + len) != Be32(data + len)) return d.error = "CRC of " + type, d;
    if (type == "IHDR") {
      d.width = static_cast<int>(Be32(data));
      d.height = static_cast<int>(Be32(data + 4));
      if (data[8] != 8 || data[9] != 2 || data[12] != 0) return d.error = "not 8-bit RGB", d;
    } else if (type == "IDAT") {
      // PNG allows one zlib stream to be split over several IDAT chunks, so they are joined before
      // unpacking.
      idat.insert(idat.end(), data, data + len);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + len;
  }
  if (!ended) return d.error = "no IEND", d;
  // A filter byte precedes the dots of each line: 3 x 2 dots take 2 * (1 + 9) = 20 bytes.
  // uncompress overwrites `raw_size` with the length it produced, so the check below works out the
  // expected size again.
  uLongf raw_size = static_cast<uLongf>(d.height) * (1 + d.width * 3);
  std::vector<uint8_t> raw(raw_size);
  if (uncompress(raw.data(), &raw_size, idat.data(), idat.size()) != Z_OK ||
      raw_size != static_cast<uLongf>(d.height) * (1 + d.width * 3))
    return d.error = "image data", d;
  for (int y = 0; y < d.height; ++y) {
    const uint8_t* line = &raw[y * (1 + d.width * 3)];
    if (line[0] != 0) return d.error = "filter", d;
    for (int x = 0; x < d.width; ++x)
      d.pixels.push_back(uint32_t(line[1 + x * 3]) << 16 | line[2 + x * 3] << 8 | line[3 + x * 3]);
  }
  d.ok = true;
  return d;
}

TEST(Png, SmallPictureReadsBack) {
  // Unequal sides and the three different bytes of 0x123456 expose swapped dimensions or channels.
  const uint32_t kPixels[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0xFFFFFF, 0x123456};
  TempFolder dir("applyform_png_test");
  std::string path = (dir / "small.png").string();
  ASSERT_TRUE(WritePngPixels(path.c_str(), kPixels, 3, 2));
  Decoded d = ReadPng(path);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.width, 3);
  EXPECT_EQ(d.height, 2);
  EXPECT_EQ(d.pixels, std::vector<uint32_t>(std::begin(kPixels), std::end(kPixels)));
}

TEST(Png, ScreenPngIsTheRenderedFrame) {
  TestMachine tm;
  PString text("Pictures of any screen");
  MoveCursor(3, 4);
  SetForeground(14);
  WriteText(text);
  TempFolder dir("applyform_png_test");
  std::string path = (dir / "screen.png").string();
  ASSERT_TRUE(WriteScreenPng(g_machine, path.c_str()));
  auto frame = std::make_unique<ScreenFrame>();
  // This overload uses the machine's own frame counter, as WriteScreenPng does, so the blink
  // phases agree.
  RenderScreen(g_machine, frame.get());
  Decoded d = ReadPng(path);
  ASSERT_TRUE(d.ok) << d.error;
  // The sizes must match first, since memcmp below reads a whole frame from `d.pixels`.
  ASSERT_EQ(d.width, kFrameWidth);
  ASSERT_EQ(d.height, kFrameHeight);
  EXPECT_EQ(0, std::memcmp(d.pixels.data(), frame->pixels, sizeof frame->pixels));
  // Yellow letters are there: the picture is not blank.
  EXPECT_NE(std::count(d.pixels.begin(), d.pixels.end(), 0xFFFF55u), 0);
}

TEST(Png, UnwritablePathFails) {
  TestMachine tm;
  EXPECT_FALSE(WriteScreenPng(g_machine, "/nonexistent-directory/screen.png"));
  const uint32_t one = 0;
  TempFolder dir("applyform_png_test");
  // A zero width is refused before a dot is read or the file opened.
  EXPECT_FALSE(WritePngPixels((dir / "empty.png").c_str(), &one, 0, 1));
}

}  // namespace
