// Where each picture lies in the embedded assets: the song first, then the nine pictures back
// to back in their catalogue order.
#include "app/images.h"

#include <cstring>

#include "assets/assets.h"
#include "platform/machine.h"

namespace {

enum PictureIndex { kTitle, kMenu, kClosing, kArtist, kDistro, kSupplier, kTracker, kCourier, kCoder, kPictureCount };

// Sizes in bytes, in the order the pictures are stored.
constexpr uint16_t kPictureBytes[kPictureCount] = {3032, 3518, 2664, 3036, 3676, 2716, 2716, 2716, 2716};

ScreenImage Picture(int index) {
  size_t offset = kSongBytes;
  for (int i = 0; i < index; ++i) offset += kPictureBytes[i];
  return {kAssetBlob + offset, kPictureBytes[index]};
}

}  // namespace

ScreenImage TitleImage() { return Picture(kTitle); }
ScreenImage MenuImage() { return Picture(kMenu); }
ScreenImage ClosingImage() { return Picture(kClosing); }
ScreenImage ArtistImage() { return Picture(kArtist); }
ScreenImage DistroImage() { return Picture(kDistro); }
ScreenImage SupplierImage() { return Picture(kSupplier); }
ScreenImage TrackerImage() { return Picture(kTracker); }
ScreenImage CourierImage() { return Picture(kCourier); }
ScreenImage CoderImage() { return Picture(kCoder); }

ScreenImage RoleImage(int role) {
  constexpr int kByRole[7] = {kCoder, kCoder, kArtist, kTracker, kCourier, kSupplier, kDistro};
  return Picture(kByRole[role]);
}

const uint8_t* Song() { return kAssetBlob; }

void ShowImage(const uint8_t* image, uint16_t size) {
  if (size > kScreenBytes) size = kScreenBytes;
  std::memcpy(VideoCells, image, size);
  std::memset(VideoCells + size, 0, kScreenBytes - size);
}
