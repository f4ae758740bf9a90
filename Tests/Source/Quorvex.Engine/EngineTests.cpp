#include "Quorvex.Engine.Impl.h"

#include "FakeIde.h"
#include "Quorvex.Utils.h"
#include "System/Processes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <unistd.h>

using namespace Quorvex;
using Vcl::TModalResult;
namespace fs = std::filesystem;

namespace {

// The in-memory IDE with an application project (active) and a test project whose "Test" configuration exists only
// there, the IDE's two run actions, and an engine on a deterministic loop. The test project's executable is a copy
// of the test sleeper in a temporary directory, started only when a test says so.
class EngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() / ("quorvex-engine-" + std::to_string(getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    Target = (FDir / "Tests").string();
    fs::copy_file(QUORVEX_TEST_SLEEPER, Target);

    App = Ide.AddProject("/p/App.dproj");
    App->AddStandardConfigurations("APP");
    App->SetTargetName("/p/App");
    Tests = Ide.AddProject("/p/Tests.dproj");
    Tests->AddStandardConfigurations("QUORVEX");
    Tests->Options->AddConfiguration("Test", Tests->Options->Configuration("Base"));
    Tests->SetTargetName(Target);
    Run = Ide.AddMainFormAction("RunRunCommand");
    RunNoDebug = Ide.AddMainFormAction("RunRunNoDebugCommand");
    MakeEngine();
  }
  void TearDown() override {
    Engine.reset();
    EndStarted();
    // The engine stopped waiting for what it launched; that is ended and reaped here.
    for (int pid; (pid = LaunchedPid()) != 0;) {
      System::TerminateProcess(pid);
      System::WaitForProcess(pid);
    }
    fs::remove_all(FDir);
  }

  void MakeEngine() {
    Engine = TQuorvexEngine::Create(Loop, Dialogs);
    Engine->SetProject(Tests);
    Engine->SetConfiguration("Test");
    Engine->SetOnBeforeRun(
        [this](const std::shared_ptr<ToolsAPI::IOTAProject> &p) { Log += "before-run " + p->GetFileName() + ";"; });
  }
  int StartTarget() {
    FStarted.push_back(System::LaunchProcess(Target, {}, true));
    return FStarted.back();
  }
  // Waits for the started processes, which must have been ended; their exit codes.
  std::vector<int> ReapStarted() {
    std::vector<int> codes;
    for (int pid : FStarted)
      codes.push_back(System::WaitForProcess(pid));
    FStarted.clear();
    return codes;
  }
  void EndStarted() {
    for (int pid : FStarted) {
      System::TerminateProcess(pid);
      System::WaitForProcess(pid);
    }
    FStarted.clear();
  }
  // The process the engine launched from the target, or 0.
  int LaunchedPid() const {
    for (const auto &entry : System::CreateProcessSnapshot())
      if (GetProcessImagePath(entry.ProcessId) == Target)
        return entry.ProcessId;
    return 0;
  }
  // The IDE's run command compiles as the real one does: the engine hears BeforeCompile at once and AfterCompile
  // queued to the main loop.
  void CompileOnRun(bool succeeded) {
    RunNoDebug->OnExecute = [this, succeeded] {
      bool cancel = false;
      Engine->BeforeCompile(Tests, cancel);
      Log += cancel ? "compile cancelled;" : "compile;";
      if (!cancel)
        Loop.Queue([engine = std::weak_ptr<TQuorvexEngine>(Engine), succeeded] {
          if (auto e = engine.lock())
            e->AfterCompile(succeeded);
        });
    };
  }
  std::string ActiveProject() const { return Ide.Group()->GetActiveProject()->GetFileName(); }

  Vcl::TDeterministicLoop Loop;
  Vcl::TScriptedDialogService Dialogs;
  FakeIde::TFakeIde Ide;
  std::shared_ptr<FakeIde::TFakeProject> App, Tests;
  std::shared_ptr<FakeIde::TFakeAction> Run, RunNoDebug;
  std::shared_ptr<TQuorvexEngine> Engine;
  std::string Target;
  std::string Log;

private:
  fs::path FDir;
  std::vector<int> FStarted;
};

} // namespace

TEST_F(EngineTest, RunExecutesTheIdeActionInTheTestSelectionAndRestoresIt) {
  for (const bool debug : {true, false}) {
    Log.clear();
    const auto &action = debug ? Run : RunNoDebug;
    const auto &other = debug ? RunNoDebug : Run;
    action->Executions.clear();
    other->Executions.clear();
    action->OnExecute = [this] { Log += "execute;"; };
    Engine->SetConfiguration("test"); // names compare ignoring case
    Engine->Run(Tests, debug);
    EXPECT_EQ(Log, "before-run /p/Tests.dproj;execute;");
    ASSERT_EQ(action->Executions.size(), 1u);
    EXPECT_TRUE(other->Executions.empty());
    EXPECT_EQ(action->Executions[0].ActiveProject, "/p/Tests.dproj");
    EXPECT_EQ(action->Executions[0].ActiveConfiguration, "Test");
    EXPECT_EQ(ActiveProject(), "/p/App.dproj");
    EXPECT_EQ(Tests->GetCurrentConfiguration(), "Debug");
    EXPECT_EQ(App->GetCurrentConfiguration(), "Debug");
  }
}

TEST_F(EngineTest, RunKeepsTheActiveConfigurationWhenNoneMatches) {
  for (const char *configuration : {"", "Missing"}) {
    RunNoDebug->Executions.clear();
    Engine->SetConfiguration(configuration);
    Ide.Group()->SetActiveProject(Tests);
    Ide.Group()->ActivationLog.clear();
    Engine->Run(Tests, false);
    ASSERT_EQ(RunNoDebug->Executions.size(), 1u) << configuration;
    EXPECT_EQ(RunNoDebug->Executions[0].ActiveConfiguration, "Debug");
    EXPECT_TRUE(Ide.Group()->ActivationLog.empty()); // the active project was not switched
  }
}

TEST_F(EngineTest, RunRestoresTheSelectionWhenTheActionRaises) {
  RunNoDebug->RaiseMessage = "compile error";
  EXPECT_THROW(Engine->Run(Tests, false), std::runtime_error);
  ASSERT_EQ(RunNoDebug->Executions.size(), 1u);
  EXPECT_EQ(RunNoDebug->Executions[0].ActiveConfiguration, "Test");
  EXPECT_EQ(ActiveProject(), "/p/App.dproj");
  EXPECT_EQ(Tests->GetCurrentConfiguration(), "Debug");
}

TEST_F(EngineTest, RunDoesNothingForAProjectThatIsNoTestProject) {
  Engine->Run(App, false);
  Engine->Run(nullptr, false);
  EXPECT_EQ(Log, "");
  EXPECT_TRUE(RunNoDebug->Executions.empty());
}

TEST_F(EngineTest, RunDoesNothingWhileTheExecutableRuns) {
  StartTarget();
  EXPECT_TRUE(Engine->IsProjectRunning(Tests));
  Engine->Run(Tests, false);
  EXPECT_EQ(Log, "");
  EXPECT_TRUE(RunNoDebug->Executions.empty());
  EndStarted();
  EXPECT_FALSE(Engine->IsProjectRunning(Tests));
}

TEST_F(EngineTest, RunEndsAfterOnBeforeRunWithoutTheAction) {
  // A component of that name that is no action counts as missing.
  Ide.Native->MainForm->Components.clear();
  Ide.AddMainFormComponent("RunRunNoDebugCommand");
  const auto active = Tests->Options->GetActiveConfiguration();
  Engine->Run(Tests, false);
  EXPECT_EQ(Log, "before-run /p/Tests.dproj;");
  EXPECT_TRUE(Ide.Group()->ActivationLog.empty());
  EXPECT_EQ(Tests->Options->GetActiveConfiguration(), active) << "the test configuration was only lent";
}

TEST_F(EngineTest, TheRunIsPreparedAndLookedForInTheTestConfiguration) {
  // The configurations put their executables in directories of their own: the client configuration must go
  // beside the executable that the run starts, and the running one is the test configuration's.
  std::string preparedIn;
  Engine->SetOnBeforeRun([&](const std::shared_ptr<ToolsAPI::IOTAProject> &p) {
    preparedIn = ToolsAPI::Supports<ToolsAPI::IOTAProjectOptionsConfigurations>(p->GetProjectOptions())
                     ->GetActiveConfigurationName();
  });
  Engine->Run(Tests, false);
  EXPECT_EQ(preparedIn, "Test");
  EXPECT_EQ(Tests->Options->GetActiveConfigurationName(), "Debug") << "and put back afterwards";
}

TEST_F(EngineTest, BeforeCompileAsksWhetherToStopARunningTest) {
  struct Case {
    TModalResult Answer;
    bool Cancel;
    bool StillRunning;
  };
  for (const Case c : {Case{TModalResult::mrCancel, true, true}, Case{TModalResult::mrNo, false, true},
                       Case{TModalResult::mrYes, false, false}}) {
    Dialogs.Clear();
    StartTarget();
    StartTarget();
    Dialogs.Answer(c.Answer);
    bool cancel = false;
    Engine->BeforeCompile(Tests, cancel);
    ASSERT_EQ(Dialogs.Shown().size(), 1u);
    EXPECT_EQ(Dialogs.Shown()[0].Message, "Test is still running! Do you want to stop it?");
    EXPECT_EQ(Dialogs.Shown()[0].Type, Vcl::TMsgDlgType::mtConfirmation);
    EXPECT_EQ(Dialogs.Shown()[0].Buttons,
              (Vcl::TMsgDlgButtons{Vcl::TMsgDlgBtn::mbYes, Vcl::TMsgDlgBtn::mbNo, Vcl::TMsgDlgBtn::mbCancel}));
    EXPECT_EQ(cancel, c.Cancel);
    if (c.StillRunning)
      EXPECT_TRUE(Engine->IsProjectRunning(Tests)) << Vcl::ToString(c.Answer);
    else
      EXPECT_EQ(ReapStarted(), (std::vector<int>{128 + SIGKILL, 128 + SIGKILL})); // both were ended
    EndStarted();
  }
  EXPECT_TRUE(Dialogs.Problems().empty());
}

TEST_F(EngineTest, BeforeCompileAsksNothingWhenThereIsNothingToStop) {
  bool cancel = false;
  Engine->BeforeCompile(Tests, cancel); // not running
  StartTarget();
  Engine->BeforeCompile(App, cancel); // not the test project
  Ide.Debugger->StartProcess(42, "/p/App");
  EXPECT_TRUE(Engine->IsDebugging());
  Engine->BeforeCompile(Tests, cancel); // the IDE is debugging
  EXPECT_FALSE(cancel);
  EXPECT_TRUE(Dialogs.Shown().empty());
  EXPECT_TRUE(Engine->IsProjectRunning(Tests));
}

TEST_F(EngineTest, AfterCompileRefreshesTheTestProjectOnlyOnSuccess) {
  Engine->AfterCompile(false);
  EXPECT_EQ(Log, "");
  Engine->AfterCompile(true);
  EXPECT_EQ(Log, "before-run /p/Tests.dproj;");
  Log.clear();
  Engine->SetProject(App);
  Engine->AfterCompile(true);
  Engine->SetProject(nullptr);
  Engine->AfterCompile(true);
  EXPECT_EQ(Log, "");
  EXPECT_EQ(LaunchedPid(), 0); // only idle-triggered runs launch
}

TEST_F(EngineTest, IdleRunStartsAfterTheIdleTimeSinceTheLastInput) {
  Engine->SetIdleTime(2000);
  Engine->SetRunTriggers({TRunTrigger::AfterIdle});
  Engine->Modified();
  EXPECT_TRUE(Engine->IdleTimerEnabled());
  Loop.Advance(1000);
  Loop.SetLastInputTick(1000); // input within the idle time postpones the run
  Loop.Advance(1900);
  EXPECT_TRUE(RunNoDebug->Executions.empty());
  Loop.Advance(100); // 2000 ms after the last input
  ASSERT_EQ(RunNoDebug->Executions.size(), 1u);
  EXPECT_TRUE(Run->Executions.empty()); // never with the debugger
  EXPECT_FALSE(Engine->IdleTimerEnabled());
  EXPECT_TRUE(Engine->Busy());
  EXPECT_TRUE(Engine->AutoRun());
}

TEST_F(EngineTest, IdleRunWithoutIdleTimeStartsAtTheFirstTick) {
  Engine->SetRunTriggers({TRunTrigger::AfterIdle});
  Loop.SetLastInputTick(0);
  Engine->Modified();
  Loop.Advance(99);
  EXPECT_TRUE(RunNoDebug->Executions.empty());
  Loop.Advance(1);
  EXPECT_EQ(RunNoDebug->Executions.size(), 1u);
}

TEST_F(EngineTest, IdleRunBuildsInTheBackgroundAndLaunchesTheExecutableItself) {
  std::vector<ToolsAPI::TOTAProcessEnd> ends;
  Engine->SetOnProcessEnded([&](const ToolsAPI::TOTAProcessEnd &end) { ends.push_back(end); });
  for (const bool silent : {true, false}) {
    ends.clear();
    Ide.Environment().Writes.clear();
    Engine->SetRunSilent(silent);
    Engine->SetRunTriggers({TRunTrigger::AfterIdle});
    CompileOnRun(true);
    std::vector<ToolsAPI::TVariant> during;
    const auto compile = RunNoDebug->OnExecute;
    RunNoDebug->OnExecute = [&] {
      during = {Ide.Environment().GetOptionValue("BackgroundCompilation"),
                Ide.Environment().GetOptionValue("ShowCompilerProgress")};
      compile();
    };
    Loop.SetLastInputTick(static_cast<std::uint32_t>(Loop.Clock().GetTickCount()));
    Engine->Modified();
    Loop.Advance(100);
    EXPECT_EQ(during, (std::vector<ToolsAPI::TVariant>{true, false}));
    EXPECT_EQ(Ide.Environment().Writes.size(), 4u); // set for the build, put back right after the action
    EXPECT_EQ(Ide.Environment().GetOptionValue("BackgroundCompilation"), ToolsAPI::TVariant(false));
    EXPECT_EQ(Ide.Environment().GetOptionValue("ShowCompilerProgress"), ToolsAPI::TVariant(true));
    EXPECT_TRUE(Dialogs.Shown().empty()); // an automatic run never asks

    // The compile succeeded (queued): the window is refreshed, the executable launched, hidden when silent.
    EXPECT_FALSE(Engine->AutoRun());
    const int pid = LaunchedPid();
    ASSERT_NE(pid, 0);
    EXPECT_EQ(getsid(pid) == pid, silent);
    EXPECT_EQ(Log, "before-run /p/Tests.dproj;compile;before-run /p/Tests.dproj;");
    Log.clear();

    // Busy until one second after the process ended; edits meanwhile arm nothing.
    Engine->Modified();
    EXPECT_FALSE(Engine->IdleTimerEnabled());
    ASSERT_TRUE(TerminateProcessByPath(Target));
    ASSERT_TRUE(Loop.WaitForQueued(1));
    EXPECT_TRUE(Engine->Busy());
    Loop.Advance(999);
    // How it ended reaches whoever names the tests it was running: killed, not an exit code of 137.
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].Signaled);
    EXPECT_EQ(ends[0].Signal, SIGKILL);
    EXPECT_EQ(ends[0].Description, "ended with signal 9 (SIGKILL)");
    EXPECT_TRUE(Engine->Busy());
    Loop.Advance(1);
    EXPECT_FALSE(Engine->Busy());
    RunNoDebug->Executions.clear();
  }
}

TEST_F(EngineTest, FailedIdleCompileLaunchesNothingAndStaysBusyForTwoSeconds) {
  Engine->SetRunTriggers({TRunTrigger::AfterIdle});
  CompileOnRun(false);
  Engine->Modified();
  Loop.Advance(100);
  EXPECT_EQ(Log, "before-run /p/Tests.dproj;compile;"); // no refresh after the failed compile
  EXPECT_FALSE(Engine->AutoRun());
  EXPECT_EQ(LaunchedPid(), 0);
  Loop.Advance(1999);
  EXPECT_TRUE(Engine->Busy());
  Loop.Advance(1);
  EXPECT_FALSE(Engine->Busy());
}

TEST_F(EngineTest, IdleRunWaitsForTheRunningExecutable) {
  Engine->SetRunTriggers({TRunTrigger::AfterIdle});
  StartTarget();
  Engine->Modified();
  Loop.Advance(1000);
  EXPECT_TRUE(RunNoDebug->Executions.empty());
  EXPECT_TRUE(Engine->IdleTimerEnabled());
  EndStarted();
  Loop.Advance(100);
  EXPECT_EQ(RunNoDebug->Executions.size(), 1u);
}

TEST_F(EngineTest, IdleTimerStopsWithoutARunWhileDebuggingOrWithoutATestProject) {
  Engine->SetRunTriggers({TRunTrigger::AfterIdle});
  Ide.Debugger->StartProcess(7, "/p/App");
  Engine->Modified();
  Loop.Advance(100);
  EXPECT_FALSE(Engine->IdleTimerEnabled());
  Ide.Debugger->EndProcess();

  Engine->Modified();
  Engine->SetProject(App); // the project changed while the timer was on
  Loop.Advance(100);
  EXPECT_FALSE(Engine->IdleTimerEnabled());
  EXPECT_TRUE(RunNoDebug->Executions.empty());
  EXPECT_FALSE(Engine->Busy());
}

TEST_F(EngineTest, TriggersArmOnlyForATestProjectWithTheTriggerSet) {
  Engine->Modified();
  Engine->Saved();
  EXPECT_FALSE(Engine->IdleTimerEnabled());
  EXPECT_FALSE(Engine->SaveTimerEnabled());
  Engine->SetRunTriggers({TRunTrigger::AfterIdle, TRunTrigger::AfterSave});
  Engine->SetProject(App);
  Engine->Modified();
  Engine->Saved();
  EXPECT_FALSE(Engine->IdleTimerEnabled());
  EXPECT_FALSE(Engine->SaveTimerEnabled());
  Engine->SetProject(Tests);
  Engine->Modified();
  Engine->Saved();
  EXPECT_TRUE(Engine->IdleTimerEnabled());
  EXPECT_TRUE(Engine->SaveTimerEnabled());
  Engine->SetRunTriggers({}); // disarming stops no running timer
  EXPECT_TRUE(Engine->IdleTimerEnabled());
  EXPECT_TRUE(Engine->SaveTimerEnabled());
}

TEST_F(EngineTest, SavesInARowLeadToOneRunHalfASecondAfterTheLast) {
  Engine->SetRunTriggers({TRunTrigger::AfterSave});
  Engine->Saved();
  Loop.Advance(200);
  Engine->Saved();
  Loop.Advance(200);
  Engine->Saved();
  Loop.Advance(499);
  EXPECT_TRUE(RunNoDebug->Executions.empty());
  Loop.Advance(1);
  ASSERT_EQ(RunNoDebug->Executions.size(), 1u);
  EXPECT_EQ(RunNoDebug->Executions[0].ActiveConfiguration, "Test");
  EXPECT_FALSE(Engine->SaveTimerEnabled());
  EXPECT_FALSE(Engine->Busy()); // the IDE's action starts the executable as for a manual run
  EXPECT_FALSE(Engine->AutoRun());
  EXPECT_EQ(Ide.Environment().Writes.size(), 4u);
  Loop.Advance(5000);
  EXPECT_EQ(RunNoDebug->Executions.size(), 1u);
}

// The window chooses the tests of a save-triggered run when it is told, before the run is prepared; other runs do
// not tell it.
TEST_F(EngineTest, ASaveRunTellsBeforeItIsPrepared) {
  std::vector<std::string> events;
  Engine->SetOnBeforeSaveRun(
      [&](const std::shared_ptr<ToolsAPI::IOTAProject> &p) { events.push_back("save run " + p->GetFileName()); });
  Engine->SetOnBeforeRun([&](const std::shared_ptr<ToolsAPI::IOTAProject> &) { events.push_back("before run"); });
  Engine->Run(Tests, false);
  EXPECT_EQ(events, std::vector<std::string>{"before run"});
  events.clear();
  Engine->SetRunTriggers({TRunTrigger::AfterSave});
  Engine->Saved();
  Loop.Advance(500);
  EXPECT_EQ(events, (std::vector<std::string>{"save run " + Tests->GetFileName(), "before run"}));
  EXPECT_EQ(RunNoDebug->Executions.size(), 2u);
}

TEST_F(EngineTest, SaveRunWaitsForTheRunningExecutableAndSkipsWhileDebugging) {
  Engine->SetRunTriggers({TRunTrigger::AfterSave});
  StartTarget();
  Engine->Saved();
  Loop.Advance(1500);
  EXPECT_TRUE(RunNoDebug->Executions.empty());
  EXPECT_TRUE(Engine->SaveTimerEnabled());
  EndStarted();
  Loop.Advance(500);
  EXPECT_EQ(RunNoDebug->Executions.size(), 1u);

  Ide.Debugger->StartProcess(7, "/p/App");
  Engine->Saved();
  Loop.Advance(500);
  EXPECT_FALSE(Engine->SaveTimerEnabled());
  EXPECT_EQ(RunNoDebug->Executions.size(), 1u);
}

TEST_F(EngineTest, AnyCompileCancelsPendingTriggers) {
  Engine->SetRunTriggers({TRunTrigger::AfterIdle, TRunTrigger::AfterSave});
  Engine->Modified();
  Engine->Saved();
  bool cancel = false;
  Engine->BeforeCompile(App, cancel);
  EXPECT_FALSE(Engine->IdleTimerEnabled());
  EXPECT_FALSE(Engine->SaveTimerEnabled());
  Loop.Advance(5000);
  EXPECT_TRUE(RunNoDebug->Executions.empty());
}

TEST_F(EngineTest, OptionsAlreadySuitedToAutomaticBuildsAreNotTouched) {
  Ide.Environment().Set("BackgroundCompilation", true);
  Ide.Environment().Set("ShowCompilerProgress", false);
  MakeEngine();
  Engine->SetRunTriggers({TRunTrigger::AfterSave});
  Engine->Saved();
  Loop.Advance(500);
  EXPECT_EQ(RunNoDebug->Executions.size(), 1u);
  EXPECT_TRUE(Ide.Environment().Writes.empty());
}

TEST_F(EngineTest, AnExceptionOfAnAutomaticRunRestoresTheOptionsAndEndsTheBusyTime) {
  Engine->SetRunTriggers({TRunTrigger::AfterIdle});
  RunNoDebug->RaiseMessage = "cannot compile";
  Engine->Modified();
  EXPECT_THROW(Loop.Advance(100), std::runtime_error);
  EXPECT_EQ(Ide.Environment().Writes.size(), 4u);
  EXPECT_EQ(Ide.Environment().GetOptionValue("BackgroundCompilation"), ToolsAPI::TVariant(false));
  EXPECT_EQ(Ide.Environment().GetOptionValue("ShowCompilerProgress"), ToolsAPI::TVariant(true));
  EXPECT_EQ(ActiveProject(), "/p/App.dproj");
  // No build was started, so continuous testing goes on.
  EXPECT_FALSE(Engine->Busy());
  EXPECT_FALSE(Engine->AutoRun());
  Engine->Modified();
  EXPECT_TRUE(Engine->IdleTimerEnabled());
}

TEST_F(EngineTest, AnAutomaticRunThatCannotLaunchEndsItsBusyTime) {
  Engine->SetRunTriggers({TRunTrigger::AfterIdle});
  // Refreshing the window after the compile fails; then the project stops being the test project.
  for (const bool refreshFails : {true, false}) {
    Engine->SetProject(Tests);
    CompileOnRun(true);
    Engine->SetOnBeforeRun([this, refreshFails, runs = 0](const std::shared_ptr<ToolsAPI::IOTAProject> &) mutable {
      if (++runs == 1 && !refreshFails)
        Engine->SetProject(App); // during the run: the queued AfterCompile finds no test project
      if (runs == 2 && refreshFails)
        throw std::runtime_error("cannot write the client configuration");
    });
    Engine->Modified();
    if (refreshFails)
      EXPECT_THROW(Loop.Advance(100), std::runtime_error);
    else
      Loop.Advance(100);
    EXPECT_EQ(LaunchedPid(), 0);
    EXPECT_FALSE(Engine->AutoRun());
    Loop.Advance(999);
    EXPECT_TRUE(Engine->Busy());
    Loop.Advance(1);
    EXPECT_FALSE(Engine->Busy());
  }
}

TEST_F(EngineTest, AFailedLaunchKeepsTheEngineBusyForOneSecond) {
  fs::remove(Target);
  Engine->SetRunTriggers({TRunTrigger::AfterIdle});
  CompileOnRun(true);
  Engine->Modified();
  Loop.Advance(100);
  EXPECT_TRUE(Engine->Busy());
  Loop.Advance(1000);
  EXPECT_FALSE(Engine->Busy());
}

std::size_t ThreadCount() {
  const auto tasks = fs::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(fs::begin(tasks), fs::end(tasks)));
}

// The engine joins the worker that waits for its launched executable when it is destroyed, without waiting for the
// process, which runs on; the loop may go right after the engine, and nothing touches either afterwards.
TEST_F(EngineTest, DestroyingTheEngineAndThenTheLoopWhileItsWorkerWaitsIsSafe) {
  auto loop = std::make_unique<Vcl::TDeterministicLoop>();
  auto engine = TQuorvexEngine::Create(*loop, Dialogs);
  engine->SetProject(Tests);
  engine->SetRunTriggers({TRunTrigger::AfterIdle});
  RunNoDebug->OnExecute = [&] { loop->Queue([&] { engine->AfterCompile(true); }); };
  const std::size_t threads = ThreadCount();
  engine->Modified();
  loop->Advance(100);
  const int pid = LaunchedPid();
  ASSERT_NE(pid, 0);
  EXPECT_EQ(ThreadCount(), threads + 1) << "a worker waits for the process";

  engine.reset();
  EXPECT_EQ(ThreadCount(), threads) << "the worker was joined";
  loop.reset();
  EXPECT_EQ(GetProcessImagePath(pid), Target) << "the process runs on";
  ASSERT_TRUE(System::TerminateProcess(pid));
  EXPECT_EQ(System::WaitForProcess(pid), 128 + SIGKILL) << "nobody else waits for it";
}

// Without the IDE's run action an idle tick starts no build: continuous testing goes on, and a later compile (the
// developer's own) launches nothing.
TEST_F(EngineTest, AnIdleRunWithoutTheRunActionIsNoAutomaticRun) {
  Ide.Native->MainForm->Components.clear();
  Engine->SetRunTriggers({TRunTrigger::AfterIdle});
  Engine->Modified();
  Loop.Advance(100);
  EXPECT_EQ(Log, "before-run /p/Tests.dproj;");
  EXPECT_EQ(Ide.Environment().Writes.size(), 4u); // the options are back
  EXPECT_FALSE(Engine->Busy());
  EXPECT_FALSE(Engine->AutoRun());
  Engine->Modified();
  EXPECT_TRUE(Engine->IdleTimerEnabled());
  Engine->AfterCompile(true);
  EXPECT_EQ(LaunchedPid(), 0);
}

// The two-second delay of an earlier failed compile belongs to that compile: it does not end a later run's busy time.
TEST_F(EngineTest, AnEarlierFailedCompileDoesNotEndALaterRunsBusyTime) {
  Engine->AfterCompile(false); // the developer's own compile failed
  Engine->SetRunTriggers({TRunTrigger::AfterIdle});
  Loop.Advance(1000);
  Loop.SetLastInputTick(1000);
  Engine->Modified();
  Loop.Advance(100); // the idle run starts; the engine launches nothing yet (no compile reported)
  ASSERT_TRUE(Engine->Busy());
  Loop.Advance(2000);
  EXPECT_TRUE(Engine->Busy());
}
