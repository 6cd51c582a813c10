// The key decoder fed with the bytes terminals send, read by read with the time of each read,
// checked against the PC key codes it must give.

#include "key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

namespace {

// The keys by their PC codes (character, scan), as the tables below name them.
struct NamedKey {
  const char* name;
  uint8_t ch, scan;
};
constexpr NamedKey kNamedKeys[] = {
    {"Enter", 13, 28}, {"Esc", 27, 1},    {"BS", 8, 14},     {"Tab", 9, 15},
    {"BackTab", 0, 15}, {"Up", 0, 72},    {"Down", 0, 80},   {"Left", 0, 75},
    {"Right", 0, 77},  {"Ins", 0, 82},    {"Del", 0, 83},    {"Home", 0, 71},
    {"End", 0, 79},    {"PgUp", 0, 73},   {"PgDn", 0, 81},   {"F1", 0, 59},
    {"F2", 0, 60},     {"F3", 0, 61},     {"F4", 0, 62},     {"F5", 0, 63},
    {"F6", 0, 64},     {"F7", 0, 65},     {"F8", 0, 66},     {"F9", 0, 67},
    {"F10", 0, 68},    {"F11", 0, 133},   {"F12", 0, 134},
};

// Events as text: printable ASCII keys as themselves, named keys as <Name>, other keys as
// [character:scan], the rest as <Kind ...>.
std::string Describe(const std::vector<KeyEvent>& events) {
  std::string s;
  for (const KeyEvent& e : events) {
    switch (e.kind) {
      case KeyEventKind::kKeystroke: {
        if (e.scan == 0 && e.ch >= 0x20 && e.ch < 0x7F) {
          s += char(e.ch);
          break;
        }
        const char* name = nullptr;
        for (const NamedKey& k : kNamedKeys)
          if (k.ch == e.ch && k.scan == e.scan) name = k.name;
        s += name ? "<" + std::string(name) + ">"
                  : "[" + std::to_string(e.ch) + ":" + std::to_string(e.scan) + "]";
        break;
      }
      case KeyEventKind::kCtrlBreak: s += "<Break>"; break;
      case KeyEventKind::kCursorPosition:
        s += "<CPR " + std::to_string(e.row) + "," + std::to_string(e.col) + ">";
        break;
      case KeyEventKind::kKittyFlags: s += "<Kitty " + std::to_string(e.flags) + ">"; break;
      case KeyEventKind::kDeviceAttributes: s += "<DA>"; break;
      case KeyEventKind::kPaletteColour: {
        char rgb[8];
        std::snprintf(rgb, sizeof rgb, "%06x", e.rgb);
        s += "<P" + std::to_string(e.index) + " " + rgb + ">";
        break;
      }
      case KeyEventKind::kBackgroundColour: {
        char rgb[8];
        std::snprintf(rgb, sizeof rgb, "%06x", e.rgb);
        s += "<Bg " + std::string(rgb) + ">";
        break;
      }
      case KeyEventKind::kFocusIn: s += "<FocusIn>"; break;
      case KeyEventKind::kFocusOut: s += "<FocusOut>"; break;
    }
  }
  return s;
}

void Feed(KeyDecoder* d, const std::string& bytes, uint64_t at, std::vector<KeyEvent>* out) {
  DecodeKeys(d, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), at, out);
}

// One read from the terminal: its bytes and when they came.
struct Read {
  std::string bytes;
  uint64_t at_micros;
};

constexpr uint64_t kLongAfter = 60'000'000;

// Feeds the reads, then lets time run past every deadline; the events as text.
std::string DecodeReads(const std::vector<Read>& reads) {
  KeyDecoder d;
  ResetKeyDecoder(&d);
  std::vector<KeyEvent> events;
  for (const Read& r : reads) Feed(&d, r.bytes, r.at_micros, &events);
  DecodeKeys(&d, nullptr, 0, kLongAfter, &events);
  EXPECT_EQ(KeyDecoderDeadline(d), kNoKeyDeadline);
  return Describe(events);
}

std::string DecodeAll(const std::string& bytes) { return DecodeReads({{bytes, 0}}); }

struct Case {
  std::string bytes;
  std::string keys;
};

void CheckCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(DecodeAll(c.bytes), c.keys) << "bytes: " << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, ControlBytes) {
  CheckCases({
      {"\r", "<Enter>"},
      {"\n", "<Enter>"},
      {"\t", "<Tab>"},
      {"\x7f", "<BS>"},
      {"\b", "<BS>"},
      {"\x03", "<Break>"},
      {"\x1b", "<Esc>"},
      {"\x01", "[1:0]"},
      {"\x1a", "[26:0]"},
      {std::string("\0x", 2), "x"},  // NUL is dropped
      {"aZ~ ", "aZ~ "},
  });
}

TEST(KeyDecoder, CursorAndEditingKeys) {
  CheckCases({
      // xterm normal and application cursor modes
      {"\x1b[A\x1b[B\x1b[C\x1b[D", "<Up><Down><Right><Left>"},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", "<Up><Down><Right><Left>"},
      {"\x1b[H\x1b[F\x1bOH\x1bOF", "<Home><End><Home><End>"},
      // CSI n ~: vt220 / Linux console and rxvt Home and End
      {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~", "<Home><End><Home><End>"},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "<Ins><Del><PgUp><PgDn>"},
      // modifiers are dropped
      {"\x1b[1;5A\x1b[1;2B\x1b[1;3C\x1b[1;8D", "<Up><Down><Right><Left>"},
      {"\x1b[3;5~\x1b[5;2~\x1b[1;5H\x1bO5A", "<Del><PgUp><Home><Up>"},
      // rxvt: Ctrl ^, Shift $, Ctrl+Shift @; Shift+arrows CSI a..d, Ctrl+arrows SS3 a..d
      {"\x1b[2^\x1b[3$\x1b[5@\x1b[a\x1bOd", "<Ins><Del><PgUp><Up><Left>"},
      {"\x1b[Z", "<BackTab>"},
      {"\x1b[E\x1bOE", ""},  // keypad 5 without Num Lock: no key
  });
}

TEST(KeyDecoder, FunctionKeys) {
  CheckCases({
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", "<F1><F2><F3><F4>"},
      {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", "<F1><F2><F3><F4><F5>"},
      {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", "<F6><F7><F8><F9><F10>"},
      {"\x1b[23~\x1b[24~", "<F11><F12>"},
      {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "<F1><F2><F3><F4><F5>"},  // Linux console
      {"\x1b[P\x1b[1;2Q\x1b[R\x1b[1;5S", "<F1><F2><F3><F4>"},
      {"\x1b[24;2~\x1bO2P", "<F12><F1>"},
      {"\x1b[25~\x1b[34~", ""},  // F13 and up: no PC key
  });
}

TEST(KeyDecoder, KittyAndModifyOtherKeysForms) {
  CheckCases({
      {"\x1b[27u\x1b[13u\x1b[9u\x1b[127u", "<Esc><Enter><Tab><BS>"},
      {"\x1b[27;5u\x1b[13;2u\x1b[127;3u", "<Esc><Enter><BS>"},
      {"\x1b[9;2u", "<BackTab>"},
      {"\x1b[99;5u", "<Break>"},  // Ctrl-C
      {"\x1b[97;5u\x1b[122;7u", "[1:0][26:0]"},
      {"\x1b[97;3u\x1b[97;4u\x1b[49:33;4u", "aA!"},  // Alt and Shift
      {"\x1b[233u\x1b[8364u", "[130:0]"},  // é; the euro sign has no code
      {"\x1b[57414u\x1b[57413u\x1b[57412u\x1b[57399u\x1b[57419u", "<Enter>+-0<Up>"},
      {"\x1b[97;1:3u\x1b[1;1:3A\x1b[3;1:3~", ""},  // releases
      {"\x1b[97;1:2u", "a"},                       // a repeat
      {"\x1b[27;5;13~\x1b[27;2;65~", "<Enter>A"},  // xterm modifyOtherKeys
      {"\x1b[57441u", ""},                         // a modifier key alone
  });
}

TEST(KeyDecoder, KeypadApplicationMode) {
  CheckCases({
      {"\x1bOM\x1bOk\x1bOm\x1bOp\x1bOy\x1bOn", "<Enter>+-09."},
  });
}

TEST(KeyDecoder, Utf8Letters) {
  CheckCases({
      {"\xc3\xa9", "[130:0]"},              // é
      {"\xc3\x87\xc3\x9f\xc2\xbd", "[128:0][225:0][171:0]"},  // Ç ß ½
      {"\xe2\x95\x90\xe2\x8c\x82", "[205:0][127:0]"},         // ═ ⌂
      {"\xe2\x82\xac" "a", "a"},           // € has no code page 437 form
      {"\xf0\x9f\x98\x80" "a", "a"},       // nor has an emoji
      {"\xe2\x99\xaa\xe2\x98\xba", ""},    // ♪ and ☺ would act as Enter and Ctrl-A
      {"\xce\xbc", "[230:0]"},             // Greek mu for the micro sign
  });
}

TEST(KeyDecoder, BrokenUtf8IsDroppedWithoutEatingTheNextKey) {
  CheckCases({
      {"\xc0\xaf" "q", "q"},          // overlong '/'
      {"\xe0\x80\xaf" "q", "q"},      // overlong, three bytes
      {"\xed\xa0\x80" "q", "q"},      // a surrogate
      {"\xf4\x90\x80\x80" "q", "q"},  // beyond U+10FFFF
      {"\xe2\x95" "q", "q"},          // truncated
      {"\xc3\r", "<Enter>"},
      {"\xc3\x1b[A", "<Up>"},
      {"\x80\xbf\xff\xfe" "q", "q"},  // stray continuation bytes, bytes never in UTF-8
      {"\x9b" "A", "A"},              // the 8-bit CSI is no UTF-8
  });
}

TEST(KeyDecoder, AltKeyGivesTheKeyAlone) {
  CheckCases({
      {"\x1b" "a\x1b" "Z\x1b" "1", "aZ1"},
      {"\x1b\x7f\x1b\r", "<BS><Enter>"},
      {"\x1b\xc3\xa9", "[130:0]"},
      {"\x1b\x03", "<Break>"},
      {"\x1b\x1b", "<Esc><Esc>"},  // Esc twice
  });
}

TEST(KeyDecoder, TerminalRepliesAreNotKeys) {
  CheckCases({
      {"\x1b[12;40Rz", "<CPR 12,40>z"},
      {"\x1b[?5;7;1Rz", "<CPR 5,7>z"},  // DECXCPR
      {"\x1b[0;0R", "<CPR 1,1>"},
      {"\x1b[?1uz\x1b[?0u", "<Kitty 1>z<Kitty 0>"},
      {"\x1b[?62;22cz\x1b[?6c", "<DA>z<DA>"},
      {"\x1b[Iz\x1b[O", "<FocusIn>z<FocusOut>"},
      {"\x1b[>41;320;0cz", "z"},                      // secondary device attributes
      {"\x1b[?2004;1$yz\x1b[4;2$yz", "zz"},          // mode reports
      {"\x1b[8;25;80tz", "z"},                       // window size
      {"\x1b]11;rgb:0000/0000/0000\x07z", "<Bg 000000>z"},  // OSC ended by BEL
      {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\z", "<Bg ffffff>z"},  // OSC ended by ST
      {"\x1b]0;window title\x07z", "z"},            // other OSC strings are dropped
      {"\x1bP>|term 1.0\x1b\\z", "z"},               // DCS
      {"\x1b_Gi=1;OK\x1b\\z\x1b^x\x1b\\\x1bXy\x1b\\", "z"},  // APC, PM, SOS
      {"\x1b[<0;10;5M\x1b[<0;10;5mz", "z"},          // SGR mouse
      {"\x1b[M !!\x1b[M\xc3\xa0\xc3z", "z"},         // X10 mouse, coordinates past 95
      {"\x1b[32;10;5Mz", "z"},                       // urxvt mouse
  });
}

TEST(KeyDecoder, PaletteAndBackgroundAnswers) {
  CheckCases({
      // xterm's form: four hex digits a component, each entry in a string of its own.
      {"\x1b]4;1;rgb:cdcd/0000/0000\x1b\\\x1b]4;15;rgb:ffff/ffff/ffff\x07", "<P1 cd0000><P15 ffffff>"},
      {"\x1b]4;7;rgb:e5/e5/e5\x07", "<P7 e5e5e5>"},     // two digits
      {"\x1b]4;2;rgb:8/f/0\x07", "<P2 88ff00>"},        // one digit: scaled, not shifted
      {"\x1b]4;255;rgb:eeee/eeee/eeee\x07", "<P255 eeeeee>"},
      {"\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\", "<Bg 1e1e2e>"},
      // Not colour answers: dropped, and the next key still comes.
      {"\x1b]4;256;rgb:ffff/ffff/ffff\x07z", "z"},     // no such entry
      {"\x1b]4;3;?\x07z", "z"},                        // a query echoed back
      {"\x1b]4;3;rgb:ff/ff\x07z", "z"},                // two components
      {"\x1b]4;3;rgb:ffg0/00/00\x07z", "z"},           // not hex
      {"\x1b]4;3;rgb:fffff/00/00\x07z", "z"},          // five digits
      {"\x1b]4;;rgb:ff/ff/ff\x07z", "z"},              // no index
      {"\x1b]11;#ffffff\x07z", "z"},                   // another colour form
      {"\x1b]4;1;rgb:ff/00/00" + std::string(60, '0') + "\x07z", "z"},  // too long to be one
  });
}

TEST(KeyDecoder, UnknownAndBrokenSequencesKeepTheNextKey) {
  CheckCases({
      {"\x1b[99zq", "q"},
      {"\x1b[1;\rq", "<Enter>q"},
      {"\x1b[1;\x03", "<Break>"},
      {"\x1b]0;title\rq", "<Enter>q"},
      {"\x1bO\x1b[A", "<Up>"},
      {"\x1b[[Zq", "q"},
      {"\x1b[M \rq", "<Enter>q"},
      {"\x1b[?1;2\x1b[B", "<Down>"},
      {"\x1b[1:2:3:4:5;6;7;8;9;10A", "<Up>"},
      // Past its bound a sequence is dropped and the bytes after it are read afresh.
      {"\x1b[" + std::string(kMaxSequenceBytes, '1') + ";A", ";A"},
      {"\x1b]" + std::string(kMaxStringBytes, 'x') + "yz", "yz"},
  });
}

TEST(KeyDecoder, BracketedPaste) {
  CheckCases({
      {"\x1b[200~one\r\ntwo\nthree\rfour\x1b[201~", "one two three four"},
      {"\x1b[200~a\tb\x1b[201~", "a b"},
      {"\x1b[200~\x03\x7f\x08\x01x\x1b[201~", "x"},  // control bytes are dropped
      {"\x1b[200~\x1b[A\x1b[201~", "[A"},            // ESC is dropped, even before a key's form
      {"\x1b[200~\x1b[20x\x1b[201~", "[20x"},
      {"\x1b[200~a\x1b\x1b[201~b", "ab"},
      {"\x1b[200~\xc3\xa9\xc2\xbd\xe2\x82\xac\x1b[201~", "[130:0][171:0]"},
      {"\x1b[200~a\x1b[201~\r\x1b", "a<Enter><Esc>"},  // after the paste keys are keys again
      {"\x1b[201~a", "a"},                             // an end marker alone
  });
}

// Reads split at every place, with the waits between them that matter.
TEST(KeyDecoder, SplitReadsAndTimeouts) {
  struct TimedCase {
    std::vector<Read> reads;
    std::string keys;
  };
  const std::vector<TimedCase> cases = {
      {{{"\x1b", 0}, {"[A", 29'999}}, "<Up>"},
      {{{"\x1b", 0}, {"[A", 30'000}}, "<Esc>[A"},
      {{{"\x1b", 0}, {"[", 10'000}, {"1;5", 20'000}, {"A", 30'000}}, "<Up>"},
      {{{"\x1b", 0}, {"O", 1}, {"P", 2}}, "<F1>"},
      {{{"\x1b[", 0}, {"A", 29'999}}, "<Up>"},
      {{{"\x1b[", 0}, {"A", 30'000}}, "[A"},  // Alt+[, then A
      {{{"\x1bO", 0}, {"A", 30'000}}, "OA"},
      {{{"\x1b[1", 0}, {";5A", 99'999}}, "<Up>"},
      {{{"\x1b[1", 0}, {"x", 100'000}}, "x"},  // a broken sequence does not take the next key
      {{{"\x1b]0;ti", 0}, {"tle\x07z", 50'000}}, "z"},
      {{{"\xc3", 0}, {"\xa9", 50'000}}, "[130:0]"},
      {{{"\xe2", 0}, {"\x95", 1}, {"\x90", 2}}, "[205:0]"},
      {{{"\xc3", 0}, {"\xa9", 100'000}}, ""},
      {{{"\x1b[200~ab", 0}, {"cd\x1b[20", 10}, {"1~\r", 20}}, "abcd<Enter>"},
      {{{"\x1b[200~a\r", 0}, {"\nb\x1b[201~", 10}}, "a b"},
      {{{"\x1b[200~ab", 0}, {"\r", 999'999}}, "ab "},
      {{{"\x1b[200~ab", 0}, {"\r", 1'000'000}}, "ab<Enter>"},  // a paste that never ended
      {{{"\x1b[12;4", 0}, {"0R", 5}}, "<CPR 12,40>"},
  };
  for (const TimedCase& c : cases) {
    std::string reads;
    for (const Read& r : c.reads) reads += testing::PrintToString(r.bytes) + "@" + std::to_string(r.at_micros) + " ";
    EXPECT_EQ(DecodeReads(c.reads), c.keys) << "reads: " << reads;
  }
}

TEST(KeyDecoder, LoneEscAfterItsWaitAndNotBefore) {
  KeyDecoder d;
  ResetKeyDecoder(&d);
  std::vector<KeyEvent> events;
  Feed(&d, "\x1b", 1'000, &events);
  EXPECT_EQ(KeyDecoderDeadline(d), 1'000 + kLoneEscMicros);
  DecodeKeys(&d, nullptr, 0, 1'000 + kLoneEscMicros - 1, &events);
  EXPECT_EQ(Describe(events), "");
  DecodeKeys(&d, nullptr, 0, 1'000 + kLoneEscMicros, &events);
  EXPECT_EQ(Describe(events), "<Esc>");
  EXPECT_EQ(KeyDecoderDeadline(d), kNoKeyDeadline);
}

TEST(KeyDecoder, KittyEscIsKnownAtOnce) {
  KeyDecoder d;
  ResetKeyDecoder(&d);
  std::vector<KeyEvent> events;
  Feed(&d, "\x1b[27u", 1'000, &events);
  EXPECT_EQ(Describe(events), "<Esc>");
  EXPECT_EQ(KeyDecoderDeadline(d), kNoKeyDeadline);
}

// What the decoder holds sets how long the frontend may wait for more bytes.
TEST(KeyDecoder, Deadlines) {
  const struct {
    std::string bytes;
    uint64_t wait;
  } cases[] = {
      {"a", kNoKeyDeadline},
      {"\x1b[A", kNoKeyDeadline},
      {"\x1b", kLoneEscMicros},
      {"\x1b[", kLoneEscMicros},
      {"\x1b[1", kBrokenSequenceMicros},
      {"\x1b]x", kBrokenSequenceMicros},
      {"\xc3", kBrokenSequenceMicros},
      {"\x1b[200~", kPasteQuietMicros},
      {"\x1b[200~\x1b[20", kPasteQuietMicros},
  };
  const uint64_t at = 5'000'000;
  for (const auto& c : cases) {
    KeyDecoder d;
    ResetKeyDecoder(&d);
    std::vector<KeyEvent> events;
    Feed(&d, c.bytes, at, &events);
    EXPECT_EQ(KeyDecoderDeadline(d), c.wait == kNoKeyDeadline ? kNoKeyDeadline : at + c.wait)
        << testing::PrintToString(c.bytes);
  }
}

// The same bytes in one read or one byte a read, at the same time, give the same keys.
TEST(KeyDecoder, ByteByByteReadsGiveTheSameKeys) {
  const std::string stream =
      "ab\x1b[A\x1bOP\x1b[1;5C\x1b[3~\xc3\xa9\x1b[?1u\x1b[5;9R\x1b]0;t\x07\x1b[200~x\r\ny"
      "\x1b[201~\x1b[27u\x1b[[B\x1b[M!!!\x1b" "a\x03\r";
  std::vector<Read> one_by_one;
  for (char c : stream) one_by_one.push_back({std::string(1, c), 7});
  std::string whole = DecodeReads({{stream, 7}});
  EXPECT_EQ(whole, "ab<Up><F1><Right><Del>[130:0]<Kitty 1><CPR 5,9>x y<Esc><F2>a<Break><Enter>");
  EXPECT_EQ(DecodeReads(one_by_one), whole);
}

}  // namespace
