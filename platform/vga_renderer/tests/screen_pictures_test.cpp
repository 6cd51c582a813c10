// Whole runs on the headless machine, one per role, that keep a PNG of every screen a user
// waits at: the title once shone, the menu, each role's form, the closing screen and the exit
// credit. The pictures are kept under the build tree for reviewing the art and the README.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "assets.h"
#include "run.h"
#include "screen_render.h"
#include "start_machine.h"
#include "temp_folder.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

// Headless keys, and a picture of the screen each time the program waits for a key.
class PictureFrontend : public Frontend {
 public:
  HeadlessFrontend keys;
  std::vector<std::unique_ptr<ScreenFrame>> waits;  // one per wait, in order
  std::unique_ptr<ScreenFrame> title;               // the last frame of the title, fully shown

  void DrawFrame(const Machine& m) override {
    keys.DrawFrame(m);
    const PictureAsset& t = kPictures[static_cast<int>(PictureId::TitleImage)];
    uint8_t standard[256][3];
    StandardVgaPalette(standard);
    if (std::memcmp(m.memory, kAssetBlob + t.offset, t.bytes) == 0 &&
        std::memcmp(m.dac.entries, standard, sizeof standard) == 0) {
      if (!title) title = std::make_unique<ScreenFrame>();
      RenderScreen(m, title.get());
    }
  }
  void TakeInput(int64_t timeout_micros) override {
    if (timeout_micros == kWaitForever && g_machine.keyboard.count == 0) {
      waits.push_back(std::make_unique<ScreenFrame>());
      RenderScreen(g_machine, waits.back().get());
    }
    keys.TakeInput(timeout_micros);
  }
};

std::string ScreensDir() { return APPLYFORM_SCREENS_DIR; }

// Distinct colours in a picture: a blank or single-colour screen has one or two.
size_t Colours(const ScreenFrame& f) {
  return std::set<uint32_t>(f.pixels, f.pixels + kFrameWidth * kFrameHeight).size();
}

bool Same(const ScreenFrame& a, const ScreenFrame& b) {
  return std::memcmp(a.pixels, b.pixels, sizeof a.pixels) == 0;
}

void Keep(const ScreenFrame& f, const std::string& name) {
  std::string path = ScreensDir() + "/" + name + ".png";
  EXPECT_TRUE(WritePng(path.c_str(), f)) << path;
}

TEST(ScreenPictures, EveryScreenOfEveryRole) {
  setenv("SDL_AUDIODRIVER", "applyform-no-such-driver", 1);  // no sound card
  fs::create_directories(ScreensDir());
  TempFolder dir("applyform-pictures");
  dir.Enter();
  const char* kRoles[] = {"coder", "artist", "tracker", "courier", "supplier", "distro-site"};
  std::unique_ptr<ScreenFrame> first_menu, first_closing;
  for (int role = 1; role <= 6; ++role) {
    SCOPED_TRACE(kRoles[role - 1]);
    ResetRunState();
    PictureFrontend pictures;
    StartMachine(ClockKind::kVirtual, [&pictures](Machine&) { return &pictures; });
    SeedRandom(static_cast<uint32_t>(role));
    for (int i = 1; i < role; ++i) pictures.keys.Down();
    pictures.keys.Enter();
    // Enter answers every question (and picks the shown entry of a list); the last Enter is
    // the closing screen's key. More than any form needs: the spare ones are never asked for.
    for (int i = 0; i < 20; ++i) pictures.keys.Enter();
    int code = RunUntilExit([] { RunApplyForm(); });
    auto exit_screen = std::make_unique<ScreenFrame>();
    RenderScreen(g_machine, exit_screen.get());
    StartHost(nullptr, ClockKind::kVirtual);
    // The script runs out at the exit credit's end only if a wait asked for more keys than
    // the form has: the program must end by itself, with code 0.
    ASSERT_EQ(code, 0);
    // Waits: the menu once and again after each Down, then one per question of the form, then
    // the closing screen.
    ASSERT_GE(pictures.waits.size(), static_cast<size_t>(role + 2));
    ASSERT_TRUE(pictures.title);
    const ScreenFrame& menu = *pictures.waits.front();
    const ScreenFrame& form = *pictures.waits[role];  // the first question, the form faded in
    for (int i = 0; i < role; ++i) EXPECT_FALSE(Same(*pictures.waits[i], form)) << "menu wait " << i;
    const ScreenFrame& closing = *pictures.waits.back();
    for (const ScreenFrame* f : std::vector<const ScreenFrame*>{pictures.title.get(), &menu, &form, &closing})
      EXPECT_GT(Colours(*f), 3u) << "a screen with art on it";
    EXPECT_FALSE(Same(form, closing));
    EXPECT_FALSE(Same(closing, *exit_screen));
    Keep(form, "form-" + std::string(kRoles[role - 1]));
    if (role == 1) {
      Keep(*pictures.title, "title");
      Keep(menu, "menu");
      Keep(closing, "closing");
      Keep(*exit_screen, "exit");
      first_menu = std::make_unique<ScreenFrame>(menu);
      first_closing = std::make_unique<ScreenFrame>(closing);
    } else {
      // The menu and the closing screen do not depend on the role (the menu's highlight is on
      // the first entry when it first waits).
      EXPECT_TRUE(Same(menu, *first_menu));
      EXPECT_TRUE(Same(closing, *first_closing));
    }
  }
}

}  // namespace
