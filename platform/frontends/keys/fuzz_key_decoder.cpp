// libFuzzer target for the key decoder: random bytes in random reads with random waits
// between them. Checks that every event is well formed, that the deadline is never already
// past (the frontend would spin), that no event comes from nothing, that one call at the
// deadline leaves nothing held, and that reading the same bytes one at a time changes nothing.
//
// Input: records of a header byte (low 4 bits: read length 0-15; high 4 bits: the wait before
// the read, from kWaits) followed by the read's bytes.

#include "key_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kWaits[16] = {
    0, 1, 100, 10'000, 20'000,
    kLoneEscMicros - 1, kLoneEscMicros, kLoneEscMicros + 1,
    kBrokenSequenceMicros - 1, kBrokenSequenceMicros, kBrokenSequenceMicros + 1,
    kPasteQuietMicros - 1, kPasteQuietMicros, kPasteQuietMicros + 1,
    5'000'000, 3'600'000'000ull,
};

void Fail(const char* what) {
  std::fprintf(stderr, "key decoder invariant broken: %s\n", what);
  std::abort();
}

bool ExtendedScan(uint8_t scan) {
  static constexpr uint8_t kScans[] = {kScanShiftTab, kScanHome, kScanUp, kScanPgUp, kScanLeft,
                                       kScanRight, kScanEnd, kScanDown, kScanPgDn, kScanInsert,
                                       kScanDelete, kScanF11, kScanF12};
  if (scan >= kScanF1 && scan < kScanF1 + 10) return true;
  for (uint8_t s : kScans)
    if (s == scan) return true;
  return false;
}

void CheckEvent(const KeyEvent& e) {
  switch (e.kind) {
    case KeyEventKind::kKeystroke:
      if (e.ch == kKeyExtended) {
        if (!ExtendedScan(e.scan)) Fail("extended key with an unknown scan code");
      } else if (e.scan != 0) {
        bool named = (e.ch == kKeyEsc && e.scan == kScanEsc) || (e.ch == kKeyBackspace && e.scan == kScanBackspace) ||
                     (e.ch == kKeyTab && e.scan == kScanTab) || (e.ch == kKeyEnter && e.scan == kScanEnter);
        if (!named) Fail("ordinary key with a scan code of another key");
      } else if (e.ch == kKeyCtrlC || e.ch == kKeyBackspace || e.ch == kKeyTab || e.ch == kKeyEnter ||
                 e.ch == kKeyEsc) {
        Fail("a named key's code without its scan code");
      }
      break;
    case KeyEventKind::kPaletteColour:
    case KeyEventKind::kBackgroundColour:
      if (e.rgb > 0xFFFFFF) Fail("a colour of more than 24 bits");
      if (e.ch != 0 || e.scan != 0) Fail("a key code on an event that is no key");
      break;
    case KeyEventKind::kCursorPosition:
      if (e.row == 0 || e.col == 0) Fail("cursor position 0");
      [[fallthrough]];
    case KeyEventKind::kKittyFlags:
    case KeyEventKind::kCtrlBreak:
    case KeyEventKind::kDeviceAttributes:
    case KeyEventKind::kFocusIn:
    case KeyEventKind::kFocusOut:
      if (e.ch != 0 || e.scan != 0) Fail("a key code on an event that is no key");
      break;
    default: Fail("unknown event kind");
  }
}

struct Read {
  const uint8_t* bytes;
  size_t n;
  uint64_t at;
};

void CheckDeadline(const KeyDecoder& d, uint64_t now) {
  uint64_t deadline = KeyDecoderDeadline(d);
  if (deadline == kNoKeyDeadline) return;
  if (deadline <= now) Fail("deadline already past after a call");
  if (deadline - now > kPasteQuietMicros) Fail("deadline further off than any wait");
}

// Feeds the reads (each as one call, or byte by byte), settles at the deadline, and returns
// the events.
std::vector<KeyEvent> Run(const std::vector<Read>& reads, bool byte_by_byte) {
  KeyDecoder d;
  ResetKeyDecoder(&d);
  std::vector<KeyEvent> events;
  size_t fed = 0;
  uint64_t now = 0;
  for (const Read& r : reads) {
    now = r.at;
    if (byte_by_byte && r.n > 0) {
      for (size_t i = 0; i < r.n; ++i) {
        DecodeKeys(&d, r.bytes + i, 1, now, &events);
        CheckDeadline(d, now);
      }
    } else {
      DecodeKeys(&d, r.bytes, r.n, now, &events);
      if (r.n > 0) CheckDeadline(d, now);
    }
    fed += r.n;
    if (events.size() > fed) Fail("more events than bytes");
  }
  uint64_t deadline = KeyDecoderDeadline(d);
  if (deadline != kNoKeyDeadline) {
    DecodeKeys(&d, nullptr, 0, deadline, &events);
    if (KeyDecoderDeadline(d) != kNoKeyDeadline) Fail("something still held after the deadline");
    if (d.state != KeyDecoderState::kGround || d.in_paste || d.utf8.need != 0)
      Fail("decoder not between keys after the deadline");
    if (events.size() > fed) Fail("more events than bytes");
  }
  for (const KeyEvent& e : events) CheckEvent(e);
  return events;
}

bool SameEvents(const std::vector<KeyEvent>& a, const std::vector<KeyEvent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].ch != b[i].ch || a[i].scan != b[i].scan ||
        a[i].row != b[i].row || a[i].col != b[i].col || a[i].flags != b[i].flags || a[i].index != b[i].index ||
        a[i].rgb != b[i].rgb)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Read> reads;
  uint64_t now = 0;
  size_t i = 0;
  while (i < size) {
    uint8_t header = data[i++];
    size_t n = header & 0x0F;
    if (n > size - i) n = size - i;
    now += kWaits[header >> 4];
    reads.push_back({data + i, n, now});
    i += n;
  }
  std::vector<KeyEvent> whole = Run(reads, false);
  std::vector<KeyEvent> bytewise = Run(reads, true);
  if (!SameEvents(whole, bytewise)) Fail("reading byte by byte changed the keys");
  return 0;
}
