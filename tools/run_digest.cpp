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
#include <filesystem>
#include <string>

#include "digest_runs.h"
#include "machine.h"

namespace fs = std::filesystem;

// kind: 0 = Esc in the menu, 1 = answers with one Down per question, 2 = "Else" everywhere,
// 3 = Ctrl-Break in the middle of the form.
static void RunOne(FILE* out, const fs::path& dir, int role, int kind) {
  fprintf(out, "== run role %d kind %d\n", role, kind);
  DigestRunEnd end = PlayDigestRun(dir, role, kind, [&](const Machine& m) {
    uint64_t h = Fnv(m.memory, kScreenBytes);
    h = Fnv(m.dac.entries, sizeof m.dac.entries, h);
    h = Fnv(m.dac.rgb24, sizeof m.dac.rgb24, h);
    h = Fnv(&m.dac.pixel_mask, 1, h);
    h = Fnv(&m.cursor, sizeof m.cursor, h);
    fprintf(out, "%llu %llu h%d c%d,%d,%d,%d s%llu r%d %016llx\n", (unsigned long long)m.frames,
            (unsigned long long)m.now_micros, CellHeight(m), m.cursor.col, m.cursor.row,
            m.cursor.start, m.cursor.end, (unsigned long long)m.scroll_count, m.dos_screen_restored,
            (unsigned long long)h);
  });
  fprintf(out, "exit %d frames %llu now %llu left %zu\n", end.code, (unsigned long long)end.frames,
          (unsigned long long)end.now_micros, end.keys_left);
  fprintf(out, "record %zu:", end.record.size());
  for (unsigned char c : end.record) fprintf(out, "%02x", c);
  fprintf(out, "\n");
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: run_digest OUT FORMS_DIR\n");
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  fs::path forms = argv[2];
  fs::create_directories(forms);
  fs::path work = fs::temp_directory_path() / ("run-digest-" + std::to_string(getpid()));
  for (auto [role, kind] : DigestRuns()) {
    RunOne(out, work, role, kind);
    if (kind != 0 && fs::exists(work / "Apply.frm"))
      fs::copy_file(work / "Apply.frm", forms / ("role" + std::to_string(role) + "-" + std::to_string(kind) + ".frm"),
                    fs::copy_options::overwrite_existing);
  }
  fs::remove_all(work);
  fclose(out);
  return 0;
}
