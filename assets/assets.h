// The program's embedded assets: the song and then the nine pictures, back to back with
// nothing between them, in one block of bytes made at build time from the sources in assets/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

extern const uint8_t kAssetBlob[];
extern const size_t kAssetBlobSize;

// The song, build/assets/song.hsc compiled from assets/song/song.txt: an HSC module of 128
// instruments, the order list and five patterns, which picture_tool checks when it builds.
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

// One picture of the blob: its raw cells (character, attribute), row after row from row 1,
// covering the first `bytes` bytes of the 80 x 25 screen, at `offset` in kAssetBlob.
struct PictureAsset {
  const char* name;   // the catalogue name, which its source file names: "TitleImage"
  const char* stem;   // the file name of its source under assets/pictures/ and of its build
                      // outputs, without the extension: "title"
  size_t bytes;
  size_t offset = 0;  // laid out by LayOutPictures, not typed
};

// Gives each picture its offset: back to back after the song, in the order they are listed.
constexpr std::array<PictureAsset, kPictureCount> LayOutPictures(std::array<PictureAsset, kPictureCount> pictures) {
  size_t next = kSongBytes;
  for (PictureAsset& p : pictures) {
    p.offset = next;
    next += p.bytes;
  }
  return pictures;
}

// The nine pictures in PictureId order, each with its size.
constexpr std::array<PictureAsset, kPictureCount> kPictures = LayOutPictures({{
    {"TitleImage", "title", 3032},        // rows 1-18, columns 1-76 of row 19
    {"MenuImage", "menu", 3518},          // rows 1-21, columns 1-79 of row 22
    {"ClosingImage", "closing", 2664},    // rows 1-16, columns 1-52 of row 17
    {"ArtistImage", "artist", 3036},      // rows 1-18, columns 1-78 of row 19
    {"DistroImage", "distro", 3676},      // rows 1-22, columns 1-78 of row 23
    {"SupplierImage", "supplier", 2716},  // rows 1-16, columns 1-78 of row 17
    {"TrackerImage", "tracker", 2716},    // rows 1-16, columns 1-78 of row 17
    {"CourierImage", "courier", 2716},    // rows 1-16, columns 1-78 of row 17
    {"CoderImage", "coder", 2716},        // rows 1-16, columns 1-78 of row 17
}});

// The whole blob: the song and the nine pictures.
constexpr size_t kAssetBytes = kPictures.back().offset + kPictures.back().bytes;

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

// Each picture is whole cells, an even number of bytes, and no longer than the screen.
constexpr bool PicturesFitTheScreen() {
  for (const PictureAsset& p : kPictures) {
    if (p.bytes % 2 != 0 || p.bytes > 4000) return false;
  }
  return true;
}
static_assert(PicturesFitTheScreen());
