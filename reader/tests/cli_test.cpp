// applyread run in-process on files made for each case: every kind of bad input with its
// message and exit code, the command line, directories, and the output formats' details.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>

#include "form_decode.h"
#include "reader_test_util.h"

namespace {

using namespace reader_test;

std::string WithByte(std::string bytes, size_t offset, uint8_t plain) {
  bytes[offset] = static_cast<char>(plain ^ FormKey);
  return bytes;
}

class ReaderCli : public TempDirTest {};

TEST_F(ReaderCli, EachBadInputIsNamedAndTheOthersAreStillRead) {
  const RecordSpan& handle = FieldSpan(Field::kHandle);
  const RecordSpan& groups = FieldSpan(Field::kGroups);
  const struct {
    const char* name;
    std::string bytes;  // the file's content; "<missing>" for no file
    const char* message;
  } cases[] = {
      {"missing", "<missing>", "cannot open: No such file or directory"},
      {"empty", "", "empty: the applicant left the menu with Esc"},
      {"one byte short", CoderForm().substr(0, 417), "wrong size: 417 bytes, a form is exactly 418"},
      {"one byte over", CoderForm() + "x", "wrong size: 419 bytes"},
      {"large", std::string(100000, '\xA7'), "wrong size: 100000 bytes"},
      {"other key", CoderForm(0x5A), "reserved bytes are not zero: the form was scrambled with another key than 0xA7, 0x5A; read it with --key 0x5A"},
      {"damaged reserved byte", WithByte(CoderForm(), 230, 0x20), "reserved bytes are not zero (1 of 106): the form is most likely damaged"},
      {"other key and damaged", WithByte(CoderForm(0x5A), handle.offset, static_cast<uint8_t>(0xC0 ^ 0x5A ^ FormKey)),
       "reserved bytes are not zero: the form was scrambled with another key than 0xA7, most likely 0x5A, and is "
       "damaged besides (field Handle has length 192, over its capacity of 22: the form is damaged)"},
      {"length over capacity", WithByte(CoderForm(), handle.offset, 23), "field Handle has length 23, over its capacity of 22: the form is damaged"},
      {"last field over capacity", WithByte(CoderForm(), groups.offset, 255), "field Groups has length 255, over its capacity of 55"},
      {"unknown role", FormBytes({{Field::kRoleName, "Hacker"}}), "role name \"Hacker\" is none of the six roles (Coder, Artist, Tracker, Courier, Supplier, Distro Site)"},
      {"role in lower case", FormBytes({{Field::kRoleName, "coder"}}), "role name \"coder\" is none of the six"},
      {"no role", FormBytes({{Field::kFirstName, "Dana"}}), "role name \"\" is none of the six"},
      {"role with an escape", FormBytes({{Field::kRoleName, "\x1b[2J"}}), "role name \"\u2190[2J\" is none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = std::string(c.name) + ".frm";
    if (c.bytes != "<missing>") WriteFile(file, c.bytes);
    WriteFile("good.frm", CoderForm());
    for (const char* format : {"--text", "--json", "--csv"}) {
      ToolRun run = RunTool({format, file, "good.frm"});
      EXPECT_EQ(run.code, kExitBadInput) << format;
      EXPECT_EQ(run.err.rfind("applyread: " + file + ": " + c.message, 0), 0u) << run.err;
      EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
      EXPECT_NE(run.out.find("good.frm"), std::string::npos) << "the good form after it is printed";
      EXPECT_EQ(run.out.find(file), std::string::npos) << "nothing of the bad one is printed";
    }
    if (c.bytes != "<missing>") {
      EXPECT_EQ(ReadFile(file), c.bytes) << "the file is unchanged";
    }
  }
}

TEST_F(ReaderCli, FilesThatCannotBeOpenedAreNamed) {
  // A socket cannot be opened as a file, not even by root.
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "socket.frm");
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ToolRun run = RunTool({"socket.frm"});
  close(s);
  EXPECT_EQ(run.code, kExitBadInput);
  EXPECT_EQ(run.err, "applyread: socket.frm: cannot open: No such device or address\n");

  // A directory walk names a socket that looks like a form and skips it.
  fs::create_directory("box");
  fs::rename("socket.frm", "box/socket.frm");
  WriteFile("box/a.frm", CoderForm());
  run = RunTool({"box"});
  EXPECT_EQ(run.code, kExitBadInput);
  EXPECT_EQ(run.err, "applyread: box/socket.frm: not a regular file; skipped\n");
  EXPECT_NE(run.out.find("box/a.frm"), std::string::npos);

  if (geteuid() != 0) {
    WriteFile("locked.frm", CoderForm());
    fs::permissions("locked.frm", fs::perms::none);
    run = RunTool({"locked.frm"});
    EXPECT_EQ(run.code, kExitBadInput);
    EXPECT_EQ(run.err, "applyread: locked.frm: cannot open: Permission denied\n");
  }
}

// Only regular files are read: a FIFO or a device named as an argument is refused at once,
// without waiting for a writer, and the files after it are still read.
TEST_F(ReaderCli, InputsThatAreNoRegularFilesAreRefusedAtOnce) {
  ASSERT_EQ(mkfifo("fifo.frm", 0600), 0);
  WriteFile("good.frm", CoderForm());
  const struct {
    const char* path;
    const char* err;
  } cases[] = {
      {"fifo.frm", "applyread: fifo.frm: not a regular file; skipped\n"},
      {"/dev/null", "applyread: /dev/null: not a regular file; skipped\n"},
      {"/dev/zero", "applyread: /dev/zero: not a regular file; skipped\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto running = std::async(std::launch::async, [&] { return RunTool({"--csv", c.path, "good.frm"}); });
    if (running.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Still blocked in the open: a writer lets it go on, so that the test can end.
      int fd = open("fifo.frm", O_WRONLY);
      if (fd >= 0) close(fd);
      ADD_FAILURE() << "the reader waits on " << c.path;
    }
    ToolRun run = running.get();
    EXPECT_EQ(run.code, kExitBadInput);
    EXPECT_EQ(run.err, c.err);
    EXPECT_NE(run.out.find("good.frm"), std::string::npos) << run.out;
  }
}

// A C1 control character (U+0080 to U+009F) in UTF-8: C2 80 to C2 9F.
bool IsC1At(const std::string& text, size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

// A form's control bytes, and those of a file name (C1 ones too, which a name can hold as
// UTF-8: CSI steers some terminals as ESC [ does), reach no output as control characters: the
// text output and CSV show them as the screen's glyphs or U+FFFD, JSON escapes them.
TEST_F(ReaderCli, NoFormatPassesControlBytes) {
  std::string nasty = "a\x1b]0;owned\x07\x1b[2J\x08\r\x7f\x1b";
  std::string name = "x\x1b[31m\xc2\x9b" "2J\xc2\x85\xc2\x80\xc2\x9f\xc2\xa0.frm";
  WriteFile(name, FormBytes({{Field::kRoleName, "Coder"}, {Field::kHandle, nasty}, {Field::kCity, "\x01\x1b"},
                             {Field::kGroups, std::string("z\0\x0c", 3)}}));
  const struct {
    const char* format;
    const char* allowed;  // control characters the format itself writes
  } cases[] = {{"--text", "\n"}, {"--json", "\n"}, {"--csv", "\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    ToolRun run = RunTool({c.format, name});
    ASSERT_EQ(run.code, kExitOk) << run.err;
    for (size_t i = 0; i < run.out.size(); ++i) {
      auto u = static_cast<unsigned char>(run.out[i]);
      if (u == 0x7F || (u < 0x20 && std::strchr(c.allowed, run.out[i]) == nullptr))
        ADD_FAILURE() << "byte " << int(u) << " in " << run.out;
      if (IsC1At(run.out, i))
        ADD_FAILURE() << "C1 control U+00" << std::hex << int(static_cast<unsigned char>(run.out[i + 1])) << " in "
                      << run.out;
    }
  }
  // JSON keeps the name whole, its C1 characters escaped; U+00A0 is no control and stays.
  ToolRun json = RunTool({"--json", name});
  EXPECT_NE(json.out.find("\"file\":\"x\\u001b[31m\\u009b2J\\u0085\\u0080\\u009f\xc2\xa0.frm\""), std::string::npos)
      << json.out;
  EXPECT_EQ(ParseJsonObject(Lines(json.out).at(0))["file"], name);
  auto rows = ParseCsv(RunTool({"--csv", name}).out);
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, std::string> cell;
  for (size_t i = 0; i < rows[0].size(); ++i) cell[rows[0][i]] = rows[1].at(i);
  EXPECT_EQ(cell["Handle"], "a\u2190]0;owned\u2022\u2190[2J\u25D8\u266A\u2302\u2190");
  EXPECT_EQ(cell["City"], "\u263A\u2190");
  EXPECT_EQ(cell["file"], "x\uFFFD[31m\uFFFD2J\uFFFD\uFFFD\uFFFD\u00A0.frm");
}

TEST_F(ReaderCli, CommandLine) {
  WriteFile("a.frm", CoderForm());
  const struct {
    std::vector<std::string> args;
    int code;
    const char* out;  // expected at the start of standard output
    const char* err;  // expected at the start of standard error
  } cases[] = {
      {{}, kExitUsage, "", "applyread: no form files given\nTry 'applyread --help'"},
      {{"--help"}, kExitOk, "Usage: applyread [OPTION]... FILE|DIRECTORY...", ""},
      {{"a.frm", "-h"}, kExitOk, "Usage: applyread", ""},
      {{"--version"}, kExitOk, "applyread " APPLYFORM_VERSION "\n", ""},
      {{"--bogus", "a.frm"}, kExitUsage, "", "applyread: unknown option --bogus\n"},
      {{"-x"}, kExitUsage, "", "applyread: unknown option -x\n"},
      {{"--json", "--csv", "a.frm"}, kExitUsage, "", "applyread: choose one of --text, --json and --csv\n"},
      {{"--key"}, kExitUsage, "", "applyread: --key needs a value"},
      {{"--key", "256", "a.frm"}, kExitUsage, "", "applyread: --key 256: not a byte"},
      {{"--key=0x1G", "a.frm"}, kExitUsage, "", "applyread: --key 0x1G: not a byte"},
      {{"--key", "-1", "a.frm"}, kExitUsage, "", "applyread: --key -1: not a byte"},
      {{"--guard-formulas", "a.frm"}, kExitUsage, "", "applyread: --guard-formulas applies to --csv only\n"},
      {{"--raw-cells", "a.frm"}, kExitUsage, "", "applyread: --raw-cells applies to --csv only\n"},
      {{"--json", "--raw-cells", "a.frm"}, kExitUsage, "", "applyread: --raw-cells applies to --csv only\n"},
      {{"--csv", "--raw-cells", "--guard-formulas", "a.frm"}, kExitUsage, "",
       "applyread: choose one of --raw-cells and --guard-formulas\n"},
      {{"--guard-formulas", "--csv", "--raw-cells", "a.frm"}, kExitUsage, "",
       "applyread: choose one of --raw-cells and --guard-formulas\n"},
      {{"--csv", "--raw-cells", "--raw-cells", "a.frm"}, kExitOk, "file,date,", ""},
      {{"--csv", "--guard-formulas", "a.frm"}, kExitOk, "file,date,", ""},
      {{"--json", "--json", "a.frm"}, kExitOk, "{\"file\":\"a.frm\"", ""},
      {{"a.frm"}, kExitOk, "a.frm\n  Role:", ""},
      {{"--key", "167", "a.frm"}, kExitOk, "a.frm\n", ""},
      {{"--key=0xa7", "--json", "a.frm"}, kExitOk, "{\"file\":\"a.frm\"", ""},
      {{"--", "--help"}, kExitBadInput, "", "applyread: --help: cannot open"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out.substr(0, std::string(c.out).size()), c.out) << run.out;
    EXPECT_EQ(run.err.substr(0, std::string(c.err).size()), c.err) << run.err;
    if (*c.out == '\0') {
      EXPECT_EQ(run.out, "");
    }
    if (*c.err == '\0') {
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST_F(ReaderCli, KeyReadsFormsScrambledWithAnotherKey) {
  WriteFile("a.frm", CoderForm(0x00));
  WriteFile("b.frm", CoderForm(0xFF));
  EXPECT_EQ(RunTool({"--key", "0", "a.frm"}).code, kExitOk);
  EXPECT_EQ(RunTool({"--key", "0xFF", "b.frm"}).code, kExitOk);
  ToolRun wrong = RunTool({"--key", "0", "b.frm"});
  EXPECT_EQ(wrong.code, kExitBadInput);
  EXPECT_NE(wrong.err.find("read it with --key 0xFF"), std::string::npos) << wrong.err;
}

TEST_F(ReaderCli, DirectoriesReadTheirFormFilesInOrder) {
  WriteFile("box/b.frm", CoderForm());
  WriteFile("box/A.FRM", CoderForm());
  WriteFile("box/c.Frm", CoderForm());
  WriteFile("box/notes.txt", "not a form");
  WriteFile("box/.frm", CoderForm());  // a name that is only the suffix is no form's name
  WriteFile("box/sub/d.frm", CoderForm());
  WriteFile("box/sub/deeper/e.frm", CoderForm());
  fs::create_directory_symlink("..", "box/sub/loop");           // a loop back up
  fs::create_directory_symlink("../elsewhere", "box/sub/away.frm");  // a dangling link named like a form
  fs::create_symlink("b.frm", "box/link.frm");                   // a link to a form is read
  WriteFile("elsewhere-not/x.frm", CoderForm());

  auto files = [](const ToolRun& run) {
    std::vector<std::string> names;
    for (const std::string& row : Lines(run.out))
      if (row.rfind("box/", 0) == 0) names.push_back(row.substr(0, row.find(',')));
    return names;
  };
  ToolRun flat = RunTool({"--csv", "box"});
  EXPECT_EQ(files(flat), (std::vector<std::string>{"box/A.FRM", "box/b.frm", "box/c.Frm", "box/link.frm"}));
  EXPECT_EQ(flat.code, kExitOk) << flat.err;

  ToolRun deep = RunTool({"--csv", "-r", "box"});
  EXPECT_EQ(files(deep), (std::vector<std::string>{"box/A.FRM", "box/b.frm", "box/c.Frm", "box/link.frm",
                                                   "box/sub/d.frm", "box/sub/deeper/e.frm"}));
  EXPECT_EQ(deep.err, "applyread: box/sub/away.frm: cannot open: No such file or directory\n");
  EXPECT_EQ(deep.code, kExitBadInput);

  fs::create_directory("nothing");
  ToolRun none = RunTool({"nothing"});
  EXPECT_EQ(none.code, kExitBadInput);
  EXPECT_EQ(none.err, "applyread: nothing: no form files (*.frm) in this directory (-r reads its subdirectories too)\n");
}

TEST_F(ReaderCli, ALargeDirectoryIsReadInPathOrderEachFormOnce) {
  // More forms than the walk holds at once, written in a scrambled order, with a subdirectory
  // whose name sorts among them ("m-.frm" < "m.frm" < "m/…" as whole paths).
  const std::string form = CoderForm();
  std::vector<std::string> expected;
  for (int i = 0; i < 40000; ++i) {
    int n = (i * 7919) % 40000;  // 7919 is prime to 40000: every number once
    char name[32];
    std::snprintf(name, sizeof name, "big/%c%05d.frm", n % 2 ? 'm' : 'k', n);
    expected.push_back(name);
  }
  for (const char* name : {"big/m-.frm", "big/m.frm", "big/m/a.frm", "big/m/z.frm", "big/m0/b.frm"})
    expected.push_back(name);
  for (const std::string& path : expected) WriteFile(path, form);
  std::sort(expected.begin(), expected.end());

  ToolRun run = RunTool({"--csv", "-r", "big"});
  EXPECT_EQ(run.code, kExitOk) << run.err;
  std::vector<std::string> got;
  for (const std::string& row : Lines(run.out))
    if (row.rfind("big/", 0) == 0) got.push_back(row.substr(0, row.find(',')));
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// CSV cells are guarded by default, so that a stranger's formula stays text in a spreadsheet
// (and a voice number's leading + with it); --guard-formulas, once needed for it, changes
// nothing, and --raw-cells writes the cells as they are.
TEST_F(ReaderCli, CsvGuardsFormulasUnlessRawCellsAreAsked) {
  WriteFile("=cmd.frm", FormBytes({{Field::kRoleName, "Courier"}, {Field::kHandle, "=HYPERLINK(\"x\")"},
                                   {Field::kVoiceNumber, "+972-3-555"}, {Field::kCity, "@home"},
                                   {Field::kSources, "-1"}, {Field::kGroups, "a=b"}}));
  const struct {
    std::vector<std::string> options;
    bool guard;
  } cases[] = {
      {{}, true},
      {{"--guard-formulas"}, true},
      {{"--raw-cells"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "(the default)" : c.options[0]);
    const bool guard = c.guard;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--csv", "=cmd.frm"});
    ToolRun run = RunTool(args);
    ASSERT_EQ(run.code, kExitOk) << run.err;
    auto rows = ParseCsv(run.out);
    ASSERT_EQ(rows.size(), 2u);
    std::map<std::string, std::string> cell;
    for (size_t i = 0; i < rows[0].size(); ++i) cell[rows[0][i]] = rows[1].at(i);
    std::string q = guard ? "'" : "";
    EXPECT_EQ(cell["file"], q + "=cmd.frm");
    EXPECT_EQ(cell["Handle"], q + "=HYPERLINK(\"x\")");
    EXPECT_EQ(cell["VoiceNumber"], q + "+972-3-555");
    EXPECT_EQ(cell["City"], q + "@home");
    EXPECT_EQ(cell["Sources"], q + "-1");
    EXPECT_EQ(cell["Groups"], "a=b");
    EXPECT_EQ(cell["date"], "") << "no stamp, no date";
  }
}

// A record made by hand with text in fields its role's form does not ask: no format shows it,
// JSON and CSV give those fields empty as for any form of the role, and what it asks is shown.
TEST_F(ReaderCli, FieldsTheRoleDoesNotAskAreEmptyInEveryFormat) {
  const struct {
    const char* role;
    std::vector<Field> not_asked;
  } cases[] = {
      {"Coder", {Field::kSources, Field::kBoardName, Field::kHdSize}},
      {"Artist", {Field::kBoardProgram, Field::kWarezDays}},
      {"Tracker", {Field::kModemSpeeds, Field::kBoardNumbers}},
      {"Courier", {Field::kSpeciality}},
      {"Supplier", {Field::kBoardNumbers, Field::kBoardName}},
      {"Distro Site", {Field::kAge, Field::kSources}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    std::vector<std::pair<Field, std::string>> fields = {
        {Field::kRoleName, c.role}, {Field::kHandle, "Zed"}, {Field::kDateStamp, "050396"}};
    for (Field f : c.not_asked) fields.push_back({f, "=Hidden" + std::string(FieldSpan(f).name)});
    WriteFile("crafted.frm", FormBytes(fields));

    ToolRun text = RunTool({"crafted.frm"});
    ASSERT_EQ(text.code, kExitOk) << text.err;
    EXPECT_EQ(text.out.find("Hidden"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" Zed\n"), std::string::npos) << text.out;

    ToolRun json = RunTool({"--json", "crafted.frm"});
    ASSERT_EQ(json.code, kExitOk) << json.err;
    EXPECT_EQ(json.out.find("Hidden"), std::string::npos) << json.out;
    auto object = ParseJsonObject(Lines(json.out).at(0));
    EXPECT_EQ(object["Handle"], "Zed");
    EXPECT_EQ(object["RoleName"], c.role);
    EXPECT_EQ(object["DateStamp"], "050396");
    for (Field f : c.not_asked) EXPECT_EQ(object[FieldSpan(f).name], "") << FieldSpan(f).name;

    for (const char* cells : {"--guard-formulas", "--raw-cells"}) {
      ToolRun csv = RunTool({"--csv", cells, "crafted.frm"});
      ASSERT_EQ(csv.code, kExitOk) << csv.err;
      EXPECT_EQ(csv.out.find("Hidden"), std::string::npos) << csv.out;
      auto rows = ParseCsv(csv.out);
      ASSERT_EQ(rows.size(), 2u);
      std::map<std::string, std::string> cell;
      for (size_t i = 0; i < rows[0].size(); ++i) cell[rows[0][i]] = rows[1].at(i);
      EXPECT_EQ(cell["Handle"], "Zed");
      for (Field f : c.not_asked) EXPECT_EQ(cell[FieldSpan(f).name], "") << FieldSpan(f).name << " " << cells;
    }
  }
}

TEST_F(ReaderCli, DatesReadAsDatesOrAreShownAsTheyStand) {
  const struct {
    const char* stamp;
    const char* iso;       // "" when the stamp is no date
    const char* readable;  // the text output's Date line
  } cases[] = {
      {"050396", "1996-03-05", "5 March 1996"},
      {"010100", "2000-01-01", "1 January 2000"},
      {"311224", "2024-12-31", "31 December 2024"},
      {"010180", "1980-01-01", "1 January 1980"},
      {"311279", "2079-12-31", "31 December 2079"},
      {"290200", "2000-02-29", "29 February 2000"},
      {"290296", "1996-02-29", "29 February 1996"},
      {"290297", "", "290297 (not a date)"},
      {"310496", "", "310496 (not a date)"},
      {"000196", "", "000196 (not a date)"},
      {"051396", "", "051396 (not a date)"},
      {"05 396", "", "05 396 (not a date)"},
      {"0503", "", "0503 (not a date)"},
      {"", "", "(no date)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    WriteFile("d.frm", FormBytes({{Field::kRoleName, "Tracker"}, {Field::kDateStamp, c.stamp}}));
    ToolRun text = RunTool({"d.frm"});
    ASSERT_EQ(text.code, kExitOk) << text.err;
    std::vector<std::string> lines = Lines(text.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2].substr(0, 7), "  Date:");
    EXPECT_EQ(lines[2].substr(lines[2].find_first_not_of(' ', 7)), c.readable);
    auto json = ParseJsonObject(Lines(RunTool({"--json", "d.frm"}).out).at(0));
    EXPECT_EQ(json["date"], *c.iso ? c.iso : "<null>");
    EXPECT_EQ(json["DateStamp"], c.stamp);
  }
}

// The built reader writing into a pipe whose reader goes away after the first line, as in
// "applyread -r box | head -1" from a shell (where SIGPIPE ends a process unless it is
// ignored): exit code 3 and one line on standard error, and the walk stops there, so the bad
// form at its end is never reached. The output is far more than a pipe holds.
TEST_F(ReaderCli, APipeWhoseReaderGoesAwayEndsWithTheOutputsCode) {
  const std::string form = FormBytes({{Field::kRoleName, "Coder"}, {Field::kHandle, "Zed"}}, 0xA7);
  for (int i = 0; i < 4000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "box/f%04d.frm", i);
    WriteFile(name, form);
  }
  WriteFile("box/zz-empty.frm", "");
  for (const char* format : {"--text", "--json", "--csv"}) {
    SCOPED_TRACE(format);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGPIPE, SIG_DFL);  // as a shell leaves it, whatever the test runner does
      dup2(pipe_fds[1], STDOUT_FILENO);
      dup2(fileno(err), STDERR_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      execl(APPLYREAD_BINARY, APPLYREAD_BINARY, "--key", "0xA7", format, "-r", "box", static_cast<char*>(nullptr));
      _exit(121);
    }
    close(pipe_fds[1]);
    // The first line, as head -1 reads it, then the pipe is closed.
    std::string first;
    char c;
    while (first.size() < 4096 && read(pipe_fds[0], &c, 1) == 1 && c != '\n') first += c;
    close(pipe_fds[0]);
    int status = 0;
    pid_t done = 0;
    for (int tries = 0; tries < 1000 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++tries) usleep(10000);
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "still running 10 s after its output was closed";
    }
    std::rewind(err);
    std::string message;
    for (int ch; (ch = std::fgetc(err)) != EOF;) message += static_cast<char>(ch);
    std::fclose(err);
    EXPECT_FALSE(first.empty());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), kExitOutputFailed);
    EXPECT_EQ(message, "applyread: cannot write the output: Broken pipe\n");
  }
}

// A stream whose writes all fail, like a full disk behind standard output.
TEST_F(ReaderCli, OutputThatCannotBeWrittenEndsWithItsOwnCode) {
  WriteFile("a.frm", CoderForm());
  std::ostream broken(nullptr);
  std::ostringstream err;
  EXPECT_EQ(RunApplyRead({"--csv", "a.frm"}, broken, err), kExitOutputFailed);
  EXPECT_EQ(err.str(), "applyread: cannot write the output\n");
}

}  // namespace
