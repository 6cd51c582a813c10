// The page's key table: DOM key names to the PC's character and scan codes.
#include "web_keys.h"

#include "cp437.h"
#include "pc_codes.h"

namespace {

struct KeyRow {
  std::string_view name;
  uint8_t ch, scan;
};

// Keys with a character code of their own, and extended keys (character code 0), with the scan
// code the PC keyboard sends.
constexpr uint8_t X = kKeyExtended;
constexpr KeyRow kKeys[] = {
    {"Enter", kKeyEnter, kScanEnter},  {"Escape", kKeyEsc, kScanEsc},
    {"Backspace", kKeyBackspace, kScanBackspace}, {"Tab", kKeyTab, kScanTab},
    {"ArrowUp", X, kScanUp},      {"ArrowDown", X, kScanDown},     {"ArrowLeft", X, kScanLeft},
    {"ArrowRight", X, kScanRight}, {"Insert", X, kScanInsert},     {"Delete", X, kScanDelete},
    {"Home", X, kScanHome},       {"End", X, kScanEnd},            {"PageUp", X, kScanPgUp},
    {"PageDown", X, kScanPgDn},
    {"F1", X, kScanF1},           {"F2", X, kScanF1 + 1},          {"F3", X, kScanF1 + 2},
    {"F4", X, kScanF1 + 3},       {"F5", X, kScanF1 + 4},          {"F6", X, kScanF1 + 5},
    {"F7", X, kScanF1 + 6},       {"F8", X, kScanF1 + 7},          {"F9", X, kScanF1 + 8},
    {"F10", X, kScanF1 + 9},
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
