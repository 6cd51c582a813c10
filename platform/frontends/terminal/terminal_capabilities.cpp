// What the terminal can do, read from the environment and the terminfo entry: the terminfo
// reader (and where ncurses looks for entries), the locale's character set, and the
// environment's word on colours, palette changes and diagnostics.
#include "terminal_capabilities.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "hex.h"

// ---------------------------------------------------------------------------------------------
// Terminfo

// A compiled terminfo entry: a header of six 16-bit little-endian numbers (magic, name size,
// boolean count, number count, string count, string table size), the names, the booleans, a
// pad to an even offset, the numbers (16-bit, or 32-bit with magic 01036), the string
// offsets and table; then, optionally, the extended section: five counts (booleans, numbers,
// strings, string-table items, string-table size), the values, the string offsets, the name
// offsets, and a table holding the string values followed by the capability names.
TerminfoColours ParseTerminfo(std::string_view f) {
  TerminfoColours result;
  size_t pos = 0;
  bool ok = true;
  auto u16 = [&](size_t at) -> int {
    if (at + 2 > f.size()) {
      ok = false;
      return 0;
    }
    int v = static_cast<uint8_t>(f[at]) | static_cast<uint8_t>(f[at + 1]) << 8;
    return v >= 0x8000 ? v - 0x10000 : v;
  };
  auto s32 = [&](size_t at) -> int {
    if (at + 4 > f.size()) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(f[at + static_cast<size_t>(i)]);
    return static_cast<int>(v);
  };
  int magic = u16(0);
  if (!ok || (magic != 0432 && magic != 01036)) return result;
  int number_size = magic == 01036 ? 4 : 2;
  auto number = [&](size_t at) { return number_size == 4 ? s32(at) : u16(at); };
  int names = u16(2), bools = u16(4), nums = u16(6), strs = u16(8), table = u16(10);
  if (!ok || names < 0 || bools < 0 || nums < 0 || strs < 0 || table < 0) return result;
  pos = 12 + static_cast<size_t>(names) + static_cast<size_t>(bools);
  if (pos % 2) ++pos;
  constexpr int kMaxColours = 13;  // "colors" is the fourteenth number
  if (nums > kMaxColours) result.colours = number(pos + kMaxColours * number_size);
  if (!ok) return result;
  if (result.colours < 0) result.colours = -1;
  result.found = true;
  pos += static_cast<size_t>(nums) * number_size + static_cast<size_t>(strs) * 2 + static_cast<size_t>(table);
  if (pos % 2) ++pos;
  if (pos + 10 > f.size()) return result;  // no extended section

  int ext_bools = u16(pos), ext_nums = u16(pos + 2), ext_strs = u16(pos + 4);
  int ext_table = u16(pos + 8);
  if (ext_bools < 0 || ext_nums < 0 || ext_strs < 0 || ext_table < 0) return result;
  size_t bool_at = pos + 10;
  size_t num_at = bool_at + static_cast<size_t>(ext_bools);
  if (num_at % 2) ++num_at;
  size_t str_at = num_at + static_cast<size_t>(ext_nums) * number_size;
  size_t name_at = str_at + static_cast<size_t>(ext_strs) * 2;
  int name_count = ext_bools + ext_nums + ext_strs;
  size_t table_at = name_at + static_cast<size_t>(name_count) * 2;
  if (table_at + static_cast<size_t>(ext_table) > f.size()) return result;
  std::string_view strings = f.substr(table_at, static_cast<size_t>(ext_table));
  // The names follow the string values in the table; they start after the last value's end.
  size_t names_start = 0;
  for (int i = 0; i < ext_strs; ++i) {
    int off = u16(str_at + static_cast<size_t>(i) * 2);
    if (off < 0 || static_cast<size_t>(off) >= strings.size()) continue;
    size_t end = strings.find('\0', static_cast<size_t>(off));
    if (end != std::string_view::npos) names_start = std::max(names_start, end + 1);
  }
  for (int i = 0; i < name_count; ++i) {
    int off = u16(name_at + static_cast<size_t>(i) * 2);
    if (!ok) return result;
    size_t at = names_start + static_cast<size_t>(std::max(off, 0));
    if (off < 0 || at >= strings.size()) continue;
    std::string_view name = strings.substr(at);
    name = name.substr(0, name.find('\0'));
    if (name != "RGB" && name != "Tc") continue;
    bool present;
    if (i < ext_bools)
      present = f[bool_at + static_cast<size_t>(i)] == 1;
    else if (i < ext_bools + ext_nums)
      present = number(num_at + static_cast<size_t>(i - ext_bools) * number_size) >= 0;
    else
      present = u16(str_at + static_cast<size_t>(i - ext_bools - ext_nums) * 2) >= 0;
    if (ok && present) result.rgb = true;
  }
  return result;
}

TerminfoColours ReadTerminfo(const std::string& term) {
  if (term.empty() || term.find('/') != std::string::npos || term.starts_with(".")) return {};
  std::string dirs[16];
  int n = 0;
  if (const char* t = std::getenv("TERMINFO"); t != nullptr && *t) dirs[n++] = t;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home) dirs[n++] = std::string(home) + "/.terminfo";
  if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr) {
    std::string_view rest = list;
    while (!rest.empty() && n < 12) {
      size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) dirs[n++] = std::string(dir);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) dirs[n++] = d;
  char first = term[0];
  std::string hex = HexPair(static_cast<uint8_t>(first), true);
  for (int i = 0; i < n; ++i) {
    for (const std::string& sub : {std::string(1, first), hex}) {
      std::ifstream in(dirs[i] + "/" + sub + "/" + term, std::ios::binary);
      if (!in) continue;
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      TerminfoColours caps = ParseTerminfo(bytes);
      if (caps.found) return caps;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// The locale

bool LocaleNamesOtherCharset(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* locale = nullptr;
  for (const char* v : {lc_all, lc_ctype, lang})
    if (v != nullptr && *v != '\0') {
      locale = v;
      break;
    }
  if (locale == nullptr) return false;
  std::string_view name = locale;
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;  // "C", "POSIX", "en_US": no character set named
  std::string_view charset = name.substr(dot + 1);
  charset = charset.substr(0, charset.find('@'));
  std::string folded;
  for (char c : charset)
    if (c != '-' && c != '_') folded.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return !folded.empty() && folded != "utf8";
}

// ---------------------------------------------------------------------------------------------
// The environment

TerminalCapabilities ReadTerminalCapabilities() {
  TerminalCapabilities caps;
  ColourEnvironment& env = caps.colours;
  if (const char* term = std::getenv("TERM")) env.term = term;
  if (const char* ct = std::getenv("COLORTERM")) env.colorterm = ct;
  env.in_tmux = std::getenv("TMUX") != nullptr;
  // tmux answers palette queries unreliably and redraws the whole pane on each palette change;
  // screen passes neither through.
  caps.palette_changes = !env.in_tmux && std::getenv("STY") == nullptr && !env.term.starts_with("screen") &&
                         !env.term.starts_with("tmux");
  TerminfoColours terminfo = ReadTerminfo(env.term);
  env.terminfo_rgb = terminfo.rgb;
  // An entry without a colour count describes a terminal without colours.
  env.terminfo_colours = terminfo.found ? std::max(terminfo.colours, 0) : -1;
  caps.other_charset = LocaleNamesOtherCharset(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  return caps;
}

bool DiagnosticsAsked() {
  const char* v = std::getenv("APPLYFORM_DIAGNOSTICS");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}
