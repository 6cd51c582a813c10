// The escape sequences the terminal frontend writes and the queries it sends, each named once,
// and the writers of the ones that carry numbers. Nothing here knows about the machine.
#pragma once

#include <cstdint>
#include <string>

// The control sequence introducer (ESC [), which CSI sequences built piece by piece begin with.
constexpr const char* kCsi = "\x1b[";
// SGR 0: the terminal's own colours, no blink, no bold.
constexpr const char* kSgrReset = "\x1b[0m";
// SGR parameters the pen sets besides colours (see colour_mode.h for those).
constexpr const char* kSgrBlink = "5";
constexpr const char* kSgrNoBlink = "25";
constexpr const char* kSgrNotBold = "22;";  // ends kDefaultBold's bold before a colour follows
// Synchronized output (mode 2026): what comes between is shown at once.
constexpr const char* kSyncBegin = "\x1b[?2026h";
constexpr const char* kSyncEnd = "\x1b[?2026l";
// DECTCEM: the cursor hidden or shown.
constexpr const char* kCursorHide = "\x1b[?25l";
constexpr const char* kCursorShow = "\x1b[?25h";
// DECSCUSR 0: the terminal's own cursor shape.
constexpr const char* kCursorShapeReset = "\x1b[0 q";
// ED 2: the whole screen cleared in the current background.
constexpr const char* kClearScreen = "\x1b[2J";
// G0 designations: the DEC line-drawing set (a frame's boxes without UTF-8), and ASCII back.
constexpr const char* kDecGraphicsOn = "\x1b(0";
constexpr const char* kDecGraphicsOff = "\x1b(B";
// The alternate screen (mode 1049): entered for the run, left for the user's own screen.
constexpr const char* kAlternateScreenOn = "\x1b[?1049h";
constexpr const char* kAlternateScreenOff = "\x1b[?1049l";
// Bracketed paste (mode 2004): a paste comes marked, so that it is not taken as typed keys.
constexpr const char* kBracketedPasteOn = "\x1b[?2004h";
constexpr const char* kBracketedPasteOff = "\x1b[?2004l";
// Kitty keyboard protocol: push "disambiguate escape codes", so that Esc comes as CSI 27 u and
// is known at once instead of after the lone-Esc wait; pop it before the alternate screen goes
// (each screen keeps its own stack of flags).
constexpr const char* kKittyPush = "\x1b[>1u";
constexpr const char* kKittyPop = "\x1b[<u";
// OSC 4 sets or asks palette entries: kPaletteBegin, then ";slot;colour" or ";slot;?" for each,
// then kStringTerminator. OSC 104 puts the user's palette back.
constexpr const char* kPaletteBegin = "\x1b]4";
constexpr const char* kStringTerminator = "\x1b\\";
constexpr const char* kPaletteReset = "\x1b]104\x1b\\";

// The queries: DSR 6 (the cursor position), the kitty keyboard flags, OSC 11 (the background
// colour), and the primary device attributes, which every terminal answers, in order.
constexpr const char* kCursorPositionRequest = "\x1b[6n";
constexpr const char* kKittyFlagsRequest = "\x1b[?u";
constexpr const char* kBackgroundRequest = "\x1b]11;?\x1b\\";
constexpr const char* kDeviceAttributesRequest = "\x1b[c";

// Appends a number in decimal.
inline void AppendNumber(std::string* out, uint32_t n) {
  char digits[10];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (len > 0) out->push_back(digits[--len]);
}

// Appends CSI row;col H for a 0-based position.
inline void AppendMove(std::string* out, int row, int col) {
  out->append(kCsi);
  AppendNumber(out, static_cast<uint32_t>(row + 1));
  out->push_back(';');
  AppendNumber(out, static_cast<uint32_t>(col + 1));
  out->push_back('H');
}

// Appends CSI n C, the cursor `n` columns to the right (the 1 left out).
inline void AppendCursorForward(std::string* out, int n) {
  out->append(kCsi);
  if (n > 1) AppendNumber(out, static_cast<uint32_t>(n));
  out->push_back('C');
}

// Appends DECSCUSR with a cursor style (1: blinking block, 3: blinking underline).
inline void AppendCursorStyle(std::string* out, int style) {
  out->append(kCsi);
  AppendNumber(out, static_cast<uint32_t>(style));
  out->append(" q");
}
