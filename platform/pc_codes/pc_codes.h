// The PC's codes, each named once: the character codes of the keys and of the console's control
// characters, the scan codes of the extended keys (which the BIOS delivers after a 0), the 16
// text-mode colour numbers and the DAC entries they show through, and the cursor shape's bits.
#pragma once

#include <cstdint>

// Character codes of keys as the BIOS delivers them; an extended key gives 0, then its scan code.
constexpr uint8_t kKeyExtended = 0;
constexpr uint8_t kKeyCtrlC = 3;  // Ctrl-C, and the code Ctrl-Break is read as
constexpr uint8_t kKeyBackspace = 8;
constexpr uint8_t kKeyTab = 9;
constexpr uint8_t kKeyEnter = 13;
constexpr uint8_t kKeyEsc = 27;

// Control characters the console acts on instead of drawing a cell.
constexpr uint8_t kCharBell = 7;
constexpr uint8_t kCharBackspace = 8;
constexpr uint8_t kCharLineFeed = 10;
constexpr uint8_t kCharCarriageReturn = 13;

// Scan codes.
constexpr uint8_t kScanEsc = 1, kScanBackspace = 14, kScanTab = 15, kScanEnter = 28;
constexpr uint8_t kScanF1 = 59;  // F1-F10 are 59-68
constexpr uint8_t kScanF11 = 133, kScanF12 = 134;
constexpr uint8_t kScanHome = 71, kScanUp = 72, kScanPgUp = 73, kScanLeft = 75, kScanRight = 77;
constexpr uint8_t kScanEnd = 79, kScanDown = 80, kScanPgDn = 81, kScanInsert = 82, kScanDelete = 83;
// Shift-Tab, the one shifted key a terminal sends in a form of its own: (0, 15).
constexpr uint8_t kScanShiftTab = 15;

// The text mode's colour numbers: bits 0-3 of an attribute the foreground, bits 4-6 the
// background.
constexpr uint8_t kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5, kBrown = 6;
constexpr uint8_t kLightGrey = 7, kDarkGrey = 8, kLightBlue = 9, kLightGreen = 10, kLightCyan = 11;
constexpr uint8_t kLightRed = 12, kLightMagenta = 13, kYellow = 14, kWhite = 15;

// An attribute byte: the foreground colour in bits 0-3, the background in bits 4-6, and bit 7
// blinking (as the BIOS sets the text mode up). Grey on black is the screen's own.
constexpr uint8_t kAttrForeground = 0x0F;
constexpr uint8_t kAttrBackground = 0x70;
constexpr int kAttrBackgroundShift = 4;
constexpr uint8_t kAttrBlink = 0x80;
constexpr uint8_t kGreyOnBlack = 0x07;

// The standard text-mode mapping of the 16 colour numbers to DAC entries.
constexpr uint8_t kTextColourToDac[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// The cursor shape (video service 01h): start and end scan lines in bits 0-4; start bit 5 hides
// the cursor. The standard cursor is an underline on scan lines 6 and 7.
constexpr uint8_t kCursorLineBits = 0x1F;
constexpr uint8_t kCursorOffBit = 0x20;
constexpr uint8_t kCursorLineStart = 6;
constexpr uint8_t kCursorLineEnd = 7;
