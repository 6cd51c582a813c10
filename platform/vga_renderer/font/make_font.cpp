// Build-time tool: reads a PSF console font (PSF1 or PSF2, gzip-compressed or not) with 8 x 16
// glyphs and writes a C++ source holding its 256 glyphs in code page 437 order, 16 bytes each,
// the top scan line first and the leftmost dot in bit 7.
//
//   make_font FONT.psf.gz OUT.cpp
//
// A font with a Unicode table is reordered through it: each code page 437 code takes the glyph
// that the table gives for that code's Unicode character. A font without one is taken to be in
// code page 437 order already.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cp437.h"

namespace {

constexpr int kGlyphs = 256;
constexpr int kGlyphBytes = 16;

struct PsfFont {
  int glyph_count = 0;
  int glyph_bytes = 0;
  int height = 0, width = 0;
  std::vector<uint8_t> glyphs;                 // glyph_count * glyph_bytes
  std::vector<std::vector<uint32_t>> unicode;  // per glyph: its Unicode characters; empty = no table
};

bool ReadGzipFile(const char* path, std::vector<uint8_t>* out) {
  gzFile f = gzopen(path, "rb");  // reads plain files as they are
  if (f == nullptr) return false;
  uint8_t buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out->insert(out->end(), buf, buf + n);
  bool ok = n == 0;
  gzclose(f);
  return ok;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// PSF1: magic 36 04, mode (bit 0: 512 glyphs, bits 1 or 2: Unicode table), bytes per glyph.
// Its table holds, for each glyph, 16-bit characters ending with FFFFh; FFFEh starts a
// sequence of combining characters, which are skipped.
bool ParsePsf1(const std::vector<uint8_t>& d, PsfFont* font, std::string* error) {
  uint8_t mode = d[2];
  font->glyph_count = (mode & 1) ? 512 : 256;
  font->glyph_bytes = d[3];
  font->height = d[3];
  font->width = 8;
  size_t glyph_end = 4 + static_cast<size_t>(font->glyph_count) * font->glyph_bytes;
  if (d.size() < glyph_end) return *error = "glyph data cut short", false;
  font->glyphs.assign(d.begin() + 4, d.begin() + glyph_end);
  if ((mode & 6) == 0) return true;
  font->unicode.resize(font->glyph_count);
  int glyph = 0;
  bool in_sequence = false;
  for (size_t i = glyph_end; i + 1 < d.size() && glyph < font->glyph_count; i += 2) {
    uint32_t u = d[i] | d[i + 1] << 8;
    if (u == 0xFFFF) {
      ++glyph;
      in_sequence = false;
    } else if (u == 0xFFFE) {
      in_sequence = true;
    } else if (!in_sequence) {
      font->unicode[glyph].push_back(u);
    }
  }
  return true;
}

// Decodes one UTF-8 character at d[*i]; 0xFFFFFFFF on a malformed byte.
uint32_t NextUtf8(const std::vector<uint8_t>& d, size_t* i, size_t end) {
  uint8_t b = d[(*i)++];
  int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) return 0xFFFFFFFF;
  uint32_t u = extra == 0 ? b : b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (*i >= end || (d[*i] & 0xC0) != 0x80) return 0xFFFFFFFF;
    u = u << 6 | (d[(*i)++] & 0x3F);
  }
  return u;
}

// PSF2: a 32-byte header of little-endian words (magic, version, header size, flags, glyph
// count, bytes per glyph, height, width); flag bit 0 means a UTF-8 table follows the glyphs,
// each glyph's entry ending with FFh and sequences starting with FEh.
bool ParsePsf2(const std::vector<uint8_t>& d, PsfFont* font, std::string* error) {
  if (d.size() < 32) return *error = "header cut short", false;
  uint32_t header_size = Le32(&d[8]), flags = Le32(&d[12]);
  font->glyph_count = static_cast<int>(Le32(&d[16]));
  font->glyph_bytes = static_cast<int>(Le32(&d[20]));
  font->height = static_cast<int>(Le32(&d[24]));
  font->width = static_cast<int>(Le32(&d[28]));
  if (font->glyph_count <= 0 || font->glyph_count > 65536 || font->glyph_bytes <= 0 || font->glyph_bytes > 4096)
    return *error = "implausible glyph count or size", false;
  size_t glyph_end = header_size + static_cast<size_t>(font->glyph_count) * font->glyph_bytes;
  if (header_size < 32 || d.size() < glyph_end) return *error = "glyph data cut short", false;
  font->glyphs.assign(d.begin() + header_size, d.begin() + glyph_end);
  if ((flags & 1) == 0) return true;
  font->unicode.resize(font->glyph_count);
  int glyph = 0;
  bool in_sequence = false;
  size_t i = glyph_end;
  while (i < d.size() && glyph < font->glyph_count) {
    if (d[i] == 0xFF) {
      ++glyph;
      in_sequence = false;
      ++i;
    } else if (d[i] == 0xFE) {
      in_sequence = true;
      ++i;
    } else {
      uint32_t u = NextUtf8(d, &i, d.size());
      if (!in_sequence && u != 0xFFFFFFFF) font->unicode[glyph].push_back(u);
    }
  }
  return true;
}

bool ParsePsf(const std::vector<uint8_t>& d, PsfFont* font, std::string* error) {
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) return ParsePsf1(d, font, error);
  if (d.size() >= 4 && Le32(&d[0]) == 0x864AB572) return ParsePsf2(d, font, error);
  return *error = "not a PSF font", false;
}

// The font glyph shown for a code page 437 code.
int GlyphFor(const PsfFont& font, int code) {
  if (!font.unicode.empty()) {
    char32_t want = Cp437Glyph(static_cast<uint8_t>(code));
    for (int g = 0; g < font.glyph_count; ++g)
      for (uint32_t u : font.unicode[g])
        if (u == want) return g;
  }
  return code;  // no table, or the character is not in it: the font's own position
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_font FONT.psf[.gz] OUT.cpp\n");
    return 2;
  }
  std::vector<uint8_t> data;
  if (!ReadGzipFile(argv[1], &data)) {
    std::fprintf(stderr, "make_font: cannot read %s\n", argv[1]);
    return 1;
  }
  PsfFont font;
  std::string error;
  if (!ParsePsf(data, &font, &error)) {
    std::fprintf(stderr, "make_font: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (font.width != 8 || font.height != kGlyphBytes || font.glyph_bytes != kGlyphBytes || font.glyph_count < kGlyphs) {
    std::fprintf(stderr, "make_font: %s: need at least 256 glyphs of 8 x 16 dots, found %d of %d x %d\n", argv[1],
                 font.glyph_count, font.width, font.height);
    return 1;
  }
  FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "make_font: cannot write %s\n", argv[2]);
    return 1;
  }
  std::fprintf(out, "// Generated at build time from %s by make_font. Do not edit.\n", argv[1]);
  std::fprintf(out, "#include \"font.h\"\n\n");
  std::fprintf(out, "const uint8_t kCp437Font[256][16] = {\n");
  int unmapped = 0;
  for (int code = 0; code < kGlyphs; ++code) {
    int g = GlyphFor(font, code);
    if (!font.unicode.empty() && g == code) {
      bool found = false;
      for (uint32_t u : font.unicode[g]) found |= u == Cp437Glyph(static_cast<uint8_t>(code));
      unmapped += !found;
    }
    const uint8_t* bits = &font.glyphs[static_cast<size_t>(g) * font.glyph_bytes];
    std::fprintf(out, "    {");
    for (int line = 0; line < kGlyphBytes; ++line) std::fprintf(out, "0x%02X%s", bits[line], line < 15 ? ", " : "");
    std::fprintf(out, "},  // %02X\n", code);
  }
  std::fprintf(out, "};\n");
  bool ok = std::fclose(out) == 0;
  if (unmapped > 0)
    std::fprintf(stderr, "make_font: %d codes not in the font's Unicode table took the glyph at their position\n",
                 unmapped);
  return ok ? 0 : 1;
}
