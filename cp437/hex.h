// Hexadecimal digits, for messages ("0xA7"), the text grids of the pictures and the terminal
// database's directory names ("78" for "xterm").
#pragma once

#include <cstdint>
#include <string>

constexpr char HexDigit(unsigned value, bool lower_case = false) {
  return (lower_case ? "0123456789abcdef" : "0123456789ABCDEF")[value & 0xF];
}

// The two digits of a byte: "A7", or "a7" in lower case.
inline std::string HexPair(uint8_t b, bool lower_case = false) {
  return {HexDigit(b >> 4, lower_case), HexDigit(b, lower_case)};
}

// A byte as C writes it: "0xA7".
inline std::string HexByte(uint8_t b) { return "0x" + HexPair(b); }
