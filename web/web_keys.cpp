// The page's key table: DOM key names to the PC's character and scan codes.
#include "web/web_keys.h"

#include "cp437/cp437.h"

namespace {

struct KeyRow {
  std::string_view name;
  uint8_t ch, scan;
};

// Keys with a character code of their own, and extended keys (character code 0), with the scan
// code the PC keyboard sends.
constexpr KeyRow kKeys[] = {
    {"Enter", 13, 0x1C},   {"Escape", 27, 0x01},  {"Backspace", 8, 0x0E}, {"Tab", 9, 0x0F},
    {"ArrowUp", 0, 72},    {"ArrowDown", 0, 80},  {"ArrowLeft", 0, 75},   {"ArrowRight", 0, 77},
    {"Insert", 0, 82},     {"Delete", 0, 83},     {"Home", 0, 71},        {"End", 0, 79},
    {"PageUp", 0, 73},     {"PageDown", 0, 81},
    {"F1", 0, 59},         {"F2", 0, 60},         {"F3", 0, 61},          {"F4", 0, 62},
    {"F5", 0, 63},         {"F6", 0, 64},         {"F7", 0, 65},          {"F8", 0, 66},
    {"F9", 0, 67},         {"F10", 0, 68},
};

}  // namespace

PageKey MapPageKey(std::string_view name, bool ctrl) {
  // Ctrl-Break; Ctrl-C stays the browser's copy on a page.
  if (ctrl && (name == "Pause" || name == "Cancel")) return {PageKey::kBreak, 0, 0};
  for (const KeyRow& row : kKeys)
    if (row.name == name) return {PageKey::kKeystroke, row.ch, row.scan};
  return {PageKey::kNone, 0, 0};
}

PageKey MapPageCharacter(char32_t cp) {
  uint8_t code;
  if (!Cp437CodeOf(cp, &code) || code < 0x20 || code == 0x7F) return {PageKey::kNone, 0, 0};
  return {PageKey::kKeystroke, code, 0};
}
