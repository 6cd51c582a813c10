// The program's embedded assets: the song and then the nine pictures, back to back with
// nothing between them, in one block of bytes made at build time from the sources in assets/.
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t kAssetBlob[];
extern const size_t kAssetBlobSize;

constexpr size_t kSongBytes = 7347;

// The nine pictures in the order they follow the song in the blob.
enum class PictureId : uint8_t {
  TitleImage,
  MenuImage,
  ClosingImage,
  ArtistImage,
  DistroImage,
  SupplierImage,
  TrackerImage,
  CourierImage,
  CoderImage,
};
constexpr size_t kPictureCount = 9;

// Where one picture lies in kAssetBlob: its raw cells (character, attribute), row after row
// from row 1, covering the first `bytes` bytes of the 80 x 25 screen.
struct PictureAsset {
  const char* name;
  size_t offset;
  size_t bytes;
};

constexpr PictureAsset kPictures[kPictureCount] = {
    {"TitleImage", 7347, 3032},     // rows 1-18, columns 1-76 of row 19
    {"MenuImage", 10379, 3518},     // rows 1-21, columns 1-79 of row 22
    {"ClosingImage", 13897, 2664},  // rows 1-16, columns 1-52 of row 17
    {"ArtistImage", 16561, 3036},   // rows 1-18, columns 1-78 of row 19
    {"DistroImage", 19597, 3676},   // rows 1-22, columns 1-78 of row 23
    {"SupplierImage", 23273, 2716}, // rows 1-16, columns 1-78 of row 17
    {"TrackerImage", 25989, 2716},  // rows 1-16, columns 1-78 of row 17
    {"CourierImage", 28705, 2716},  // rows 1-16, columns 1-78 of row 17
    {"CoderImage", 31421, 2716},    // rows 1-16, columns 1-78 of row 17
};

// The whole blob: the song and the nine pictures.
constexpr size_t kAssetBytes = 34137;

constexpr const PictureAsset& PictureOf(PictureId id) { return kPictures[static_cast<size_t>(id)]; }

// The form picture of a role, numbered as the menu lists them: 1 Coder, 2 Artist, 3 Tracker,
// 4 Courier, 5 Supplier, 6 Distro Site (the Coder's for any other number).
constexpr PictureId RolePicture(int role) {
  constexpr PictureId kByRole[7] = {PictureId::CoderImage,   PictureId::CoderImage,   PictureId::ArtistImage,
                                    PictureId::TrackerImage, PictureId::CourierImage, PictureId::SupplierImage,
                                    PictureId::DistroImage};
  return role >= 1 && role <= 6 ? kByRole[role] : PictureId::CoderImage;
}

// The song is the first kSongBytes bytes of the blob.
inline const uint8_t* SongBytes() { return kAssetBlob; }

// The first byte of a picture's cells; PictureOf(id).bytes of them follow.
inline const uint8_t* PictureBytes(PictureId id) { return kAssetBlob + PictureOf(id).offset; }

// The table above is laid out back to back after the song, each picture an even number of
// bytes no longer than the screen.
constexpr bool PicturesBackToBack() {
  size_t next = kSongBytes;
  for (const PictureAsset& p : kPictures) {
    if (p.offset != next || p.bytes % 2 != 0 || p.bytes > 4000) return false;
    next += p.bytes;
  }
  return next == kAssetBytes;
}
static_assert(PicturesBackToBack());
