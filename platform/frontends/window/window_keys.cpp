// The window's key table: SDL key codes to the PC's character and scan codes.
#include "platform/frontends/window/window_keys.h"

#include "cp437/cp437.h"

namespace {

struct KeyRow {
  SDL_Keycode key;
  uint8_t ch, scan;
};

// Keys that give a character code of their own, with the scan code the PC keyboard sends.
constexpr KeyRow kCharacterKeys[] = {
    {SDLK_RETURN, 13, 0x1C}, {SDLK_KP_ENTER, 13, 0x1C}, {SDLK_ESCAPE, 27, 0x01},
    {SDLK_BACKSPACE, 8, 0x0E}, {SDLK_TAB, 9, 0x0F},
};

// Extended keys: character code 0 and the scan code.
constexpr KeyRow kExtendedKeys[] = {
    {SDLK_UP, 0, 72},     {SDLK_DOWN, 0, 80},   {SDLK_LEFT, 0, 75},     {SDLK_RIGHT, 0, 77},
    {SDLK_INSERT, 0, 82}, {SDLK_DELETE, 0, 83}, {SDLK_HOME, 0, 71},     {SDLK_END, 0, 79},
    {SDLK_PAGEUP, 0, 73}, {SDLK_PAGEDOWN, 0, 81},
    {SDLK_F1, 0, 59},     {SDLK_F2, 0, 60},     {SDLK_F3, 0, 61},       {SDLK_F4, 0, 62},
    {SDLK_F5, 0, 63},     {SDLK_F6, 0, 64},     {SDLK_F7, 0, 65},       {SDLK_F8, 0, 66},
    {SDLK_F9, 0, 67},     {SDLK_F10, 0, 68},    {SDLK_F11, 0, 133},     {SDLK_F12, 0, 134},
};

// The keypad's cursor keys when Num Lock is off; with it on they type digits as text.
constexpr KeyRow kKeypadKeys[] = {
    {SDLK_KP_8, 0, 72}, {SDLK_KP_2, 0, 80}, {SDLK_KP_4, 0, 75},      {SDLK_KP_6, 0, 77},
    {SDLK_KP_0, 0, 82}, {SDLK_KP_PERIOD, 0, 83}, {SDLK_KP_7, 0, 71}, {SDLK_KP_1, 0, 79},
    {SDLK_KP_9, 0, 73}, {SDLK_KP_3, 0, 81},
};

template <size_t N>
const KeyRow* Find(const KeyRow (&table)[N], SDL_Keycode key) {
  for (const KeyRow& row : table)
    if (row.key == key) return &row;
  return nullptr;
}

// Decodes one UTF-8 character from *p and moves past it; 0xFFFFFFFF for a malformed one.
uint32_t NextCharacter(const unsigned char** p) {
  const unsigned char* s = *p;
  unsigned char b = *s++;
  int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  uint32_t u = extra <= 0 ? b : b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if ((*s & 0xC0) != 0x80) {  // also stops at the terminating zero
      *p = s;
      return 0xFFFFFFFF;
    }
    u = u << 6 | (*s++ & 0x3F);
  }
  *p = s;
  return extra < 0 ? 0xFFFFFFFF : u;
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
  if ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && alt) return {WindowKey::kFullScreen, 0, 0};
  if (key == SDLK_PRINTSCREEN) return {WindowKey::kScreenshot, 0, 0};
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
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p != 0) {
    int code = Cp437Code(NextCharacter(&p));
    if (code >= 0) out += static_cast<char>(code);
  }
  return out;
}
