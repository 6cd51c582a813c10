// The UTF-8 encoder and decoders, and code page 437 text as UTF-8 over the code page 437 table.
#include "utf8.h"

#include "cp437.h"

namespace {

// Converts between code points and UTF-8, with one state machine, StepUtf8, behind both ways of
// decoding. NextCodePoint runs it from a fresh state at each position, and SanitizeUtf8 walks a
// text through NextCodePoint. Code page 437 text goes the other way: each byte becomes a code
// point, which AppendUtf8 encodes.
constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

Utf8Step StepUtf8(Utf8Decoder* d, uint8_t b, char32_t* cp) {
  if (d->need > 0) {
    if ((b & 0xC0) == 0x80) {
      d->cp = (d->cp << 6) | (b & 0x3F);
      if (--d->need > 0) return Utf8Step::kMore;
      // Smallest character each length may encode, indexed by length: E0 80 80 decodes to 0, below
      // 0x800, so it is overlong. `need` is already 0 here, so the next byte starts afresh even
      // after a rejection.
      static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
      char32_t c = d->cp;
      if (c < kLeast[d->len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return Utf8Step::kInvalid;  // overlong, a surrogate, or beyond Unicode
      *cp = c;
      return Utf8Step::kCodePoint;
    }
    d->need = 0;  // truncated: dropped
  }
  if (b < 0x80) return Utf8Step::kAscii;
  int length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (length == 0) return Utf8Step::kInvalid;  // a stray continuation byte, C0, C1, F5-FF
  d->len = length;
  d->need = length - 1;
  // Keeps the lead byte's payload bits: for E2 94 80 the mask is 0x0F, leaving 2, then 0x94, then
  // 0x2500.
  d->cp = b & (0x7F >> length);
  return Utf8Step::kMore;
}

bool NextCodePoint(std::string_view text, size_t* pos, char32_t* cp) {
  Utf8Decoder d{};
  for (size_t i = *pos; i < text.size(); ++i) {
    Utf8Step step = StepUtf8(&d, static_cast<uint8_t>(text[i]), cp);
    // StepUtf8 silently restarts on a new lead byte; a full count of missing bytes after the first
    // byte reveals that.
    if (step == Utf8Step::kMore && i > *pos && d.need == d.len - 1) break;  // a new lead: cut short
    if (step == Utf8Step::kMore) continue;
    // StepUtf8 leaves *cp unset for ASCII. An ASCII byte further on means the sequence was cut
    // short, so it must not be consumed here.
    if (step == Utf8Step::kAscii && i == *pos) *cp = static_cast<uint8_t>(text[i]);
    if ((step == Utf8Step::kAscii && i == *pos) || step == Utf8Step::kCodePoint) {
      *pos = i + 1;
      return true;
    }
    break;
  }
  *pos += 1;
  return false;
}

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

std::string SanitizeUtf8(std::string_view text, bool keep_controls) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t cp = 0;
    bool valid = NextCodePoint(text, &pos, &cp);
    // Covers C0, DEL and the C1 range U+0080 to U+009F, which arrives as valid two-byte UTF-8.
    bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
    if (!valid || (control && !keep_controls)) AppendUtf8(&out, kReplacement);
    else out.append(text.substr(start, pos - start));
  }
  return out;
}
