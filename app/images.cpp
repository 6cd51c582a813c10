// The pictures as ScreenImage views into the embedded assets (the song first, then the nine
// pictures back to back in their catalogue order), and ShowImage.
#include "images.h"

#include <cstring>

#include "assets.h"
#include "machine.h"

namespace {

ScreenImage Picture(PictureId id) {
  return {PictureBytes(id), static_cast<uint16_t>(PictureOf(id).bytes)};
}

}  // namespace

ScreenImage TitleImage() { return Picture(PictureId::TitleImage); }
ScreenImage MenuImage() { return Picture(PictureId::MenuImage); }
ScreenImage ClosingImage() { return Picture(PictureId::ClosingImage); }

ScreenImage RoleImage(int role) { return Picture(RolePicture(role)); }

const uint8_t* Song() { return SongBytes(); }

void ShowImage(const uint8_t* image, uint16_t size) {
  if (size > kScreenBytes) size = kScreenBytes;
  std::memcpy(VideoCells, image, size);
  std::memset(VideoCells + size, 0, kScreenBytes - size);
}
