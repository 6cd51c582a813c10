// A test's own temporary folder: made fresh and empty under the system's temporary directory,
// removed with all it holds when the test is done, and the working directory meanwhile if asked.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

// The folder <temp>/<prefix>-<process id>-<test name>, so that tests running at the same time
// never share one; what an earlier run left there is removed first. When the TempFolder goes it
// leaves the folder if Enter went in, gives its owner back the rights a test took from it (a
// test of an unwritable folder) and removes it whole.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::string name = prefix + "-" + std::to_string(getpid());
    if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
      name += "-" + std::string(test->name());
      std::replace(name.begin(), name.end(), '/', '-');  // a parameterised test's "Name/0"
    }
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!left_.empty()) std::filesystem::current_path(left_, ignored);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Makes the folder the working directory until the TempFolder goes.
  void Enter() {
    left_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }

  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  std::filesystem::path left_;  // the working directory before Enter; empty when not entered
};
