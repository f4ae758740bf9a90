// The host's run commands with the real fpc and gdb: a project of the in-memory IDE over the fixture sources in
// Fixtures/Build, copied to a directory of each test's own.
#include "HostBuild.h"

#include "BuildPrinters.h"
#include "FakeIde.h"
#include "System/Processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <unistd.h>

using namespace Host;
using ToolsAPI::IOTAProject;
namespace fs = std::filesystem;

namespace {

// Upper bound for each wait on the real compiler, debugger and programs. A wait that reaches it
// reports failure, so a stuck tool fails its test and does not block the run. The program of
// configuration Hang runs for two minutes, longer than this, so no test may wait for it to end by
// itself.
constexpr auto Patience = std::chrono::seconds(60);

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Hears the compile events in their newest form; may cancel.
class TCompileLog : public ToolsAPI::TNotifierObject, public ToolsAPI::IOTAIDENotifier80 {
public:
  void FileNotification(ToolsAPI::TFileNotification, const std::string &, bool &) override {}
  // The older overloads log texts that no test expects. The tests compare whole logs, so a host
  // that called an old form, alone or beside the newest one, would fail them.
  void BeforeCompile(const std::shared_ptr<IOTAProject> &, bool &) override { Log.push_back("old before"); }
  void AfterCompile(bool) override { Log.push_back("old after"); }
  void BeforeCompile(const std::shared_ptr<IOTAProject> &project, bool isCodeInsight, bool &cancel) override {
    // Only the file name is logged, because the directory differs from test to test: a project at
    // <Dir>/Hello/Hello.dproj gives "before Hello.dproj".
    Log.push_back("before " + fs::path(project->GetFileName()).filename().string() + (isCodeInsight ? " insight" : ""));
    // A cancel that is already set on entry stays set; this notifier can add its own but never
    // takes one back.
    cancel = cancel || Cancel;
  }
  void AfterCompile(bool, bool) override { Log.push_back("old after"); }
  void AfterCompile(const std::shared_ptr<IOTAProject> &project, bool succeeded, bool isCodeInsight) override {
    Log.push_back("after " + fs::path(project->GetFileName()).filename().string() + (succeeded ? " ok" : " failed") +
                  (isCodeInsight ? " insight" : ""));
  }
  std::vector<std::string> Log;
  bool Cancel = false;
};

// Hears the debugger's process events, with whether the process was the current one then.
class TDebuggerLog : public ToolsAPI::TNotifierObject, public ToolsAPI::IOTADebuggerNotifier {
public:
  // Keeps a reference, so the services must live as long as this log can still be called. The
  // fixture declares Debugger before DebuggerLog for that reason: members are destroyed in reverse
  // order.
  explicit TDebuggerLog(const THostDebuggerServices &services) : FServices(services) {}
  void ProcessCreated(const std::shared_ptr<ToolsAPI::IOTAProcess> &process) override { Note("created", process); }
  void ProcessDestroyed(const std::shared_ptr<ToolsAPI::IOTAProcess> &process) override { Note("destroyed", process); }
  void BreakpointAdded(const std::shared_ptr<ToolsAPI::IOTABreakpoint> &) override {}
  void BreakpointDeleted(const std::shared_ptr<ToolsAPI::IOTABreakpoint> &) override {}
  std::vector<std::string> Log;
  std::vector<std::shared_ptr<ToolsAPI::IOTAProcess>> Processes;

private:
  // Asks for the current process while the event is being delivered, since the answer can differ
  // once the event is over. Each event adds one entry to Log and one to Processes, so the same
  // index in both means the same event.
  void Note(const std::string &what, const std::shared_ptr<ToolsAPI::IOTAProcess> &process) {
    Log.push_back(what + (FServices.GetCurrentProcess() == process ? " current" : " not current"));
    Processes.push_back(process);
  }
  const THostDebuggerServices &FServices;
};

// The project Hello.dproj of the fixtures: configuration Base (search path "Shared", define QUORVEX) and below it
// Exit3, Abort and Hang with one more define each; the unit Greeting comes from the IDE's library path. Its
// executable goes to bin/Hello.
class HostBuildTest : public ::testing::Test {
protected:
  // The sources are copied before the project that names them is added, and the debugger and both
  // logs exist before MakeBuild, which hands them to the host.
  void SetUp() override {
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Parameterised tests have slashes in their names, which would become nested directories.
    // "Ends/HostBuildEndTest" with "HowTheProgramEndedIsKnown/Abort" turns into
    // "Ends_HostBuildEndTest.HowTheProgramEndedIsKnown_Abort". The process id in front keeps test
    // processes that run at the same time apart.
    std::replace(name.begin(), name.end(), '/', '_');
    Dir = fs::temp_directory_path() / ("quorvex-hostbuild-" + std::to_string(getpid()) + "-" + name);
    // Process ids are reused, so a run that was killed may have left a directory of this name. The
    // copy below does not overwrite and would throw on files that exist.
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    fs::copy(QUORVEX_BUILD_FIXTURES, Dir, fs::copy_options::recursive);
    Target = (Dir / "bin" / "Hello").string();

    Hello = AddProject("Hello/Hello.dproj");
    Ide.Environment().Set("LibraryPath", (Dir / "Library").string());
    Debugger = std::make_shared<THostDebuggerServices>();
    DebuggerLog = std::make_shared<TDebuggerLog>(*Debugger);
    Debugger->AddNotifier(DebuggerLog);
    Notifiers->Add(CompileLog);
    MakeBuild();
  }
  void TearDown() override {
    // The host goes first: that ends its compiler and programs, which could otherwise still write
    // to the directory while it is being removed.
    Build.reset();
    fs::remove_all(Dir);
  }

  std::shared_ptr<FakeIde::TFakeProject> AddProject(const std::string &file) {
    const auto project = Ide.AddProject((Dir / file).string());
    const auto base = project->Options->AddConfiguration("Base");
    base->SetValue("DCC_Define", "QUORVEX");
    base->SetValue("DCC_UnitSearchPath", "Shared");
    // Each child configuration extends the define it inherits from Base: Exit3 holds
    // "$(DCC_Define);EXIT3", which amounts to QUORVEX and EXIT3. The name is also the one that
    // Activate takes.
    for (const char *define : {"Exit3", "Abort", "Hang"})
      project->Options->AddConfiguration(define, base)
          ->SetValue("DCC_Define", "$(DCC_Define);" + System::UpperCase(define));
    // Every project added here writes the same executable, so a test can check Target whichever of
    // them it built.
    project->SetTargetName(Target);
    return project;
  }
  // May be called again within a test to put a new host in place of the old one. The new host
  // reports into the same Compiled, Started and Ended, which are not cleared, so their counts run
  // on across hosts.
  void MakeBuild(THostBuildOptions options = {}) {
    Build = THostBuild::Create(Loop(), Ide.Modules, Ide.Services->Environment, Notifiers, Debugger, options);
    Build->AddActions(Form);
    Build->OnCompiled = [this](const TCompileResult &) { ++Compiled; };
    Build->OnProcessStarted = [this](const TTestProcess &process) { Started.push_back(process); };
    Build->OnProcessEnded = [this](const TTestProcess &process) { Ended.push_back(process); };
  }
  // The test itself drives this loop. What the host queues is delivered only inside WaitUntil or
  // ProcessMessages, which lets a test look at the state between a command and its outcome.
  Vcl::TDeterministicLoop &Loop() { return Ide.Application->Loop; }
  void Activate(const std::shared_ptr<FakeIde::TFakeProject> &project, const std::string &configuration) {
    Ide.Group()->SetActiveProject(project);
    project->Options->SetActiveConfiguration(project->Options->Configuration(configuration));
  }
  // Executes the main form's action of that name, as the engine does.
  bool Execute(const char *action) {
    const auto found = ToolsAPI::Supports<ToolsAPI::INTAAction>(Form.FindComponent(action));
    // A missing action fails the test here. Without this check it would look like an action that
    // refused to run, and several tests expect exactly that false.
    EXPECT_TRUE(found) << action;
    return found && found->Execute();
  }
  void WaitForCompile() {
    // IsCompiling stays true until AfterCompile has been delivered, so after this wait the compile
    // log is complete. A timeout ends only this helper, as ASSERT returns from the function it
    // stands in; the test itself goes on.
    ASSERT_TRUE(Loop().WaitUntil([&] { return !Build->IsCompiling(); }, Patience));
  }
  // Waits until `count` programs have ended; the last of them.
  const TTestProcess &WaitForEnd(std::size_t count = 1) {
    EXPECT_TRUE(Loop().WaitUntil([&] { return Ended.size() >= count; }, Patience)) << "no program ended";
    // Stands in for the missing program after a timeout, so that the caller's checks fail on a
    // default value and do not read past the end. Otherwise the result refers to an element of
    // Ended and holds only until another program ends and the vector grows.
    static const TTestProcess none;
    return Ended.size() >= count ? Ended[count - 1] : none;
  }
  // Builds and runs the configuration, and waits until the program has ended.
  const TTestProcess &RunToEnd(const char *action, const std::string &configuration = "Base") {
    Activate(Hello, configuration);
    EXPECT_TRUE(Execute(action));
    // Counts from the programs that have already ended: with two in Ended it waits for the third.
    // If the build fails, no program ends and the wait uses up all of Patience.
    return WaitForEnd(Ended.size() + 1);
  }

  FakeIde::TFakeIde Ide;
  std::shared_ptr<THostNotifiers> Notifiers = std::make_shared<THostNotifiers>();
  std::shared_ptr<THostDebuggerServices> Debugger;
  std::shared_ptr<TDebuggerLog> DebuggerLog;
  std::shared_ptr<TCompileLog> CompileLog = std::make_shared<TCompileLog>();
  THostMainForm Form;
  fs::path Dir;
  std::string Target;
  std::shared_ptr<FakeIde::TFakeProject> Hello;
  std::shared_ptr<THostBuild> Build;
  int Compiled = 0;
  // Copies made at the moment of each event; later changes to a process do not show in them.
  std::vector<TTestProcess> Started, Ended;
};

// Exit3 is active only while the command runs. The recorded configuration and the program's exit
// code 3 show that the settings were taken then and not when the compiler finished, by which time
// Base is active again.
TEST_F(HostBuildTest, BuildsWhatTheConfigurationWasWhenTheCommandRanAndStartsTheProgram) {
  Activate(Hello, "Exit3");
  EXPECT_TRUE(Execute(THostBuild::RunNoDebugActionName));
  // The command returned: the caller puts its configuration back at once, and AfterCompile comes later, queued.
  Hello->Options->SetActiveConfiguration(Hello->Options->Configuration("Base"));
  EXPECT_EQ(CompileLog->Log, std::vector<std::string>{"before Hello.dproj"});
  EXPECT_TRUE(Build->IsCompiling());
  // The refused command must leave no trace either: the log compared below holds one "before" and
  // one "after", not two.
  EXPECT_FALSE(Execute(THostBuild::RunNoDebugActionName)) << "a second build while one is under way";

  const TTestProcess &ended = WaitForEnd();
  EXPECT_EQ(CompileLog->Log, (std::vector<std::string>{"before Hello.dproj", "after Hello.dproj ok"}));
  ASSERT_TRUE(Build->LastCompile());
  const TCompileResult &compile = *Build->LastCompile();
  EXPECT_TRUE(compile.Succeeded);
  EXPECT_FALSE(compile.Skipped);
  EXPECT_EQ(compile.Configuration, "Exit3");
  EXPECT_EQ(compile.Error, "");
  EXPECT_EQ(Compiled, 1);
  EXPECT_TRUE(fs::is_regular_file(Target));

  ASSERT_EQ(Started.size(), 1u);
  EXPECT_EQ(Started[0].ExeName, Target);
  EXPECT_GT(Started[0].ProcessId, 0);
  // Still true although the program has ended, because Started holds the copy from its start.
  EXPECT_TRUE(Started[0].Running);
  EXPECT_EQ(ended.Serial, Started[0].Serial);
  EXPECT_FALSE(ended.Running);
  // The values are the kind of end, the exit code and the signal: exited by itself with code 3, no
  // signal.
  EXPECT_EQ(ended.Exit, (TProcessExit{TProcessExit::TKind::Exited, 3, 0}));
  EXPECT_EQ(ended.Output, "mode delphi\nhello from the search path\n");
  EXPECT_EQ(ended.Backtrace, "");
  EXPECT_EQ(ended.Error, "");
  ASSERT_EQ(Build->Processes().size(), 1u);
  EXPECT_FALSE(Build->Processes()[0].Running);
  // A plain run is told to the debugger's notifiers, and is no debug session.
  EXPECT_EQ(DebuggerLog->Log, (std::vector<std::string>{"created not current", "destroyed not current"}));
}

TEST_F(HostBuildTest, ALazarusProjectBuildsInItsOwnMode) {
  // A Lazarus build takes the project's options as the IDE evaluates them for the mode, not the mode's own text.
  const auto lazarus = AddProject("Hello/Hello.lpi");
  // The two places disagree on purpose. Only the project's option names the directory that holds
  // the search path's unit, so a build that read the configuration's own text would look in
  // NoSuchDirectory and fail.
  lazarus->Options->SetOptionValue("DCC_UnitSearchPath", std::string("Shared"));
  lazarus->Options->Configuration("Base")->SetValue("DCC_UnitSearchPath", "NoSuchDirectory");
  Activate(lazarus, "Base");
  EXPECT_TRUE(Execute(THostBuild::RunNoDebugActionName));
  const TTestProcess &ended = WaitForEnd();
  EXPECT_EQ(ended.Exit, TProcessExit{});
  EXPECT_EQ(ended.Output, "mode objfpc\nhello from the search path\n");
  ASSERT_TRUE(Build->LastCompile());
  const auto &command = Build->LastCompile()->Command;
  EXPECT_NE(std::find(command.begin(), command.end(), "-Mobjfpc"), command.end());
}

TEST_F(HostBuildTest, ANotifierThatCancelsStopsTheBuildAndTheRun) {
  CompileLog->Cancel = true;
  Activate(Hello, "Base");
  // BeforeCompile is called within the command, so the cancel is known at once and the command
  // returns false. AfterCompile still comes through the loop, as for a build that ran.
  EXPECT_FALSE(Execute(THostBuild::RunNoDebugActionName));
  EXPECT_TRUE(Build->IsCompiling()) << "until AfterCompile has been delivered";
  WaitForCompile();
  EXPECT_EQ(CompileLog->Log, (std::vector<std::string>{"before Hello.dproj", "after Hello.dproj failed"}));
  ASSERT_TRUE(Build->LastCompile());
  EXPECT_TRUE(Build->LastCompile()->Cancelled);
  EXPECT_FALSE(Build->LastCompile()->Succeeded);
  EXPECT_TRUE(Build->LastCompile()->Command.empty());
  EXPECT_FALSE(fs::exists(Target));
  // Gives a program start that was queued behind AfterCompile the chance to show itself before the
  // checks that nothing started.
  Loop().ProcessMessages();
  EXPECT_TRUE(Started.empty());
  EXPECT_TRUE(Build->Processes().empty());
}

TEST_F(HostBuildTest, AFailedBuildKeepsTheCompilerMessagesAndStartsNothing) {
  const auto broken = Ide.AddProject((Dir / "Broken/Broken.dproj").string());
  broken->AddStandardConfigurations("QUORVEX");
  broken->SetTargetName((Dir / "bin/Broken").string());
  Ide.Group()->SetActiveProject(broken);
  EXPECT_TRUE(Execute(THostBuild::RunNoDebugActionName));
  WaitForCompile();
  EXPECT_EQ(CompileLog->Log, (std::vector<std::string>{"before Broken.dproj", "after Broken.dproj failed"}));
  ASSERT_TRUE(Build->LastCompile());
  const TCompileResult &compile = *Build->LastCompile();
  EXPECT_FALSE(compile.Succeeded);
  ASSERT_TRUE(compile.CompilerExit);
  // A default TProcessExit stands for a normal end with code 0, so this says that the compiler ran
  // and reported failure.
  EXPECT_NE(*compile.CompilerExit, TProcessExit{});
  const std::string source = (Dir / "Broken/Broken.dpr").string();
  using K = TCompilerMessageKind;
  // Each entry is kind, file, line, column and text. The last one belongs to no file and so has an
  // empty name and zeros. Only the first four messages are compared; the compiler may add more
  // after them.
  const std::vector<TCompilerMessage> expected{
      {K::Warning, source, 7, 16, "Variable \"Count\" does not seem to be initialized"},
      {K::Error, source, 8, 11, "Identifier not found \"Undefined1\""},
      {K::Fatal, source, 10, 0, "There were 1 errors compiling module, stopping"},
      {K::Fatal, "", 0, 0, "Compilation aborted"},
  };
  // Has to be an ASSERT: with fewer than four messages the range built below would run past the
  // end.
  ASSERT_GE(compile.Messages.size(), expected.size());
  EXPECT_EQ(std::vector<TCompilerMessage>(compile.Messages.begin(), compile.Messages.begin() + 4), expected);
  EXPECT_TRUE(Contains(compile.Output, "Identifier not found")) << compile.Output;
  Loop().ProcessMessages();
  EXPECT_TRUE(Started.empty());
  EXPECT_TRUE(Ended.empty());
  EXPECT_TRUE(DebuggerLog->Log.empty());
}

TEST_F(HostBuildTest, ABuildThatIsNotNeededIsSkippedAndStillReported) {
  RunToEnd(THostBuild::RunNoDebugActionName);
  ASSERT_TRUE(Build->LastCompile());
  EXPECT_FALSE(Build->LastCompile()->Skipped);
  // The baseline for the next run: an unchanged write time shows that the executable was not
  // linked again.
  const auto built = fs::last_write_time(Target);

  // Nothing changed: no compiler runs, the notifiers hear of a successful build, the program starts.
  const TTestProcess &second = RunToEnd(THostBuild::RunNoDebugActionName);
  EXPECT_TRUE(Build->LastCompile()->Skipped);
  EXPECT_TRUE(Build->LastCompile()->Succeeded);
  EXPECT_TRUE(Build->LastCompile()->Command.empty());
  EXPECT_EQ(fs::last_write_time(Target), built);
  EXPECT_EQ(second.Exit, TProcessExit{});
  EXPECT_EQ(CompileLog->Log, (std::vector<std::string>{"before Hello.dproj", "after Hello.dproj ok",
                                                       "before Hello.dproj", "after Hello.dproj ok"}));
  // Another host (a new instance of it) sees the same build record.
  MakeBuild();
  RunToEnd(THostBuild::RunNoDebugActionName);
  EXPECT_TRUE(Build->LastCompile()->Skipped);

  // A source of the search path changed: fpc builds what changed.
  fs::last_write_time(Dir / "Hello/Shared/Helper.pas", built + std::chrono::seconds(5));
  RunToEnd(THostBuild::RunNoDebugActionName);
  // Reads LastCompile at each call, so the same lambda serves the build after the touched source
  // and the one after the changed define.
  const auto has = [&](const char *arg) {
    const auto &command = Build->LastCompile()->Command;
    return std::find(command.begin(), command.end(), arg) != command.end();
  };
  EXPECT_FALSE(Build->LastCompile()->Skipped);
  EXPECT_FALSE(has("-B"));

  // A define changed, no source did: every unit is compiled again with it (fpc alone would keep the unit).
  Hello->Options->Configuration("Base")->SetValue("DCC_Define", "QUORVEX;LOUD");
  const TTestProcess &changed = RunToEnd(THostBuild::RunNoDebugActionName);
  EXPECT_FALSE(Build->LastCompile()->Skipped);
  EXPECT_TRUE(has("-B"));
  EXPECT_EQ(changed.Output, "mode delphi\nhello FROM THE SEARCH PATH\n");
}

// One way for a program to end. Name becomes the last part of the test's name, and InBacktrace
// lists texts the backtrace must contain; an empty list means that the backtrace itself must be
// empty.
struct TEndCase {
  const char *Name;
  const char *Configuration;
  bool Debug;
  TProcessExit Exit;
  std::vector<std::string> InBacktrace;
};

class HostBuildEndTest : public HostBuildTest, public ::testing::WithParamInterface<TEndCase> {};

TEST_P(HostBuildEndTest, HowTheProgramEndedIsKnown) {
  const TEndCase &c = GetParam();
  const TTestProcess &ended =
      RunToEnd(c.Debug ? THostBuild::RunActionName : THostBuild::RunNoDebugActionName, c.Configuration);
  EXPECT_EQ(ended.Debugged, c.Debug);
  EXPECT_EQ(ended.Exit, c.Exit) << ended.Output << ended.Error;
  EXPECT_EQ(ended.Error, "");
  for (const std::string &part : c.InBacktrace)
    EXPECT_TRUE(Contains(ended.Backtrace, part)) << part << " not in:\n" << ended.Backtrace;
  if (c.InBacktrace.empty()) {
    EXPECT_EQ(ended.Backtrace, "");
  }
  // The notifiers hear of every program; one under gdb is the debugger's current process from its start to the end
  // of the session, a plain one never.
  const std::vector<std::string> log = c.Debug
                                           ? std::vector<std::string>{"created current", "destroyed current"}
                                           : std::vector<std::string>{"created not current", "destroyed not current"};
  EXPECT_EQ(DebuggerLog->Log, log);
  ASSERT_EQ(DebuggerLog->Processes.size(), 2u);
  // Both events must carry the same object, so that a notifier can recognise at the end the
  // process it met at the start.
  EXPECT_EQ(DebuggerLog->Processes[0], DebuggerLog->Processes[1]);
  EXPECT_EQ(DebuggerLog->Processes[0]->GetExeName(), Target);
  EXPECT_EQ(DebuggerLog->Processes[0]->GetProcessId(), ended.ProcessId);
  // The notifiers hear how the process ended with the process itself.
  const auto end = ToolsAPI::Supports<ToolsAPI::IOTAProcessEnd>(DebuggerLog->Processes[1]);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->GetProcessEnd().Signaled, c.Exit.Kind == TProcessExit::TKind::Signaled);
  // Only the number that applies is compared: the signal for a program ended by one, else the exit
  // code. For Abort that is SIGABRT, for Exit3 it is 3.
  EXPECT_EQ(end->GetProcessEnd().Signaled ? end->GetProcessEnd().Signal : end->GetProcessEnd().ExitCode,
            c.Exit.Kind == TProcessExit::TKind::Signaled ? c.Exit.Signal : c.Exit.ExitCode);
  EXPECT_EQ(end->GetProcessEnd().Description, DescribeExit(c.Exit));
  EXPECT_EQ(end->GetProcessEnd().Backtrace, ended.Backtrace);
  EXPECT_GT(ended.ProcessId, 0);
  EXPECT_FALSE(Debugger->GetCurrentProcess());
  EXPECT_FALSE(Build->IsDebugging());
  EXPECT_FALSE(Contains(ended.Output, "@@quorvex")) << ended.Output;
}

// Each end is tried plainly and under gdb with the same expected exit, since debugging must not
// change how a program is seen to end. Only the abort under gdb has a backtrace.
INSTANTIATE_TEST_SUITE_P(
    Ends, HostBuildEndTest,
    ::testing::Values(TEndCase{"Exit3", "Exit3", false, {TProcessExit::TKind::Exited, 3, 0}, {}},
                      TEndCase{"Exit3UnderGdb", "Exit3", true, {TProcessExit::TKind::Exited, 3, 0}, {}},
                      TEndCase{"Abort", "Abort", false, {TProcessExit::TKind::Signaled, 0, SIGABRT}, {}},
                      TEndCase{"AbortUnderGdb",
                               "Abort",
                               true,
                               {TProcessExit::TKind::Signaled, 0, SIGABRT},
                               {"ABORTHERE", "Helper.pas", "main ()"}}),
    [](const auto &info) { return std::string(info.param.Name); });

THostBuildOptions WithCompiler(const std::string &compiler) {
  THostBuildOptions options;
  options.Compiler = compiler;
  return options;
}

TEST_F(HostBuildTest, ABuildThatCannotBeMadeFailsWithItsReason) {
  struct TCase {
    std::function<void()> Arrange;
    std::string Reason;
  };
  const auto base = Hello->Options->Configuration("Base");
  const TCase cases[] = {
      {[&] { Hello->Options->SetOptionValue("MainSource", std::string("Missing.dpr")); },
       "Project '" + (Dir / "Hello/Hello.dproj").string() + "': its main source '" +
           (Dir / "Hello/Missing.dpr").string() + "' does not exist"},
      {[&] { base->SetValue("FPC_Mode", "pascal"); }, "unknown FPC_Mode 'pascal'"},
      {[&] { MakeBuild(WithCompiler("/nonexistent/fpc")); },
       "The compiler '/nonexistent/fpc' is not an executable file"},
      {[&] { MakeBuild(WithCompiler("no-such-compiler-anywhere")); },
       "The compiler 'no-such-compiler-anywhere' was not found on PATH"},
  };
  for (const TCase &c : cases) {
    // The cases share one project, so the settings of the first two are undone before the next is
    // arranged; otherwise an earlier reason could hide the one being tested. The compiler cases
    // need no undoing, as each makes its own host and they come last.
    Hello->Options->ClearOption("MainSource");
    base->ClearValue("FPC_Mode");
    c.Arrange();
    CompileLog->Log.clear();
    Activate(Hello, "Base");
    // The command is accepted even though nothing can be compiled. The failure arrives as the
    // result of the build, unlike a cancel, which makes the command itself return false.
    EXPECT_TRUE(Execute(THostBuild::RunNoDebugActionName)) << c.Reason;
    WaitForCompile();
    EXPECT_EQ(CompileLog->Log, (std::vector<std::string>{"before Hello.dproj", "after Hello.dproj failed"}));
    ASSERT_TRUE(Build->LastCompile());
    const TCompileResult &compile = *Build->LastCompile();
    EXPECT_FALSE(compile.Succeeded);
    EXPECT_TRUE(Contains(compile.Error, c.Reason)) << compile.Error;
    ASSERT_FALSE(compile.Messages.empty());
    // The reason is also appended as a message against the project file, with line and column 0,
    // so a reader of the messages alone still learns why the build failed.
    EXPECT_EQ(compile.Messages.back(),
              (TCompilerMessage{TCompilerMessageKind::Fatal, compile.ProjectFile, 0, 0, compile.Error}));
  }
  Loop().ProcessMessages();
  EXPECT_TRUE(Started.empty());
  EXPECT_FALSE(fs::exists(Target));
}

TEST_F(HostBuildTest, WhenTheHostGoesWhatItStartedEnds) {
  // A program that would run for two minutes, one plainly and one under gdb.
  Activate(Hello, "Hang");
  EXPECT_TRUE(Execute(THostBuild::RunNoDebugActionName));
  ASSERT_TRUE(Loop().WaitUntil([&] { return Started.size() == 1; }, Patience));
  EXPECT_TRUE(Execute(THostBuild::RunActionName));
  // Two entries: the plain program's "created" and then the debugged one's. That order makes index
  // 0 of Processes the plain program and index 1 the debugged one.
  ASSERT_TRUE(Loop().WaitUntil([&] { return DebuggerLog->Log.size() == 2; }, Patience));
  EXPECT_TRUE(Build->IsDebugging());
  EXPECT_FALSE(Execute(THostBuild::RunActionName)) << "one debug session at a time";
  Loop().ProcessMessages();
  const int plain = Started[0].ProcessId;
  const int debugged = DebuggerLog->Processes[1]->GetProcessId();
  EXPECT_EQ(DebuggerLog->Processes[0]->GetProcessId(), plain);
  // Shows that both ids belong to running programs. Without this, the empty paths expected after
  // the reset could just as well come from wrong ids.
  EXPECT_EQ(System::GetProcessImagePath(plain), Target);
  EXPECT_EQ(System::GetProcessImagePath(debugged), Target);

  // Ending the programs has to be finished when this returns, because the checks that follow do
  // not run the loop first.
  Build.reset();
  // Both are gone (at most a zombie of the debugged one is left for init to reap), and the debug session ended.
  EXPECT_EQ(System::GetProcessImagePath(plain), "");
  EXPECT_EQ(System::GetProcessImagePath(debugged), "");
  EXPECT_EQ(DebuggerLog->Log, (std::vector<std::string>{"created not current", "created current",
                                                        "destroyed not current", "destroyed current"}));
  EXPECT_FALSE(Debugger->GetCurrentProcess());
  // What the threads queued before they were stopped does nothing now.
  Loop().ProcessMessages();
  // The debugger's notifiers heard of both ends during the reset, but OnProcessEnded is not called
  // for programs that end because the host goes.
  EXPECT_TRUE(Ended.empty());

  // A build under way when the host goes: fpc is ended, nothing is reported.
  MakeBuild();
  // The executable of the Hang build is still there and would defeat the last check, which takes a
  // missing Target as proof that the interrupted build produced nothing.
  fs::remove_all(Dir / "bin");
  EXPECT_TRUE(Execute(THostBuild::RunNoDebugActionName));
  Build.reset();
  Loop().ProcessMessages();
  // The log still holds the earlier builds, so only its last entry is looked at: a "before" with
  // no "after" following it.
  EXPECT_EQ(CompileLog->Log.back(), "before Hello.dproj");
  EXPECT_FALSE(fs::exists(Target));
}

} // namespace
