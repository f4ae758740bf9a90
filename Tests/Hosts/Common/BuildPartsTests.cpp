// The parts of the host's run commands that need no compiler: fpc's messages, bounded output, lines, gdb's output,
// the IDE notifiers, and the build inputs read from a project.
#include "BuildPrinters.h"
#include "ChildProcess.h"
#include "CompilerMessages.h"
#include "FakeIde.h"
#include "FpcCommand.h"
#include "GdbRunner.h"
#include "HostNotifiers.h"
#include "System/Processes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace Host;
using ToolsAPI::TFileNotification;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------------------------------
// Compiler messages

TEST(CompilerMessages, LinesOfFpcBecomeMessages) {
  using K = TCompilerMessageKind;
  struct TCase {
    std::string Line;
    // Empty for a line that is no message of the compiler.
    std::optional<TCompilerMessage> Expected;
  };
  // The fields are kind, file, line, column and text. A position without a column, as in
  // "Tests.dpr(30)", gives column 0; a message without a position gives an empty file and 0, 0. In
  // "My(2).pas(5,9)" only the last parentheses are the position, so a file name may have its own.
  const TCase cases[] = {
      {"/src/Calc.pas(12,4) Error: Identifier not found \"Foo\"",
       TCompilerMessage{K::Error, "/src/Calc.pas", 12, 4, "Identifier not found \"Foo\""}},
      {"/src/Calc.pas(7,16) Warning: Variable \"Count\" does not seem to be initialized",
       TCompilerMessage{K::Warning, "/src/Calc.pas", 7, 16, "Variable \"Count\" does not seem to be initialized"}},
      // fpc names the module itself relatively: it is taken from the directory fpc ran in.
      {"Tests.dpr(30) Fatal: There were 1 errors compiling module, stopping",
       TCompilerMessage{K::Fatal, "/base/Tests.dpr", 30, 0, "There were 1 errors compiling module, stopping"}},
      {"./Shared/Unit1.pas(3,1) Hint: Unit \"SysUtils\" not used in Unit1",
       TCompilerMessage{K::Hint, "/base/Shared/Unit1.pas", 3, 1, "Unit \"SysUtils\" not used in Unit1"}},
      {"/src/a (copy)/My(2).pas(5,9) Note: Local variable \"x\" not used",
       TCompilerMessage{K::Note, "/src/a (copy)/My(2).pas", 5, 9, "Local variable \"x\" not used"}},
      {"Error: /usr/bin/ppcx64 returned an error exitcode",
       TCompilerMessage{K::Error, "", 0, 0, "/usr/bin/ppcx64 returned an error exitcode"}},
      {"Fatal: Compilation aborted", TCompilerMessage{K::Fatal, "", 0, 0, "Compilation aborted"}},
      {"Free Pascal Compiler version 3.2.2 [2023/03/30] for x86_64", std::nullopt},
      {"Compiling /src/Calc(3).pas", std::nullopt},
      {"Linking /out/Tests", std::nullopt},
      {"/src/Calc.pas(x,4) Error: not a position", std::nullopt},
      {"/src/Calc.pas(12,4) Failure: no kind fpc prints", std::nullopt},
      {"", std::nullopt},
  };
  // "/base" stands for the directory fpc ran in: it goes in front of relative names, and a leading
  // "./" is dropped, while absolute names stay as they are.
  for (const auto &c : cases)
    EXPECT_EQ(ParseCompilerMessage(c.Line, "/base"), c.Expected) << c.Line;
}

// ---------------------------------------------------------------------------------------------------------------------
// Bounded output and lines

TEST(BoundedText, KeepsTheBeginningAndTheEndAndCountsWhatWasLeftOut) {
  // Room for the first 4 bytes and the last 3. Four bytes fit into the beginning alone, so the
  // text comes back whole, without a note.
  TBoundedText small(4, 3);
  small.Append("ab");
  small.Append("cd");
  EXPECT_EQ(small.Text(), "abcd");
  EXPECT_FALSE(small.Truncated());

  // Of the 26 letters the first 4 and the last 3 are kept, which leaves out 26 - 7 = 19.
  TBoundedText text(4, 3);
  for (char c = 'a'; c <= 'z'; ++c)
    text.Append(std::string(1, c)); // byte by byte, so the tail's front is dropped many times
  EXPECT_EQ(text.Size(), 26u);
  EXPECT_TRUE(text.Truncated());
  EXPECT_EQ(text.Text(), "abcd\n[... 19 bytes left out ...]\nxyz");

  // A single piece larger than both parts together is split the same way: of 1003 bytes 2 + 2 are
  // kept and 999 left out, and the end is "nd", not "end".
  TBoundedText bulk(2, 2);
  bulk.Append(std::string(1000, 'x') + "end");
  EXPECT_EQ(bulk.Text(), "xx\n[... 999 bytes left out ...]\nnd");
}

TEST(LineSplitter, CutsLinesAcrossPiecesAndLongLinesIntoPieces) {
  std::vector<std::pair<std::string, bool>> lines;
  const auto onLine = [&](std::string_view line, bool complete) { lines.emplace_back(line, complete); };
  // With a limit of 5, "0123456789ab" comes out as "01234" and "56789", both marked incomplete,
  // and then "ab", which is complete because its newline follows in the next piece.
  TLineSplitter splitter(5);
  for (const std::string_view piece : {"ab", "c\r\nde", "\n", "0123456789ab", "\nlast"})
    splitter.Feed(piece, onLine);
  // Finish hands over what is left without a newline, here "last", and marks it complete. Without
  // this call the last line of a program that ends without a newline would be lost.
  splitter.Finish(onLine);
  const std::vector<std::pair<std::string, bool>> expected{{"abc", true},    {"de", true}, {"01234", false},
                                                           {"56789", false}, {"ab", true}, {"last", true}};
  EXPECT_EQ(lines, expected);
}

TEST(ChildProcess, NamesHowAProcessEnded) {
  // The fields are the kind, the exit code and the signal; the one that does not belong to the
  // kind is 0.
  EXPECT_EQ(DescribeExit({TProcessExit::TKind::Exited, 3, 0}), "exited with code 3");
  EXPECT_EQ(DescribeExit({TProcessExit::TKind::Signaled, 0, SIGABRT}), "ended with signal 6 (SIGABRT)");
  EXPECT_EQ(DescribeExit({TProcessExit::TKind::Signaled, 0, SIGKILL}), "ended with signal 9 (SIGKILL)");
  EXPECT_EQ(SignalName(SIGSEGV), "SIGSEGV");
}

TEST(ChildProcess, CapturesOutputAndErrorInOrderWithoutAShell) {
  // The arguments reach the program as they are: no shell splits or expands them.
  TChildProcess child =
      TChildProcess::Start("/bin/sh", {"-c", "echo out; echo err >&2; echo \"$1\"; exit 7", "sh", "$HOME *"}, "/");
  std::string output;
  // An empty stop token can never ask for a stop, so this wait ends only with the process. Both
  // streams land in one string, in the order in which the shell wrote them.
  const TProcessExit exit = child.Wait({}, [&](std::string_view chunk) { output += chunk; });
  EXPECT_EQ(exit, (TProcessExit{TProcessExit::TKind::Exited, 7, 0}));
  EXPECT_EQ(output, "out\nerr\n$HOME *\n");
  // A program that cannot be started is reported by an exception from Start, not by an exit code
  // from Wait.
  EXPECT_THROW(TChildProcess::Start("/nonexistent/program", {}, ""), System::EProcessError);
}

TEST(ChildProcess, AStopEndsTheProcessGroup) {
  // The shell's child (sleep) would keep the pipe open; the wait ends with the shell all the same.
  TChildProcess child = TChildProcess::Start("/bin/sh", {"-c", "sleep 60 & sleep 60"}, "");
  std::stop_source stop;
  // The stop is requested before the wait begins, so Wait has to notice a request that is already
  // there; if it looked only for new ones, the test would take the 60 seconds of the sleep.
  stop.request_stop();
  const TProcessExit exit = child.Wait(stop.get_token(), {});
  EXPECT_EQ(exit, (TProcessExit{TProcessExit::TKind::Signaled, 0, SIGKILL}));
}

// ---------------------------------------------------------------------------------------------------------------------
// gdb's output

TEST(GdbOutputReader, TakesTheMarkersOutAndKeepsTheBacktrace) {
  // A marker is this prefix, with the nonce "abc" that the reader is given below, and a word that
  // says what follows.
  const std::string m = "@@quorvex-abc:";
  // A session in gdb's order: start, process id, the running program, a backtrace, running again,
  // the final signal. "Prozess 4242" is gdb speaking another language, so the id must be found by
  // its number; "process 1" comes later and must not replace it. The backtrace marker follows
  // "partial line" without a newline, since a program can stop in the middle of a line.
  const std::string output = m +
                             "startup\n"
                             "\n"
                             "Program stopped.\n" +
                             m + "pid\n" + "Prozess 4242\n" +
                             "process 1\n"
                             "cmdline = '/t/Tests'\n" +
                             m + "running\n" +
                             "test output\n"
                             "partial line" +
                             m + "backtrace\n" + "#0  0x1 in ABORTHERE () at Helper.pas:22\n" + "#1  0x2 in main ()\n" +
                             m + "running\n" + "@@quorvex-other:exited 0\n" +
                             "Program terminated with signal SIGABRT\n" + m + "signal 6\n";
  // Both limits are larger than the whole session, so nothing is left out of the texts compared
  // below.
  TGdbOutputReader reader("abc", 1024, 1024);
  std::optional<int> pid;
  int reported = 0;
  for (const char c : output) // byte by byte: markers and lines cut anywhere
    if (const auto p = reader.Feed(std::string_view(&c, 1))) {
      // Feed returns the process id from the one call that completes it and nothing from the
      // others, so a caller can act on it at once and only once; the counter checks that.
      pid = p;
      ++reported;
    }
  reader.Finish();
  EXPECT_EQ(pid, 4242);
  EXPECT_EQ(reported, 1);
  // The exit comes from the marker "signal 6", not from gdb's sentence about SIGABRT, which stays
  // in the output as ordinary text.
  EXPECT_EQ(reader.ProgramExit(), (TProcessExit{TProcessExit::TKind::Signaled, 0, SIGABRT}));
  EXPECT_FALSE(reader.EndedByDebugger());
  // The backtrace is kept on its own and also appears in the output, at the place where the
  // program stopped. There it starts on a new line, although the program's "partial line" had no
  // newline.
  EXPECT_EQ(reader.Backtrace(), "#0  0x1 in ABORTHERE () at Helper.pas:22\n#1  0x2 in main ()\n");
  // A marker of another nonce is the program's own text.
  EXPECT_EQ(reader.Output(), "test output\npartial line\n#0  0x1 in ABORTHERE () at Helper.pas:22\n#1  0x2 in main ()\n"
                             "@@quorvex-other:exited 0\nProgram terminated with signal SIGABRT\n");
  EXPECT_NE(reader.StartupText().find("Program stopped."), std::string::npos);
}

TEST(GdbOutputReader, ExitCodesAndAnEndByTheDebugger) {
  // Here one piece holds several markers, the opposite of the byte by byte feeding above. The
  // program ran to its end, so there is no backtrace.
  TGdbOutputReader exited("n", 64, 64);
  exited.Feed("@@quorvex-n:startup\n@@quorvex-n:pid\nprocess 7\n@@quorvex-n:running\n@@quorvex-n:exited 3\n");
  exited.Finish();
  EXPECT_EQ(exited.ProgramExit(), (TProcessExit{TProcessExit::TKind::Exited, 3, 0}));
  EXPECT_EQ(exited.Backtrace(), "");

  TGdbOutputReader ended("n", 64, 64);
  ended.Feed("@@quorvex-n:startup\n@@quorvex-n:pid\nprocess 7\n@@quorvex-n:running\n@@quorvex-n:ended-by-debugger\n");
  ended.Finish();
  EXPECT_TRUE(ended.EndedByDebugger());
  // A program that the debugger ended has no exit of its own. It counts as killed with SIGKILL,
  // and EndedByDebugger tells it apart from one that a real signal ended.
  EXPECT_EQ(ended.ProgramExit(), (TProcessExit{TProcessExit::TKind::Signaled, 0, SIGKILL}));

  // gdb could not load the program: neither a pid nor a running marker comes, so the process id
  // and the exit stay empty and the startup text has to explain the failure. Text before the
  // startup marker is not part of it, and Finish completes the last line with a newline.
  TGdbOutputReader failed("n", 64, 64);
  failed.Feed("/t/Tests: No such file or directory.\n@@quorvex-n:startup\nNo executable file specified.");
  failed.Finish();
  EXPECT_FALSE(failed.ProcessId());
  EXPECT_FALSE(failed.ProgramExit());
  EXPECT_EQ(failed.StartupText(), "No executable file specified.\n");
}

// ---------------------------------------------------------------------------------------------------------------------
// IDE notifiers

struct TLogging {
  // Notifiers of one test write into the same log, so the order of its entries is the order of the
  // calls. The log is held by reference and must outlive them.
  TLogging(std::string name, std::vector<std::string> &log) : Name(std::move(name)), Log(log) {}
  std::string Name;
  std::vector<std::string> &Log;
  // When set, the notifier's BeforeCompile asks for the compile to be cancelled.
  bool CancelCompile = false;
  // Called by the plain notifier at the end of FileNotification, after the entry is logged, so
  // that a test can change the list of notifiers in the middle of an event.
  std::function<void()> OnEvent;
};

// A notifier of the oldest form only.
class TLoggingNotifier : public TLogging, public ToolsAPI::TNotifierObject, public ToolsAPI::IOTAIDENotifier {
public:
  using TLogging::TLogging;
  void FileNotification(TFileNotification, const std::string &fileName, bool &cancel) override {
    Log.push_back(Name + " file " + fileName + (cancel ? " cancelled" : ""));
    if (OnEvent)
      OnEvent();
  }
  void BeforeCompile(const std::shared_ptr<ToolsAPI::IOTAProject> &, bool &cancel) override {
    Log.push_back(Name + " before");
    // Only ever sets the flag: a notifier that has no objection must not take back the cancel of
    // one called before it.
    cancel = cancel || CancelCompile;
  }
  void AfterCompile(bool succeeded) override { Log.push_back(Name + " after " + std::to_string(succeeded)); }
};

// A notifier of the newest form, which also has the older ones.
class TLoggingNotifier80 : public TLogging, public ToolsAPI::TNotifierObject, public ToolsAPI::IOTAIDENotifier80 {
public:
  using TLogging::TLogging;
  void FileNotification(TFileNotification, const std::string &, bool &) override {}
  // The older forms log "old" or "after50". The host should call only the newest form, so an event
  // that came through an older one would show up as an extra entry in the log.
  void BeforeCompile(const std::shared_ptr<ToolsAPI::IOTAProject> &, bool &) override { Log.push_back(Name + " old"); }
  void AfterCompile(bool) override { Log.push_back(Name + " old"); }
  void BeforeCompile(const std::shared_ptr<ToolsAPI::IOTAProject> &, bool isCodeInsight, bool &cancel) override {
    Log.push_back(Name + " before80 insight=" + std::to_string(isCodeInsight));
    cancel = cancel || CancelCompile;
  }
  void AfterCompile(bool, bool) override { Log.push_back(Name + " after50"); }
  void AfterCompile(const std::shared_ptr<ToolsAPI::IOTAProject> &project, bool succeeded, bool) override {
    // A compile without a project is logged as "-", since there is no file name to ask for.
    Log.push_back(Name + " after80 " + (project ? project->GetFileName() : "-") + " " + std::to_string(succeeded));
  }
};

TEST(HostNotifiers, EventsReachEachNotifierInItsNewestForm) {
  std::vector<std::string> log;
  THostNotifiers notifiers;
  const auto plain = std::make_shared<TLoggingNotifier>("plain", log);
  const auto newest = std::make_shared<TLoggingNotifier80>("newest", log);
  // Add returns the index by which a notifier is removed again, counting from 0.
  EXPECT_EQ(notifiers.Add(plain), 0);
  EXPECT_EQ(notifiers.Add(newest), 1);
  // The notifier called last asks for the cancel, so the flag has to come back through the host to
  // the caller.
  newest->CancelCompile = true;
  bool cancel = false;
  // The first true is the code insight flag. It reaches only the newest form, as "insight=1"; the
  // plain notifier has no parameter for it.
  notifiers.BeforeCompile(nullptr, true, cancel);
  EXPECT_TRUE(cancel);
  notifiers.AfterCompile(nullptr, true, false);
  // Each notifier appears once for each event, in the order of adding, and no entry is from an
  // older form.
  const std::vector<std::string> expected{"plain before", "newest before80 insight=1", "plain after 1",
                                          "newest after80 - 1"};
  EXPECT_EQ(log, expected);
}

TEST(HostNotifiers, ANotifierRemovedDuringAnEventHearsNoMoreOfIt) {
  std::vector<std::string> log;
  THostNotifiers notifiers;
  // The test keeps its own reference, so the notifier still exists after it has removed itself
  // from the list in its own event.
  const auto first = std::make_shared<TLoggingNotifier>("first", log);
  const int firstIndex = notifiers.Add(first);
  const int secondIndex = notifiers.Add(std::make_shared<TLoggingNotifier>("second", log));
  int added = -1;
  // The first removes the second and itself, and adds a third, which hears only later events.
  first->OnEvent = [&] {
    notifiers.Remove(secondIndex);
    notifiers.Remove(firstIndex);
    added = notifiers.Add(std::make_shared<TLoggingNotifier>("third", log));
    first->OnEvent = nullptr;
  };
  bool cancel = false;
  notifiers.FileNotification(TFileNotification::FileOpened, "a.pas", cancel);
  notifiers.FileNotification(TFileNotification::FileOpened, "b.pas", cancel);
  // For "a.pas" only the first is called: the second was removed before its turn, and the third
  // was added too late. For "b.pas" only the third is left.
  const std::vector<std::string> expected{"first file a.pas", "third file b.pas"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(added, 2); // indexes are never handed out twice
  EXPECT_EQ(notifiers.Count(), 1u);
  notifiers.Remove(secondIndex); // gone already: nothing
  EXPECT_EQ(notifiers.Count(), 1u);
}

// ---------------------------------------------------------------------------------------------------------------------
// Build inputs

// A project file in a directory of the test's own, /tmp/.../w/app/Tests.dproj, with its main source where a test puts
// it.
class BuildInputsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test's name keep runs at the same time apart. A directory left by an
    // earlier process with the same id is removed first, because a leftover main source would
    // change what the tests find.
    Root = fs::temp_directory_path() / ("quorvex-inputs-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Root);
    // The project lies one level below w, so that a path such as "..\Shared" still ends inside the
    // test's own directory.
    fs::create_directories(Root / "w/app/src");
    W = (Root / "w").string();
    Project = Ide.AddProject(W + "/app/Tests.dproj");
  }
  void TearDown() override { fs::remove_all(Root); }
  // The name is simply appended to W, so it has to begin with a slash, and its directory must
  // exist already.
  void Touch(const std::string &file) { std::ofstream(W + file) << "program Tests; begin end.\n"; }

  FakeIde::TFakeIde Ide;
  fs::path Root;
  std::string W;
  std::shared_ptr<FakeIde::TFakeProject> Project;
};

TEST_F(BuildInputsTest, TheActiveConfigurationEvaluatedAsForABuild) {
  const auto base = Project->Options->AddConfiguration("Base");
  base->SetValue("DCC_Define", "QUORVEX");
  // One entry for each rule: "..\Shared" has backslashes and is relative to the project, " lib "
  // has blanks to trim, the empty entry is dropped, and the rest take their values from the
  // environment, the platform and the configuration's name.
  base->SetValue("DCC_UnitSearchPath", "..\\Shared; lib ;;$(QUORVEX_TEST_ROOT)/units;$(Platform)/$(Config)");
  base->SetValue("DCC_ExeOutput", "bin\\$(Config)");
  const auto test = Project->Options->AddConfiguration("Test", base);
  // $(DCC_Define) inside DCC_Define means the parent's value, so this becomes "QUORVEX; TESTING ;"
  // and, trimmed and without the empty entry, two defines.
  test->SetValue("DCC_Define", "$(DCC_Define); TESTING ;");
  test->SetValue("DCC_IncludePath", "inc");
  Project->Options->SetActiveConfiguration(test);
  Project->Platform = "Linux64";
  // Set before the inputs are read, since the search path takes $(QUORVEX_TEST_ROOT) from the
  // environment.
  setenv("QUORVEX_TEST_ROOT", "/root-of-tests", 1);
  Touch("/app/src/Tests.dpr");
  const auto mainSource = [](const std::shared_ptr<ToolsAPI::IOTAProject> &) { return std::string("src/Tests.dpr"); };

  // The last argument lists further unit directories. They come after the project's own and are
  // expanded in the same way: "$(Config)lib" becomes "Testlib" below the project's directory.
  const TBuildInputs inputs = ReadBuildInputs(Project, mainSource, "/lib/fpcunit;$(Config)lib");
  EXPECT_EQ(inputs.ProjectFile, W + "/app/Tests.dproj");
  EXPECT_EQ(inputs.Configuration, "Test");
  EXPECT_EQ(inputs.MainSource, W + "/app/src/Tests.dpr");
  EXPECT_EQ(inputs.Mode, "delphi");
  EXPECT_EQ(inputs.Defines, (std::vector<std::string>{"QUORVEX", "TESTING"}));
  const std::vector<std::string> search{W + "/Shared",           W + "/app/lib", "/root-of-tests/units",
                                        W + "/app/Linux64/Test", "/lib/fpcunit", W + "/app/Testlib"};
  EXPECT_EQ(inputs.UnitSearchPath, search);
  // Include files are looked for in the unit search path first and then in DCC_IncludePath.
  std::vector<std::string> include = search;
  include.push_back(W + "/app/inc");
  EXPECT_EQ(inputs.IncludePath, include);
  // Without a target name from the options: the output directory and the main source's name.
  EXPECT_EQ(inputs.Target, W + "/app/bin/Test/Tests");
  // Compiled units go below the output directory, in a path with the project file's name and the
  // configuration, so that projects and configurations that share an output directory do not mix
  // their units.
  EXPECT_EQ(inputs.UnitOutputDirectory, W + "/app/bin/Test/lib/Tests.dproj/Test");

  // A target name from the options wins over DCC_ExeOutput, and the unit directory moves with it:
  // "/out/Tests" gives "/out/lib/Tests.dproj/Test".
  Project->SetTargetName("/out/Tests");
  // The mode may be written in any case and comes back in lower case.
  test->SetValue("FPC_Mode", "ObjFPC");
  const TBuildInputs named = ReadBuildInputs(Project, mainSource, "");
  EXPECT_EQ(named.Target, "/out/Tests");
  EXPECT_EQ(named.Mode, "objfpc");
  EXPECT_EQ(named.UnitOutputDirectory, "/out/lib/Tests.dproj/Test");

  // A Lazarus project's syntax mode, unless FPC_Mode says otherwise; without either, objfpc. Its values are the
  // project's options as the IDE evaluates them for a build, not the mode's own text.
  const auto lazarus = Ide.AddProject(W + "/app/Tests.lpi");
  const auto mode = lazarus->Options->AddConfiguration("Default");
  // This value is written in the configuration only. It must not appear among the defines below,
  // where the evaluated option of the same name counts.
  mode->SetValue("DCC_Define", "ONLY_WRITTEN");
  // Without a main source function the file beside the project file is looked for, so it has to
  // exist. It is also what the first project, whose own main source lies in src, falls back to at
  // the end of this test.
  Touch("/app/Tests.lpr");
  EXPECT_EQ(ReadBuildInputs(lazarus, {}, "").Mode, "objfpc");
  lazarus->Options->SetOptionValue("Parsing/SyntaxOptions/SyntaxMode", std::string("Delphi"));
  EXPECT_EQ(ReadBuildInputs(lazarus, {}, "").Mode, "delphi");
  lazarus->Options->SetOptionValue("FPC_Mode", std::string("macpas"));
  lazarus->Options->SetOptionValue("DCC_Define", std::string("QUORVEX;FROM_THE_SCRIPT"));
  const TBuildInputs evaluated = ReadBuildInputs(lazarus, {}, "");
  EXPECT_EQ(evaluated.Mode, "macpas");
  EXPECT_EQ(evaluated.Defines, (std::vector<std::string>{"QUORVEX", "FROM_THE_SCRIPT"}));

  // The default main source: the project option, else the project file's sibling.
  EXPECT_EQ(ReadBuildInputs(Project, {}, "").MainSource, W + "/app/Tests.lpr");
  // The option goes before the sibling, although Tests.lpr still exists; its backslash is turned
  // into a slash.
  Project->Options->SetOptionValue("MainSource", std::string("src\\Tests.dpr"));
  EXPECT_EQ(ReadBuildInputs(Project, {}, "").MainSource, W + "/app/src/Tests.dpr");
}

TEST_F(BuildInputsTest, ProjectsThatCannotBeBuiltSayWhy) {
  Project->AddStandardConfigurations("QUORVEX");
  const auto debug = Project->Options->Configuration("Debug");
  // Turns the outcome into a text to compare: the error's message, or "no error". Only EBuildError
  // is caught, so an exception of another type fails the test. The steps below mend one cause at a
  // time, so that each message has a single reason.
  const auto message = [&](const TMainSourceFunction &mainSource) {
    try {
      ReadBuildInputs(Project, mainSource, "");
    } catch (const EBuildError &error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  const std::string project = "Project '" + W + "/app/Tests.dproj'";
  EXPECT_EQ(message({}),
            project + " has no main source: neither '" + W + "/app/Tests.dpr' nor '" + W + "/app/Tests.lpr' exists");
  // A main source that the function names must exist; the reader does not fall back to the project
  // file's sibling.
  const auto missing = [](const std::shared_ptr<ToolsAPI::IOTAProject> &) { return std::string("Gone.dpr"); };
  EXPECT_EQ(message(missing), project + ": its main source '" + W + "/app/Gone.dpr' does not exist");
  Touch("/app/Tests.dpr");
  debug->SetValue("FPC_Mode", "pascal");
  EXPECT_EQ(message({}), project + ", configuration 'Debug': unknown FPC_Mode 'pascal' (fpc knows fpc, objfpc, "
                                   "delphi, delphiunicode, tp, macpas, extendedpascal and iso)");
  // With the mode cleared and Tests.dpr in place the project is readable, which shows that the
  // errors before came from the causes just mended.
  debug->ClearValue("FPC_Mode");
  EXPECT_EQ(message({}), "no error");
  // A configuration that is its own ancestor.
  const auto base = Project->Options->Configuration("Base");
  // The value refers to its parent's, and Debug, which itself descends from Base, becomes that
  // parent. The lookup would go round for ever, so it gives up after 64 levels with an error.
  base->SetValue("DCC_Define", "$(DCC_Define);X");
  base->SetParent(debug);
  EXPECT_NE(message({}).find("more than 64 levels deep"), std::string::npos) << message({});
  // The ring is opened again before the next check, which is about a project without any options.
  base->SetParent(nullptr);
  Project->RemoveOptions();
  EXPECT_EQ(message({}), project + " has no project options");
}

} // namespace
