// Figures for applyread, printed for people to read: forms decoded per second (alone and with
// each output format), and the wall time for a directory of 10,000 form files to CSV, the way
// a mailbox of applications is read.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "applyread.h"
#include "form_decode.h"
#include "form_print.h"
#include "record.h"
#include "role_forms.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One form of each role with every field the record has filled, scrambled with FormKey.
std::vector<std::string> SampleForms() {
  std::vector<std::string> forms;
  for (int role = 1; role <= kRoleCount; ++role) {
    ApplyRecordBytes r{};
    StoreField(r, Field::kFirstName, "Dana \"D\", M\x81ller");
    StoreField(r, Field::kHandle, "Zed");
    StoreField(r, Field::kVoiceNumber, "+972-3-5551234");
    StoreField(r, Field::kCity, "Tel Aviv-Yafo");
    StoreField(r, Field::kCountry, "Israel");
    StoreField(r, Field::kGroups, "None, \xC4\xC4 yet, and a long answer");
    StoreField(r, Field::kRoleName, RoleList[role]);
    StoreField(r, Field::kSpeciality, "Assembler");
    StoreField(r, Field::kDateStamp, "050396");
    ScrambleRecord(r);
    forms.emplace_back(reinterpret_cast<const char*>(r.bytes), kApplyRecordBytes);
  }
  return forms;
}

// Decodes (and prints with `print`) forms for about a second; gives forms per second.
template <typename Print>
double FormsPerSecond(const std::vector<std::string>& forms, Print print) {
  size_t done = 0, sink = 0;
  Clock::time_point start = Clock::now();
  double elapsed = 0;
  while (elapsed < 1.0) {
    for (int i = 0; i < 10000; ++i) {
      const std::string& bytes = forms[done % forms.size()];
      DecodedForm form;
      std::string message;
      if (DecodeForm(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), FormKey, form, message) ==
          FormProblem::kNone)
        sink += print(form);
      ++done;
    }
    elapsed = SecondsSince(start);
  }
  if (sink == 1) std::puts("");  // keeps the work from being optimised away
  return static_cast<double>(done) / elapsed;
}

}  // namespace

int main() {
  std::vector<std::string> forms = SampleForms();
  std::printf("applyread, %zu-byte forms of all six roles\n\n", kApplyRecordBytes);
  std::printf("  decode only          %10.0f forms/s\n",
              FormsPerSecond(forms, [](const DecodedForm& f) { return static_cast<size_t>(f.role); }));
  std::printf("  decode + text        %10.0f forms/s\n",
              FormsPerSecond(forms, [](const DecodedForm& f) { return FormText(f, "Apply.frm").size(); }));
  std::printf("  decode + JSON        %10.0f forms/s\n",
              FormsPerSecond(forms, [](const DecodedForm& f) { return FormJson(f, "Apply.frm").size(); }));
  std::printf("  decode + CSV         %10.0f forms/s\n",
              FormsPerSecond(forms, [](const DecodedForm& f) { return FormCsvRow(f, "Apply.frm", false).size(); }));

  // A mailbox: 10,000 files in one directory, read whole to CSV, written to /dev/null.
  constexpr int kMailboxForms = 10000;
  fs::path dir = fs::temp_directory_path() / ("applyread-bench-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Clock::time_point made = Clock::now();
  for (int i = 0; i < kMailboxForms; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "apply%05d.frm", i);
    std::ofstream(dir / name, std::ios::binary) << forms[i % forms.size()];
  }
  std::printf("\n  writing %d form files: %.2f s (not part of the figures below)\n", kMailboxForms, SecondsSince(made));
  for (const char* mode : {"--csv", "--json", "--text"}) {
    for (int run = 1; run <= 2; ++run) {
      std::ofstream null("/dev/null");
      std::ostringstream err;
      Clock::time_point start = Clock::now();
      int code = RunApplyRead({mode, dir.string()}, null, err);
      double seconds = SecondsSince(start);
      std::printf("  directory of %d forms %-7s run %d: %.3f s (%.0f forms/s), exit %d\n", kMailboxForms, mode, run,
                  seconds, kMailboxForms / seconds, code);
    }
  }
  fs::remove_all(dir);
  return 0;
}
