// Code page 437 text as UTF-8, for the reader's output. Two views of the control codes: the
// glyphs a PC screen shows for them (for people, and safe to print on a terminal), or the
// control characters themselves (for JSON and CSV, where the exact text matters).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class ControlCodes : uint8_t {
  kAsGlyphs,      // 0x01 is U+263A, 0x1B is U+2190, 0x7F is U+2302; 0x00 shows as a space
  kAsCharacters,  // 0x00..0x1F and 0x7F stay U+0000..U+001F and U+007F
};

// The Unicode code point of a code page 437 character code.
char32_t Cp437CodePoint(uint8_t code, ControlCodes controls);


// A code page 437 byte string as UTF-8.
std::string Cp437ToUtf8(std::string_view cp437, ControlCodes controls);

// Text of unknown encoding (a file name) made printable UTF-8: valid UTF-8 sequences are kept,
// each byte that is not part of one becomes U+FFFD, and control characters become U+FFFD too
// when `keep_controls` is false, so that a name can never move a terminal's cursor.
std::string SanitizeUtf8(std::string_view text, bool keep_controls);
