// The terminal's key decoder: a byte-at-a-time state machine over the escape-sequence forms
// that terminals send (xterm CSI and SS3, rxvt, the Linux console, the kitty keyboard
// protocol), normalised to PC key codes through the tables below.

#include "key_decoder.h"

#include "cp437.h"
#include "utf8.h"

#include <string_view>

namespace {

constexpr uint8_t kEsc = 0x1B;

// ---------------------------------------------------------------------------------------
// Tables

// The forms an escape sequence names a key in.
enum class SeqForm : uint8_t {
  kTilde,   // CSI number ~ (also rxvt's CSI number ^, $, @ with Ctrl and Shift)
  kLetter,  // CSI [1;modifiers] letter
  kSs3,     // ESC O [modifiers] letter
  kLinuxF,  // ESC [ [ letter
};

struct SequenceKey {
  SeqForm form;
  uint16_t id;  // kTilde: the number; otherwise the final letter
  uint8_t ch, scan;
};

constexpr SequenceKey kSequenceKeys[] = {
    {SeqForm::kTilde, 1, 0, kScanHome},  // vt220 Find, the Linux console's Home
    {SeqForm::kTilde, 2, 0, kScanInsert},
    {SeqForm::kTilde, 3, 0, kScanDelete},
    {SeqForm::kTilde, 4, 0, kScanEnd},  // vt220 Select, the Linux console's End
    {SeqForm::kTilde, 5, 0, kScanPgUp},
    {SeqForm::kTilde, 6, 0, kScanPgDn},
    {SeqForm::kTilde, 7, 0, kScanHome},  // rxvt
    {SeqForm::kTilde, 8, 0, kScanEnd},   // rxvt
    {SeqForm::kTilde, 11, 0, kScanF1},
    {SeqForm::kTilde, 12, 0, kScanF1 + 1},
    {SeqForm::kTilde, 13, 0, kScanF1 + 2},
    {SeqForm::kTilde, 14, 0, kScanF1 + 3},
    {SeqForm::kTilde, 15, 0, kScanF1 + 4},
    {SeqForm::kTilde, 17, 0, kScanF1 + 5},
    {SeqForm::kTilde, 18, 0, kScanF1 + 6},
    {SeqForm::kTilde, 19, 0, kScanF1 + 7},
    {SeqForm::kTilde, 20, 0, kScanF1 + 8},
    {SeqForm::kTilde, 21, 0, kScanF1 + 9},
    {SeqForm::kTilde, 23, 0, kScanF11},
    {SeqForm::kTilde, 24, 0, kScanF12},

    {SeqForm::kLetter, 'A', 0, kScanUp},
    {SeqForm::kLetter, 'B', 0, kScanDown},
    {SeqForm::kLetter, 'C', 0, kScanRight},
    {SeqForm::kLetter, 'D', 0, kScanLeft},
    {SeqForm::kLetter, 'H', 0, kScanHome},
    {SeqForm::kLetter, 'F', 0, kScanEnd},
    {SeqForm::kLetter, 'P', 0, kScanF1},
    {SeqForm::kLetter, 'Q', 0, kScanF1 + 1},
    {SeqForm::kLetter, 'R', 0, kScanF1 + 2},  // only without a row;col, see DispatchCsi
    {SeqForm::kLetter, 'S', 0, kScanF1 + 3},
    {SeqForm::kLetter, 'Z', 0, kScanShiftTab},
    {SeqForm::kLetter, 'a', 0, kScanUp},  // rxvt Shift+arrows
    {SeqForm::kLetter, 'b', 0, kScanDown},
    {SeqForm::kLetter, 'c', 0, kScanRight},
    {SeqForm::kLetter, 'd', 0, kScanLeft},

    {SeqForm::kSs3, 'A', 0, kScanUp},  // application cursor keys
    {SeqForm::kSs3, 'B', 0, kScanDown},
    {SeqForm::kSs3, 'C', 0, kScanRight},
    {SeqForm::kSs3, 'D', 0, kScanLeft},
    {SeqForm::kSs3, 'H', 0, kScanHome},
    {SeqForm::kSs3, 'F', 0, kScanEnd},
    {SeqForm::kSs3, 'P', 0, kScanF1},
    {SeqForm::kSs3, 'Q', 0, kScanF1 + 1},
    {SeqForm::kSs3, 'R', 0, kScanF1 + 2},
    {SeqForm::kSs3, 'S', 0, kScanF1 + 3},
    {SeqForm::kSs3, 'a', 0, kScanUp},  // rxvt Ctrl+arrows
    {SeqForm::kSs3, 'b', 0, kScanDown},
    {SeqForm::kSs3, 'c', 0, kScanRight},
    {SeqForm::kSs3, 'd', 0, kScanLeft},
    {SeqForm::kSs3, 'M', 13, kScanEnter},  // application keypad
    {SeqForm::kSs3, 'X', '=', 0},
    {SeqForm::kSs3, 'j', '*', 0},
    {SeqForm::kSs3, 'k', '+', 0},
    {SeqForm::kSs3, 'l', ',', 0},
    {SeqForm::kSs3, 'm', '-', 0},
    {SeqForm::kSs3, 'n', '.', 0},
    {SeqForm::kSs3, 'o', '/', 0},
    {SeqForm::kSs3, 'p', '0', 0},
    {SeqForm::kSs3, 'q', '1', 0},
    {SeqForm::kSs3, 'r', '2', 0},
    {SeqForm::kSs3, 's', '3', 0},
    {SeqForm::kSs3, 't', '4', 0},
    {SeqForm::kSs3, 'u', '5', 0},
    {SeqForm::kSs3, 'v', '6', 0},
    {SeqForm::kSs3, 'w', '7', 0},
    {SeqForm::kSs3, 'x', '8', 0},
    {SeqForm::kSs3, 'y', '9', 0},

    {SeqForm::kLinuxF, 'A', 0, kScanF1},
    {SeqForm::kLinuxF, 'B', 0, kScanF1 + 1},
    {SeqForm::kLinuxF, 'C', 0, kScanF1 + 2},
    {SeqForm::kLinuxF, 'D', 0, kScanF1 + 3},
    {SeqForm::kLinuxF, 'E', 0, kScanF1 + 4},
};

// Keys the kitty keyboard protocol sends as CSI code u by a code of their own (the text keys
// are sent by their Unicode character and handled apart). 57399 on are the keypad's keys.
struct KittyKey {
  uint32_t code;
  uint8_t ch, scan;
};

constexpr KittyKey kKittyKeys[] = {
    {27, kKeyEsc, kScanEsc},  {13, kKeyEnter, kScanEnter}, {9, kKeyTab, kScanTab},
    {127, kKeyBackspace, kScanBackspace}, {8, kKeyBackspace, kScanBackspace},
    {57399, '0', 0},         {57400, '1', 0},           {57401, '2', 0},
    {57402, '3', 0},         {57403, '4', 0},           {57404, '5', 0},
    {57405, '6', 0},         {57406, '7', 0},           {57407, '8', 0},
    {57408, '9', 0},         {57409, '.', 0},           {57410, '/', 0},
    {57411, '*', 0},         {57412, '-', 0},           {57413, '+', 0},
    {57414, kKeyEnter, kScanEnter}, {57415, '=', 0},           {57416, ',', 0},
    {57417, 0, kScanLeft},   {57418, 0, kScanRight},    {57419, 0, kScanUp},
    {57420, 0, kScanDown},   {57421, 0, kScanPgUp},     {57422, 0, kScanPgDn},
    {57423, 0, kScanHome},   {57424, 0, kScanEnd},      {57425, 0, kScanInsert},
    {57426, 0, kScanDelete},
};

// Modifier bits of the kitty protocol and xterm (the parameter is 1 + these bits).
constexpr uint32_t kModShift = 1, kModCtrl = 4;
// Event type sub-parameter of the kitty protocol: 1 press, 2 repeat, 3 release.
constexpr uint32_t kKittyRelease = 3;

constexpr uint8_t kPasteEnd[] = {kEsc, '[', '2', '0', '1', '~'};
constexpr int kPasteEndLength = int(sizeof kPasteEnd);
constexpr uint32_t kPasteStartNumber = 200;  // its end, 201, is matched byte by byte
// xterm's modifyOtherKeys form: CSI 27 ; modifiers ; code ~
constexpr uint32_t kModifyOtherKeysNumber = 27;

// ---------------------------------------------------------------------------------------
// Events

void EmitKey(std::vector<KeyEvent>* out, uint8_t ch, uint8_t scan) {
  out->push_back(KeyEvent{KeyEventKind::kKeystroke, ch, scan, 0, 0, 0});
}

void EmitKind(std::vector<KeyEvent>* out, KeyEventKind kind) {
  out->push_back(KeyEvent{kind, 0, 0, 0, 0, 0});
}

void EmitEsc(std::vector<KeyEvent>* out) { EmitKey(out, kKeyEsc, kScanEsc); }

// A control byte typed as a key (also Ctrl+letter from the kitty protocol, and DEL).
void EmitControl(std::vector<KeyEvent>* out, uint8_t b) {
  switch (b) {
    case 0x00: return;  // Ctrl-Space / Ctrl-@: no key of the PC's ordinary codes
    case 0x03: EmitKind(out, KeyEventKind::kCtrlBreak); return;
    case 0x08:
    case 0x7F: EmitKey(out, kKeyBackspace, kScanBackspace); return;
    case 0x09: EmitKey(out, kKeyTab, kScanTab); return;
    case 0x0A:
    case 0x0D: EmitKey(out, kKeyEnter, kScanEnter); return;
    case 0x1B: EmitEsc(out); return;
    default: EmitKey(out, b, 0); return;  // Ctrl+letter: its code, as on the PC
  }
}

// A typed Unicode character: its code page 437 code, or nothing when it has none. The
// graphic forms of the control codes (U+263A for 1, U+266A for 13, ...) give nothing: typed,
// they would act as the control keys.
void EmitCharacter(std::vector<KeyEvent>* out, char32_t cp) {
  uint8_t code;
  if (Cp437CodeOf(cp, &code) && code >= 0x20) EmitKey(out, code, 0);
}

// ---------------------------------------------------------------------------------------
// Escape sequences

struct CsiParameters {
  uint8_t prefix;     // '<', '=', '>' or '?' before the parameters, or 0
  bool intermediate;  // an intermediate byte (0x20-0x2F) came before the final byte
  bool malformed;
  int count;                // parameters given: 0 for none, 2 for "1;"
  uint32_t value[4][3];     // [parameter][sub-parameter], 0 where absent; later ones ignored
};

constexpr uint32_t kParameterCap = 0x110000;  // past every Unicode character

CsiParameters ParseParameters(const uint8_t* seq, int len) {
  CsiParameters p{};
  int i = 0;
  if (len > 0 && seq[0] >= 0x3C && seq[0] <= 0x3F) p.prefix = seq[i++];
  int param = 0, sub = 0;
  if (i < len) p.count = 1;
  for (; i < len; ++i) {
    uint8_t b = seq[i];
    if (b >= 0x20 && b <= 0x2F) {
      p.intermediate = true;
    } else if (p.intermediate || b >= 0x3C) {
      p.malformed = true;  // a parameter byte after an intermediate, or a late prefix
    } else if (b == ';') {
      ++param, sub = 0;
      if (param < 16) p.count = param + 1;
    } else if (b == ':') {
      ++sub;
    } else if (param < 4 && sub < 3) {
      uint32_t& v = p.value[param][sub];
      v = v >= kParameterCap ? kParameterCap : v * 10 + (b - '0');
    }
  }
  return p;
}

const SequenceKey* FindSequenceKey(SeqForm form, uint32_t id) {
  for (const SequenceKey& k : kSequenceKeys)
    if (k.form == form && k.id == id) return &k;
  return nullptr;
}

void EmitSequenceKey(std::vector<KeyEvent>* out, SeqForm form, uint32_t id) {
  if (const SequenceKey* k = FindSequenceKey(form, id)) EmitKey(out, k->ch, k->scan);
}

// A key sent as CSI code[:shifted] ; modifiers u (kitty) or CSI 27 ; modifiers ; code ~
// (xterm). Modifiers are dropped as elsewhere, except that Ctrl+letter gives its control
// code (Ctrl-C the break) and Shift picks the shifted character.
void EmitCodedKey(std::vector<KeyEvent>* out, uint32_t code, uint32_t shifted, uint32_t mods) {
  uint32_t bits = mods > 0 ? mods - 1 : 0;
  for (const KittyKey& k : kKittyKeys) {
    if (k.code != code) continue;
    if (code == 9 && (bits & kModShift)) EmitKey(out, kKeyExtended, kScanShiftTab);
    else EmitKey(out, k.ch, k.scan);
    return;
  }
  if ((bits & kModCtrl) && code >= 0x40 && code <= 0x7E) {
    EmitControl(out, uint8_t(code & 0x1F));
  } else if (code < 0x20) {
    EmitControl(out, uint8_t(code));
  } else {
    char32_t cp = code;
    if (bits & kModShift) {
      if (shifted != 0) cp = shifted;
      else if (cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
    }
    EmitCharacter(out, cp);
  }
}

void DispatchCsi(KeyDecoder* d, uint8_t final, std::vector<KeyEvent>* out) {
  CsiParameters p = ParseParameters(d->seq, d->seq_len);
  if (p.malformed || p.intermediate) return;  // replies such as DECRPM (CSI ? 1 ; 2 $ y)
  const uint32_t first = p.value[0][0];
  if (p.prefix == '?') {
    if (final == 'u') {
      out->push_back(KeyEvent{KeyEventKind::kKittyFlags, 0, 0, 0, 0, first});
      return;
    }
    if (final == 'c') {
      EmitKind(out, KeyEventKind::kDeviceAttributes);
      return;
    }
    if (final != 'R') return;  // other private replies are swallowed; DECXCPR falls through
  } else if (p.prefix != 0) {
    return;  // SGR mouse reports (CSI < ...), secondary attributes (CSI > ... c), ...
  }
  if (p.value[1][1] == kKittyRelease) return;  // kitty: a key let go

  auto clamp = [](uint32_t v) { return uint16_t(v == 0 ? 1 : v > 0xFFFF ? 0xFFFF : v); };
  switch (final) {
    case 'R':
      if (p.count >= 2) {  // a cursor position report, which Ctrl/Shift+F3 also looks like
        out->push_back(KeyEvent{KeyEventKind::kCursorPosition, 0, 0, clamp(first),
                                clamp(p.value[1][0]), 0});
        return;
      }
      if (p.prefix != 0) return;
      break;
    case 'I':
    case 'O':
      if (p.count == 0) EmitKind(out, final == 'I' ? KeyEventKind::kFocusIn : KeyEventKind::kFocusOut);
      return;
    case 'u': EmitCodedKey(out, first, p.value[0][1], p.value[1][0]); return;
    case '~':
      if (first == kPasteStartNumber) {
        d->in_paste = true;
        d->paste_matched = 0;
        d->paste_after_cr = false;
        return;
      }
      if (first == kModifyOtherKeysNumber && p.count >= 3) {
        EmitCodedKey(out, p.value[2][0], 0, p.value[1][0]);
        return;
      }
      [[fallthrough]];
    case '^':  // rxvt: Ctrl
    case '@':  // rxvt: Ctrl+Shift
    case '$':  // rxvt: Shift (see CsiByte)
      if (p.count >= 1) EmitSequenceKey(out, SeqForm::kTilde, first);
      return;
  }
  EmitSequenceKey(out, SeqForm::kLetter, final);  // CSI A, CSI 1;5A, ...
}

// ---------------------------------------------------------------------------------------
// The state machine

void ProcessByte(KeyDecoder* d, uint8_t b, std::vector<KeyEvent>* out);

void ToGround(KeyDecoder* d) {
  d->state = KeyDecoderState::kGround;
  d->seq_len = 0;
}

void GroundByte(KeyDecoder* d, uint8_t b, std::vector<KeyEvent>* out) {
  char32_t cp;
  switch (StepUtf8(&d->utf8, b, &cp)) {
    case Utf8Step::kMore:
    case Utf8Step::kInvalid: return;
    case Utf8Step::kCodePoint: EmitCharacter(out, cp); return;
    case Utf8Step::kAscii: break;
  }
  if (b == kEsc) d->state = KeyDecoderState::kEscape;
  else if (b < 0x20 || b == 0x7F) EmitControl(out, b);
  else EmitKey(out, b, 0);
}

void EscapeByte(KeyDecoder* d, uint8_t b, std::vector<KeyEvent>* out) {
  switch (b) {
    case '[': d->state = KeyDecoderState::kCsi; d->seq_len = 0; return;
    case 'O': d->state = KeyDecoderState::kSs3; d->seq_len = 0; return;
    case ']':  // OSC
      d->state = KeyDecoderState::kString;
      d->string_len = 0;
      d->string_osc = true;
      return;
    case 'P':  // DCS
    case '_':  // APC
    case '^':  // PM
    case 'X':  // SOS
      d->state = KeyDecoderState::kString;
      d->string_len = 0;
      d->string_osc = false;
      return;
    case kEsc: EmitEsc(out); return;  // Esc twice: the first is a key, the second may start a sequence
    default:
      // Alt+key (ESC, then the key): the key alone.
      ToGround(d);
      GroundByte(d, b, out);
      return;
  }
}

void CsiByte(KeyDecoder* d, uint8_t b, std::vector<KeyEvent>* out) {
  if (b >= 0x20 && b <= 0x3F) {
    if (d->seq_len == kMaxSequenceBytes) {  // too long to be anything: read on afresh
      ToGround(d);
      ProcessByte(d, b, out);
      return;
    }
    // rxvt's Shift forms end in '$' (CSI 2 $), which is otherwise an intermediate byte.
    bool digits_only = d->seq_len > 0;
    for (int i = 0; i < d->seq_len; ++i) digits_only = digits_only && d->seq[i] >= '0' && d->seq[i] <= '9';
    if (b == '$' && digits_only) {
      d->state = KeyDecoderState::kGround;
      DispatchCsi(d, '$', out);
      d->seq_len = 0;
      return;
    }
    d->seq[d->seq_len++] = b;
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    if (d->seq_len == 0 && b == '[') {
      d->state = KeyDecoderState::kLinuxF;
      return;
    }
    if (d->seq_len == 0 && b == 'M') {
      d->state = KeyDecoderState::kMouse;
      d->mouse_left = 3;
      return;
    }
    d->state = KeyDecoderState::kGround;
    DispatchCsi(d, b, out);
    d->seq_len = 0;
    return;
  }
  ToGround(d);  // a control byte or a letter's byte breaks the sequence; it counts on its own
  ProcessByte(d, b, out);
}

void Ss3Byte(KeyDecoder* d, uint8_t b, std::vector<KeyEvent>* out) {
  if (b >= 0x30 && b <= 0x3F && d->seq_len < kMaxSequenceBytes) {
    d->seq[d->seq_len++] = b;  // old xterm modifier forms: ESC O 5 A
    return;
  }
  ToGround(d);
  if (b >= 0x40 && b <= 0x7E) EmitSequenceKey(out, SeqForm::kSs3, b);
  else ProcessByte(d, b, out);
}

void LinuxFByte(KeyDecoder* d, uint8_t b, std::vector<KeyEvent>* out) {
  ToGround(d);
  if (b >= 0x40 && b <= 0x7E) EmitSequenceKey(out, SeqForm::kLinuxF, b);
  else ProcessByte(d, b, out);
}

void MouseByte(KeyDecoder* d, uint8_t b, std::vector<KeyEvent>* out) {
  if (b < 0x20) {  // report bytes are 32 and up: this one is a key
    ToGround(d);
    ProcessByte(d, b, out);
  } else if (--d->mouse_left == 0) {
    ToGround(d);
  }
}

// One colour of an X11 colour string "rgb:R/G/B", each of 1 to 4 hex digits, scaled to
// 8 bits; -1 when the text is not one.
int64_t ParseRgb(std::string_view text) {
  if (!text.starts_with("rgb:")) return -1;
  text.remove_prefix(4);
  uint32_t rgb = 0;
  for (int part = 0; part < 3; ++part) {
    size_t end = part < 2 ? text.find('/') : text.size();
    if (end == std::string_view::npos || end == 0 || end > 4) return -1;
    uint32_t v = 0;
    for (size_t i = 0; i < end; ++i) {
      char c = text[i];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return -1;
      v = v << 4 | static_cast<uint32_t>(digit);
    }
    uint32_t max = (1u << (4 * end)) - 1;
    rgb = rgb << 8 | (v * 255 + max / 2) / max;
    text.remove_prefix(part < 2 ? end + 1 : end);
  }
  return rgb;
}

// A whole OSC string: the terminal's answer to a palette or background query becomes an
// event; anything else is dropped.
void DispatchString(KeyDecoder* d, std::vector<KeyEvent>* out) {
  if (!d->string_osc || d->string_len > kMaxReplyBytes) return;
  std::string_view text(reinterpret_cast<const char*>(d->string_head), static_cast<size_t>(d->string_len));
  if (text.starts_with("11;")) {
    int64_t rgb = ParseRgb(text.substr(3));
    if (rgb >= 0) out->push_back(KeyEvent{KeyEventKind::kBackgroundColour, 0, 0, 0, 0, 0, 0, static_cast<uint32_t>(rgb)});
    return;
  }
  if (!text.starts_with("4;")) return;
  text.remove_prefix(2);
  size_t semi = text.find(';');
  if (semi == std::string_view::npos || semi == 0 || semi > 3) return;
  int index = 0;
  for (char c : text.substr(0, semi)) {
    if (c < '0' || c > '9') return;
    index = index * 10 + (c - '0');
  }
  int64_t rgb = ParseRgb(text.substr(semi + 1));
  if (index > 255 || rgb < 0) return;
  out->push_back(KeyEvent{KeyEventKind::kPaletteColour, 0, 0, 0, 0, 0, static_cast<uint8_t>(index),
                          static_cast<uint32_t>(rgb)});
}

void StringByte(KeyDecoder* d, uint8_t b, std::vector<KeyEvent>* out) {
  if (b == 0x07) {  // BEL ends an OSC string (xterm)
    ToGround(d);
    DispatchString(d, out);
  } else if (b == kEsc) {
    d->state = KeyDecoderState::kStringEsc;
  } else if (b < 0x20 || d->string_len == kMaxStringBytes) {
    // Replies hold no other control bytes: this is a key typed after a broken string.
    ToGround(d);
    ProcessByte(d, b, out);
  } else {
    if (d->string_len < kMaxReplyBytes) d->string_head[d->string_len] = b;
    ++d->string_len;
  }
}

void StringEscByte(KeyDecoder* d, uint8_t b, std::vector<KeyEvent>* out) {
  if (b == '\\') {  // ST
    ToGround(d);
    DispatchString(d, out);
  } else {
    d->state = KeyDecoderState::kEscape;
    EscapeByte(d, b, out);
  }
}

// A pasted byte that is not part of the end marker: letters are typed, a line break is one
// space (CR LF counts once), Tab is a space, other control bytes are dropped.
void PasteText(KeyDecoder* d, uint8_t b, std::vector<KeyEvent>* out) {
  char32_t cp;
  Utf8Step step = StepUtf8(&d->utf8, b, &cp);
  bool after_cr = d->paste_after_cr;
  d->paste_after_cr = false;
  if (step == Utf8Step::kCodePoint) EmitCharacter(out, cp);
  if (step != Utf8Step::kAscii) return;
  if (b == '\r') {
    EmitKey(out, ' ', 0);
    d->paste_after_cr = true;
  } else if (b == '\n') {
    if (!after_cr) EmitKey(out, ' ', 0);
  } else if (b == '\t') {
    EmitKey(out, ' ', 0);
  } else if (b >= 0x20 && b != 0x7F) {
    EmitKey(out, b, 0);
  }
}

void PasteByte(KeyDecoder* d, uint8_t b, std::vector<KeyEvent>* out) {
  if (d->paste_matched > 0) {
    if (b == kPasteEnd[d->paste_matched]) {
      if (++d->paste_matched == kPasteEndLength) {
        d->in_paste = false;
        d->paste_matched = 0;
      }
      return;
    }
    // Not the end marker: the ESC is dropped, what followed it is pasted text.
    int matched = d->paste_matched;
    d->paste_matched = 0;
    for (int i = 1; i < matched; ++i) PasteText(d, kPasteEnd[i], out);
  }
  if (b == kEsc) {
    d->paste_matched = 1;
    d->utf8.need = 0;
    d->paste_after_cr = false;
    return;
  }
  PasteText(d, b, out);
}

void ProcessByte(KeyDecoder* d, uint8_t b, std::vector<KeyEvent>* out) {
  if (d->in_paste) {
    PasteByte(d, b, out);
    return;
  }
  switch (d->state) {
    case KeyDecoderState::kGround: GroundByte(d, b, out); return;
    case KeyDecoderState::kEscape: EscapeByte(d, b, out); return;
    case KeyDecoderState::kCsi: CsiByte(d, b, out); return;
    case KeyDecoderState::kSs3: Ss3Byte(d, b, out); return;
    case KeyDecoderState::kLinuxF: LinuxFByte(d, b, out); return;
    case KeyDecoderState::kMouse: MouseByte(d, b, out); return;
    case KeyDecoderState::kString: StringByte(d, b, out); return;
    case KeyDecoderState::kStringEsc: StringEscByte(d, b, out); return;
  }
}

uint64_t After(uint64_t t, uint64_t wait) {
  return t >= kNoKeyDeadline - 1 - wait ? kNoKeyDeadline - 1 : t + wait;
}

// Settles what the decoder holds once its deadline has passed.
void Expire(KeyDecoder* d, uint64_t now, std::vector<KeyEvent>* out) {
  uint64_t deadline = KeyDecoderDeadline(*d);
  if (deadline == kNoKeyDeadline || now < deadline) return;
  if (d->in_paste) {  // the end marker never came: the paste is over
    d->in_paste = false;
    d->paste_matched = 0;
  } else if (d->state == KeyDecoderState::kEscape) {
    EmitEsc(out);
  } else if (d->state == KeyDecoderState::kCsi && d->seq_len == 0) {
    EmitKey(out, '[', 0);  // Alt+[
  } else if (d->state == KeyDecoderState::kSs3 && d->seq_len == 0) {
    EmitKey(out, 'O', 0);  // Alt+O
  }
  ToGround(d);  // anything else unfinished is dropped
  d->utf8.need = 0;
}

}  // namespace

void ResetKeyDecoder(KeyDecoder* d) { *d = KeyDecoder{}; }

uint64_t KeyDecoderDeadline(const KeyDecoder& d) {
  if (d.in_paste) return After(d.last_micros, kPasteQuietMicros);
  switch (d.state) {
    case KeyDecoderState::kGround:
      return d.utf8.need > 0 ? After(d.last_micros, kBrokenSequenceMicros) : kNoKeyDeadline;
    case KeyDecoderState::kEscape: return After(d.last_micros, kLoneEscMicros);
    case KeyDecoderState::kCsi:
    case KeyDecoderState::kSs3:
      if (d.seq_len == 0) return After(d.last_micros, kLoneEscMicros);
      [[fallthrough]];
    default: return After(d.last_micros, kBrokenSequenceMicros);
  }
}

void DecodeKeys(KeyDecoder* d, const uint8_t* bytes, size_t n, uint64_t now_micros,
                std::vector<KeyEvent>* out) {
  Expire(d, now_micros, out);
  if (n == 0) return;
  if (now_micros > d->last_micros) d->last_micros = now_micros;
  for (size_t i = 0; i < n; ++i) ProcessByte(d, bytes[i], out);
}
