// The program's embedded assets: the song and then the nine pictures, back to back with
// nothing between them, in one block of bytes made at build time from the sources in assets/.
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t kAssetBlob[];
extern const size_t kAssetBlobSize;

constexpr size_t kSongBytes = 7347;
