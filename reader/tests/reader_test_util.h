// Helpers for the reader's tests: forms made with the record's own stores, a fresh directory to
// work in, the tool run in-process, and small parsers for what it prints as JSON and CSV.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "applyread.h"
#include "record.h"
#include "temp_folder.h"

namespace reader_test {

namespace fs = std::filesystem;

// The scrambled bytes of a form with the given fields, stored as the program stores them.
inline std::string FormBytes(const std::vector<std::pair<Field, std::string>>& fields, uint8_t key = FormKey) {
  ApplyRecordBytes r{};
  for (const auto& [field, text] : fields) StoreField(r, field, PString(text));
  std::string bytes(reinterpret_cast<const char*>(r.bytes), kApplyRecordBytes);
  for (char& c : bytes) c = static_cast<char>(c ^ key);
  return bytes;
}

inline std::string CoderForm(uint8_t key = FormKey) {
  return FormBytes({{Field::kRoleName, "Coder"}, {Field::kFirstName, "Dana"}, {Field::kDateStamp, "050396"},
                    {Field::kCountry, "Israel"}, {Field::kSpeciality, "C++"}},
                   key);
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh, empty directory for one test, removed afterwards; the test runs inside it.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Enter(); }
  TempFolder dir_{"applyread-test"};
};

struct ToolRun {
  int code;
  std::string out, err;
};

inline ToolRun RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = RunApplyRead(args, out, err);
  return {code, out.str(), err.str()};
}

// One JSON object of string (or null) values, as the reader prints it; fails the test on
// anything else, so malformed output cannot pass.
inline std::map<std::string, std::string> ParseJsonObject(const std::string& line) {
  std::map<std::string, std::string> values;
  size_t i = 0;
  auto fail = [&](const char* what) {
    ADD_FAILURE() << what << " at " << i << " in " << line;
    return values;
  };
  auto string_at = [&](std::string& s) {
    if (line[i] != '"') return false;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      auto u = static_cast<unsigned char>(line[i]);
      if (u < 0x20) return false;  // raw control characters are not JSON
      if (line[i] != '\\') {
        s += line[i];
        continue;
      }
      char e = line[++i];
      const std::string simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
      if (simple.find(e) != std::string::npos) {
        s += meant[simple.find(e)];
      } else if (e == 'u') {
        unsigned cp = std::stoul(line.substr(i + 1, 4), nullptr, 16);
        i += 4;
        if (cp < 0x80) {
          s += static_cast<char>(cp);
        } else if (cp <= 0x9F) {  // C1 controls, escaped; other characters are written as UTF-8
          s += static_cast<char>(0xC0 | (cp >> 6));
          s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          return false;
        }
      } else {
        return false;
      }
    }
    ++i;
    return i <= line.size();
  };
  if (line.empty() || line[i++] != '{') return fail("no {");
  while (i < line.size() && line[i] != '}') {
    std::string key, value;
    if (!string_at(key)) return fail("bad key");
    if (line[i++] != ':') return fail("no :");
    if (line.compare(i, 4, "null") == 0) {
      i += 4;
      value = "<null>";
    } else if (!string_at(value)) {
      return fail("bad value");
    }
    values[key] = value;
    if (line[i] == ',') ++i;
  }
  if (i + 1 != line.size() || line[i] != '}') return fail("trailing text");
  return values;
}

// RFC 4180 CSV with CR LF row ends into rows of cells; fails the test on a stray quote or a
// bare line feed outside quotes.
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false, was_quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') cell += '"', ++i;
      else if (c == '"') quoted = false;
      else cell += c;
    } else if (c == '"') {
      if (!cell.empty() || was_quoted) ADD_FAILURE() << "quote inside a cell at " << i;
      quoted = was_quoted = true;
    } else if (c == ',') {
      row.push_back(cell), cell.clear(), was_quoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(cell), cell.clear(), was_quoted = false;
      rows.push_back(row), row.clear();
      ++i;
    } else if (c == '\r' || c == '\n') {
      ADD_FAILURE() << "bare line end outside quotes at " << i;
    } else {
      cell += c;
    }
  }
  EXPECT_FALSE(quoted) << "unclosed quote";
  EXPECT_TRUE(row.empty() && cell.empty()) << "last row without CR LF";
  return rows;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace reader_test
