// PString: the one text type of the program. A length byte and up to 255 single-byte
// code page 437 characters, passed by value; a longer text is cut to what fits.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct PString {
  uint8_t length = 0;
  uint8_t chars[255] = {};

  PString() = default;
  // From a literal or any byte string; bytes past the 255th are dropped.
  PString(std::string_view text) {  // NOLINT: implicit on purpose, texts are written as literals
    length = static_cast<uint8_t>(text.size() < 255 ? text.size() : 255);
    std::memcpy(chars, text.data(), length);
  }
  PString(const char* text) : PString(std::string_view(text)) {}  // NOLINT

  // Letter i, counted from 1 as the program's algorithms count them.
  uint8_t Letter(int i) const { return chars[i - 1]; }
  void SetLetter(int i, uint8_t c) { chars[i - 1] = c; }

  void Append(uint8_t c) {
    if (length < 255) chars[length++] = c;
  }
  // Removes letter i (from 1); the letters after it close up.
  void RemoveLetter(int i) {
    if (i < 1 || i > length) return;
    std::memmove(chars + i - 1, chars + i, static_cast<size_t>(length - i));
    --length;
  }
  // Letters from..to (from 1, inclusive) as a new text; empty when the range is.
  PString Slice(int from, int to) const {
    PString out;
    for (int i = from; i <= to && i <= length; ++i)
      if (i >= 1) out.Append(chars[i - 1]);
    return out;
  }

  std::string Str() const { return std::string(reinterpret_cast<const char*>(chars), length); }
  bool operator==(const PString& other) const {
    return length == other.length && std::memcmp(chars, other.chars, length) == 0;
  }
};
