// The PC model's devices: display memory, the DAC's index protocol, CRTC register 9, input
// status 1, the BIOS cursor services, the keyboard queue. Every port access and BIOS call costs
// modelled machine time, which is how fades and the retrace wait take time at all.
#include "machine.h"

#include <cassert>
#include <cstring>

#include "host.h"

Machine g_machine;

namespace {

uint32_t Rgb24(const uint8_t rgb[3]) {
  auto eight = [](uint8_t c) { return static_cast<uint32_t>((c * 255 + 31) / 63); };
  return eight(rgb[0]) << 16 | eight(rgb[1]) << 8 | eight(rgb[2]);
}

void SetEntry(Dac& dac, uint8_t index, const uint8_t rgb[3]) {
  for (int c = 0; c < 3; ++c) dac.entries[index][c] = rgb[c] & 0x3F;
  dac.rgb24[index] = Rgb24(dac.entries[index]);
}

}  // namespace

void StandardVgaPalette(uint8_t out[256][3]) {
  // The BIOS's 64 EGA-compatible entries: bits 2-0 are red, green, blue at 2/3 intensity,
  // bits 5-3 the same at 1/3. They repeat through the upper entries.
  for (int i = 0; i < 256; ++i) {
    int e = i & 63;
    out[i][0] = static_cast<uint8_t>(42 * ((e >> 2) & 1) + 21 * ((e >> 5) & 1));
    out[i][1] = static_cast<uint8_t>(42 * ((e >> 1) & 1) + 21 * ((e >> 4) & 1));
    out[i][2] = static_cast<uint8_t>(42 * (e & 1) + 21 * ((e >> 3) & 1));
  }
}

uint32_t ShownColour(const Machine& m, int colour) {
  uint8_t entry = kTextColourToDac[colour & kAttrForeground] & m.dac.pixel_mask;
  return m.dac.rgb24[entry];
}

int CellHeight(const Machine& m) { return (m.crtc.max_scan_line & kMaxScanLineBits) + 1; }

bool CursorShown(const Machine& m) { return (m.cursor.start & kCursorOffBit) == 0; }

bool InRetrace(uint64_t t_micros) { return (t_micros * 10) % kFrameMicros10 < kRetraceMicros * 10; }

void ResetMachine() {
  std::memset(&g_machine, 0, sizeof g_machine);
  for (int i = 0; i < kScreenBytes; i += 2) {
    g_machine.memory[i] = ' ';
    g_machine.memory[i + 1] = kGreyOnBlack;
  }
  uint8_t palette[256][3];
  StandardVgaPalette(palette);
  for (int i = 0; i < 256; ++i) SetEntry(g_machine.dac, static_cast<uint8_t>(i), palette[i]);
  g_machine.dac.pixel_mask = 0xFF;
  g_machine.crtc.max_scan_line = 15;
  g_machine.cursor.start = kCursorLineStart;
  g_machine.cursor.end = kCursorLineEnd;
}

void PortOut(uint16_t port, uint8_t value) {
  Dac& dac = g_machine.dac;
  switch (port) {
    case kDacPixelMask:
      dac.pixel_mask = value;
      break;
    case kDacReadIndex:
      dac.read_index = value;
      dac.read_component = 0;
      break;
    case kDacWriteIndex:
      dac.write_index = value;
      dac.write_component = 0;
      break;
    case kDacData:
      dac.pending[dac.write_component++] = value & 0x3F;
      if (dac.write_component == 3) {
        SetEntry(dac, dac.write_index, dac.pending);
        ++dac.write_index;  // wraps from 255 to 0 as the DAC does
        dac.write_component = 0;
        ++dac.entry_writes;
      }
      break;
    case kCrtcIndex:
      g_machine.crtc.index = value;
      break;
    case kCrtcData:
      if (g_machine.crtc.index == kCrtcMaxScanLine) g_machine.crtc.max_scan_line = value;
      break;
    default:
      break;  // a port the model has no device behind: the write goes nowhere
  }
  AdvanceClock(kPortAccessMicros);
}

uint8_t PortIn(uint16_t port) {
  uint8_t value = 0xFF;  // an unused port floats high
  Dac& dac = g_machine.dac;
  switch (port) {
    case kDacPixelMask:
      value = dac.pixel_mask;
      break;
    case kDacData:
      value = dac.entries[dac.read_index][dac.read_component++];
      if (dac.read_component == 3) {
        ++dac.read_index;
        dac.read_component = 0;
      }
      break;
    case kCrtcData:
      value = g_machine.crtc.index == kCrtcMaxScanLine ? g_machine.crtc.max_scan_line : 0;
      break;
    case kInputStatus1:
      value = InRetrace(g_machine.now_micros) ? kRetraceBit : 0;
      break;
    default:
      break;
  }
  AdvanceClock(kPortAccessMicros);
  return value;
}

void BiosSetCursorShape(uint8_t start, uint8_t end) {
  g_machine.cursor.start = start;
  g_machine.cursor.end = end;
  AdvanceClock(kPortAccessMicros);
}

void BiosSetCursorPosition(uint8_t row, uint8_t col) {
  g_machine.cursor.row = row;
  g_machine.cursor.col = col;
  AdvanceClock(kPortAccessMicros);
}

void BiosGetCursorPosition(uint8_t* row, uint8_t* col) {
  *row = g_machine.cursor.row;
  *col = g_machine.cursor.col;
  AdvanceClock(kPortAccessMicros);
}

void DosFlushKeyboard() {
  // Keys still on their way in were typed before the flush too.
  FlushHostInput();
  // The pending scan code belongs to the console, not to the queue, and survives.
  g_machine.keyboard.head = 0;
  g_machine.keyboard.count = 0;
}

void QueueKeystroke(Machine& m, uint8_t ch, uint8_t scan) {
  Keyboard& kb = m.keyboard;
  if (kb.count == Keyboard::kCapacity) return;
  kb.queue[(kb.head + kb.count) % Keyboard::kCapacity] = {ch, scan};
  ++kb.count;
}

void PressCtrlBreak(Machine& m) {
  m.keyboard.break_flag = true;
  QueueKeystroke(m, 0, 0);
}

bool TakeKeystroke(Keystroke* out) {
  Keyboard& kb = g_machine.keyboard;
  if (kb.count == 0) return false;
  *out = kb.queue[kb.head];
  kb.head = (kb.head + 1) % Keyboard::kCapacity;
  --kb.count;
  return true;
}

void MarkDosScreenRestored() {
  g_machine.dos_screen_restored = true;
  g_machine.restore_scroll_count = g_machine.scroll_count;
}
