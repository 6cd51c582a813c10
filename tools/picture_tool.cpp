// picture_tool: turns the picture sources under assets/pictures/ into their bytes at build
// time, and converts a picture to and from the .BIN an artist opens in a scene editor.
// Any fault in a source stops it with a message naming the file and line.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "picture_codec.h"
#include "picture_rules.h"

namespace {

#ifndef APPLYFORM_VERSION
// The fallback must stay a quoted string literal: main joins it to "picture_tool " by literal
// concatenation, and a bare token would not compile there.
#define APPLYFORM_VERSION "unknown"
#endif

constexpr const char* kUsage =
    "usage:\n"
    "  picture_tool build --song SONG --out DIR --blob BLOB.cpp SOURCE...  (the nine, in order)\n"
    "  picture_tool check SOURCE...\n"
    "  picture_tool export SOURCE OUT.bin      a 80-column .BIN with SAUCE for a scene editor\n"
    "  picture_tool import IN.bin SOURCE       an edited .BIN (SAUCE or bare) back to the source\n"
    "  picture_tool rules STEM                 the labels and blank areas the picture must keep\n"
    "  picture_tool -h | --help | -V | --version\n";

// Binary mode keeps every byte as stored, with no newline translation. An empty file gives an
// empty vector, not an error; judging the size is left to the callers.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PictureError(path + ": cannot be read");
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Writes beside the target and renames, so a failed run leaves no half-written output.
void WriteBytes(const std::string& path, const void* data, size_t size) {
  // The temporary stands in the target's own directory, so the rename stays within one filesystem
  // and can swap the file in as one step.
  const std::string temporary = path + ".partial";
  {
    // The inner block ends the stream's life before the rename, so its buffer is flushed and the
    // file closed by the time it takes its final name.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // One test covers both steps: if the open failed, the stream is already in a failed state and
    // the write does nothing.
    if (!out) throw PictureError(path + ": cannot be written");
  }
  std::error_code error;
  // The error_code overload reports failure without throwing, so the message can name the target
  // and not the temporary.
  std::filesystem::rename(temporary, path, error);
  if (error) throw PictureError(path + ": cannot be written (" + error.message() + ")");
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteBytes(path, bytes.data(), bytes.size());
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, text.data(), text.size());
}

// The path serves twice: to open the file, and as the name the parser puts in its messages.
PictureSource ReadSource(const std::string& path) { return ParsePictureSource(ReadText(path), path); }

// CCYYMMDD for the SAUCE record: SOURCE_DATE_EPOCH when set, for reproducible builds.
std::string SauceDate() {
  std::time_t now = std::time(nullptr);
  // The variable holds seconds since 1970, so 86400 gives 19700102. Working in UTC keeps the
  // result the same in every time zone.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) now = std::strtoll(epoch, nullptr, 10);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &utc);
  return date;
}

int Build(const std::vector<std::string>& args) {
  std::string song_path, out_dir, blob_path;
  std::vector<std::string> sources;
  for (size_t i = 0; i < args.size(); ++i) {
    // An option standing last has no value to take and so lands among the sources, as does an
    // unknown option. The test after the loop then catches a path left empty or a wrong number of
    // sources.
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--song" && has_value) {
      song_path = args[++i];
    } else if (args[i] == "--out" && has_value) {
      out_dir = args[++i];
    } else if (args[i] == "--blob" && has_value) {
      blob_path = args[++i];
    } else {
      sources.push_back(args[i]);
    }
  }
  if (song_path.empty() || out_dir.empty() || blob_path.empty() || sources.size() != kPictureCount) {
    std::cerr << kUsage;
    return 2;
  }
  const std::vector<uint8_t> song = ReadBytes(song_path);
  if (song.size() != kSongBytes) {
    throw PictureError(song_path + ": the song is " + std::to_string(song.size()) +
                       " bytes; it must be " + std::to_string(kSongBytes));
  }
  std::vector<PictureSource> pictures;
  for (size_t i = 0; i < sources.size(); ++i) {
    pictures.push_back(ReadSource(sources[i]));
    // A picture's place on the command line must equal its PictureId, since the pictures go to
    // BlobSource in this order. The message counts from 1, so a mismatch at i = 0 is reported as
    // picture 1.
    if (pictures.back().id != static_cast<PictureId>(i)) {
      throw PictureError(sources[i] + ": holds " + PictureOf(pictures.back().id).name +
                         ", but picture " + std::to_string(i + 1) + " of the blob is " +
                         kPictures[i].name);
    }
  }
  // Everything is checked before anything is written.
  const std::string date = SauceDate();
  // Directories that already exist are fine here. A failure throws a filesystem error, which
  // main's second handler reports.
  std::filesystem::create_directories(out_dir);
  for (const PictureSource& picture : pictures) {
    const std::string stem = out_dir + "/" + PictureOf(picture.id).stem;
    // Each picture gives two files: STEM.bin with the bare cells, and STEM.sauce.bin for editors.
    WriteBytes(stem + ".bin", picture.bytes);
    WriteBytes(stem + ".sauce.bin", ExportSauceBin(picture, date));
  }
  // The blob source comes last, so a failure in any earlier write leaves the previous one
  // untouched.
  WriteText(blob_path, BlobSource(song, pictures));
  return 0;
}

int Check(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // The parsed picture is dropped; only the checks matter. The first faulty source throws, so the
  // ones after it are not looked at.
  for (const std::string& path : args) ReadSource(path);
  return 0;
}

// One line per fact, for the picture generators: "label ROW COLUMN TEXT" and
// "blank ROW FIRST_COLUMN LAST_COLUMN WHAT", labels in row order.
int Rules(const std::vector<std::string>& args) {
  // Left unset until PictureByStem succeeds; the || makes sure it is only called when there is
  // exactly one argument.
  PictureId id;
  if (args.size() != 1 || !PictureByStem(args[0], &id)) {
    std::cerr << kUsage;
    return 2;
  }
  for (const PictureLabel& l : LabelsOf(id))
    std::cout << "label " << l.row << " " << l.column << " " << l.text << "\n";
  // The free text comes last because it may hold spaces. For the menu picture this prints "blank
  // 13 12 31 the menu prompt", then "blank 15 30 40 a role name" and the same for rows 16 to 20.
  for (const BlankArea& a : BlankAreasOf(id))
    std::cout << "blank " << a.row << " " << a.first_column << " " << a.last_column << " " << a.what << "\n";
  return 0;
}

int Export(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::cerr << kUsage;
    return 2;
  }
  WriteBytes(args[1], ExportSauceBin(ReadSource(args[0]), SauceDate()));
  return 0;
}

// The picture a source file is for and the lines that open it: taken from the file when it
// is there (so its comments survive the import), from its name (title.txt...) when it is not.
void SourceIdentity(const std::string& path, PictureId* id, std::vector<std::string>* header) {
  // A file that does not exist leaves the stream failed, so the loop is skipped and the name
  // decides.
  std::ifstream in(path);
  std::string line;
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    // The npos test has to come first, as line[first] is out of range on a blank line.
    if (first == std::string::npos || line[first] == '#') {
      header->push_back(line);
      continue;
    }
    // rfind from position 0 matches only at the start of the line, so an indented "picture" line
    // does not count. The 8 is the length of "picture " with its space.
    if (line.rfind("picture ", 0) == 0) {
      std::string name = line.substr(8);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
      if (PictureByName(name, id)) return;
    }
    // The first line that is neither blank, comment nor a known picture name ends the search.
    break;
  }
  // Lines gathered so far did not lead to a usable picture line, so they are not carried over as a
  // header.
  header->clear();
  const std::string stem = std::filesystem::path(path).stem().string();
  if (!PictureByStem(stem, id)) {
    std::string stems;
    for (const PictureAsset& p : kPictures) stems += std::string(stems.empty() ? "" : ", ") + p.stem + ".txt";
    throw PictureError(path + ": cannot tell which picture this is; name it after the picture (" +
                       stems + ")");
  }
}

int Import(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::cerr << kUsage;
    return 2;
  }
  PictureId id{};
  std::vector<std::string> header;
  // This must run before the write below, which replaces the very file the header is read from.
  SourceIdentity(args[1], &id, &header);
  const std::vector<uint8_t> bin = ReadBytes(args[0]);
  // ImportBin throws on a bad .BIN before WriteText is entered, so the existing source survives a
  // failed import. Messages name the .BIN, not the source.
  WriteText(args[1], WritePictureSource(ImportBin(bin, id, args[0], std::move(header))));
  return 0;
}

}  // namespace

// Exit codes: 0 for success, 1 for a fault in a file or the filesystem, 2 for wrong usage.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "-h" || command == "--help") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "-V" || command == "--version") {
    std::cout << "picture_tool " APPLYFORM_VERSION "\n";
    return 0;
  }
  try {
    if (command == "build") return Build(args);
    if (command == "check") return Check(args);
    if (command == "export") return Export(args);
    if (command == "import") return Import(args);
    if (command == "rules") return Rules(args);
  } catch (const PictureError& error) {
    std::cerr << "picture_tool: " << error.what() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "picture_tool: " << error.what() << "\n";
    return 1;
  }
  // Reached only when no command matched, since each one returns from inside the try block.
  std::cerr << kUsage;
  return 2;
}
