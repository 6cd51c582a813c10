// Writes the window renderer's PNGs of the screens the browser test compares the page's canvas
// with: the menu as it first waits and the closing screen as it waits for its key (neither shows
// the cursor, so the blink phase does not matter). A whole run on the headless machine, Enter
// answering every question.
//
//   web_reference_screens DIR    writes DIR/menu.png and DIR/closing.png
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "host.h"
#include "machine.h"
#include "run.h"
#include "screen_render.h"
#include "start_machine.h"

namespace {

bool ScreenHolds(const char* text) {
  const size_t n = std::strlen(text);
  for (int start = 0; start + static_cast<int>(n) <= kScreenCols * kScreenRows; ++start) {
    size_t i = 0;
    while (i < n && VideoCells[(start + i) * 2] == static_cast<uint8_t>(text[i])) ++i;
    if (i == n) return true;
  }
  return false;
}

class ReferenceFrontend : public Frontend {
 public:
  explicit ReferenceFrontend(std::string dir) : dir_(std::move(dir)) {}
  bool ok = true;
  int written = 0;

  void DrawFrame(const Machine&) override {}
  void TakeInput(int64_t timeout_micros) override {
    if (timeout_micros != kWaitForever || g_machine.keyboard.count != 0) return;
    if (waits_++ == 0) Write("menu.png");
    if (ScreenHolds("Peace Dude.") && !closing_done_) {
      closing_done_ = true;
      Write("closing.png");
    }
    QueueKeystroke(13, 0x1C);
  }

 private:
  void Write(const char* name) {
    static ScreenFrame picture;
    RenderScreen(g_machine, &picture);
    std::string path = dir_ + "/" + name;
    if (!WritePng(path.c_str(), picture)) {
      std::fprintf(stderr, "web_reference_screens: cannot write %s\n", path.c_str());
      ok = false;
    }
    ++written;
  }
  std::string dir_;
  int waits_ = 0;
  bool closing_done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web_reference_screens DIR\n");
    return 2;
  }
  // The run writes its form file in the current directory: the output folder takes it.
  if (chdir(argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  setenv("SDL_AUDIODRIVER", "applyform-no-such-driver", 1);  // the pictures need no sound
  ReferenceFrontend frontend(".");
  StartMachine(ClockKind::kVirtual, [&frontend](Machine&) { return &frontend; });
  int code = RunToExitCode();
  StartHost(nullptr, ClockKind::kVirtual);
  if (code != 0 || frontend.written != 2) {
    std::fprintf(stderr, "web_reference_screens: the run ended with %d after %d pictures\n", code, frontend.written);
    return 1;
  }
  return frontend.ok ? 0 : 1;
}
