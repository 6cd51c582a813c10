// The page's key table: DOM key names and typed characters to PC keystrokes.
#include <gtest/gtest.h>

#include "web_keys.h"

namespace {

struct KeyCase {
  const char* name;
  bool ctrl;
  PageKey::Kind kind;
  uint8_t ch, scan;
};

TEST(PageKeys, NamedKeys) {
  const KeyCase cases[] = {
      {"Enter", false, PageKey::kKeystroke, 13, 0x1C},   {"Escape", false, PageKey::kKeystroke, 27, 0x01},
      {"Backspace", false, PageKey::kKeystroke, 8, 0x0E}, {"Tab", false, PageKey::kKeystroke, 9, 0x0F},
      {"ArrowUp", false, PageKey::kKeystroke, 0, 72},    {"ArrowDown", false, PageKey::kKeystroke, 0, 80},
      {"ArrowLeft", false, PageKey::kKeystroke, 0, 75},  {"ArrowRight", false, PageKey::kKeystroke, 0, 77},
      {"Delete", false, PageKey::kKeystroke, 0, 83},     {"Home", false, PageKey::kKeystroke, 0, 71},
      {"F1", false, PageKey::kKeystroke, 0, 59},         {"F10", false, PageKey::kKeystroke, 0, 68},
      {"Pause", true, PageKey::kBreak, 0, 0},            {"Cancel", true, PageKey::kBreak, 0, 0},
      // Pause alone is no key of the PC's program; neither are keys the PC keyboard lacks.
      {"Pause", false, PageKey::kNone, 0, 0},            {"F11", false, PageKey::kNone, 0, 0},
      {"Shift", false, PageKey::kNone, 0, 0},            {"Unidentified", false, PageKey::kNone, 0, 0},
      {"", false, PageKey::kNone, 0, 0},                 {"enter", false, PageKey::kNone, 0, 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.ctrl ? " with Ctrl" : ""));
    PageKey k = MapPageKey(c.name, c.ctrl);
    EXPECT_EQ(k.kind, c.kind);
    EXPECT_EQ(k.ch, c.ch);
    EXPECT_EQ(k.scan, c.scan);
  }
}

TEST(PageKeys, CharactersThroughCodePage437) {
  const struct {
    char32_t cp;
    PageKey::Kind kind;
    uint8_t ch;
  } cases[] = {
      {U'a', PageKey::kKeystroke, 'a'},  {U' ', PageKey::kKeystroke, ' '},   {U'+', PageKey::kKeystroke, '+'},
      {U'-', PageKey::kKeystroke, '-'},  {U'~', PageKey::kKeystroke, '~'},   {U'é', PageKey::kKeystroke, 0x82},
      {U'ß', PageKey::kKeystroke, 0xE1}, {U'£', PageKey::kKeystroke, 0x9C},
      // Control characters of a paste never arrive as Enter, Esc, Backspace or Tab, nor do
      // the graphic forms code page 437 gives the control codes.
      {U'\n', PageKey::kNone, 0},        {U'\r', PageKey::kNone, 0},         {U'\t', PageKey::kNone, 0},
      {0x1B, PageKey::kNone, 0},         {0x7F, PageKey::kNone, 0},          {U'☺', PageKey::kNone, 0},
      {U'€', PageKey::kNone, 0},         {0x1F600, PageKey::kNone, 0},       {0x110000, PageKey::kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.cp));
    PageKey k = MapPageCharacter(c.cp);
    EXPECT_EQ(k.kind, c.kind);
    EXPECT_EQ(k.ch, c.ch);
    EXPECT_EQ(k.scan, 0);
  }
}

}  // namespace
