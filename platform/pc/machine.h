// The PC the program is written for, as a model in memory: display memory with the 80 x 25
// text cells at its start, the VGA DAC, CRTC register 9, input status 1, the BIOS cursor, the
// keyboard queue and the machine's clock. The model does no I/O; frontends read it through
// `Machine` and feed keys into it (see Frontend in host.h).
#pragma once

#include <csignal>
#include <cstdint>

#include "pc_codes.h"

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenBytes = kScreenCols * kScreenRows * 2;  // 4000
constexpr int kDisplayMemoryBytes = 0x8000;                  // the B800h text segment

// VGA I/O ports the program drives.
constexpr uint16_t kDacPixelMask = 0x3C6;
constexpr uint16_t kDacReadIndex = 0x3C7;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr uint16_t kCrtcIndex = 0x3D4;
constexpr uint16_t kCrtcData = 0x3D5;
constexpr uint16_t kInputStatus1 = 0x3DA;
constexpr uint8_t kCrtcMaxScanLine = 9;     // register 9: bits 0-4 = cell height - 1
constexpr uint8_t kMaxScanLineBits = 0x1F;
constexpr uint8_t kRetraceBit = 0x08;       // input status 1, bit 3: vertical retrace

// Modelled time, in microseconds of machine time. Every wait of the program passes through
// these costs and nothing else, so the same code paces a real run and a virtual one.
constexpr uint64_t kPortAccessMicros = 6;   // one IN or OUT on the ISA bus, VGA wait states included
constexpr uint64_t kSpinIterationMicros = 3;  // one iteration of SpinPause's empty loop
constexpr uint64_t kFrameMicros10 = 142857;   // one frame of the 70 Hz text mode, in tenths of us
constexpr uint64_t kRetraceMicros = 1144;     // vertical blanking: 45 of the 449 lines of a frame

struct Dac {
  uint8_t entries[256][3];  // red, green, blue: 6 bits each
  uint32_t rgb24[256];      // the same entries as 0xRRGGBB, 6 to 8 bits as (c * 255 + 31) / 63
  uint8_t pixel_mask;       // 3C6h; ANDed into every colour number on its way to the DAC
  uint8_t read_index;       // 3C7h; the entry the next data read delivers
  uint8_t read_component;   // 0 red, 1 green, 2 blue
  uint8_t write_index;      // 3C8h
  uint8_t write_component;
  uint8_t pending[3];       // a write in progress takes effect with its blue
  uint64_t entry_writes;    // entries completed through 3C9h since reset (for tests and benches)
};

struct Crtc {
  uint8_t index;          // 3D4h
  uint8_t max_scan_line;  // register 9 as last written; bits 0-4 = scan lines per row - 1
};

struct BiosCursor {
  uint8_t col, row;      // 0-based screen position, page 0
  uint8_t start, end;    // cursor shape: scan lines; start bit 5 hides it
};

// One keystroke as the BIOS queues it: character code, scan code. Extended keys have
// character 0; Ctrl-Break queues (0, 0).
struct Keystroke {
  uint8_t ch, scan;
};

struct Keyboard {
  // The BIOS buffer holds 15 keys; the model holds more so that a pasted answer is not cut.
  static constexpr int kCapacity = 256;
  Keystroke queue[kCapacity];
  int head, count;
  uint8_t pending_scan;  // scan code of an extended key whose 0 was read; 0 = none
  bool break_flag;       // Ctrl-Break seen and not yet acted on
};

struct Machine {
  uint8_t memory[kDisplayMemoryBytes];  // the text segment; VideoCells are its first 4000 bytes
  Dac dac;
  Crtc crtc;
  BiosCursor cursor;
  Keyboard keyboard;
  uint64_t now_micros;       // machine time since reset
  uint64_t frames;           // frame boundaries passed since reset
  uint64_t scroll_count;     // console scrolls since reset; lets a host follow the text
  bool dos_screen_restored;  // the screen found at start-up is back (see MarkDosScreenRestored)
  uint64_t restore_scroll_count;  // scroll_count when it came back
  uint64_t bells;            // bells rung
};

extern Machine g_machine;

// The live text screen: 80 x 25 (character, attribute) pairs, row after row.
inline uint8_t* const VideoCells = g_machine.memory;


// The 24-bit colour a cell's colour number (0-15) shows through the DAC and the pixel mask.
uint32_t ShownColour(const Machine& m, int colour);
// Scan lines per character row now (1-32), from CRTC register 9.
int CellHeight(const Machine& m);
// Whether the hardware cursor is drawn: shape not hidden by start bit 5.
bool CursorShown(const Machine& m);
// Whether the vertical retrace is in progress at machine time t.
bool InRetrace(uint64_t t_micros);

// Puts the machine in its power-on state: blank grey-on-black screen, the standard VGA
// palette, 16-line cells, underline cursor at the top left, empty keyboard, time 0.
void ResetMachine();
// The standard VGA palette of the text mode (the BIOS's 256 default entries).
void StandardVgaPalette(uint8_t out[256][3]);

// Port, BIOS and DOS operations. Each costs modelled time (kPortAccessMicros per port access).
void PortOut(uint16_t port, uint8_t value);
uint8_t PortIn(uint16_t port);
void BiosSetCursorShape(uint8_t start, uint8_t end);  // video service 01h
void BiosSetCursorPosition(uint8_t row, uint8_t col);  // video service 02h, page 0, 0-based
void BiosGetCursorPosition(uint8_t* row, uint8_t* col);  // video service 03h, page 0
void DosFlushKeyboard();  // service 0Ch, sub-function 00h: discards queued keystrokes, also those
                          // the frontend holds on their way in

// Keyboard handler side: what a frontend calls, on the machine it was handed, when a key arrives.
void QueueKeystroke(Machine& m, uint8_t ch, uint8_t scan);  // dropped when the queue is full, as the BIOS does
void PressCtrlBreak(Machine& m);  // sets the break flag and queues (0, 0)
inline void QueueKeystroke(uint8_t ch, uint8_t scan) { QueueKeystroke(g_machine, ch, scan); }
inline void PressCtrlBreak() { PressCtrlBreak(g_machine); }
// Takes the next queued keystroke; false when the queue is empty.
bool TakeKeystroke(Keystroke* out);

// On this platform the DOS screen found at start-up is the host's own (the terminal the program
// was started from). The display layer calls this when it has put that screen back, so that a
// frontend can show the host's screen again and follow what is written on it from then on.
void MarkDosScreenRestored();
