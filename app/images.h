// The nine pictures the program carries, as ScreenImage views into the embedded assets, and
// ShowImage, which puts one on the screen.
#pragma once

#include <cstddef>
#include <cstdint>

// A picture stored as the first `size` bytes of a text screen: (character, attribute) cells,
// row after row, no header.
struct ScreenImage {
  const uint8_t* bytes;
  uint16_t size;
};

ScreenImage TitleImage();
ScreenImage MenuImage();
ScreenImage ClosingImage();
// The role's form picture, for role 1 to 6.
ScreenImage RoleImage(int role);
// The song, at the start of the assets.
const uint8_t* Song();

// Copies `size` bytes of the image to VideoCells from its first byte; every later byte up to
// the 4000th becomes 0. Cursor, window and colours are not touched.
void ShowImage(const uint8_t* image, uint16_t size);
inline void ShowImage(ScreenImage image) { ShowImage(image.bytes, image.size); }
