// UTF-8, the one coder of the program and its tools: the encoder, a decoder fed one byte at a
// time (for bytes that arrive in pieces, as a terminal's do) and one over a whole text, and code
// page 437 text as UTF-8 in two views of the control codes: the glyphs a PC screen shows for them
// (for people, and safe to print on a terminal), or the control characters themselves (for JSON
// and CSV, where the exact text matters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Appends the UTF-8 form of a Unicode character to `out`.
void AppendUtf8(std::string* out, char32_t cp);

// A UTF-8 sequence in progress.
struct Utf8Decoder {
  char32_t cp;  // bits so far
  int len;      // the sequence's length from its lead byte
  int need;     // continuation bytes still to come (0: none in progress)
};

enum class Utf8Step {
  kMore,       // the byte started or continued a sequence
  kCodePoint,  // the byte ended a valid sequence: *cp holds its character
  kInvalid,    // a byte that starts nothing, or the end of an overlong form, a surrogate or a
               // code past U+10FFFF
  kAscii,      // an ASCII byte, handed back to the caller
};

// Takes one byte into the sequence in progress. A byte that cannot continue it drops the partial
// sequence and is then read as the start of a new one.
Utf8Step StepUtf8(Utf8Decoder* d, uint8_t b, char32_t* cp);

// Decodes the UTF-8 sequence at text[*pos] into *cp and moves *pos past it; false when no valid
// sequence starts there (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF,
// or cut short), and then *pos moves one byte on.
bool NextCodePoint(std::string_view text, size_t* pos, char32_t* cp);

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
