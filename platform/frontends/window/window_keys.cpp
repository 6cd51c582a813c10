// The window's key table: SDL key codes to the PC's character and scan codes.
#include "window_keys.h"

#include <string_view>

#include "cp437.h"
#include "pc_codes.h"
#include "utf8.h"

namespace {

struct KeyRow {
  SDL_Keycode key;
  uint8_t ch, scan;
};

// Keys that give a character code of their own, with the scan code the PC keyboard sends.
constexpr KeyRow kCharacterKeys[] = {
    {SDLK_RETURN, kKeyEnter, kScanEnter},         {SDLK_KP_ENTER, kKeyEnter, kScanEnter},
    {SDLK_ESCAPE, kKeyEsc, kScanEsc},             {SDLK_BACKSPACE, kKeyBackspace, kScanBackspace},
    {SDLK_TAB, kKeyTab, kScanTab},
};

// Extended keys: character code 0 and the scan code.
constexpr uint8_t X = kKeyExtended;
constexpr KeyRow kExtendedKeys[] = {
    {SDLK_UP, X, kScanUp},         {SDLK_DOWN, X, kScanDown},       {SDLK_LEFT, X, kScanLeft},
    {SDLK_RIGHT, X, kScanRight},   {SDLK_INSERT, X, kScanInsert},   {SDLK_DELETE, X, kScanDelete},
    {SDLK_HOME, X, kScanHome},     {SDLK_END, X, kScanEnd},         {SDLK_PAGEUP, X, kScanPgUp},
    {SDLK_PAGEDOWN, X, kScanPgDn},
    {SDLK_F1, X, kScanF1},         {SDLK_F2, X, kScanF1 + 1},       {SDLK_F3, X, kScanF1 + 2},
    {SDLK_F4, X, kScanF1 + 3},     {SDLK_F5, X, kScanF1 + 4},       {SDLK_F6, X, kScanF1 + 5},
    {SDLK_F7, X, kScanF1 + 6},     {SDLK_F8, X, kScanF1 + 7},       {SDLK_F9, X, kScanF1 + 8},
    {SDLK_F10, X, kScanF1 + 9},  // F11 and F12 belong to the window
};

// The keypad's cursor keys when Num Lock is off; with it on they type digits as text.
constexpr KeyRow kKeypadKeys[] = {
    {SDLK_KP_8, X, kScanUp},     {SDLK_KP_2, X, kScanDown},      {SDLK_KP_4, X, kScanLeft},
    {SDLK_KP_6, X, kScanRight},  {SDLK_KP_0, X, kScanInsert},    {SDLK_KP_PERIOD, X, kScanDelete},
    {SDLK_KP_7, X, kScanHome},   {SDLK_KP_1, X, kScanEnd},       {SDLK_KP_9, X, kScanPgUp},
    {SDLK_KP_3, X, kScanPgDn},
};

template <size_t N>
const KeyRow* Find(const KeyRow (&table)[N], SDL_Keycode key) {
  for (const KeyRow& row : table)
    if (row.key == key) return &row;
  return nullptr;
}

// The code page 437 code typed as Unicode character u, or -1. Only printable codes: the
// graphic forms of 01h-1Fh would otherwise arrive as Enter, Esc or Backspace.
int Cp437Code(uint32_t u) {
  uint8_t code;
  if (!Cp437CodeOf(static_cast<char32_t>(u), &code) || code < 0x20 || code == 0x7F) return -1;
  return code;
}

}  // namespace

WindowKey MapWindowKey(SDL_Keycode key, uint16_t mod) {
  const bool ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT;
  if (((key == SDLK_RETURN || key == SDLK_KP_ENTER) && alt) || key == SDLK_F11) return {WindowKey::kFullScreen, 0, 0};
  // PrtSc, and F12 or Ctrl+S beside it for desktops that take PrtSc for themselves.
  if (key == SDLK_PRINTSCREEN || key == SDLK_F12 || (ctrl && !alt && key == SDLK_s))
    return {WindowKey::kScreenshot, 0, 0};
  if (ctrl && (key == SDLK_PAUSE || key == SDLK_c || key == SDLK_CANCEL)) return {WindowKey::kBreak, 0, 0};
  if (const KeyRow* row = Find(kCharacterKeys, key)) return {WindowKey::kKeystroke, row->ch, row->scan};
  if (const KeyRow* row = Find(kExtendedKeys, key)) return {WindowKey::kKeystroke, row->ch, row->scan};
  if (!(mod & KMOD_NUM))
    if (const KeyRow* row = Find(kKeypadKeys, key)) return {WindowKey::kKeystroke, row->ch, row->scan};
  // Ctrl with a letter gives its control code, as on the PC; text input brings no character
  // for these.
  if (ctrl && !alt && key >= SDLK_a && key <= SDLK_z)
    return {WindowKey::kKeystroke, static_cast<uint8_t>(key - SDLK_a + 1), 0};
  return {WindowKey::kNone, 0, 0};
}

std::string TextToCp437(const char* utf8) {
  std::string out;
  const std::string_view text(utf8);
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    if (!NextCodePoint(text, &pos, &cp)) continue;  // a byte of no character is dropped
    int code = Cp437Code(cp);
    if (code >= 0) out += static_cast<char>(code);
  }
  return out;
}
