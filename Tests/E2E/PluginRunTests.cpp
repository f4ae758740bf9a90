// Whole runs through the plug-in in the in-memory IDE: the user's commands on the explorer window, the engine
// executing the IDE's run action, a real test process (quorvex-testclient, copied to the project's target) talking
// HTTP to the window's listener on loopback, and what the window shows at each step.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "FakeIde.h"
#include "PluginSandbox.h"
#include "Quorvex.Expert.h"
#include "Quorvex.Listener.Rest.h"
#include "System/IniFiles.h"
#include "System/Processes.h"

namespace {

namespace fs = std::filesystem;
using namespace Quorvex;
using FakeIde::TFakeIde;

// Drives the plug-in's window with real child processes inside an in-memory IDE. The fixture hooks
// the IDE's two run actions: they fire the compile notifiers and start a copy of the test client,
// which is told what to report through a tab-separated file. A test triggers a command, lets
// RunToEnd pump the loop until the newest process has ended, and then checks captions, trees and
// enabled actions. Waiter threads only record the exit and queue a wake-up, so the checks
// themselves run on the test's own thread.
constexpr const char *TestsFile = "U.TCalc\tAdd\tPassed\n"
                                  "U.TCalc\tSub\tFailed\tExpected 1 but was 2\n"
                                  "U.TCalc\tDivide\tError\tDivision by zero\n"
                                  "U.TOther\tLater\tSkipped\n";
// Full names of the four rows in TestsFile, first two columns joined by a dot. They are the keys
// for FindResultNode, so a row that is added or renamed must be changed here too.
const char *const AllTests[] = {"U.TCalc.Add", "U.TCalc.Sub", "U.TCalc.Divide", "U.TOther.Later"};

constexpr const char *CalcUnit = R"(unit U;
interface
type
  TCalc = class
    procedure Add;
  end;
implementation
procedure TCalc.Add;
begin
end;
end.
)";

// A test process started by the IDE's run action: a thread waits for its end and wakes the main loop.
class TTestProcess {
public:
  TTestProcess(const std::string &exe, const std::vector<std::string> &args, Vcl::TMainLoop &loop)
      : FPid(System::LaunchProcess(exe, args, /*hidden=*/true)), FWaiter([this, &loop] {
          // The exit code is stored before FEnded, so whoever sees Ended() return true also reads
          // the final code and not the initial -1.
          FExitCode = System::WaitForProcess(FPid);
          FEnded = true;
          // The queued function does nothing. It is posted after FEnded is set, so a loop woken by
          // it finds the awaited condition already true.
          loop.Queue([] {});
        }) {}
  ~TTestProcess() {
    // Killing a process that still runs lets the blocked waiter return; otherwise the join below
    // would last until the process ended by itself.
    if (!FEnded)
      kill(FPid, SIGKILL);
    // Destroying a std::thread that is still joinable terminates the program, so the join is
    // needed even after a normal end.
    FWaiter.join();
  }
  bool Ended() const { return FEnded; }
  int ExitCode() const { return FExitCode; }

private:
  int FPid;
  std::atomic<bool> FEnded{false};
  std::atomic<int> FExitCode{-1};
  // Must stay the last member: members are initialised in declaration order, and the thread uses
  // FPid and both atomics as soon as it starts.
  std::thread FWaiter;
};

class PluginRun : public ::testing::Test {
protected:
  void SetUp() override {
    TQuorvexSettings settings;
    Load(settings);
    settings.HostName = "127.0.0.1"; // the test process talks to loopback only
    settings.ShowProgress = true;
    Save(settings);

    FProject = FIde.AddProject((Dir() / "src" / "Calc.dproj").string());
    FProject->AddStandardConfigurations("QUORVEX");
    FTarget = Dir() / "out" / "CalcTests";
    FProject->SetTargetName(FTarget.string());
    fs::create_directories(FTarget.parent_path());
    fs::copy_file(QUORVEX_TESTCLIENT, FTarget);
    std::ofstream(Dir() / "tests.txt") << TestsFile;

    // The IDE compiles (the notifiers hear of it) and starts the executable, with or without the debugger.
    for (const char *name : {"RunRunNoDebugCommand", "RunRunCommand"}) {
      auto action = FIde.AddMainFormAction(name);
      // ClientArgs is read when the action executes, not here, so a test can set it any time
      // before it starts a run.
      action->OnExecute = [this] {
        FIde.Services->BeforeCompile(FProject);
        FIde.Services->AfterCompile(FProject, true);
        std::vector<std::string> args = {"--tests", (Dir() / "tests.txt").string()};
        args.insert(args.end(), ClientArgs.begin(), ClientArgs.end());
        // Processes are appended and kept until TearDown: back() is the newest run, and the size
        // counts the runs started so far.
        FProcesses.push_back(std::make_unique<TTestProcess>(FTarget.string(), args, Loop()));
      };
    }
    FExpert = std::make_unique<TQuorvexExpert>();
    FIde.ActivateProject(FProject);
    // Form() dereferences what Explorer() returns, so it is used only once the expert exists; this
    // also stops a test early when the window did not take up the active project.
    ASSERT_NE(Form().Project(), nullptr);
  }
  void TearDown() override {
    // Goes first because each destructor kills and joins: after this no waiter thread can queue
    // into the loop while the expert is being torn down.
    FProcesses.clear();
    FExpert.reset();
  }

  fs::path Dir() const { return FSandbox.Dir; }
  TQuorvexForm &Form() { return *TQuorvexExpert::Explorer(); }
  TTestResultsFrame &Frame() { return Form().ResultsFrame(); }
  Vcl::TDeterministicLoop &Loop() { return FIde.Application->Loop; }
  // Serves the listener's requests until the last test process has ended and what it sent is taken in; then the
  // running timer ticks once.
  int RunToEnd() {
    // EXPECT does not leave the function, hence the separate check below: back() on an empty
    // vector is undefined.
    EXPECT_FALSE(FProcesses.empty()) << "no test process was started";
    if (FProcesses.empty())
      return -1;
    // A timeout is recorded as a failure but execution goes on; the exit code returned is then
    // still -1, which no test expects.
    EXPECT_TRUE(Loop().WaitUntil([&] { return FProcesses.back()->Ended(); }, std::chrono::seconds(20)));
    Loop().ProcessMessages();
    Loop().Advance(1000);
    return FProcesses.back()->ExitCode();
  }
  // The tests that the by-type tree shows: neither the test nor its group is hidden (collapsed ones count).
  std::vector<std::string> Shown() {
    const auto &tree = Frame().ResultsTree();
    std::vector<std::string> names;
    // Walks AllTests rather than the tree, so the result has a fixed order and can be compared
    // with a literal list.
    for (const char *name : AllTests)
      if (auto *node = Frame().FindResultNode(name); node && tree.IsVisible(node) && tree.IsVisible(node->Parent))
        names.emplace_back(name);
    return names;
  }

  TFakeIde FIde;
  Sandbox::TPluginSandbox FSandbox;
  std::shared_ptr<FakeIde::TFakeProject> FProject;
  fs::path FTarget;
  std::vector<std::string> ClientArgs;
  std::vector<std::unique_ptr<TTestProcess>> FProcesses;
  std::unique_ptr<TQuorvexExpert> FExpert;
};

TEST_F(PluginRun, RunAllFromTheToolbarToTheStatusLine) {
  EXPECT_TRUE(Form().actRunAllTests().Enabled());
  Form().actRunAllTests().Execute();
  // The client exits with 0 although two of its tests do not pass; results travel over HTTP, not
  // in the exit code.
  EXPECT_EQ(RunToEnd(), 0);
  // The Failed row and the Error row both count as failed: Add passed, Sub and Divide failed,
  // Later skipped, which gives 1, 2 and 1.
  EXPECT_EQ(Frame().StatusLabel().Caption(), "4 tests (1 passed, 2 failed, 1 skipped)");
  for (const char *name : AllTests)
    EXPECT_NE(Frame().FindResultNode(name), nullptr) << name;
  EXPECT_EQ(Frame().FixturesTree().ChildCount(nullptr), 1u) << "one unit, U";

  System::TIniFile ini((FTarget.parent_path() / "QuorvexSettings.ini").string());
  const auto *listener = dynamic_cast<TQuorvexRestListener *>(Form().Listeners()[0].get());
  // The port is read from the live listener, and the ini file next to the executable must name the
  // same one.
  EXPECT_EQ(ini.ReadString("Config", "BaseUrl", ""), "http://127.0.0.1:" + std::to_string(listener->Port()));
  EXPECT_FALSE(Form().actTerminateProcess().Enabled()) << "the process is gone";
  EXPECT_TRUE(Form().actRunAllTests().Enabled());

  // The view commands on what arrived.
  Form().actShowPassed().Execute();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"U.TCalc.Sub", "U.TCalc.Divide", "U.TOther.Later"}));
  Form().actShowSkipped().Execute();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"U.TCalc.Sub", "U.TCalc.Divide"}));
  // Both commands are toggles, so this second pair brings all four tests back and the filter below
  // starts from the full list.
  Form().actShowPassed().Execute();
  Form().actShowSkipped().Execute();
  Form().actShowFilter().Execute();
  Frame().FilterEdit().SetText("Div");
  EXPECT_EQ(Shown(), std::vector<std::string>{"U.TCalc.Divide"});
  Frame().FilterEdit().SetText("");
  Form().actGroupBy().Execute();
  EXPECT_EQ(Frame().GroupBy(), TGroupBy::gbFixture);
  EXPECT_TRUE(Frame().FixturesTree().IsFullyVisible(Frame().FixturesTree().GetFirst())) << "the unit U";
}

TEST_F(PluginRun, RunSelectedDiscoversFirstThenRunsTheCheckedTest) {
  Form().actRunSelectedTests().Execute();
  EXPECT_EQ(RunToEnd(), 0);
  EXPECT_EQ(Frame().StatusLabel().Caption(), "4 tests (0 passed, 0 failed, 4 skipped)") << "discovered, not run";
  EXPECT_TRUE(Form().ExecuteTests()) << "the next options request executes tests again";

  auto &tree = Frame().ResultsTree();
  // Only Sub is checked. Its row says Failed, so the 0, 0, 4 of the discovery becomes 0, 1, 3
  // after the second run.
  tree.SetCheckState(Frame().FindResultNode("U.TCalc.Sub"), VirtualTrees::TCheckState::csCheckedNormal);
  Form().actRunSelectedTests().Execute();
  EXPECT_EQ(RunToEnd(), 0);
  EXPECT_EQ(Frame().StatusLabel().Caption(), "4 tests (0 passed, 1 failed, 3 skipped)")
      << "the checked test ran; the others stay as they were";
}

TEST_F(PluginRun, DebugTestAtCursorRunsThatTestUnderTheDebugger) {
  const auto module = FIde.OpenFile((Dir() / "src" / "U.pas").string(), CalcUnit);
  FIde.ShowModule(module);
  module->SourceEditor()->View()->CursorPos = {3, 9};
  EXPECT_EQ(FIde.Keyboard->PressKey(32888), ToolsAPI::TKeyBindingResult::Handled); // Alt+F9
  // Both run actions start the same process, so the execution count of this one is what shows that
  // the debugger variant was chosen.
  EXPECT_EQ(FIde.MainFormAction("RunRunCommand")->Executions.size(), 1u);
  EXPECT_EQ(RunToEnd(), 0);
  EXPECT_EQ(Frame().StatusLabel().Caption(), "1 tests (1 passed, 0 failed, 0 skipped)");
  EXPECT_TRUE(Form().SelectedTests().empty()) << "the end of the run empties the pending name";
}

TEST_F(PluginRun, RunSelectedTestFromThePopupRunsTheFixture) {
  Form().actRunAllTests().Execute();
  RunToEnd();
  Form().actGroupBy().Execute();
  auto &fixtures = Frame().FixturesTree();
  auto *other = fixtures.FindNodeWhere(nullptr, [&](auto *node) { return fixtures.GetText(node, 0) == "TOther"; });
  ASSERT_NE(other, nullptr);
  fixtures.SetFocusedNode(other);
  Frame().actRunSelectedTest().Execute();
  EXPECT_EQ(RunToEnd(), 0);
  // The caption alone could not prove a second run: Later comes back as skipped and the other
  // three keep their results, so the totals stay 1, 2 and 1.
  EXPECT_EQ(FProcesses.size(), 2u);
  EXPECT_EQ(Frame().StatusLabel().Caption(), "4 tests (1 passed, 2 failed, 1 skipped)");
}

TEST_F(PluginRun, TerminateEndsARunningProcessAndClosesTheRun) {
  // The delay keeps the process alive long enough to be terminated while the window still shows a
  // running test session.
  ClientArgs = {"--delay-ms", "5000"};
  Form().actRunAllTests().Execute();
  ASSERT_TRUE(Loop().WaitUntil([&] { return Frame().Running(); }, std::chrono::seconds(20)));
  Loop().Advance(1000);
  EXPECT_TRUE(Form().actTerminateProcess().Enabled());
  Form().actTerminateProcess().Execute();
  // Checked before RunToEnd: the command itself closes the run, without waiting for the process's
  // end to be noticed.
  EXPECT_FALSE(Frame().Running());
  // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(RunToEnd(), 128 + SIGKILL);
  EXPECT_FALSE(Form().actTerminateProcess().Enabled());
  EXPECT_TRUE(Form().actRunAllTests().Enabled());
}

TEST_F(PluginRun, AFaultyTestProcessLeavesTheWindowUsableAndSaysWhatHappened) {
  struct TCase {
    const char *What;
    std::vector<std::string> Args;
    std::string Status;
  };
  const TCase cases[] = {
      {"never connects", {"--never-connect", "--delay-ms", "1500"}, ProcessEndedUnheardText},
      {"dies mid-run", {"--die-after", "2"}, ProcessEndedUnfinishedText},
      {"posts garbage", {"--garbage"}, "4 tests (1 passed, 2 failed, 1 skipped)"},
  };
  // The cases share one window, so each run starts from what the previous faulty one left behind;
  // that is how the window proves to be still usable.
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    ClientArgs = c.Args;
    Form().actRunAllTests().Execute();
    // The timer sees the process running at least once (a tick while it waits for its first answer).
    Loop().Advance(1000);
    RunToEnd();
    EXPECT_EQ(Frame().StatusLabel().Caption(), c.Status);
    EXPECT_FALSE(Frame().AnimationTimer().Enabled());
    EXPECT_TRUE(Form().actRunAllTests().Enabled());
  }
}

} // namespace
