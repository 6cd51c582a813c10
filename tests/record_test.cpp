// The application record: layout, truncating store, date stamp, scrambling, the form file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/record.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

// Walks the spans in order, each having to start where the one before ended, so neither gaps nor
// overlaps pass. A named span has one byte more than its capacity, for the length: the first name
// takes 0 to 25 and the handle starts at 26.
TEST(Record, LayoutTilesTheWholeRecord) {
  int offset = 0;
  for (const RecordSpan& s : kRecordLayout) {
    EXPECT_EQ(s.offset, offset) << (s.name ? s.name : "reserved");
    if (s.name) {
      EXPECT_EQ(s.bytes, s.capacity + 1) << s.name;
    }
    offset += s.bytes;
  }
  EXPECT_EQ(offset, 418);
  // Offsets are written out here rather than derived, so moving a field fails even when the spans
  // still tile. The date stamp at 411 takes 1 + 6 bytes and ends the record at 418.
  const struct {
    Field f;
    int offset, capacity;
  } fields[] = {{Field::kFirstName, 0, 25},     {Field::kHandle, 26, 22},     {Field::kAge, 49, 2},
                {Field::kVoiceNumber, 55, 14},  {Field::kBoardNumbers, 70, 14}, {Field::kCountry, 85, 19},
                {Field::kCity, 105, 19},        {Field::kModemSpeeds, 125, 6}, {Field::kSources, 132, 19},
                {Field::kHdSize, 152, 38},      {Field::kRoleName, 191, 12},  {Field::kBoardProgram, 204, 13},
                {Field::kSpeciality, 218, 9},   {Field::kBoardName, 269, 20}, {Field::kGroups, 290, 55},
                {Field::kWarezDays, 408, 2},    {Field::kDateStamp, 411, 6}};
  for (auto f : fields) {
    EXPECT_EQ(FieldSpan(f.f).offset, f.offset);
    EXPECT_EQ(FieldSpan(f.f).capacity, f.capacity);
  }
}

TEST(Record, TruncatingStoreWritesOnlyWhatFits) {
  ApplyRecordBytes r{};
  // Fills the record with a value the stores below don't produce, so every byte they leave alone
  // can be recognised.
  std::memset(r.bytes, 0xEE, sizeof r.bytes);
  StoreField(r, Field::kAge, "123");
  EXPECT_EQ(r.bytes[49], 2);
  EXPECT_EQ(r.bytes[50], '1');
  EXPECT_EQ(r.bytes[51], '2');
  EXPECT_EQ(r.bytes[52], 0xEE) << "the reserved byte after the field is not touched";
  StoreField(r, Field::kFirstName, "Al");
  EXPECT_EQ(r.bytes[0], 2);
  EXPECT_EQ(r.bytes[3], 0xEE) << "bytes after the stored text are not written";
  // An empty text still writes its length byte, and nothing after it.
  StoreField(r, Field::kCity, "");
  EXPECT_EQ(r.bytes[105], 0);
  EXPECT_EQ(r.bytes[106], 0xEE);
  EXPECT_EQ(FieldText(r, Field::kAge).Str(), "12");
}

// Two digits is the least width, not a limit: 5 gains a zero, while 123 and 65535 keep all their
// digits.
TEST(Record, TwoDigits) {
  const struct {
    uint16_t n;
    const char* want;
  } cases[] = {{5, "05"}, {12, "12"}, {123, "123"}, {0, "00"}, {65535, "65535"}, {9, "09"}};
  for (auto c : cases) EXPECT_EQ(TwoDigits(c.n).Str(), c.want) << c.n;
}

TEST(Record, StampDateIsDayMonthYear) {
  const struct {
    Date d;
    const char* want;
  } cases[] = {{{1996, 3, 5, 2}, "050396"}, {{2000, 1, 1, 6}, "010100"}, {{2024, 12, 31, 2}, "311224"},
               {{2009, 7, 14, 2}, "140709"}};
  // The date is fixed before stamping, and only the last two digits of the year are kept: 5 March
  // 1996 gives 050396, and 2000 gives 00.
  for (auto c : cases) {
    ResetApplyRecord();
    SetTodayDateForTests(c.d);
    StampDate();
    EXPECT_EQ(FieldText(ApplyRecord, Field::kDateStamp).Str(), c.want);
  }
  // Replaces the last case's date, which would otherwise stay set for later tests in this process.
  SetTodayDateForTests({0, 0, 0, 0});
}

TEST(Record, ScrambleTwiceGivesTheRecordBack) {
  ApplyRecordBytes r{};
  StoreField(r, Field::kHandle, "Zed");
  ApplyRecordBytes copy = r;
  ScrambleRecord(r);
  // Every byte is XORed with the same key, length bytes included, which is why a second pass
  // restores the record.
  for (size_t i = 0; i < kApplyRecordBytes; ++i) EXPECT_EQ(r.bytes[i], copy.bytes[i] ^ FormKey);
  ScrambleRecord(r);
  EXPECT_EQ(std::memcmp(r.bytes, copy.bytes, kApplyRecordBytes), 0);
}

// Runs in a fresh directory of its own, and back out.
class FormFileTest : public ::testing::Test {
 protected:
  // The form file is opened by a relative name, so the working directory decides where it lands.
  // The process id and test name keep concurrent runs apart, and the shared record is reset so no
  // test inherits another's fields.
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("applyform-record-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    ResetApplyRecord();
  }
  void TearDown() override {
    ResetApplyRecord();
    // Leaves the directory before deleting it, and gives the owner's rights back first, since a
    // test may have taken away the write permission that removing entries needs.
    fs::current_path(old_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

TEST_F(FormFileTest, NormalRunLeaves418ScrambledBytesWhateverWasThere) {
  { std::ofstream("Apply.frm") << std::string(5000, 'x'); }
  CreateFormFile();
  EXPECT_EQ(fs::file_size("Apply.frm"), 0u) << "emptied as soon as it is created";
  StoreField(Field::kRoleName, "Coder");
  SaveFormRecord();
  ASSERT_EQ(fs::file_size("Apply.frm"), 418u);
  std::ifstream in("Apply.frm", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Offset 191 is the role name's length byte, 5 for "Coder", seen here in its scrambled form.
  EXPECT_EQ(static_cast<uint8_t>(bytes[191]), 5 ^ FormKey);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), FormKey) << "a zero byte reads back as the key";
  EXPECT_EQ(FormFile.fd, -1) << "closed";
}

// Checks both ends: the target keeps its text and the link itself is still there, so it was
// neither written through nor replaced.
TEST_F(FormFileTest, PlantedSymlinkIsNotFollowed) {
  { std::ofstream("precious") << "keep me"; }
  fs::create_symlink("precious", "Apply.frm");
  CreateFormFile();
  SaveFormRecord();
  std::ifstream in("precious");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "keep me");
  EXPECT_TRUE(fs::is_symlink("Apply.frm"));
}

TEST_F(FormFileTest, DirectoryOrFifoInTheFilesPlaceFailsQuietly) {
  fs::create_directory("Apply.frm");
  CreateFormFile();
  EXPECT_EQ(FormFile.fd, -1);
  // Saving after a failed create has no open file to write to and must leave the directory as it
  // is.
  SaveFormRecord();
  EXPECT_TRUE(fs::is_directory("Apply.frm"));
  fs::remove("Apply.frm");
  ASSERT_EQ(mkfifo("Apply.frm", 0644), 0);
  CreateFormFile();  // must not block waiting for a reader
  EXPECT_EQ(FormFile.fd, -1);
}

// Runs `body` in a child process (so that limits and a dropped user stay there) and gives
// its exit status; the child exits 0 when the body returned.
template <typename Body>
int InChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    // _exit skips the exit handlers and stream flushing copied from the parent, which would
    // otherwise run twice. Expectations failing in the child wouldn't reach the parent's results,
    // so bodies report through exit codes.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 100 plus its number, 109 for signal 9, which stays apart from
  // the codes 3 and 4 used below.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(FormFileTest, ReadOnlyDirectoryFailsQuietly) {
  // Others keep read and search rights because the child may run as a user who doesn't own the
  // directory; nobody has write permission.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  int status = InChild([] {
    // Root may write anywhere: the child drops to an ordinary user first.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    CreateFormFile();
    if (FormFile.fd != -1) _exit(4);
    SaveFormRecord();
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists("Apply.frm"));
}

TEST_F(FormFileTest, FullDiskLeavesTheBytesThatWereWritten) {
  int status = InChild([] {
    // A file-size limit of 100 bytes stands for a disk that fills up during the write.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    CreateFormFile();
    StoreField(Field::kRoleName, "Coder");
    SaveFormRecord();
    if (FormFile.fd != -1) _exit(4);
  });
  EXPECT_EQ(status, 0);
  // Of the record's 418 bytes the first 100 fit under the limit. The child's status of 0 also
  // shows that the file was closed despite the failed write.
  EXPECT_EQ(fs::file_size("Apply.frm"), 100u) << "left as far as it got";
}

}  // namespace
