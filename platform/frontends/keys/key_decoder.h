// The terminal's key decoder: the bytes read from the terminal, with the time they were read,
// in; PC keystrokes (character code, scan code), Ctrl-Break and the terminal's answers to the
// frontend's queries out. Pure: no I/O, no clock; the caller passes the time.
//
//   KeyDecoder decoder;
//   ResetKeyDecoder(&decoder);
//   std::vector<KeyEvent> events;
//   for (;;) {
//     wait for input until KeyDecoderDeadline(decoder) (or for ever when kNoKeyDeadline);
//     DecodeKeys(&decoder, bytes, n, now_micros, &events);  // n may be 0: time has passed
//     act on events; events.clear();
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc_codes.h"  // the scan codes of the keys the decoder produces
#include "utf8.h"

// Waiting times, measured from the last byte read.
constexpr uint64_t kLoneEscMicros = 30000;          // an Esc byte with nothing after it is the Esc key
constexpr uint64_t kBrokenSequenceMicros = 100000;  // an unfinished sequence or letter is dropped
constexpr uint64_t kPasteQuietMicros = 1000000;     // a paste whose end marker never came is over
constexpr uint64_t kNoKeyDeadline = UINT64_MAX;

// Longest escape sequence parameter part and terminal string taken whole; longer ones are
// dropped and what follows is read afresh.
constexpr int kMaxSequenceBytes = 32;
constexpr int kMaxStringBytes = 4096;
// Longest OSC reply read for its meaning (a colour answer); longer strings are swallowed.
constexpr int kMaxReplyBytes = 48;


enum class KeyEventKind : uint8_t {
  kKeystroke,         // ch, scan: an ordinary key (ch != 0, scan or 0) or an extended key (0, scan)
  kCtrlBreak,         // Ctrl-C
  kCursorPosition,    // row, col (1-based): the answer to a cursor position query (DSR 6)
  kKittyFlags,        // flags: the answer to a kitty keyboard protocol query (CSI ? u)
  kDeviceAttributes,  // the answer to a primary device attributes query (CSI c)
  kPaletteColour,     // index, rgb: the answer to a palette query (OSC 4 ; index ; ?)
  kBackgroundColour,  // rgb: the answer to a background colour query (OSC 11 ; ?)
  kFocusIn,
  kFocusOut,
};

struct KeyEvent {
  KeyEventKind kind;
  uint8_t ch, scan;   // kKeystroke
  uint16_t row, col;  // kCursorPosition
  uint32_t flags;     // kKittyFlags
  uint8_t index = 0;  // kPaletteColour
  uint32_t rgb = 0;   // kPaletteColour, kBackgroundColour: 0xRRGGBB
};

// Where the decoder is inside an escape sequence.
enum class KeyDecoderState : uint8_t {
  kGround,     // between keys
  kEscape,     // after ESC
  kCsi,        // after ESC [, collecting parameter and intermediate bytes into seq
  kSs3,        // after ESC O, collecting parameter bytes into seq
  kLinuxF,     // after ESC [ [ (Linux console F1-F5): one letter to come
  kMouse,      // after ESC [ M (X10 mouse report): mouse_left raw bytes to come
  kString,     // inside an OSC, DCS, APC, PM or SOS string, until BEL or ESC backslash
  kStringEsc,  // ESC inside such a string
};

struct KeyDecoder {
  KeyDecoderState state;
  uint8_t seq[kMaxSequenceBytes];  // the sequence's bytes after its introducer
  int seq_len;
  int string_len;      // bytes of a terminal string swallowed so far
  bool string_osc;     // the string is an OSC (whose first bytes are kept to read a reply)
  uint8_t string_head[kMaxReplyBytes];  // its first bytes, up to kMaxReplyBytes
  int mouse_left;      // raw bytes of an X10 mouse report still to come
  Utf8Decoder utf8;    // the UTF-8 sequence in progress
  bool in_paste;       // between ESC [ 200 ~ and ESC [ 201 ~
  int paste_matched;   // bytes of the end marker ESC [ 201 ~ matched so far
  bool paste_after_cr; // the last pasted byte was CR, so an LF now ends the same line
  uint64_t last_micros;  // when the last bytes came
};

// Puts the decoder between keys, outside any paste.
void ResetKeyDecoder(KeyDecoder* d);

// Decodes `n` bytes read at time `now_micros` (n = 0: no bytes, only time has passed) and
// appends the events they finish to `out`. First a sequence left unfinished past its deadline
// is settled: a lone ESC becomes the Esc key, a lone ESC [ or ESC O the '[' or 'O' (Alt+key
// gives the key alone), anything else is dropped.
void DecodeKeys(KeyDecoder* d, const uint8_t* bytes, size_t n, uint64_t now_micros,
                std::vector<KeyEvent>* out);

// When the decoder must be called again with no bytes to settle what it holds; kNoKeyDeadline
// when it holds nothing. Always later than the time of the last call that fed bytes.
uint64_t KeyDecoderDeadline(const KeyDecoder& d);
