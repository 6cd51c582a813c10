// The picture source form, the SAUCE .BIN of the scene editors, and the blob source: reading
// and writing each, with every fixed fact about a picture checked on the way in, so that a
// bad picture stops the build with the file, the line and the cell at fault.
#include "picture_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cp437_glyphs.h"
#include "hex.h"
#include "picture_rules.h"
#include "utf8.h"

namespace {

// SAUCE record: 128 bytes at the end of the file, after an end-of-file mark.
constexpr size_t kSauceBytes = 128;
// In an exported file this byte stands between the cells and the SAUCE record. ImportBin drops it
// only when it leaves the length odd, since a cell is two bytes.
constexpr uint8_t kEndOfFileMark = 0x1A;
constexpr uint8_t kSauceBinaryText = 5;
constexpr uint8_t kSauceFileType80Columns = kScreenColumns / 2;  // BinaryText: width / 2
// TFlags: bit 0 iCE colours (0: blink mode, as the pictures keep the top bit clear),
// bits 1-2 letter spacing (2: 9 dots, the VGA text mode), bits 3-4 aspect (1: legacy, stretched).
constexpr uint8_t kSauceFlags = (2 << 1) | (1 << 3);
constexpr const char* kSauceFont = "IBM VGA";

// Bit 7 of an attribute byte; the background colour has the three bits below it and the foreground
// the low four.
constexpr uint8_t kBlinkBit = 0x80;

// Where the rows of a source are, for messages: the line of each row of each grid.
struct SourceLines {
  // Entry row - 1 is the line of that row. ImportBin leaves all three empty, which makes FailAtRow
  // name the file alone.
  std::vector<int> glyphs, foreground, background;
};

// Rounds up, so a last row that is only partly covered still counts: at 160 bytes a row, 3840
// bytes are 24 rows and 3842 bytes are 25.
int RowsOf(size_t bytes) { return static_cast<int>((bytes + kRowBytes - 1) / kRowBytes); }

// Every row before the last is full, and the last holds what remains. For 3842 bytes that is 1921
// - 24 * 80 = 1 cell in row 25; for 4000 bytes it is 2000 - 24 * 80 = 80, a full row.
int CellsInRow(size_t bytes, int row) {
  const int rows = RowsOf(bytes);
  return row < rows ? kScreenColumns
                    : static_cast<int>(bytes / 2) - (rows - 1) * kScreenColumns;
}

// Row numbers are 1 to 25.
std::string TwoDigits(int n) {
  return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

// Words the picture's size for messages, with a shorter form when the last row is full.
std::string ExtentOf(PictureId id) {
  const size_t bytes = PictureOf(id).bytes;
  const int rows = RowsOf(bytes);
  const int last = CellsInRow(bytes, rows);
  if (last == kScreenColumns) return "rows 1 to " + std::to_string(rows);
  return "rows 1 to " + std::to_string(rows - 1) + " and columns 1 to " + std::to_string(last) +
         " of row " + std::to_string(rows);
}

std::string CatalogueNames() {
  std::string names;
  for (const PictureAsset& p : kPictures) names += std::string(names.empty() ? "" : ", ") + p.name;
  return names;
}

// Throws in the "file:line: message" form, so callers need no return after it and nothing half
// read gets out of the parser.
[[noreturn]] void Fail(const std::string& file, int line, const std::string& message) {
  throw PictureError(file + ":" + std::to_string(line) + ": " + message);
}

// A message about one row: at its line in a source, or about the file as a whole otherwise.
[[noreturn]] void FailAtRow(const std::string& file, const std::vector<int>& lines, int row,
                            const std::string& message) {
  // Rows count from 1 and the vector from 0.
  if (!lines.empty()) Fail(file, lines[row - 1], message);
  throw PictureError(file + ": " + message);
}

std::string CellName(int row, int column) {
  return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

// Gives UTF-8 text, so the result can have more bytes than cells. It stops at the picture's end,
// and a stretch that runs past it comes back short instead of reading beyond the buffer.
std::string GlyphText(const std::vector<uint8_t>& bytes, size_t first_cell, size_t cells) {
  std::string text;
  for (size_t c = first_cell; c < first_cell + cells && 2 * c < bytes.size(); ++c) {
    text += GlyphOfCode(bytes[2 * c]);
  }
  return text;
}

// Looser than the exact blank that CheckPictureRules wants: any of three empty characters on
// background 0, whatever the foreground, because an empty glyph shows none of it. 0x20 on 07
// passes; 0x20 on 17 does not, since its background is visible. The blink bit is not looked at.
bool LooksBlank(uint8_t character, uint8_t attribute) {
  const bool empty_glyph = character == 0x00 || character == 0x20 || character == 0xFF;
  return empty_glyph && (attribute & 0x70) == 0;
}

// Checks the finished bytes in the order blink bits, labels, blank areas, and throws at the first
// fault. Both ways in, ParsePictureSource and ImportBin, end here, so a picture from either keeps
// the same rules.
void CheckPictureRules(const std::vector<uint8_t>& bytes, PictureId id, const std::string& file,
                       const SourceLines& lines) {
  const size_t cells = bytes.size() / 2;
  for (size_t c = 0; c < cells; ++c) {
    const uint8_t attribute = bytes[2 * c + 1];
    // ReadColourRow already refuses backgrounds above 7, so for a parsed source this cannot fire;
    // it is the check that imported attributes depend on.
    if (attribute & kBlinkBit) {
      const int row = static_cast<int>(c / kScreenColumns) + 1;
      const int column = static_cast<int>(c % kScreenColumns) + 1;
      FailAtRow(file, lines.background, row,
                CellName(row, column) + ": attribute " + HexPair(attribute) +
                    " has the blink bit set; backgrounds are 0 to 7");
    }
  }
  for (const PictureLabel& label : LabelsOf(id)) {
    // Rows and columns count from 1, cells from 0: row 2, column 3 is cell 80 + 2 = 82.
    const size_t first = (label.row - 1) * kScreenColumns + (label.column - 1);
    const std::string found = GlyphText(bytes, first, label.text.size());
    // The label's length in bytes is used as its number of cells, so one byte of label text stands
    // for one cell. A label reaching past the picture's end fails too.
    if (first + label.text.size() > cells || found != label.text) {
      FailAtRow(file, lines.glyphs, label.row,
                CellName(label.row, label.column) + ": the label \"" + label.text +
                    "\" is missing (the picture holds \"" + found + "\" there)");
    }
  }
  for (const BlankArea& area : BlankAreasOf(id)) {
    for (int column = area.first_column; column <= area.last_column; ++column) {
      const size_t c = (area.row - 1) * kScreenColumns + (column - 1);
      if (c >= cells) continue;  // past the picture's end the screen is cleared anyway
      const uint8_t character = bytes[2 * c];
      const uint8_t attribute = bytes[2 * c + 1];
      if (character == kBlankChar && attribute == kBlankAttribute) continue;
      // A wrong character is reported at its line in the glyph grid. A wrong attribute is reported
      // at the foreground grid's line, whichever half of it differs, and the message shows the
      // whole byte.
      const std::vector<int>& at = character != kBlankChar ? lines.glyphs : lines.foreground;
      FailAtRow(file, at, area.row,
                "row " + std::to_string(area.row) + ", columns " +
                    std::to_string(area.first_column) + " to " +
                    std::to_string(area.last_column) + " are the " + area.what +
                    ", which the program writes; they must be blank (a space on attribute 00)"
                    ", but column " + std::to_string(column) + " holds \"" +
                    std::string(GlyphOfCode(character)) + "\" on attribute " + HexPair(attribute));
    }
  }
}

// The text is a view into the source passed to SplitLines, so that source must outlive the line.
struct Line {
  int number;
  std::string_view text;
};

// Numbers lines from 1 and accepts both LF and CR LF ends. A final line end adds no empty line:
// "a\n" gives one line, while "a\n\nb" gives three, the empty one keeping its number so that
// messages stay right.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  int number = 1;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({number++, line});
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A '#' counts only as the first character after blanks. Grid rows start with their row number, so
// a '#' among the glyphs never turns a row into a comment.
bool Ignorable(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '#';
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Walks the lines of a source, skipping blank lines and comments between its items.
class LineReader {
 public:
  // Keeps a reference to the file name, not a copy, so the string must outlive the reader.
  LineReader(std::vector<Line> lines, const std::string& file)
      : lines_(std::move(lines)), file_(file) {}

  // The next line that carries something; fails with `missing` at the end of the file.
  const Line& Next(const std::string& missing) {
    while (at_ < lines_.size() && Ignorable(lines_[at_].text)) ++at_;
    if (at_ == lines_.size()) {
      Fail(file_, lines_.empty() ? 1 : lines_.back().number + 1, "the file ends; " + missing);
    }
    // The reference stays good for the reader's lifetime, because the lines are not changed after
    // construction.
    return lines_[at_++];
  }

  // Fails on anything but blank lines and comments after the last grid.
  void ExpectEnd() {
    while (at_ < lines_.size() && Ignorable(lines_[at_].text)) ++at_;
    if (at_ < lines_.size()) {
      Fail(file_, lines_[at_].number, "unexpected text after the background grid");
    }
  }

  // Must be called before the first Next, which would skip these lines and lose them. They are
  // copied, blank lines included, so that WritePictureSource can put them back on top; comments
  // further down are not kept.
  std::vector<std::string> TakeHeader() {
    std::vector<std::string> header;
    while (at_ < lines_.size() && Ignorable(lines_[at_].text)) {
      header.emplace_back(lines_[at_++].text);
    }
    return header;
  }

 private:
  std::vector<Line> lines_;
  size_t at_ = 0;
  const std::string& file_;
};

// The cells between the bars of "NN |...|", checked for the row number.
std::string_view RowCells(const Line& line, int row, const char* grid, const std::string& file) {
  // Only blanks after the closing bar go. Blank cells inside the bars stay, and a row without its
  // closing bar fails the check below.
  const std::string_view text = TrimRight(line.text);
  const std::string number = TwoDigits(row);
  // Five characters are the least that hold two separate bars: in "01 |" the opening bar would
  // also pass as the closing one. Only the last bar closes the row, so '|' can be a cell as well.
  const bool framed = text.size() >= 5 && text.substr(0, 2) == number && text[2] == ' ' &&
                      text[3] == '|' && text.back() == '|';
  if (!framed) {
    Fail(file, line.number, std::string("expected row ") + number + " of the " + grid +
                                " grid, written as \"" + number + " |...|\"");
  }
  // Four characters come before the cells and one after them, which makes 5 to take off the
  // length.
  return text.substr(4, text.size() - 5);
}

// Called once the whole row has been read, so the message can give the true count for a row that
// is too long as well as for one too short.
void CheckRowLength(int found, size_t bytes, int row, const char* grid, const std::string& file,
                    int line) {
  const int expected = CellsInRow(bytes, row);
  if (found == expected) return;
  std::string why = expected == kScreenColumns
                        ? std::string("every row but the last has 80")
                        : "the picture ends at column " + std::to_string(expected) + " of row " +
                              std::to_string(row);
  Fail(file, line,
       std::string("row ") + std::to_string(row) + " of the " + grid + " grid has " +
           std::to_string(found) + " cells; it must have " + std::to_string(expected) + " (" +
           why + ")");
}

// Counts code points, not bytes, because one glyph can take several bytes of UTF-8; the column in
// a message is therefore the cell's column on the screen.
void ReadGlyphRow(const Line& line, int row, PictureSource* picture, const std::string& file) {
  const std::string_view cells = RowCells(line, row, "glyphs", file);
  const size_t first = static_cast<size_t>(row - 1) * kScreenColumns;
  int column = 0;
  size_t pos = 0;
  while (pos < cells.size()) {
    ++column;
    char32_t cp = 0;
    if (!NextCodePoint(cells, &pos, &cp)) {
      Fail(file, line.number, CellName(row, column) + ": the text is not valid UTF-8");
    }
    uint8_t code = 0;
    if (!CodeOfGlyph(cp, &code)) {
      Fail(file, line.number, CellName(row, column) + ": " + CodePointName(cp) +
                                  " is not a code page 437 glyph");
    }
    const size_t cell = first + column - 1;
    // Cells beyond the buffer are counted but not stored. In an earlier row, an 81st cell lands in
    // the next row's first cell for a moment, but the length check then throws and the picture is
    // dropped.
    if (2 * cell < picture->bytes.size()) picture->bytes[2 * cell] = code;
  }
  CheckRowLength(column, picture->bytes.size(), row, "glyphs", file, line.number);
}

// One colour grid: a hex digit per cell, foreground 0-F or background 0-7.
void ReadColourRow(const Line& line, int row, bool background, PictureSource* picture,
                   const std::string& file) {
  const char* grid = background ? "background" : "foreground";
  const std::string_view cells = RowCells(line, row, grid, file);
  const size_t first = static_cast<size_t>(row - 1) * kScreenColumns;
  int column = 0;
  for (const char digit : cells) {
    ++column;
    // Stays -1 when none of the three digit ranges matches, which marks the character as no hex
    // digit. Lower-case letters are accepted too.
    int value = -1;
    if (digit >= '0' && digit <= '9') value = digit - '0';
    if (digit >= 'A' && digit <= 'F') value = digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') value = digit - 'a' + 10;
    if (value < 0) {
      Fail(file, line.number, CellName(row, column) + ": \"" + std::string(1, digit) +
                                  "\" is not a colour digit (0-9, A-F)");
    }
    if (background && value > 7) {
      Fail(file, line.number, CellName(row, column) + ": background " + std::string(1, digit) +
                                  " sets the blink bit; backgrounds are 0 to 7");
    }
    const size_t cell = first + column - 1;
    if (2 * cell + 1 < picture->bytes.size()) {
      uint8_t& attribute = picture->bytes[2 * cell + 1];
      // Both colour grids share the attribute byte, so each replaces its own half and keeps the
      // other: foreground E gives 0E, then background 1 gives 1E.
      attribute = background ? ((attribute & 0x0F) | (value << 4)) : ((attribute & 0xF0) | value);
    }
  }
  CheckRowLength(column, picture->bytes.size(), row, grid, file, line.number);
}

// "word rest" lines: the keyword and what follows it.
bool Keyword(std::string_view text, std::string_view word, std::string_view* rest) {
  // The word must be followed by a space or the end of the line: "bytes 4000" gives "4000",
  // "bytes" gives an empty rest, and "bytesize" is refused. Leading blanks are not skipped, and on
  // false the rest is left unset.
  text = TrimRight(text);
  if (text.substr(0, word.size()) != word) return false;
  text.remove_prefix(word.size());
  if (!text.empty() && text[0] != ' ') return false;
  while (!text.empty() && text[0] == ' ') text.remove_prefix(1);
  *rest = text;
  return true;
}

// The four characters in front match the width of "NN |", so column 1 of the ruler stands over the
// first cell. The leading '#' makes the reader skip it. Tens show their digit and the fives
// between them a colon: "....:....1".
std::string Ruler() {
  std::string ruler = "#   ";
  for (int column = 1; column <= kScreenColumns; ++column) {
    ruler += column % 10 == 0 ? static_cast<char>('0' + column / 10 % 10)
                              : (column % 5 == 0 ? ':' : '.');
  }
  return ruler;
}

// Lowest byte first whatever the host's byte order: 4000, which is 0FA0 in hex, is stored as A0 0F
// 00 00.
void PutLE32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Fills a field of fixed width: longer text is cut, shorter text padded, and no terminating zero
// is added.
void PutText(uint8_t* at, size_t width, const std::string& text, char pad) {
  for (size_t i = 0; i < width; ++i) at[i] = i < text.size() ? text[i] : pad;
}

}  // namespace

// The order is fixed: header, name, byte count, three grids, end. The name comes first because it
// selects the catalogue entry that gives the size, and with it the number of rows to read. Throws
// PictureError at the first fault.
PictureSource ParsePictureSource(std::string_view text, const std::string& file) {
  LineReader reader(SplitLines(text), file);
  PictureSource picture{};
  picture.header = reader.TakeHeader();

  const Line& name_line = reader.Next("expected \"picture <name>\"");
  std::string_view name;
  if (!Keyword(name_line.text, "picture", &name)) {
    Fail(file, name_line.number, "expected \"picture <name>\", the name one of " + CatalogueNames());
  }
  if (!PictureByName(std::string(name), &picture.id)) {
    Fail(file, name_line.number,
         "unknown picture \"" + std::string(name) + "\"; the pictures are " + CatalogueNames());
  }
  const PictureAsset& asset = PictureOf(picture.id);

  const Line& bytes_line = reader.Next("expected \"bytes <count>\"");
  std::string_view count;
  if (!Keyword(bytes_line.text, "bytes", &count)) {
    Fail(file, bytes_line.number, "expected \"bytes " + std::to_string(asset.bytes) + "\"");
  }
  // Compared as text, so the count must be written exactly as the catalogue's number prints; a
  // leading zero is refused.
  if (count != std::to_string(asset.bytes)) {
    Fail(file, bytes_line.number,
         std::string(asset.name) + " is " + std::to_string(asset.bytes) + " bytes (" +
             ExtentOf(picture.id) + "), not " + std::string(count));
  }
  // Sized before any grid is read, since the row readers take the expected row lengths and their
  // bounds from it.
  picture.bytes.assign(asset.bytes, 0);

  SourceLines lines;
  const int rows = RowsOf(asset.bytes);
  struct Grid {
    const char* name;
    std::vector<int>* lines;
  };
  const Grid grids[] = {{"glyphs", &lines.glyphs},
                        {"foreground", &lines.foreground},
                        {"background", &lines.background}};
  for (const Grid& grid : grids) {
    const Line& start = reader.Next(std::string("expected \"") + grid.name + "\"");
    std::string_view rest;
    // The grid's name must stand alone on its line.
    if (!Keyword(start.text, grid.name, &rest) || !rest.empty()) {
      Fail(file, start.number, std::string("expected \"") + grid.name + "\"");
    }
    for (int row = 1; row <= rows; ++row) {
      const Line& line = reader.Next("expected row " + TwoDigits(row) + " of the " + grid.name +
                                     " grid");
      // Noted for each row in order, which puts row r at index r - 1, where FailAtRow looks.
      grid.lines->push_back(line.number);
      if (grid.lines == &lines.glyphs) {
        ReadGlyphRow(line, row, &picture, file);
      } else {
        ReadColourRow(line, row, grid.lines == &lines.background, &picture, file);
      }
    }
  }
  reader.ExpectEnd();
  // Left until all grids are in, because an attribute is complete only after both colour grids.
  CheckPictureRules(picture.bytes, picture.id, file, lines);
  return picture;
}

// The counterpart of ParsePictureSource, writing the same layout. It goes by the catalogue's size,
// so the picture must hold at least that many bytes.
std::string WritePictureSource(const PictureSource& picture) {
  const PictureAsset& asset = PictureOf(picture.id);
  const int rows = RowsOf(asset.bytes);
  std::string out;
  for (const std::string& line : picture.header) out += line + "\n";
  out += std::string("picture ") + asset.name + "\n";
  out += "bytes " + std::to_string(asset.bytes) + "\n";
  const char* const grids[] = {"glyphs", "foreground", "background"};
  for (int grid = 0; grid < 3; ++grid) {
    // The empty line and the ruler are for the reader's eye; LineReader skips both.
    out += std::string("\n") + grids[grid] + "\n" + Ruler() + "\n";
    for (int row = 1; row <= rows; ++row) {
      out += TwoDigits(row) + " |";
      for (int column = 1; column <= CellsInRow(asset.bytes, row); ++column) {
        const size_t cell = static_cast<size_t>(row - 1) * kScreenColumns + column - 1;
        const uint8_t character = picture.bytes[2 * cell];
        const uint8_t attribute = picture.bytes[2 * cell + 1];
        if (grid == 0) {
          out += GlyphOfCode(character);
        } else {
          // The blink bit is not masked off: an attribute of 9E would be written as background 9,
          // which ReadColourRow refuses.
          const int value = grid == 1 ? (attribute & 0x0F) : (attribute >> 4);
          out += HexDigit(static_cast<unsigned>(value));
        }
      }
      out += "|\n";
    }
  }
  return out;
}

// Rounds the cells up to whole rows, as the record gives only a width. A picture of 3842 bytes
// becomes 4000, the other 158 being zeros; ImportBin takes those as blank and drops them again.
std::vector<uint8_t> ExportSauceBin(const PictureSource& picture, const std::string& date) {
  const size_t body = RowsOf(picture.bytes.size()) * kRowBytes;
  std::vector<uint8_t> out(body, 0);
  std::copy(picture.bytes.begin(), picture.bytes.end(), out.begin());
  out.push_back(kEndOfFileMark);

  uint8_t sauce[kSauceBytes] = {};
  // Five letters of identifier and two digits of version, without the string's terminating zero.
  std::memcpy(sauce, "SAUCE00", 7);
  PutText(sauce + 7, 35, PictureOf(picture.id).name, ' ');  // title
  PutText(sauce + 42, 20, "", ' ');                          // author
  PutText(sauce + 62, 20, "", ' ');                          // group
  PutText(sauce + 82, 8, date, ' ');
  // The size of the cells alone, without the end-of-file mark and this record.
  PutLE32(sauce + 90, static_cast<uint32_t>(body));
  sauce[94] = kSauceBinaryText;
  sauce[95] = kSauceFileType80Columns;
  // TInfo1-4 (96-103) are 0 for binary text; no comment lines (104).
  sauce[105] = kSauceFlags;
  // Padded with zeros, unlike the space-padded fields above.
  PutText(sauce + 106, 22, kSauceFont, '\0');
  out.insert(out.end(), sauce, sauce + kSauceBytes);
  return out;
}

// Peels the file from its end in the reverse of the order it was written: SAUCE record, comment
// block, end-of-file mark. What is left must be cells. A file without a record is accepted and
// read as 80 columns wide.
PictureSource ImportBin(std::span<const uint8_t> bin, PictureId id, const std::string& file,
                        std::vector<std::string> header) {
  size_t end = bin.size();
  // The length is tested first, so a file shorter than a record is not read before its start.
  if (end >= kSauceBytes && std::memcmp(bin.data() + end - kSauceBytes, "SAUCE00", 7) == 0) {
    const uint8_t* sauce = bin.data() + end - kSauceBytes;
    const uint8_t data_type = sauce[94];
    const uint8_t file_type = sauce[95];
    if (data_type != kSauceBinaryText) {
      throw PictureError(file + ": its SAUCE record gives data type " +
                         std::to_string(data_type) +
                         "; save the picture as binary text (.BIN, data type 5)");
    }
    if (file_type != kSauceFileType80Columns) {
      throw PictureError(file + ": its SAUCE record gives a width of " +
                         std::to_string(2 * file_type) +
                         " columns; the pictures are 80 columns wide (file type 40)");
    }
    end -= kSauceBytes;
    const size_t comment_lines = sauce[104];
    // A comment block is a 5-byte tag and 64 bytes a line, so two lines take 5 + 128 = 133 bytes.
    // It is taken off only if the tag is really found there.
    const size_t comments = comment_lines ? 5 + 64 * comment_lines : 0;
    if (comments && end >= comments && std::memcmp(bin.data() + end - comments, "COMNT", 5) == 0) {
      end -= comments;
    }
  }
  // An end-of-file mark leaves an odd length; an even one ends in a cell.
  if (end % 2 == 1 && bin[end - 1] == kEndOfFileMark) --end;
  if (end % 2 == 1) {
    throw PictureError(file + ": " + std::to_string(end) +
                       " bytes of cells is an odd count; a .BIN holds whole cells");
  }

  PictureSource picture{id, std::vector<uint8_t>(PictureOf(id).bytes), std::move(header)};
  const size_t size = picture.bytes.size();
  // Cells the editor did not save (trailing rows it left out) are blank.
  for (size_t i = 0; i < size; i += 2) {
    // By now the end is even, so when byte i was saved its attribute at i + 1 was too.
    picture.bytes[i] = i < end ? bin[i] : kBlankChar;
    picture.bytes[i + 1] = i < end ? bin[i + 1] : kBlankAttribute;
  }
  // An editor may save more rows than the picture covers. Cells past its end are dropped when they
  // look blank, but a visible one stops the import so that no drawing is lost unnoticed.
  for (size_t i = size; i < end; i += 2) {
    if (!LooksBlank(bin[i], bin[i + 1])) {
      // With 160 bytes a row, i = 3842 gives row 24 + 1 = 25 and column 2 / 2 + 1 = 2.
      const int row = static_cast<int>(i / kRowBytes) + 1;
      const int column = static_cast<int>(i % kRowBytes) / 2 + 1;
      throw PictureError(file + ": " + CellName(row, column) + " holds \"" +
                         std::string(GlyphOfCode(bin[i])) + "\" on attribute " +
                         HexPair(static_cast<uint8_t>(bin[i + 1])) + ", past the end of " + PictureOf(id).name +
                         ", which covers " + ExtentOf(id));
    }
  }
  // Editors can save an empty cell in several ways, such as 00 on 07. Those in the program's areas
  // are turned into the one exact blank that CheckPictureRules accepts, so this must come before
  // it. Visible cells are left alone for that check to report.
  for (const BlankArea& area : BlankAreasOf(id)) {
    for (int column = area.first_column; column <= area.last_column; ++column) {
      const size_t i = 2 * ((area.row - 1) * kScreenColumns + (column - 1));
      if (i < size && LooksBlank(picture.bytes[i], picture.bytes[i + 1])) {
        picture.bytes[i] = kBlankChar;
        picture.bytes[i + 1] = kBlankAttribute;
      }
    }
  }
  // There are no source lines here, so faults name the file and the cell only.
  CheckPictureRules(picture.bytes, id, file, SourceLines{});
  return picture;
}

// The song's bytes come first, then each picture's in the order given, with nothing between them,
// so that order decides where each one lies in the blob. The array's bound is kAssetBytes: too
// many bytes would not compile, while too few would be filled up with zeros.
std::string BlobSource(std::span<const uint8_t> song, const std::vector<PictureSource>& pictures) {
  std::string out =
      "// Generated at build time by picture_tool from the song and the picture sources under\n"
      "// assets/; edit those, not this file.\n"
      "#include \"assets.h\"\n\n"
      "alignas(16) const uint8_t kAssetBlob[kAssetBytes] = {\n";
  size_t count = 0;
  // Writes a byte as a decimal number and a comma, at most four characters, and breaks the line
  // after every 24. The count runs on across the song and the pictures.
  const auto put = [&](uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%u,", byte);
    out += text;
    out += ++count % 24 == 0 ? "\n" : "";
  };
  for (uint8_t byte : song) put(byte);
  for (const PictureSource& picture : pictures) {
    for (uint8_t byte : picture.bytes) put(byte);
  }
  // The last number keeps its comma, which an initialiser list allows.
  out += "\n};\n\nconst size_t kAssetBlobSize = sizeof kAssetBlob;\n";
  return out;
}
