/*
 * Starts real child processes from a small helper program and checks what the process functions
 * report about them: names, image paths, exit codes, arguments and inherited handles. The fixture
 * copies the helper under chosen names and remembers the ids it started, so TearDown can end and
 * reap whatever a test left running. Waiting is what finally removes a child, so the order of
 * terminate, wait and lookup matters throughout.
 */
#include "System/Processes.h"

#include "TempDir.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using System::CreateProcessSnapshot;
using System::EProcessError;
using System::GetProcessImagePath;
using System::LaunchProcess;
using System::TerminateProcess;
using System::WaitForProcess;
using testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// A process ended by a signal is reported as 128 plus the signal number, as shells do. 9 is
// SIGKILL, so the value is 137.
constexpr int Killed = 128 + 9;

class ProcessesTest : public testing::Test {
protected:
  // A copy of the sleeper at dir/name, executable.
  std::string Copy(const std::string &dir, const std::string &name) {
    fs::create_directories(FDir.Path() / dir);
    const fs::path target = FDir.Path() / dir / name;
    fs::copy_file(QUORVEX_TEST_SLEEPER, target);
    return target.string();
  }
  // Every id goes into FStarted, so the process is ended even when an assertion leaves the test
  // early.
  int Start(const std::string &exe) {
    const int pid = LaunchProcess(exe, {}, true);
    FStarted.push_back(pid);
    return pid;
  }
  // A child that was already waited for makes TerminateProcess return false, and waiting for it
  // again would raise, so only a signalled one is waited for.
  void TearDown() override {
    for (int pid : FStarted)
      if (TerminateProcess(pid))
        WaitForProcess(pid);
  }
  // Returning all matches shows an id that is missing from the snapshot as well as one that is
  // listed twice.
  static std::vector<std::string> NamesOf(int pid) {
    std::vector<std::string> names;
    for (const auto &entry : CreateProcessSnapshot())
      if (entry.ProcessId == pid)
        names.push_back(entry.ExeFile);
    return names;
  }
  SystemTests::TTempDir FDir;
  std::vector<int> FStarted; // ended in TearDown if still running
};

TEST_F(ProcessesTest, SnapshotNamesTheExecutableAndImagePathsTellSameNamedCopiesApart) {
  // Linux cuts the short command name of a process to 15 characters, so the full name can only
  // come back if the snapshot takes it from elsewhere.
  const std::string longName = "quorvex-sleeper-with-a-name-longer-than-fifteen";
  const std::string a = Copy("a", "sleeper"), b = Copy("b", "sleeper"), c = Copy("c", longName);
  const int pa = Start(a), pb = Start(b), pc = Start(c);

  EXPECT_EQ(NamesOf(pa), std::vector<std::string>{"sleeper"});
  EXPECT_EQ(NamesOf(pb), std::vector<std::string>{"sleeper"});
  EXPECT_EQ(NamesOf(pc), std::vector<std::string>{longName});
  EXPECT_EQ(NamesOf(getpid()), std::vector<std::string>{fs::path(GetProcessImagePath(getpid())).filename()});

  EXPECT_EQ(GetProcessImagePath(pa), a);
  EXPECT_EQ(GetProcessImagePath(pb), b);
  EXPECT_EQ(GetProcessImagePath(pc), c);

  ASSERT_TRUE(TerminateProcess(pa));
  // Once the wait has reaped the child its id names no process, so the path is empty and the
  // snapshot has no entry.
  EXPECT_EQ(WaitForProcess(pa), Killed);
  EXPECT_EQ(GetProcessImagePath(pa), "");
  EXPECT_TRUE(NamesOf(pa).empty());
  EXPECT_EQ(GetProcessImagePath(pb), b) << "the copy elsewhere keeps running";
}

TEST_F(ProcessesTest, AReplacedOrRemovedExecutableStillReportsItsPath) {
  const std::string replaced = Copy("r", "sleeper"), removed = Copy("d", "sleeper");
  // Linux appends " (deleted)" to the /proc link of a running program whose file is gone. This
  // copy carries that text as its real name, so stripping the suffix blindly would give a wrong
  // path.
  const std::string odd = Copy("o", "name (deleted)");
  const int pr = Start(replaced), pd = Start(removed), po = Start(odd);
  // A rebuild writes a new file over the old name.
  fs::remove(replaced);
  fs::copy_file(QUORVEX_TEST_SLEEPER, replaced);
  fs::remove(removed);

  EXPECT_EQ(GetProcessImagePath(pr), replaced);
  EXPECT_EQ(GetProcessImagePath(pd), removed);
  EXPECT_EQ(GetProcessImagePath(po), odd) << "a file really named so keeps its name";
  EXPECT_EQ(NamesOf(pd), std::vector<std::string>{"sleeper"});
}

TEST_F(ProcessesTest, InvalidProcessIdsAreNeitherInspectedNorSignalled) {
  // To kill(), 0 means the caller's own process group, -1 every process it may signal, and other
  // negative numbers a group. Passing them on could end the test run or the session.
  for (int pid : {0, -1, -12345}) {
    EXPECT_FALSE(TerminateProcess(pid)) << pid;
    EXPECT_EQ(GetProcessImagePath(pid), "") << pid;
  }
  const int gone = LaunchProcess(QUORVEX_TEST_SLEEPER, {"exit", "0"}, true);
  WaitForProcess(gone);
  EXPECT_FALSE(TerminateProcess(gone));
  EXPECT_THROW(WaitForProcess(gone), EProcessError);
}

std::string ReadAll(const std::string &file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ProcessesTest, LaunchPassesArgumentsUninterpretedAndHiddenDetachesTheProcess) {
  // A shell would split, expand or run these strings, and an empty argument would vanish. If the
  // fourth were run, it would leave a file "pwned" in the working directory.
  const std::vector<std::string> tricky = {"two words", "$HOME", "*", "; touch pwned", "", "'\"\\"};
  const fs::path work = FDir.Path() / "work dir";
  fs::create_directories(work);
  struct TCase {
    bool Hidden;
    std::string Report;
  };
  // A descriptor of ours that is not marked close-on-exec must not reach the program.
  const int leaked = open("/dev/null", O_RDONLY);
  // The helper lists only descriptors above 2, so a lower number would go unnoticed in its report.
  ASSERT_GE(leaked, 3);
  for (const TCase &c : {TCase{true, FDir / "hidden.txt"}, TCase{false, FDir / "normal.txt"}}) {
    std::vector<std::string> args = {"report", c.Report};
    args.insert(args.end(), tricky.begin(), tricky.end());
    const int pid = LaunchProcess(QUORVEX_TEST_SLEEPER, args, c.Hidden, work.string());
    ASSERT_EQ(WaitForProcess(pid), 0);
    std::string expected = "cwd=" + work.string() + "\n";
    // Hidden means a session of its own and all three standard handles on /dev/null.
    expected += c.Hidden ? "session-leader=1\nfd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\n" : "session-leader=0\n";
    std::string report = ReadAll(c.Report);
    // A normal start inherits the standard handles of the test run, which differ from run to run,
    // so those three lines are cut out up to "open-fds=".
    if (!c.Hidden) // our own handles, whatever they are
      report.erase(report.find("fd0="), report.find("open-fds=") - report.find("fd0="));
    // The empty list shows that the descriptor opened above did not reach the program.
    expected += "open-fds=\n";
    for (const std::string &arg : tricky)
      expected += "arg=" + arg + "\n";
    EXPECT_EQ(report, expected) << (c.Hidden ? "hidden" : "normal");
  }
  close(leaked);
  EXPECT_FALSE(fs::exists(work / "pwned"));
}

TEST_F(ProcessesTest, ExitCodesComeBackAndUnstartableProgramsRaise) {
  // 255 is the largest code an exit status can carry.
  for (int code : {0, 3, 255})
    EXPECT_EQ(WaitForProcess(LaunchProcess(QUORVEX_TEST_SLEEPER, {"exit", std::to_string(code)}, true)), code);

  const std::string notExecutable = FDir / "plain.txt";
  std::ofstream(notExecutable) << "text";
  // The cases are a missing file, a file without execute permission and a bare "sh". The last must
  // fail too, so a name is not searched for in PATH.
  for (const std::string &exe : {FDir / "missing", notExecutable, std::string("sh")}) {
    try {
      LaunchProcess(exe, {}, true);
      ADD_FAILURE() << exe << " started";
    } catch (const EProcessError &e) {
      EXPECT_THAT(e.what(), HasSubstr("'" + exe + "'"));
    }
  }
  EXPECT_THROW(LaunchProcess(QUORVEX_TEST_SLEEPER, {}, true, FDir / "no such dir"), EProcessError);
}

// A wait with a stop token ends when the process ends or when the stop comes, whichever is first; a stopped wait
// leaves the process running for its owner to wait for.
TEST_F(ProcessesTest, AWaitEndsWithTheProcessOrWhenStopped) {
  std::stop_source unused;
  EXPECT_EQ(WaitForProcess(LaunchProcess(QUORVEX_TEST_SLEEPER, {"exit", "4"}, true), unused.get_token()), 4);

  const int pid = Start(QUORVEX_TEST_SLEEPER);
  std::stop_source early;
  // The stop is already requested when the wait begins, so it has to return at once with no exit
  // code.
  early.request_stop();
  EXPECT_EQ(WaitForProcess(pid, early.get_token()), std::nullopt);

  // Starting from 0 makes sure that the empty result below was set by the wait.
  std::optional<int> waited = 0;
  std::jthread waiter([&](std::stop_token stop) { waited = WaitForProcess(pid, stop); });
  // The request may arrive before or during the wait, and either way the thread must finish. The
  // join comes before "waited" is read, so the two threads never touch it at once.
  waiter.request_stop();
  waiter.join();
  EXPECT_EQ(waited, std::nullopt);
  EXPECT_EQ(GetProcessImagePath(pid), QUORVEX_TEST_SLEEPER) << "still running";

  std::jthread reaper([&](std::stop_token stop) { waited = WaitForProcess(pid, stop); });
  ASSERT_TRUE(TerminateProcess(pid));
  reaper.join();
  EXPECT_EQ(waited, Killed);
  // The reaper has already waited for this child. The id is dropped so that TearDown does not
  // signal a process that may have been given the same number since.
  FStarted.clear();

  EXPECT_THROW(WaitForProcess(pid, unused.get_token()), EProcessError);
}

} // namespace
