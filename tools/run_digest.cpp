// run_digest: whole runs of the program on the headless frontend and the virtual clock, written
// down frame by frame, for checking that a change of structure changes nothing a user sees:
// build it on both commits, run each, and compare the outputs with cmp.
//
//   run_digest OUT FORMS_DIR
//
// 19 runs: Esc in the menu, then for each role one answering every question, one choosing
// "Else" in every list and one broken off with Ctrl-Break. The date and the seed are pinned. Each
// frame gives one line: frame, machine time, cell height, cursor, scroll count, whether the DOS
// screen is back, and a hash of the cells, the DAC and the pixel mask. Each run ends with its
// exit code and the record's bytes, and its Apply.frm is copied to FORMS_DIR, for
// tools/reader_digest.sh to read back.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "console.h"
#include "headless.h"
#include "host.h"
#include "machine.h"
#include "run.h"

namespace fs = std::filesystem;

static uint64_t Fnv(const void* p, size_t n, uint64_t h = 1469598103934665603ull) {
  auto b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

static void DosScreen() {
  for (int row = 1; row <= 25; ++row) {
    std::string line = "DOS line " + std::to_string(row);
    for (size_t i = 0; i < line.size(); ++i) {
      VideoCells[((row - 1) * 80 + (int)i) * 2] = (uint8_t)line[i];
      VideoCells[((row - 1) * 80 + (int)i) * 2 + 1] = 0x07;
    }
  }
  g_machine.cursor.col = 3;
  g_machine.cursor.row = 9;
}

// kind: 0 = Esc in the menu, 1 = answers with one Down per question, 2 = "Else" everywhere,
// 3 = Ctrl-Break in the middle of the form.
static void RunOne(FILE* out, const fs::path& dir, int role, int kind) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path old = fs::current_path();
  fs::current_path(dir);
  ResetRunState();
  SetTodayDateForTests({1996, 3, 5, 2});
  PinClockSeedForTests(1234);
  ResetMachine();
  HeadlessFrontend keys;
  StartHost(&keys, ClockKind::kVirtual);
  SeedRandom(1);
  fprintf(out, "== run role %d kind %d\n", role, kind);
  keys.on_frame = [&](const Machine& m) {
    uint64_t h = Fnv(m.memory, kScreenBytes);
    h = Fnv(m.dac.entries, sizeof m.dac.entries, h);
    h = Fnv(m.dac.rgb24, sizeof m.dac.rgb24, h);
    h = Fnv(&m.dac.pixel_mask, 1, h);
    h = Fnv(&m.cursor, sizeof m.cursor, h);
    fprintf(out, "%llu %llu h%d c%d,%d,%d,%d s%llu r%d %016llx\n", (unsigned long long)m.frames,
            (unsigned long long)m.now_micros, CellHeight(m), m.cursor.col, m.cursor.row,
            m.cursor.start, m.cursor.end, (unsigned long long)m.scroll_count, m.dos_screen_restored,
            (unsigned long long)h);
  };
  if (kind == 0) {
    keys.Esc();
  } else {
    for (int i = 1; i < role; ++i) keys.Down();
    keys.Enter();
    for (int q = 0; q < 14; ++q) {
      if (kind == 3 && q == 4) { keys.CtrlBreak(); break; }
      if (kind == 2) for (int d = 0; d < 10; ++d) keys.Down();
      else keys.Down();
      keys.Type(std::string("Ab\x81") + char('0' + q));
      if (q == 2) { keys.Left(); keys.Backspace(); keys.Right(); keys.Delete(); }
      keys.Enter();
    }
    keys.Enter();
    keys.Enter();
  }
  DosScreen();
  StartConsole();
  int code = -1;
  try {
    RunApplyForm();
  } catch (const ProgramExit& e) {
    code = e.code;
  } catch (const ScriptExhausted&) {
    code = -2;
  }
  fprintf(out, "exit %d frames %llu now %llu left %zu\n", code, (unsigned long long)g_machine.frames,
          (unsigned long long)g_machine.now_micros, keys.KeysLeft());
  std::ifstream in("Apply.frm", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  fprintf(out, "record %zu:", bytes.size());
  for (unsigned char c : bytes) fprintf(out, "%02x", c);
  fprintf(out, "\n");
  StartHost(nullptr, ClockKind::kVirtual);
  fs::current_path(old);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: run_digest OUT FORMS_DIR\n");
    return 2;
  }
  setenv("SDL_AUDIODRIVER", "applyform-no-such-driver", 1);  // silent: a PC without a sound card
  FILE* out = fopen(argv[1], "w");
  fs::path forms = argv[2];
  fs::create_directories(forms);
  fs::path work = fs::temp_directory_path() / ("run-digest-" + std::to_string(getpid()));
  RunOne(out, work, 1, 0);
  for (int role = 1; role <= 6; ++role)
    for (int kind = 1; kind <= 3; ++kind) {
      RunOne(out, work, role, kind);
      if (fs::exists(work / "Apply.frm"))
        fs::copy_file(work / "Apply.frm", forms / ("role" + std::to_string(role) + "-" + std::to_string(kind) + ".frm"),
                      fs::copy_options::overwrite_existing);
    }
  fs::remove_all(work);
  fclose(out);
  return 0;
}
