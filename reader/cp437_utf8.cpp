// Code page 437 to UTF-8 for the reader's output, over the terminal's code page 437 table (the
// glyphs the screen shows), with a UTF-8 encoder and a cleaner for names of unknown encoding.
#include "reader/cp437_utf8.h"

#include "platform/frontends/terminal/keys/cp437.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

char32_t Cp437CodePoint(uint8_t code, ControlCodes controls) {
  bool control = code < 0x20 || code == 0x7F;
  if (control && controls == ControlCodes::kAsCharacters) return code;
  return Cp437Glyph(code);
}

std::string Cp437ToUtf8(std::string_view cp437, ControlCodes controls) {
  std::string out;
  out.reserve(cp437.size() * 2);
  for (char c : cp437) AppendUtf8(&out, Cp437CodePoint(static_cast<uint8_t>(c), controls));
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at text[pos] and its code point; 0 when none starts there
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, or cut short).
size_t Utf8SequenceAt(std::string_view text, size_t pos, char32_t& cp) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(pos);
  size_t len;
  char32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > text.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string SanitizeUtf8(std::string_view text, bool keep_controls) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    size_t len = Utf8SequenceAt(text, pos, cp);
    bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
    if (len == 0 || (control && !keep_controls)) {
      AppendUtf8(&out, kReplacement);
      pos += len == 0 ? 1 : len;
    } else {
      out.append(text.substr(pos, len));
      pos += len;
    }
  }
  return out;
}
