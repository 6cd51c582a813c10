// The embedded blob as the program sees it: the song first, then the nine pictures with their
// sizes and order, each form's labels at their rows and columns, the cells the program writes
// left blank, and no blink bit anywhere. The build's raw and editor files match the blob.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets.h"

namespace {

// Checks the linked asset blob against facts typed a second time here instead of taken from
// assets.h: the sizes, labels and blank areas are constant tables, which the tests walk while
// reading the blob through PictureBytes, CharAt and AttributeAt. Two of the tests compare the blob
// with files the build left on disk, loaded whole by ReadFileBytes. The tests share no changing
// state, so they can run in any order. A change to a picture's size, labels or blank areas needs
// the matching table changed too.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT and not ASSERT, because ASSERT works only in functions that return void. A file that
  // cannot be opened is reported by its path and gives an empty vector, which the callers' size
  // checks then reject.
  EXPECT_TRUE(in) << path;
  // istreambuf_iterator takes every byte as it is, where istream_iterator would skip whitespace.
  // The empty braces are the end-of-stream iterator.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Each picture's size as the rows it covers: whole rows from row 1, then the cells of one more.
struct CatalogueEntry {
  PictureId id;
  const char* name;
  // Rows of 80 cells that are covered completely, 160 bytes each.
  int full_rows;
  // Cells covered in the row after those, counted from column 1.
  int cells_of_last_row;
};

// Written as rows and cells, while kPictures has bytes, so that a slip in either one shows as a
// mismatch. The entries must stand in PictureId order, because the first test uses their index as
// the id.
constexpr CatalogueEntry kCatalogue[] = {
    {PictureId::TitleImage, "TitleImage", 18, 76},
    {PictureId::MenuImage, "MenuImage", 21, 79},
    {PictureId::ClosingImage, "ClosingImage", 16, 52},
    {PictureId::ArtistImage, "ArtistImage", 18, 78},
    {PictureId::DistroImage, "DistroImage", 22, 78},
    {PictureId::SupplierImage, "SupplierImage", 16, 78},
    {PictureId::TrackerImage, "TrackerImage", 16, 78},
    {PictureId::CourierImage, "CourierImage", 16, 78},
    {PictureId::CoderImage, "CoderImage", 16, 78},
};

// The cell at a 1-based column and row of a picture, read from the blob.
uint8_t CharAt(PictureId id, int row, int column) {
  // A cell is two bytes, the character first. Row 9, column 3 is cell 8 * 80 + 2 = 642, so byte
  // 1284. Nothing checks the range: a position past the picture's last cell would read whatever
  // follows it in the blob.
  return PictureBytes(id)[2 * ((row - 1) * 80 + (column - 1))];
}
uint8_t AttributeAt(PictureId id, int row, int column) {
  // The attribute is the byte after the character: 1285 for row 9, column 3.
  return PictureBytes(id)[2 * ((row - 1) * 80 + (column - 1)) + 1];
}

TEST(AssetBlob, PicturesFollowTheSongInCatalogueOrderWithTheirSizes) {
  // Runs along the blob as the pictures are checked, starting at the first byte after the song.
  size_t offset = kSongBytes;
  for (size_t i = 0; i < std::size(kCatalogue); ++i) {
    const CatalogueEntry& entry = kCatalogue[i];
    SCOPED_TRACE(entry.name);
    // PictureOf uses the enum value as an index into kPictures, so each id has to equal its place
    // in the list.
    EXPECT_EQ(static_cast<size_t>(entry.id), i);
    EXPECT_STREQ(kPictures[i].name, entry.name);
    // The menu, for example: 21 * 160 + 79 * 2 = 3518 bytes.
    const size_t bytes = entry.full_rows * 160u + entry.cells_of_last_row * 2u;
    EXPECT_EQ(kPictures[i].bytes, bytes);
    EXPECT_EQ(kPictures[i].offset, offset);
    EXPECT_EQ(PictureBytes(entry.id), kAssetBlob + offset);
    offset += bytes;
  }
  // After the last picture the offset is 7347 + 26790 = 34137. Comparing it with the real size
  // catches a blob that is cut short or has bytes after the last picture.
  EXPECT_EQ(kAssetBlobSize, offset);
}

TEST(AssetBlob, StartsWithTheSongBytes) {
  const std::vector<uint8_t> song = ReadFileBytes(APPLYFORM_SONG_FILE);
  // ASSERT, because the comparison below reads kSongBytes bytes and would run past the end of a
  // shorter file.
  ASSERT_EQ(song.size(), kSongBytes);
  EXPECT_EQ(std::memcmp(SongBytes(), song.data(), kSongBytes), 0);
}

// A text expected in consecutive cells of one row. Only its characters are compared, not its
// colours.
struct Label {
  PictureId id;
  // Row and column count from 1, as CharAt takes them. The row comes first here, unlike in Area.
  int row;
  int column;
  const char* text;
};

// Compared byte for byte, so spelling and capitals count: the Coder's form has "age:" where others
// have "Age:". The Artist and Distro Site forms start two rows lower and two columns further
// right, with "First Name:" at row 11, column 5 instead of row 9, column 3.
constexpr Label kLabels[] = {
    {PictureId::CoderImage, 9, 3, "First Name:"},
    {PictureId::CoderImage, 10, 3, "Voice Number:"},
    {PictureId::CoderImage, 11, 3, "Handle:"},
    {PictureId::CoderImage, 12, 3, "City:"},
    {PictureId::CoderImage, 13, 3, "Country:"},
    {PictureId::CoderImage, 14, 3, "age:"},
    {PictureId::CoderImage, 15, 3, "In What Languagez Do You Program:"},
    {PictureId::CoderImage, 16, 3, "Are You In Any Groups? (What Groups?)"},
    {PictureId::TrackerImage, 9, 3, "First Name:"},
    {PictureId::TrackerImage, 10, 3, "Voice Number:"},
    {PictureId::TrackerImage, 11, 3, "Handle:"},
    {PictureId::TrackerImage, 12, 3, "City:"},
    {PictureId::TrackerImage, 13, 3, "Country:"},
    {PictureId::TrackerImage, 14, 3, "Age:"},
    {PictureId::TrackerImage, 15, 3, "What Works Are You Special Of? S3Ms/HSCs/MODs?:"},
    {PictureId::TrackerImage, 16, 3, "Are You In Any Groups? (What Groups?)"},
    {PictureId::CourierImage, 9, 3, "First Name:"},
    {PictureId::CourierImage, 10, 3, "Voice Number:"},
    {PictureId::CourierImage, 11, 3, "Handle:"},
    {PictureId::CourierImage, 12, 3, "City:"},
    {PictureId::CourierImage, 13, 3, "Country:"},
    {PictureId::CourierImage, 14, 3, "Age:"},
    {PictureId::CourierImage, 15, 3, "Accessible Sourcez: (Where Do You Got Acounts?):"},
    {PictureId::CourierImage, 16, 3, "Are You In Any Groups? (What Groups?)"},
    {PictureId::SupplierImage, 9, 3, "First Name:"},
    {PictureId::SupplierImage, 10, 3, "Voice Number:"},
    {PictureId::SupplierImage, 11, 3, "Handle:"},
    {PictureId::SupplierImage, 12, 3, "City:"},
    {PictureId::SupplierImage, 13, 3, "Country:"},
    {PictureId::SupplierImage, 14, 3, "Age:"},
    {PictureId::SupplierImage, 15, 3, "Where Are Your Sources? (CD*RIPs/iNTERNeT/oTHERs)?"},
    {PictureId::SupplierImage, 16, 3, "Are You In Any Groups? (What GroupZ?)"},
    {PictureId::ArtistImage, 11, 5, "First Name:"},
    {PictureId::ArtistImage, 12, 5, "Voice Number:"},
    {PictureId::ArtistImage, 13, 5, "Handle:"},
    {PictureId::ArtistImage, 14, 5, "City:"},
    {PictureId::ArtistImage, 15, 5, "Country:"},
    {PictureId::ArtistImage, 16, 5, "Age:"},
    {PictureId::ArtistImage, 17, 5, "What Are You Special Of? ANSiS/aSCiiS/GiFs?"},
    {PictureId::ArtistImage, 18, 5, "Are You In Any Groups? (What Groups?)"},
    {PictureId::DistroImage, 11, 5, "First Name:"},
    {PictureId::DistroImage, 12, 5, "Voice Number:"},
    {PictureId::DistroImage, 13, 5, "Handle:"},
    {PictureId::DistroImage, 14, 5, "City:"},
    {PictureId::DistroImage, 15, 5, "Country:"},
    {PictureId::DistroImage, 16, 5, "Openning Hourz:"},
    {PictureId::DistroImage, 17, 5, "Board Name:"},
    {PictureId::DistroImage, 18, 5, "Board's Number(s):"},
    {PictureId::DistroImage, 19, 5, "HD Size:"},
    {PictureId::DistroImage, 20, 5, "Modems Speeds:"},
    {PictureId::DistroImage, 21, 5, "Dayz Warez: o-"},
    {PictureId::DistroImage, 22, 5, "Are You In Any Groupz? (What Groupz?)"},
};

// Collects the cells under each label into a string before comparing, so that a failure shows the
// text really found there, for instance the same label shifted by a column.
TEST(AssetBlob, FormPicturesHoldTheirLabelsAtTheirRowsAndColumns) {
  for (const Label& label : kLabels) {
    std::string found;
    for (size_t i = 0; i < std::strlen(label.text); ++i) {
      found += static_cast<char>(CharAt(label.id, label.row, label.column + static_cast<int>(i)));
    }
    EXPECT_EQ(found, label.text) << PictureOf(label.id).name << " row " << label.row;
  }
}

// Cells the program writes itself: every answer field at its column, row and width (a choice
// as wide as the wider of its display and its "Else" editor), the Distro Site's own label,
// and the menu's prompt and role names.
struct Area {
  PictureId id;
  // The column comes before the row here, the other way round from Label.
  int column;
  int row;
  // Cells from `column` on: column 15 with width 26 covers columns 15 to 40.
  int width;
};

// An answer starts after its label and a gap: "First Name:" fills columns 3 to 13 and its field
// begins at 15. One row can hold several areas, as row 21 of the Distro Site does with columns
// 19-20, 30-42 and 44-56.
constexpr Area kProgramAreas[] = {
    // Coder, Tracker, Courier, Supplier: the common fields at shift 0.
    {PictureId::CoderImage, 15, 9, 26},   {PictureId::CoderImage, 17, 10, 14},
    {PictureId::CoderImage, 11, 11, 23},  {PictureId::CoderImage, 9, 12, 20},
    {PictureId::CoderImage, 12, 13, 20},  {PictureId::CoderImage, 8, 14, 2},
    {PictureId::CoderImage, 37, 15, 9},   {PictureId::CoderImage, 41, 16, 30},
    {PictureId::TrackerImage, 15, 9, 26}, {PictureId::TrackerImage, 17, 10, 14},
    {PictureId::TrackerImage, 11, 11, 23}, {PictureId::TrackerImage, 9, 12, 20},
    {PictureId::TrackerImage, 12, 13, 20}, {PictureId::TrackerImage, 8, 14, 2},
    {PictureId::TrackerImage, 51, 15, 10}, {PictureId::TrackerImage, 41, 16, 30},
    {PictureId::CourierImage, 15, 9, 26}, {PictureId::CourierImage, 17, 10, 14},
    {PictureId::CourierImage, 11, 11, 23}, {PictureId::CourierImage, 9, 12, 20},
    {PictureId::CourierImage, 12, 13, 20}, {PictureId::CourierImage, 8, 14, 2},
    {PictureId::CourierImage, 52, 15, 25}, {PictureId::CourierImage, 41, 16, 30},
    {PictureId::SupplierImage, 15, 9, 26}, {PictureId::SupplierImage, 17, 10, 14},
    {PictureId::SupplierImage, 11, 11, 23}, {PictureId::SupplierImage, 9, 12, 20},
    {PictureId::SupplierImage, 12, 13, 20}, {PictureId::SupplierImage, 8, 14, 2},
    {PictureId::SupplierImage, 54, 15, 23}, {PictureId::SupplierImage, 41, 16, 30},
    // Artist at shift 2.
    {PictureId::ArtistImage, 17, 11, 26}, {PictureId::ArtistImage, 19, 12, 14},
    {PictureId::ArtistImage, 13, 13, 23}, {PictureId::ArtistImage, 11, 14, 20},
    {PictureId::ArtistImage, 14, 15, 20}, {PictureId::ArtistImage, 10, 16, 2},
    {PictureId::ArtistImage, 49, 17, 10}, {PictureId::ArtistImage, 43, 18, 30},
    // Distro Site at shift 2: no age; its own fields, "Program Used:" and the board program.
    {PictureId::DistroImage, 17, 11, 26}, {PictureId::DistroImage, 19, 12, 14},
    {PictureId::DistroImage, 13, 13, 23}, {PictureId::DistroImage, 11, 14, 20},
    {PictureId::DistroImage, 14, 15, 20}, {PictureId::DistroImage, 21, 16, 9},
    {PictureId::DistroImage, 17, 17, 20}, {PictureId::DistroImage, 24, 18, 14},
    {PictureId::DistroImage, 14, 19, 6},  {PictureId::DistroImage, 20, 20, 6},
    {PictureId::DistroImage, 19, 21, 2},  {PictureId::DistroImage, 30, 21, 13},
    {PictureId::DistroImage, 44, 21, 13}, {PictureId::DistroImage, 43, 22, 30},
    // The menu: "Choose Apply Form : " from column 12 of row 13; names at column 30, rows 15-20.
    {PictureId::MenuImage, 12, 13, 20},
    {PictureId::MenuImage, 30, 15, 11}, {PictureId::MenuImage, 30, 16, 11},
    {PictureId::MenuImage, 30, 17, 11}, {PictureId::MenuImage, 30, 18, 11},
    {PictureId::MenuImage, 30, 19, 11}, {PictureId::MenuImage, 30, 20, 11},
};

// Both bytes of a cell must match. A zero character would look just as blank on the screen but
// fails here, and so does a space with any colour set.
TEST(AssetBlob, CellsTheProgramWritesAreBlankSpacesOnBlack) {
  for (const Area& area : kProgramAreas) {
    for (int column = area.column; column < area.column + area.width; ++column) {
      EXPECT_EQ(CharAt(area.id, area.row, column), 0x20)
          << PictureOf(area.id).name << " row " << area.row << " column " << column;
      EXPECT_EQ(AttributeAt(area.id, area.row, column), 0x00)
          << PictureOf(area.id).name << " row " << area.row << " column " << column;
    }
  }
}

TEST(AssetBlob, NoPictureSetsTheBlinkBit) {
  for (const PictureAsset& picture : kPictures) {
    // Starts at 1 and steps by 2 to visit the attribute bytes only. Bit 7 of a character byte is
    // legitimate, as in the box-drawing characters.
    for (size_t i = 1; i < picture.bytes; i += 2) {
      // Stops at the first bad cell. The number printed counts cells from 0: i = 161 is cell 80,
      // the first of row 2.
      ASSERT_EQ(kAssetBlob[picture.offset + i] & 0x80, 0)
          << picture.name << " cell " << i / 2;
    }
  }
}

// The build writes each picture's raw cells and its 80-column editor file under build/assets.
TEST(AssetBlob, BuildWritesEachPictureRawAndForTheEditor) {
  for (const PictureAsset& picture : kPictures) {
    SCOPED_TRACE(picture.stem);
    const std::string base = std::string(APPLYFORM_ASSETS_BUILD_DIR) + "/" + picture.stem;
    const std::vector<uint8_t> raw = ReadFileBytes(base + ".bin");
    // The memcmp calls below rely on this size, so a wrong one ends the test here.
    ASSERT_EQ(raw.size(), picture.bytes);
    EXPECT_EQ(std::memcmp(raw.data(), kAssetBlob + picture.offset, picture.bytes), 0);

    const std::vector<uint8_t> editor = ReadFileBytes(base + ".sauce.bin");
    // Rounds up to whole rows, since the editor file has no partial row: TitleImage's 3032 bytes
    // give 3191 / 160 = 19 rows, 3040 bytes.
    const size_t rows = (picture.bytes + 159) / 160;
    // The padded picture, one end-of-file byte and the 128-byte SAUCE record: 3040 + 1 + 128 =
    // 3169 for TitleImage.
    ASSERT_EQ(editor.size(), rows * 160 + 1 + 128);
    EXPECT_EQ(std::memcmp(editor.data(), raw.data(), raw.size()), 0);
    // The cells that fill up the last row must be zero in both bytes. TitleImage has four of them,
    // bytes 3032 to 3039.
    for (size_t b = raw.size(); b < rows * 160; ++b) EXPECT_EQ(editor[b], 0) << "byte " << b;
    EXPECT_EQ(editor[rows * 160], 0x1A);  // end-of-file mark before the record
    // A SAUCE record is found from the end of the file, being its last 128 bytes.
    const uint8_t* sauce = editor.data() + editor.size() - 128;
    EXPECT_EQ(std::memcmp(sauce, "SAUCE00", 7), 0);
    // The title field starts right after the seven bytes of id and version. Only as many
    // characters as the name has are compared, so the field's padding is not checked.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sauce + 7), std::strlen(picture.name)),
              picture.name);
    // The size is stored low byte first, so it is put together by shifts, whatever the byte order
    // of the machine.
    const uint32_t file_size = sauce[90] | sauce[91] << 8 | sauce[92] << 16 | sauce[93] << 24;
    // Counts the padded picture alone, without the end-of-file byte and the record.
    EXPECT_EQ(file_size, rows * 160);
    EXPECT_EQ(sauce[94], 5);   // BinaryText
    // For this data type the field holds half the width in columns.
    EXPECT_EQ(sauce[95], 40);  // 80 columns
    EXPECT_EQ(sauce[105] & 0x01, 0);  // blink mode, not iCE colours
  }
}

}  // namespace
