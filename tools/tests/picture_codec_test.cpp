// picture_tool's conversions: the code page 437 glyph table, the source form read and written
// back unchanged, the scene-editor .BIN round trip for all nine pictures, and the clear
// messages for malformed sources and editor files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cp437_glyphs.h"
#include "picture_codec.h"
#include "temp_folder.h"
#include "utf8.h"

namespace {

// The folder comes from a macro the build defines, so the tests read the picture sources where
// they lie, whatever the working directory.
std::string SourcePath(const std::string& stem) {
  return std::string(APPLYFORM_PICTURES_DIR) + "/" + stem + ".txt";
}

// Binary mode keeps the line ends as they are on disk, which the byte-for-byte comparisons below
// rely on. A file that does not open is recorded as a failure but the test goes on, with an empty
// string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Works as ReadText does, but hands back unsigned values, so attributes and glyph codes from 0x80
// up compare as the importer sees them.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The 1-based line of a row ("NN |...") in one of the grids of a source text.
int LineOfRow(const std::string& text, const std::string& grid, int row) {
  // Row 9 gives "09 |": the two-digit form keeps the prefix at four bytes, which OffsetOfCell
  // counts on.
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%02d |", row);
  int line = 1;
  bool in_grid = false;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    // Without a final newline `end` is npos; `end - at` is then far too large and substr cuts it
    // to what is left of the text.
    const std::string current = text.substr(at, end - at);
    // The three grids number their rows alike, so the prefix alone is ambiguous. A grid's heading
    // turns the search on or off for the lines after it.
    if (current == "glyphs" || current == "foreground" || current == "background") {
      in_grid = current == grid;
    }
    if (in_grid && current.rfind(prefix, 0) == 0) return line;
    // Must come before the step below: npos + 1 wraps to 0 and the search would start over without
    // end.
    if (end == std::string::npos) break;
    at = end + 1;
    ++line;
  }
  ADD_FAILURE() << "no row " << row << " in " << grid;
  // Line numbers start at 1, so 0 means not found. OffsetOfCell then skips no lines and measures
  // from the start of the text; the failure is already recorded.
  return 0;
}

// The byte offset of cell `column` of a row's line, counting glyphs, not bytes.
size_t OffsetOfCell(const std::string& text, const std::string& grid, int row, int column) {
  size_t at = 0;
  for (int line = 1; line < LineOfRow(text, grid, row); ++line) at = text.find('\n', at) + 1;
  at += 4;  // "NN |"
  for (int c = 1; c < column; ++c) {
    // Steps over the first byte of a glyph, then over its continuation bytes (10xxxxxx). For the
    // box line "│", bytes E2 94 82, `at` moves by three; for a letter, by one. Column 1 takes no
    // step.
    do ++at;
    while ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
  }
  return at;
}

// Replaces as many cells from `column` on as `cells` holds glyphs.
std::string EditCells(std::string text, const std::string& grid, int row, int column,
                      const std::string& cells) {
  int count = 0;
  // Counts the bytes that start a glyph. "Program Used:" counts 13, so from column 30 it covers
  // columns 30 to 42. A lone 0xC3, as in the bad UTF-8 case, counts as one cell.
  for (unsigned char c : cells) count += (c & 0xC0) != 0x80;
  const size_t from = OffsetOfCell(text, grid, row, column);
  // Both offsets are taken before the text changes. The row keeps its number of cells even when
  // its number of bytes changes, so the parser gets past the width check and complains about the
  // cell itself.
  const size_t to = OffsetOfCell(text, grid, row, column + count);
  return text.replace(from, to - from, cells);
}

// Returns a text instead of failing, so that a source wrongly accepted shows up as "(accepted)" in
// the caller's failed message search.
std::string ErrorOf(const std::string& text, const std::string& file) {
  try {
    ParsePictureSource(text, file);
  } catch (const PictureError& error) {
    return error.what();
  }
  return "(accepted)";
}

TEST(Cp437Glyphs, EveryCodeHasItsOwnGlyphThatReadsBack) {
  std::set<std::string> seen;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int code = 0; code < 256; ++code) {
    const std::string glyph(GlyphOfCode(static_cast<uint8_t>(code)));
    EXPECT_TRUE(seen.insert(glyph).second) << "code " << code << " shares its glyph";
    size_t pos = 0;
    char32_t cp = 0;
    // These two are ASSERTs because the lines after them use the values they fill in.
    ASSERT_TRUE(NextCodePoint(glyph, &pos, &cp)) << code;
    EXPECT_EQ(pos, glyph.size()) << "one code point per glyph, code " << code;
    uint8_t back = 0;
    ASSERT_TRUE(CodeOfGlyph(cp, &back)) << code;
    EXPECT_EQ(back, code);
  }
}

// Fixed points from outside the table. The round trip above would still pass if two codes had
// swapped glyphs; these pairs would not.
TEST(Cp437Glyphs, WellKnownCodesHaveTheirPcGlyphs) {
  const struct {
    uint8_t code;
    char32_t cp;
  } known[] = {{0x00, 0x2400}, {0x01, 0x263A}, {0x20, 0x20},   {0x41, 'A'},    {0x7F, 0x2302},
               {0x80, 0x00C7}, {0xB0, 0x2591}, {0xB3, 0x2502}, {0xC9, 0x2554}, {0xDB, 0x2588},
               {0xE1, 0x00DF}, {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFE, 0x25A0}, {0xFF, 0x00A0}};
  for (const auto& k : known) {
    uint8_t code = 0;
    ASSERT_TRUE(CodeOfGlyph(k.cp, &code)) << CodePointName(k.cp);
    EXPECT_EQ(code, k.code) << CodePointName(k.cp);
  }
  uint8_t code = 0;
  // Code 9 has a printable glyph of its own, so the tab character itself must not be taken for it.
  EXPECT_FALSE(CodeOfGlyph(U'\t', &code));
  EXPECT_FALSE(CodeOfGlyph(0x20AC, &code));  // the euro sign is not in the code page
}

TEST(PictureSourceForm, EverySourceReadsAndWritesBackUnchanged) {
  for (const PictureAsset& asset : kPictures) {
    const std::string stem = asset.stem;
    const std::string text = ReadText(SourcePath(stem));
    const PictureSource picture = ParsePictureSource(text, stem);
    // Compares the whole text, so the writer must give back the header and layout too, not just
    // the cells.
    EXPECT_EQ(WritePictureSource(picture), text) << stem;
  }
}

TEST(PictureSourceForm, EveryPictureComesBackUnchangedFromTheEditorFile) {
  for (size_t i = 0; i < kPictureCount; ++i) {
    const char* const stem = kPictures[i].stem;
    const std::string text = ReadText(SourcePath(stem));
    const PictureSource picture = ParsePictureSource(text, stem);
    // An id doubles as an index into kPictures, so the order of the table and of the enum must
    // agree.
    EXPECT_EQ(picture.id, static_cast<PictureId>(i));
    const std::vector<uint8_t> bin = ExportSauceBin(picture, "20260101");
    // The source's header is handed over here because the text comparison below needs it; tests
    // that compare only the bytes pass an empty one.
    const PictureSource back = ImportBin(bin, picture.id, "edited.bin", picture.header);
    EXPECT_EQ(back.bytes, picture.bytes) << stem;
    EXPECT_EQ(WritePictureSource(back), text) << stem;
  }
}

// What editors may do with the file: drop the SAUCE record, add comment lines, leave out the
// end-of-file mark, or save all 25 rows of the screen.
TEST(PictureSourceForm, EditorVariantsOfTheFileImportTheSame) {
  const PictureSource coder = ParsePictureSource(ReadText(SourcePath("coder")), "coder");
  const std::vector<uint8_t> exported = ExportSauceBin(coder, "20260101");
  // 17 rows of 80 cells, two bytes each, make 2720 bytes. The picture itself is 2716 bytes, ending
  // at column 78, so the last two cells are padding.
  const size_t body = 17 * 160;

  const std::vector<uint8_t> bare(exported.begin(), exported.begin() + body);

  // The extra byte keeps the end-of-file mark, which stands between the cells and the comment
  // block.
  std::vector<uint8_t> with_comment(exported.begin(), exported.begin() + body + 1);
  // A SAUCE comment block is the tag "COMNT" and then 64 characters for each line; this one has a
  // single line.
  std::string comment = "COMNT" + std::string(64, ' ');
  with_comment.insert(with_comment.end(), comment.begin(), comment.end());
  with_comment.insert(with_comment.end(), exported.end() - 128, exported.end());
  // Byte 104 of the SAUCE record holds the number of comment lines. The record is the last 128
  // bytes, so its start is found from the end.
  with_comment[with_comment.size() - 128 + 104] = 1;

  std::vector<uint8_t> no_mark(exported.begin(), exported.begin() + body);
  no_mark.insert(no_mark.end(), exported.end() - 128, exported.end());

  std::vector<uint8_t> full_screen(bare);
  // 4000 bytes are 25 rows of 160. Starting from 2720, the loop adds 640 cells, or eight rows,
  // which the importer must ignore although their attribute is not 00.
  while (full_screen.size() < 4000) {  // editors fill with light grey spaces
    full_screen.push_back(0x20);
    full_screen.push_back(0x07);
  }

  for (const auto& variant : {bare, with_comment, no_mark, full_screen}) {
    EXPECT_EQ(ImportBin(variant, PictureId::CoderImage, "x.bin", {}).bytes, coder.bytes);
  }
}

// An editor may save an answer field as character 0 or in another foreground colour; it still
// looks blank and is stored as the one blank cell.
TEST(PictureSourceForm, BlankLookingFieldCellsAreStoredAsTheBlankCell) {
  const PictureSource coder = ParsePictureSource(ReadText(SourcePath("coder")), "coder");
  std::vector<uint8_t> bin = ExportSauceBin(coder, "20260101");
  // Row 9, column 15 is cell 8 * 80 + 14 = 654, so its character is at byte 1308 and its attribute
  // at 1309.
  const size_t first_name_field = 2 * ((9 - 1) * 80 + (15 - 1));
  bin[first_name_field] = 0x00;
  bin[first_name_field + 1] = 0x07;
  EXPECT_EQ(ImportBin(bin, PictureId::CoderImage, "x.bin", {}).bytes, coder.bytes);
}

TEST(PictureSourceForm, EditorFilesThatCannotBeAPictureAreRejected) {
  const PictureSource coder = ParsePictureSource(ReadText(SourcePath("coder")), "coder");
  const std::vector<uint8_t> good = ExportSauceBin(coder, "20260101");
  const size_t sauce = good.size() - 128;
  // Gives the offset of a cell's character; one more is its attribute. For row 17, column 79 that
  // is 2716, the first byte past the picture.
  const auto cell = [](int row, int column) { return 2 * ((row - 1) * 80 + (column - 1)); };
  // Each case sets one byte of a good file. In the SAUCE record, byte 94 is the data type and byte
  // 95 holds half the width for this kind of file, so 80 there means 160 columns.
  const struct {
    const char* what;
    size_t at;
    uint8_t value;
    const char* message;
  } cases[] = {
      {"an ANSI file", sauce + 94, 1, "edited.bin: its SAUCE record gives data type 1"},
      {"160 columns wide", sauce + 95, 80, "gives a width of 160 columns"},
      {"drawn past the end", static_cast<size_t>(cell(17, 79)), 'X',
       "edited.bin: row 17, column 79 holds \"X\" on attribute 00, past the end of CoderImage"},
      {"a blinking cell", static_cast<size_t>(cell(3, 5) + 1), 0x87,
       "row 3, column 5: attribute 87 has the blink bit set"},
      {"a label overdrawn", static_cast<size_t>(cell(11, 4)), 'e',
       "row 11, column 3: the label \"Handle:\" is missing (the picture holds \"Hendle:\" there)"},
      {"a field drawn on", static_cast<size_t>(cell(16, 70)), 0xB0,
       "row 16, columns 41 to 70 are the Groups field"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bin = good;
    bin[c.at] = c.value;
    try {
      ImportBin(bin, PictureId::CoderImage, "edited.bin", {});
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const PictureError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.what << ": " << error.what();
    }
  }
  // One byte short of 17 rows, 2719 in all, leaves the last cell without its attribute.
  const std::vector<uint8_t> odd(good.begin(), good.begin() + 17 * 160 - 1);
  EXPECT_THROW(ImportBin(odd, PictureId::CoderImage, "edited.bin", {}), PictureError);
}

// Each case breaks the Coder (or Distro Site) source in one way; the message must name the
// file, the line and what is wrong.
TEST(PictureSourceForm, MalformedSourcesAreRejectedNamingFileAndLine) {
  const std::string coder = ReadText(SourcePath("coder"));
  const std::string distro = ReadText(SourcePath("distro"));
  // Changes the first occurrence only, so a row prefix such as "05 |║" is changed in the glyphs
  // grid, which comes first. If `from` is absent, replace throws and the test ends there.
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // The line is one more than the newlines before `what`, which must occur in the text.
  const auto line_of = [](const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
  };
  const int g9 = LineOfRow(coder, "glyphs", 9);
  // A line of 0 means that the position is not checked, as for the missing grid, where the text
  // simply ends. The messages may be just part of what the parser says.
  const struct {
    const char* what;
    std::string text;
    int line;
    std::string message;
  } cases[] = {
      {"wrong size", replace(coder, "bytes 2716", "bytes 2714"), line_of(coder, "bytes 2716"),
       "CoderImage is 2716 bytes (rows 1 to 16 and columns 1 to 78 of row 17), not 2714"},
      {"unknown picture", replace(coder, "picture CoderImage", "picture CodeImage"),
       line_of(coder, "picture CoderImage"), "unknown picture \"CodeImage\""},
      {"short row", replace(coder, "│ Voice Number: ", "│ Voice Number:"),
       LineOfRow(coder, "glyphs", 10),
       "row 10 of the glyphs grid has 79 cells; it must have 80"},
      {"long last row", replace(coder, "┘|", "─┘|"),
       LineOfRow(coder, "glyphs", 17),
       "row 17 of the glyphs grid has 79 cells; it must have 78 (the picture ends at column 78 "
       "of row 17)"},
      {"unknown glyph", EditCells(coder, "glyphs", 11, 2, "\t"), LineOfRow(coder, "glyphs", 11),
       "row 11, column 2: U+0009 is not a code page 437 glyph"},
      {"not UTF-8", EditCells(coder, "glyphs", 5, 40, "\xC3"), LineOfRow(coder, "glyphs", 5),
       "row 5, column 40: the text is not valid UTF-8"},
      {"blink bit", EditCells(coder, "background", 5, 1, "8"), LineOfRow(coder, "background", 5),
       "row 5, column 1: background 8 sets the blink bit"},
      {"bad colour digit", EditCells(coder, "foreground", 5, 3, "G"),
       LineOfRow(coder, "foreground", 5), "row 5, column 3: \"G\" is not a colour digit"},
      {"label misspelt", replace(coder, "│ Handle:", "│ Handel:"), LineOfRow(coder, "glyphs", 11),
       "row 11, column 3: the label \"Handle:\" is missing (the picture holds \"Handel:\" there)"},
      {"label moved", replace(coder, "│ City: ", "│  City:"), LineOfRow(coder, "glyphs", 12),
       "the label \"City:\" is missing"},
      {"field drawn on", EditCells(coder, "glyphs", 9, 15, "X"), g9,
       "row 9, columns 15 to 40 are the First Name field, which the program writes; they must "
       "be blank (a space on attribute 00), but column 15 holds \"X\" on attribute 00"},
      {"field coloured", EditCells(coder, "foreground", 9, 40, "7"),
       LineOfRow(coder, "foreground", 9), "column 40 holds \" \" on attribute 07"},
      {"Program Used: drawn in", EditCells(distro, "glyphs", 21, 30, "Program Used:"),
       LineOfRow(distro, "glyphs", 21),
       "row 21, columns 30 to 42 are the the \"Program Used:\" label the program writes"},
      {"row out of order", replace(coder, "05 |║", "06 |║"), LineOfRow(coder, "glyphs", 5),
       "expected row 05 of the glyphs grid"},
      {"grid missing", coder.substr(0, coder.find("\nbackground\n") + 1), 0,
       "the file ends; expected \"background\""},
      {"text after the grids", coder + "more\n", line_of(coder + "more\n", "more\n"),
       "unexpected text after the background grid"},
  };
  for (const auto& c : cases) {
    // The parser puts the file name it is given in front of its message, so the name must follow
    // the source the case was made from.
    const bool distro_case = c.text.find("picture DistroImage") != std::string::npos;
    const std::string file = distro_case ? "distro.txt" : "coder.txt";
    const std::string error = ErrorOf(c.text, file);
    if (c.line > 0) {
      // rfind from position 0 finds the text only at the very start, so the message has to open
      // with file, line and colon.
      EXPECT_EQ(error.rfind(file + ":" + std::to_string(c.line) + ": ", 0), 0u)
          << c.what << ": " << error;
    }
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

// The artist's round trip through the tool itself: export, import back over a copy of the
// source; the copy is unchanged, its comments included.
TEST(PictureTool, ExportThenImportLeavesTheSourceUnchanged) {
  TempFolder dir("picture_tool_test");
  const struct {
    const char* stem;
    PictureId id;
  } pictures[] = {{"menu", PictureId::MenuImage}, {"distro", PictureId::DistroImage}};
  for (const auto& [stem, id] : pictures) {
    // Import writes into the source named last, so the tool works on a copy and the real sources
    // stay as they are.
    const std::string copy = (dir / (std::string(stem) + ".txt")).string();
    const std::string bin = (dir / (std::string(stem) + ".BIN")).string();
    std::filesystem::copy_file(SourcePath(stem), copy,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string tool = APPLYFORM_PICTURE_TOOL;
    // The exit codes matter: the copy equals the source from the start, so a tool that did nothing
    // would pass the comparison below.
    ASSERT_EQ(std::system((tool + " export " + copy + " " + bin).c_str()), 0);
    ASSERT_EQ(std::system((tool + " import " + bin + " " + copy).c_str()), 0);
    EXPECT_EQ(ReadText(copy), ReadText(SourcePath(stem))) << stem;
    // Whole rows of 160 bytes, the end-of-file mark and the 128-byte record.
    EXPECT_EQ(ReadBytes(bin).size(), (PictureOf(id).bytes + 159) / 160 * 160 + 1 + 128);
  }
}

TEST(PictureTool, ABrokenSourceFailsTheCommandWithItsMessage) {
  TempFolder dir("picture_tool_bad");
  const std::string bad = (dir / "coder.txt").string();
  // The unnamed stream closes at the end of the statement, so the file is complete on disk before
  // the tool reads it.
  std::ofstream(bad) << "picture CoderImage\nbytes 100\n";
  const std::string log = (dir / "log.txt").string();
  // The tool's message goes to standard error, which the shell sends to the log for the check
  // below.
  const std::string command = std::string(APPLYFORM_PICTURE_TOOL) + " check " + bad + " 2>" + log;
  const int status = std::system(command.c_str());
  EXPECT_NE(status, 0);
  // The wrong size stands on the second line, hence ":2:" after the path just as it was given on
  // the command line.
  EXPECT_NE(ReadText(log).find(bad + ":2: CoderImage is 2716 bytes"), std::string::npos)
      << ReadText(log);
}

}  // namespace
