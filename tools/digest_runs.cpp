// The whole runs the digest tools play, shared by run_digest and terminal_digest: the same keys,
// the same pinned date and seed, the same DOS screen to come back to.
#include "digest_runs.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "console.h"
#include "headless.h"
#include "host.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

// What the DOS screen shows when the program puts it back: a numbered line on every row.
void DosScreen() {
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

}  // namespace

std::vector<std::pair<int, int>> DigestRuns() {
  std::vector<std::pair<int, int>> runs = {{1, 0}};
  for (int role = 1; role <= 6; ++role)
    for (int kind = 1; kind <= 3; ++kind) runs.push_back({role, kind});
  return runs;
}

DigestRunEnd PlayDigestRun(const fs::path& dir, int role, int kind,
                           const std::function<void(const Machine&)>& on_frame) {
  setenv("SDL_AUDIODRIVER", "applyform-no-such-driver", 1);  // silent: a PC without a sound card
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
  keys.on_frame = on_frame;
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
  DigestRunEnd end;
  try {
    RunApplyForm();
  } catch (const ProgramExit& e) {
    end.code = e.code;
  } catch (const ScriptExhausted&) {
    end.code = -2;
  }
  end.frames = g_machine.frames;
  end.now_micros = g_machine.now_micros;
  end.keys_left = keys.KeysLeft();
  std::ifstream in("Apply.frm", std::ios::binary);
  end.record.assign(std::istreambuf_iterator<char>(in), {});
  StartHost(nullptr, ClockKind::kVirtual);
  fs::current_path(old);
  return end;
}
