// The picture tool's conversions: the text source form of a picture to its raw cells and
// back, the 80-column .BIN with a SAUCE record that scene editors open, and the generated
// C++ source of the asset blob.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "assets.h"

// One picture as the tool holds it.
struct PictureSource {
  PictureId id;
  std::vector<uint8_t> bytes;       // exactly PictureOf(id).bytes: (character, attribute) cells
  std::vector<std::string> header;  // the lines before "picture ...", kept as written
};

// A malformed source or editor file. what() names the file, and the line where there is one:
// "assets/pictures/coder.txt:12: row 9, column 3: ...".
class PictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kScreenColumns = 80;
constexpr size_t kRowBytes = 2 * kScreenColumns;

// Reads a picture source; `file` names it in messages. Checks the size, every row, every
// glyph and colour, and the picture's labels and blank areas.
PictureSource ParsePictureSource(std::string_view text, const std::string& file);

// The source text of a picture, in the form ParsePictureSource reads, with its header first.
std::string WritePictureSource(const PictureSource& picture);

// The picture as an 80-column binary text file for a scene editor: whole rows (the cells
// after the picture's end are character 0 on attribute 0), an end-of-file mark and a SAUCE
// record saying BinaryText, 80 columns, blink mode, 9-dot letters, the VGA font. `date` is
// CCYYMMDD.
std::vector<uint8_t> ExportSauceBin(const PictureSource& picture, const std::string& date);

// Brings a picture back from a .BIN an editor saved, with or without a SAUCE record (a bare
// file is taken as 80 columns wide). Cells after the picture's end must be blank; blank-looking
// cells in the areas the program writes into are stored as the one blank cell. Runs the same
// checks as ParsePictureSource.
PictureSource ImportBin(std::span<const uint8_t> bin, PictureId id, const std::string& file,
                        std::vector<std::string> header);

// The C++ source that defines kAssetBlob and kAssetBlobSize from the song and the pictures.
std::string BlobSource(std::span<const uint8_t> song, const std::vector<PictureSource>& pictures);
