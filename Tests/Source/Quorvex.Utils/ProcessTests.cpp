#include "Quorvex.Utils.h"

#include "System/Processes.h"
#include "System/SysUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace Quorvex;
namespace fs = std::filesystem;

namespace {

// Copies of the test sleeper in two directories under one file name, and the processes started from them.
class ProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("quorvex-processes-" + std::to_string(getpid()));
    fs::remove_all(FDir);
    for (const char *sub : {"a", "b", "c"}) {
      fs::create_directories(FDir / sub);
      fs::copy_file(QUORVEX_TEST_SLEEPER, FDir / sub / "idler");
    }
  }
  void TearDown() override {
    for (int pid : FPids) {
      System::TerminateProcess(pid);
      System::WaitForProcess(pid);
    }
    fs::remove_all(FDir);
  }
  std::string Path(const char *sub) const { return (FDir / sub / "idler").string(); }
  int Start(const char *sub) {
    FPids.push_back(System::LaunchProcess(Path(sub), {}, true));
    return FPids.back();
  }
  // Reaps a process that was ended, so that it leaves the process table.
  void Reap(int pid) {
    EXPECT_NE(System::WaitForProcess(pid), 0);
    std::erase(FPids, pid);
  }

private:
  fs::path FDir;
  std::vector<int> FPids;
};

} // namespace

TEST_F(ProcessTest, ProcessesAreMatchedByTheirFullPath) {
  const int a1 = Start("a");
  const int a2 = Start("a");
  const int b = Start("b");
  EXPECT_EQ(GetProcessImagePath(a1), Path("a"));
  EXPECT_EQ(GetProcessImagePath(-1), "");
  EXPECT_TRUE(IsProcessRunning(Path("a")));
  EXPECT_TRUE(IsProcessRunning(System::UpperCase(Path("a")))); // paths compare ignoring case
  EXPECT_FALSE(IsProcessRunning(Path("c")));                   // same file name, nothing started from there
  EXPECT_FALSE(IsProcessRunning(""));

  EXPECT_TRUE(TerminateProcessByPath(Path("a")));
  Reap(a1);
  Reap(a2);
  EXPECT_FALSE(IsProcessRunning(Path("a")));
  EXPECT_TRUE(IsProcessRunning(Path("b"))); // left alone
  EXPECT_EQ(GetProcessImagePath(b), Path("b"));

  EXPECT_FALSE(TerminateProcessByPath(Path("a"))); // none left
  EXPECT_FALSE(TerminateProcessByPath(Path("c")));
  EXPECT_TRUE(TerminateProcessByPath(Path("b")));
  Reap(b);
  EXPECT_FALSE(IsProcessRunning(Path("b")));
}
