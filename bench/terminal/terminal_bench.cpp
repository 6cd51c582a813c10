// Figures of the terminal frontend, printed for people to read (never pass or fail): bytes per
// frame for typical changes, bytes of a whole 64-pass fade at 70 frames a second of machine
// time against a full redraw of every frame, time to render a frame, and, from the built
// program in a pseudo-terminal, time to the first frame, CPU and bytes while it waits for a
// key, and peak memory.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "console.h"
#include "host.h"
#include "machine.h"
#include "run.h"
#include "start_machine.h"
#include "terminal_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A screen like the program's pictures: a double frame, shaded bars, text in four colours.
void DrawPictureLikeScreen() {
  for (int row = 0; row < kScreenRows; ++row)
    for (int col = 0; col < kScreenCols; ++col) {
      uint8_t* cell = g_machine.memory + (row * kScreenCols + col) * 2;
      bool edge = row == 0 || row == 24 || col == 0 || col == 79;
      cell[0] = edge ? 0xCD : (col < 6 ? static_cast<uint8_t>(0xB0 + col % 3) : (row % 4 == 1 && col > 10 && col < 60 ? static_cast<uint8_t>('a' + col % 26) : ' '));
      cell[1] = edge ? 0x1F : (col < 6 ? 0x09 : static_cast<uint8_t>(row % 4 == 1 ? 0x07 + (col / 15) % 2 * 8 : 0x01));
    }
}

// Renders each frame twice: as the frontend does (only what changed) and as a full redraw.
class CountingFrontend : public Frontend {
 public:
  void DrawFrame(const Machine& m) override {
    std::string out;
    RenderFrame(m, layout, &shown, &out);
    changed_bytes += out.size();
    out.clear();
    TermScreen fresh;
    RenderFrame(m, layout, &fresh, &out);
    full_bytes += out.size();
    ++frames;
  }
  void TakeInput(int64_t) override {}
  FrameLayout layout;
  TermScreen shown;
  uint64_t changed_bytes = 0, full_bytes = 0, frames = 0;
};

void WriteEntry(int index, const uint8_t rgb[3], int pass) {
  PortOut(kDacWriteIndex, static_cast<uint8_t>(index));
  for (int c = 0; c < 3; ++c) PortOut(kDacData, static_cast<uint8_t>(rgb[c] * pass / 63));
}

void BenchFade(ColourDepth depth, const char* name) {
  ResetMachine();
  DrawPictureLikeScreen();
  CountingFrontend f;
  f.layout.depth = depth;
  uint8_t palette[256][3];
  StandardVgaPalette(palette);
  StartHost(&f, ClockKind::kVirtual);
  f.DrawFrame(g_machine);
  f.changed_bytes = f.full_bytes = f.frames = 0;
  uint64_t start = g_machine.now_micros;
  for (int pass = 0; pass < 64; ++pass)
    for (int i = 0; i < 256; ++i) WriteEntry(i, palette[i], pass);
  f.DrawFrame(g_machine);
  std::printf("  %-10s fade of 64 passes (%.0f ms of machine time): %llu frames, %llu bytes drawn"
              " (%.0f per frame); a full redraw of every frame: %llu bytes (%.1fx)\n",
              name, (g_machine.now_micros - start) / 1000.0, static_cast<unsigned long long>(f.frames),
              static_cast<unsigned long long>(f.changed_bytes), static_cast<double>(f.changed_bytes) / f.frames,
              static_cast<unsigned long long>(f.full_bytes), static_cast<double>(f.full_bytes) / f.changed_bytes);
  StartHost(nullptr, ClockKind::kVirtual);
}

size_t FrameBytes(TermScreen* shown, const FrameLayout& layout) {
  std::string out;
  RenderFrame(g_machine, layout, shown, &out);
  return out.size();
}

void BenchTypicalFrames() {
  std::printf("Bytes per frame (24-bit colour):\n");
  ResetMachine();
  FrameLayout layout;
  TermScreen shown;
  std::printf("  first frame of the blank screen:      %zu\n", FrameBytes(&shown, layout));
  DrawPictureLikeScreen();
  std::printf("  a whole picture drawn:                %zu\n", FrameBytes(&shown, layout));
  std::printf("  nothing changed:                      %zu\n", FrameBytes(&shown, layout));
  uint8_t* cell = g_machine.memory + (12 * kScreenCols + 20) * 2;
  cell[0] = 'Q';
  cell[2] = '/';
  cell[3] = 0x08;
  BiosSetCursorPosition(12, 21);
  std::printf("  a typed letter and the spinner:       %zu\n", FrameBytes(&shown, layout));
  PortOut(kDacWriteIndex, 7);
  for (int c = 0; c < 3; ++c) PortOut(kDacData, 30);
  std::printf("  DAC entry 7 (light grey) changed:     %zu\n", FrameBytes(&shown, layout));
  PortOut(kCrtcIndex, kCrtcMaxScanLine);
  PortOut(kCrtcData, 7);
  std::printf("  cell height 16 -> 8 (the squash):     %zu\n", FrameBytes(&shown, layout));
}

void BenchRenderTime() {
  ResetMachine();
  DrawPictureLikeScreen();
  FrameLayout layout;
  TermScreen shown;
  std::string out;
  out.reserve(1 << 16);
  RenderFrame(g_machine, layout, &shown, &out);
  constexpr int kRounds = 2000;
  auto t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    out.clear();
    RenderFrame(g_machine, layout, &shown, &out);
  }
  auto t1 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    out.clear();
    PortOut(kDacWriteIndex, 1);
    for (int c = 0; c < 3; ++c) PortOut(kDacData, static_cast<uint8_t>(i & 63));
    RenderFrame(g_machine, layout, &shown, &out);
  }
  auto t2 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    out.clear();
    shown.valid = false;
    RenderFrame(g_machine, layout, &shown, &out);
  }
  auto t3 = Clock::now();
  std::printf("Time to render a frame: nothing changed %.2f us, a DAC entry changed %.2f us,"
              " full redraw %.2f us\n",
              Seconds(t1 - t0) / kRounds * 1e6, Seconds(t2 - t1) / kRounds * 1e6, Seconds(t3 - t2) / kRounds * 1e6);
}

// The real run from the start to the menu on the virtual clock, drawn in 24-bit cells as the
// terminal frontend draws it. A fade frame is one where only the DAC changed since the last
// frame; each is set against a full redraw of the same screen.
class RunCountingFrontend : public Frontend {
 public:
  struct AtMenu {};
  void DrawFrame(const Machine& m) override {
    std::string out;
    RenderFrame(m, layout, &shown, &out);
    total_bytes += out.size();
    bool cells_same = have_last && std::memcmp(last_cells, m.memory, sizeof last_cells) == 0 &&
                      last_height == CellHeight(m);
    uint32_t colours[16];
    for (int c = 0; c < 16; ++c) colours[c] = ShownColour(m, c);
    bool dac_changed = have_last && std::memcmp(colours, last_colours, sizeof colours) != 0;
    if (cells_same && dac_changed) {
      std::string full;
      TermScreen fresh;
      RenderFrame(m, layout, &fresh, &full);
      fade_bytes += out.size();
      fade_full_bytes += full.size();
      ++fade_frames;
    }
    std::memcpy(last_cells, m.memory, sizeof last_cells);
    std::memcpy(last_colours, colours, sizeof colours);
    last_height = CellHeight(m);
    have_last = true;
  }
  void TakeInput(int64_t timeout) override {
    if (timeout == kWaitForever) throw AtMenu{};  // the menu waits for a key
  }
  FrameLayout layout;
  TermScreen shown;
  uint8_t last_cells[kScreenBytes];
  uint32_t last_colours[16];
  int last_height = 16;
  bool have_last = false;
  uint64_t total_bytes = 0, fade_bytes = 0, fade_full_bytes = 0, fade_frames = 0;
};

void BenchRealRun() {
  setenv("SDL_AUDIODRIVER", "applyform-no-such-driver", 1);  // no sound: only the pictures count
  ResetRunState();
  RunCountingFrontend f;
  StartMachine(ClockKind::kVirtual, [&f](Machine&) { return &f; });
  SeedRandom(1);
  try {
    RunApplyForm();
  } catch (const RunCountingFrontend::AtMenu&) {
  } catch (const ProgramExit&) {
  }
  StartHost(nullptr, ClockKind::kVirtual);
  std::printf("The run from the start to the menu (virtual clock, 24-bit cells):\n");
  std::printf("  bytes written: %llu\n", static_cast<unsigned long long>(f.total_bytes));
  if (f.fade_frames != 0)
    std::printf("  fade frames: %llu, %.0f bytes each; a full redraw of the same screen: %.0f bytes"
                " (fade frames are %.1f %% of it)\n",
                static_cast<unsigned long long>(f.fade_frames), static_cast<double>(f.fade_bytes) / f.fade_frames,
                static_cast<double>(f.fade_full_bytes) / f.fade_frames,
                100.0 * static_cast<double>(f.fade_bytes) / static_cast<double>(f.fade_full_bytes));
}

// CPU seconds the process has used, from /proc.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  unsigned long long utime = 0, stime = 0;
  // Fields after the command: state is the 3rd, utime the 14th, stime the 15th.
  std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads what the program writes for up to `ms`, answering its cursor position query.
size_t Drain(int master, int ms, bool* first_frame, Clock::time_point* first_at) {
  size_t total = 0;
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  std::string seen;
  while (Clock::now() < until) {
    pollfd p = {master, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (poll(&p, 1, std::max(left, 0)) <= 0) break;
    char buf[65536];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
    std::string_view chunk(buf, static_cast<size_t>(n));
    if (chunk.find("\x1b[6n") != std::string_view::npos) {
      ssize_t w = write(master, "\x1b[1;1R", 6);
      (void)w;
    }
    if (first_frame != nullptr && !*first_frame) {
      seen.append(chunk);
      size_t alt = seen.find("\x1b[?1049h");
      if (alt != std::string::npos && seen.find("\x1b[?2026l", alt) != std::string::npos) {
        *first_frame = true;
        *first_at = Clock::now();
      }
    }
  }
  return total;
}

void BenchProgram() {
  std::printf("The program in a pseudo-terminal of 80 x 25 (%s):\n", APPLYFORM_PATH);
  int master;
  winsize ws = {25, 80, 0, 0};
  auto start = Clock::now();
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::printf("  forkpty failed: %s\n", std::strerror(errno));
    return;
  }
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("COLORTERM", "truecolor", 1);
    execl(APPLYFORM_PATH, APPLYFORM_PATH, "--terminal", static_cast<char*>(nullptr));
    _exit(127);
  }
  bool first = false;
  Clock::time_point first_at;
  size_t shown = Drain(master, 2000, &first, &first_at);
  if (first)
    std::printf("  time to the first frame: %.1f ms\n", Seconds(first_at - start) * 1000);
  else
    std::printf("  no first frame within 2 s\n");
  // The title and the menu: wait until the program has been quiet for a second (the menu
  // waits for a key), up to 30 s.
  auto give_up = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < give_up && Drain(master, 1000, nullptr, nullptr) != 0) {
  }
  double cpu0 = ProcessCpuSeconds(pid);
  size_t idle_bytes = Drain(master, 2000, nullptr, nullptr);
  double cpu1 = ProcessCpuSeconds(pid);
  std::printf("  waiting for a key for 2 s: %.3f s of CPU (%.2f%%), %zu bytes written\n", cpu1 - cpu0,
              (cpu1 - cpu0) / 2 * 100, idle_bytes);
  (void)shown;
  ssize_t w = write(master, "\x1b", 1);  // Esc: leave from the menu
  (void)w;
  Drain(master, 3000, nullptr, nullptr);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGTERM);
    Drain(master, 500, nullptr, nullptr);
    waitpid(pid, &status, 0);
  }
  close(master);
  rusage ru;
  getrusage(RUSAGE_CHILDREN, &ru);
  std::printf("  exit status %d; peak memory of the program: %ld KiB\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
              ru.ru_maxrss);
}

}  // namespace

int main() {
  BenchTypicalFrames();
  std::printf("A fade-in from black, all 256 DAC entries per pass, frames at 70 a second:\n");
  BenchFade(ColourDepth::kTrueColour, "24-bit");
  BenchFade(ColourDepth::kXterm256, "256");
  BenchFade(ColourDepth::kAnsi16, "16");
  BenchRenderTime();
  BenchRealRun();
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("Peak memory of this bench (rendering only): %ld KiB\n", ru.ru_maxrss);
  BenchProgram();
  return 0;
}
