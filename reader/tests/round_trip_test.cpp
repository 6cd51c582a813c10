// Whole runs of applyform for every role, scripted on the headless machine, and the form file
// they write read back by applyread as text, JSON and CSV: every answer comes back under its
// question and in its column, in UTF-8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "reader_test_util.h"
#include "record.h"
#include "role_forms.h"
#include "run.h"
#include "test_machine.h"

namespace {

using namespace reader_test;

// What the applicant types for a field (code page 437), and how the reader gives it back: as
// data in JSON and CSV, and as the screen shows it in the text output.
struct Typed {
  Field field;
  std::string keys;   // typed before Enter; a choice question's Down presses count as "<D>"
  std::string data;   // UTF-8, control characters as they are
  std::string shown;  // UTF-8, control characters as their glyphs
};

// One answer for every field any form asks; each fits the narrowest editor it is typed into.
const std::vector<Typed>& Answers(int role) {
  static const std::vector<Typed> common = {
      {Field::kFirstName, "Dana \"D\", M\x81ller", "Dana \"D\", Müller", "Dana \"D\", Müller"},
      {Field::kVoiceNumber, "+972-3-555", "+972-3-555", "+972-3-555"},
      {Field::kHandle, "Zed\x01", "Zed\x01", "Zed☺"},
      {Field::kCity, "Tel Aviv-Yafo", "Tel Aviv-Yafo", "Tel Aviv-Yafo"},
      {Field::kCountry, "", "Israel", "Israel"},  // Enter keeps the initial text
      {Field::kAge, "17", "17", "17"},
      {Field::kGroups, "None, \xC4\xC4 yet", "None, ── yet", "None, ── yet"},
  };
  static std::map<int, std::vector<Typed>> forms;
  if (forms.empty()) {
    const std::vector<std::vector<Typed>> own = {
        {},
        {{Field::kSpeciality, "<D><D>", "C++", "C++"}},
        {{Field::kSpeciality, "<D>", "Ami-X", "Ami-X"}},
        {{Field::kSpeciality, "<D><D>", "Hsc", "Hsc"}},
        {{Field::kSources, "BBS; \xE1\xE0 net", "BBS; ßα net", "BBS; ßα net"}},
        {{Field::kSources, "CD, Net", "CD, Net", "CD, Net"}},
        {{Field::kSpeciality, "24h", "24h", "24h"},
         {Field::kBoardName, "The Vault", "The Vault", "The Vault"},
         {Field::kBoardNumbers, "03-5551234", "03-5551234", "03-5551234"},
         {Field::kHdSize, "1.2GB", "1.2GB", "1.2GB"},
         {Field::kModemSpeeds, "28800", "28800", "28800"},
         {Field::kWarezDays, "14", "14", "14"},
         {Field::kBoardProgram, "<D>", "Remote Access", "Remote Access"}},
    };
    for (int r = 1; r <= kRoleCount; ++r) {
      forms[r] = common;
      forms[r].insert(forms[r].end(), own[r].begin(), own[r].end());
    }
  }
  return forms[role];
}

const Typed* AnswerFor(int role, Field field) {
  for (const Typed& t : Answers(role))
    if (t.field == field) return &t;
  return nullptr;
}

// The questions of the role's form in the order the program asks them, from its own tables.
std::vector<const Question*> FormQuestions(int role) { return AskedQuestions(role); }

class RoundTrip : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("SDL_AUDIODRIVER", "applyform-no-such-driver", 1);  // a PC without a sound card
    ResetRunState();
    SetTodayDateForTests({1996, 3, 5, 2});
  }
  void TearDown() override {
    SetTodayDateForTests({0, 0, 0, 0});
    ResetRunState();
    TempDirTest::TearDown();
  }

  // One whole run of the program choosing `role` and answering every question; the form file
  // it wrote is renamed for the role, so that a directory of all six can be read at once.
  void RunForm(int role) {
    ResetRunState();
    TestMachine m;
    for (int i = 1; i < role; ++i) m.keys.Down();
    m.keys.Enter();
    for (const Question* q : FormQuestions(role)) {
      const Typed* t = AnswerFor(role, q->field);
      ASSERT_NE(t, nullptr) << q->label;
      for (size_t i = 0; i < t->keys.size(); ++i) {
        if (t->keys.compare(i, 3, "<D>") == 0) {
          m.keys.Down();
          i += 2;
        } else {
          m.keys.Key(static_cast<uint8_t>(t->keys[i]));
        }
      }
      m.keys.Enter();
    }
    m.keys.Key(' ');  // the closing picture's key
    StartConsole();
    ASSERT_EQ(RunUntilExit([] { RunApplyForm(); }), 0);
    ASSERT_EQ(m.keys.KeysLeft(), 0u);
    ASSERT_EQ(fs::file_size("Apply.frm"), kApplyRecordBytes);
    fs::rename("Apply.frm", FileOf(role));
  }

  static std::string FileOf(int role) { return "forms/" + std::to_string(role) + ".frm"; }
};

TEST_F(RoundTrip, EveryRoleReadsBackInEveryFormat) {
  fs::create_directory("forms");
  for (int role = 1; role <= kRoleCount; ++role) {
    SCOPED_TRACE(std::string(RoleList[role]));
    RunForm(role);
    if (HasFatalFailure()) return;
  }

  for (int role = 1; role <= kRoleCount; ++role) {
    SCOPED_TRACE(std::string(RoleList[role]));
    const std::string file = FileOf(role);

    // Text: the role, the date, then each question of the form with its answer, in order.
    ToolRun text = RunTool({file});
    ASSERT_EQ(text.code, kExitOk) << text.err;
    EXPECT_EQ(text.err, "");
    std::vector<std::string> lines = Lines(text.out);
    std::vector<std::pair<std::string, std::string>> want = {{"Role:", std::string(RoleList[role])},
                                                             {"Date:", "5 March 1996"}};
    for (const Question* q : FormQuestions(role)) want.push_back({q->label, AnswerFor(role, q->field)->shown});
    ASSERT_EQ(lines.size(), want.size() + 1) << text.out;
    EXPECT_EQ(lines[0], file);
    for (size_t i = 0; i < want.size(); ++i) {
      const std::string& line = lines[i + 1];
      EXPECT_EQ(line.substr(0, 2 + want[i].first.size()), "  " + want[i].first) << line;
      EXPECT_EQ(line.substr(line.find_first_not_of(' ', 2 + want[i].first.size())), want[i].second) << line;
    }

    // JSON: one object on one line with every field; the role's answers, empty for the rest.
    ToolRun json = RunTool({"--json", file});
    ASSERT_EQ(json.code, kExitOk) << json.err;
    ASSERT_EQ(Lines(json.out).size(), 1u);
    auto object = ParseJsonObject(Lines(json.out)[0]);
    EXPECT_EQ(object.size(), 2u + kFieldCount);
    EXPECT_EQ(object["file"], file);
    EXPECT_EQ(object["date"], "1996-03-05");
    std::map<Field, std::string> asked;
    for (const Question* q : FormQuestions(role)) asked[q->field] = AnswerFor(role, q->field)->data;
    for (int f = 0; f < kFieldCount; ++f) {
      auto field = static_cast<Field>(f);
      std::string expected = asked.count(field) ? asked[field] : "";
      if (field == Field::kRoleName) expected = std::string(RoleList[role]);
      if (field == Field::kDateStamp) expected = "050396";
      EXPECT_EQ(object[FieldSpan(field).name], expected) << FieldSpan(field).name;
    }
  }

  // CSV: the directory as one table, a header and one row per form, sorted by file name; each
  // row's cells equal the JSON object's values for the same form, control codes shown as the
  // text output shows them, and the voice number, which starts with +, behind the ' that keeps
  // a spreadsheet reading it as text.
  ToolRun csv = RunTool({"--csv", "forms"});
  ASSERT_EQ(csv.code, kExitOk) << csv.err;
  auto rows = ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), 1u + kRoleCount);
  ASSERT_EQ(rows[0].size(), 2u + kFieldCount);
  EXPECT_EQ(rows[0][0], "file");
  EXPECT_EQ(rows[0][1], "date");
  for (int role = 1; role <= kRoleCount; ++role) {
    SCOPED_TRACE(std::string(RoleList[role]));
    const std::vector<std::string>& row = rows[role];
    ASSERT_EQ(row.size(), rows[0].size());
    auto object = ParseJsonObject(Lines(RunTool({"--json", FileOf(role)}).out).at(0));
    for (size_t i = 0; i < row.size(); ++i) {
      std::string value = object[rows[0][i]];
      if (rows[0][i] == "file") value = "forms/" + std::to_string(role) + ".frm";
      for (const Typed& t : Answers(role))
        if (rows[0][i] == FieldSpan(t.field).name && value == t.data) value = t.shown;
      if (rows[0][i] == "VoiceNumber") value = "'" + value;
      EXPECT_EQ(row[i], value) << rows[0][i];
    }
  }
}

}  // namespace
