// quorvex-testclient as a child process against a real listener on loopback: what the window hears from a test
// process that reports normally, selectively, as a discovery, dies mid-run, posts garbage or cannot report.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ListenerTestSupport.h"
#include "Quorvex.Listener.Rest.h"
#include "Quorvex.Settings.h"
#include "System/IniFiles.h"
#include "TestHttpClient.h"
#include "Vcl/Classes.h"
#include "Vcl/Dialogs.h"

// Drives the client through two tables of cases and a field-by-field check. The fixture writes a
// tests file into a fresh directory, Listen starts a listener whose address goes into the
// configuration there, and Run starts the child while the loop serves its requests. What arrives
// lands in the shared delegate, whose Calls and Batches the tests compare with an expected trace,
// next to the child's exit status and output. Listen must come before Run, and the records are
// cleared between runs because listener and delegate live for the whole test.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using ListenerTests::FreePorts;
using ListenerTests::TRecordingDelegate;
using ListenerTests::WhileServingLoop;
using Quorvex::TResultType;
using testing::HasSubstr;
using testing::IsEmpty;

struct TChildResult {
  int ExitCode = -1; // -1 when a signal ended it
  int Signal = 0;
  std::string Output; // standard output and error together
};

// Runs the client and waits for it; a client still running after the deadline is killed and fails the test.
TChildResult RunClient(const std::vector<std::string> &args) {
  std::vector<std::string> argv{QUORVEX_TESTCLIENT};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> argp;
  // argp points into the strings of argv, so argv must not grow or change between this loop and
  // the spawn.
  for (auto &a : argv)
    argp.push_back(a.data());
  argp.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps the two original descriptors out of the client. The copies that dup2 makes
  // on 1 and 2 don't inherit the flag, so they stay open as its output.
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, which is why the message below uses rc, unlike
  // the pipe error above, which comes from errno.
  const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent still holds a write end, read never reports end of file, and the loop below
  // would run into its deadline even after the client had ended.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error(std::string("cannot start the test client: ") + std::strerror(rc));
  }

  TChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  for (;;) {
    // Recomputed on each pass, so the 8 seconds cover the whole run: if output arrives after 3
    // seconds, the next poll waits at most about 5.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    // The test for left comes first because poll takes a negative timeout as "wait forever".
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      ADD_FAILURE() << "the test client did not end in time; killed";
      kill(pid, SIGKILL);
      break;
    }
    char chunk[4096];
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    // Zero means that the last write end is closed, normally because the client has ended. Output
    // that comes in several chunks is joined until then.
    if (n <= 0)
      break;
    result.Output.append(chunk, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  // Reached from both exits of the loop, so the child is reaped even after a kill; a killed client
  // shows up as Signal 9 (SIGKILL) with ExitCode still -1.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    result.ExitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.Signal = WTERMSIG(status);
  return result;
}

// Records each batch as its results' types and full names: "AddResults[Running:P.a]".
class TTypedDelegate : public TRecordingDelegate {
public:
  using TRecordingDelegate::TRecordingDelegate;
  // The base class keeps its own record of the call, and Trace pairs the two: the n-th entry in
  // Calls that starts with "AddResults[" belongs to Batches[n]. Two results give one line, such as
  // "AddResults[Passed:P.a,Failed:P.b]".
  void AddResults(const Quorvex::TTestResults &results) override {
    TRecordingDelegate::AddResults(results);
    std::string line = "AddResults[";
    for (std::size_t i = 0; i < results.size(); ++i)
      line += (i ? "," : "") + std::string(Quorvex::ResultTypeNames[Ord(results[i].ResultType)]) + ":" +
              results[i].FullName;
    Batches.push_back(line + "]");
  }
  // The calls in order, with each batch shown typed.
  std::vector<std::string> Trace() const {
    // Calls and Batches must be cleared together. With more batch entries in Calls than in
    // Batches, at() throws instead of showing a wrong line.
    std::vector<std::string> trace;
    std::size_t batch = 0;
    for (const auto &call : Calls)
      trace.push_back(call.starts_with("AddResults[") ? Batches.at(batch++) : call);
    return trace;
  }
  std::vector<std::string> Batches;
};

// The lines differ on purpose: a comment, a blank line, a lower-case result type, a CR before the
// line end, and a message with a tab in it. FillsEveryFieldOfAResult expects that tab to be kept
// and the CR to be gone.
constexpr const char *ThreeTests = "Unit1.TFoo\tTestA\tPassed\n"
                                   "# a comment, then a blank line\n"
                                   "\n"
                                   "Unit1.TFoo\tTestB\tfailed\texpected 1 but was 2\tin Check\r\n"
                                   "Unit1.TBar\tTestC\tSkipped\n";

class TestClient : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the string must be writable and holds the real
    // directory name only after the call.
    std::string pattern = (fs::temp_directory_path() / "quorvex-testclient-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    WriteFile("tests.txt", ThreeTests);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  void WriteFile(const std::string &name, const std::string &content) {
    // The temporary stream closes at the end of the statement, so the content is written out
    // before a client is started. An existing file is replaced.
    std::ofstream(Dir / name, std::ios::binary) << content;
  }

  // A listener on a free loopback port that has written its base URL into the directory's client configuration.
  void Listen() {
    Quorvex::TQuorvexSettings settings;
    // With both bounds equal, the listener has a single port to choose from.
    settings.PortMin = settings.PortMax = FreePorts(1);
    settings.HostName = "127.0.0.1";
    Listener = std::make_unique<Quorvex::TQuorvexRestListener>(
        Quorvex::TRestListenerServices{Loop, Dialogs,
                                       [this](const std::string &file, int line, int column) {
                                         // Goes into the same list as the delegate's calls, so
                                         // that a trace also fixes when the file was opened
                                         // relative to the results and the finish.
                                         Delegate->Calls.push_back("Open(" + file + "," + std::to_string(line) + "," +
                                                                   std::to_string(column) + ")");
                                       }},
        WindowToken, settings);
    Listener->ApplySettings(settings);
    ASSERT_TRUE(Listener->Active());
    System::TIniFile ini((Dir / "QuorvexSettings.ini").string());
    Listener->WriteClientSettings(nullptr, ini);
  }

  // Runs the client on this directory's configuration and tests while the loop serves the listener, then
  // delivers everything the listener queued.
  TChildResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config-dir", Dir.string(), "--tests", (Dir / "tests.txt").string()});
    TChildResult result = WhileServingLoop(Loop, [&] { return RunClient(args); });
    // The tests read the delegate right after Run returns; calls still queued when the client
    // ended would otherwise be missing from the trace or turn up in the next one.
    Loop.ProcessMessages();
    return result;
  }

  fs::path Dir;
  // The order of these members matters. Delegate is built from Loop and WindowToken from Delegate,
  // and destruction runs backwards, so the listener goes first, while the loop, dialogs and
  // delegate that it was given still exist.
  Vcl::TDeterministicLoop Loop;
  Vcl::TScriptedDialogService Dialogs;
  std::shared_ptr<TTypedDelegate> Delegate = std::make_shared<TTypedDelegate>(Loop);
  // The deleter does nothing: Delegate alone owns the object, and this pointer gives the listener
  // an ownership count of its own.
  std::shared_ptr<Quorvex::IQuorvexListenerDelegate> WindowToken{Delegate.get(), [](auto *) {}};
  std::unique_ptr<Quorvex::TQuorvexRestListener> Listener;
};

// ---- Runs the window hears about ----

struct TRunCase {
  const char *Name;
  // As the cases show, the first flag is false for a discovery and the second asks for a Running
  // notice before each result.
  Quorvex::TRunOptions Options;
  // Left empty, no selection is made and the three tests run.
  std::vector<std::string> Selected;
  std::vector<std::string> Args;
  std::vector<std::string> Trace; // after GetOptions, GetSelectedTests
  int ExitCode;                   // -1: the client must die by SIGABRT
  const char *Says = "";
};

// TestsStarted carries the number of tests that will be reported: three selected names, one of
// them unknown, give 2. "--die-after" counts results and not Running notices, so with 1 the notice
// and the result of TestA both arrive, and nothing of TestB. A client that dies leaves a trace
// without TestsFinished. The openfile name holds a space and a plus sign, which must survive the
// trip through the URL; the column, which the argument doesn't give, arrives as 1.
const std::vector<TRunCase> RunCases = {
    {"progress: a Running notice, then the result, test by test; openfile before the end",
     {true, true},
     {},
     {"--openfile", "My Unit+1.pas:42"},
     {"TestsStarted(3)", "AddResults[Running:Unit1.TFoo.TestA]", "AddResults[Passed:Unit1.TFoo.TestA]",
      "AddResults[Running:Unit1.TFoo.TestB]", "AddResults[Failed:Unit1.TFoo.TestB]",
      "AddResults[Running:Unit1.TBar.TestC]", "AddResults[Skipped:Unit1.TBar.TestC]", "Open(My Unit+1.pas,42,1)",
      "TestsFinished"},
     0},
    {"no progress: one batch",
     {true, false},
     {},
     {},
     {"TestsStarted(3)", "AddResults[Passed:Unit1.TFoo.TestA,Failed:Unit1.TFoo.TestB,Skipped:Unit1.TBar.TestC]",
      "TestsFinished"},
     0},
    {"selected tests only, names ignoring case, unknown names ignored",
     {true, false},
     {"unit1.tfoo.testb", "Unit1.TBar.TestC", "Unit9.TNone.TestX"},
     {},
     {"TestsStarted(2)", "AddResults[Failed:Unit1.TFoo.TestB,Skipped:Unit1.TBar.TestC]", "TestsFinished"},
     0},
    {"discovery: every test as Skipped in one batch, even with progress",
     {false, true},
     {},
     {},
     {"TestsStarted(3)", "AddResults[Skipped:Unit1.TFoo.TestA,Skipped:Unit1.TFoo.TestB,Skipped:Unit1.TBar.TestC]",
      "TestsFinished"},
     0},
    {"dies after the first result",
     {true, true},
     {},
     {"--die-after", "1"},
     {"TestsStarted(3)", "AddResults[Running:Unit1.TFoo.TestA]", "AddResults[Passed:Unit1.TFoo.TestA]"},
     -1},
    {"dies after a batch of two, before finishing",
     {true, false},
     {},
     {"--die-after", "2"},
     {"TestsStarted(3)", "AddResults[Passed:Unit1.TFoo.TestA,Failed:Unit1.TFoo.TestB]"},
     -1},
    {"dies right after starting", {true, true}, {}, {"--die-after", "0"}, {"TestsStarted(3)"}, -1},
    {"garbage is refused, and the run goes on on the same listener",
     {true, false},
     {},
     {"--garbage"},
     {"TestsStarted(3)", "AddResults[Passed:Unit1.TFoo.TestA,Failed:Unit1.TFoo.TestB,Skipped:Unit1.TBar.TestC]",
      "TestsFinished"},
     0,
     "--garbage: the listener answered 500"},
};

TEST_F(TestClient, ReportsEachKindOfRunAsTheProtocolSays) {
  // One listener serves the whole table, so the cases that follow a dead client also show that an
  // unfinished run doesn't block the next one.
  Listen();
  for (const TRunCase &c : RunCases) {
    SCOPED_TRACE(c.Name);
    Delegate->Calls.clear();
    Delegate->Batches.clear();
    Delegate->Options = c.Options;
    Delegate->SelectedTests = c.Selected;
    const TChildResult r = Run(c.Args);
    // Each run asks for these two first, a discovery included, so the table leaves them out.
    std::vector<std::string> expected{"GetOptions", "GetSelectedTests"};
    expected.insert(expected.end(), c.Trace.begin(), c.Trace.end());
    EXPECT_EQ(Delegate->Trace(), expected) << r.Output;
    if (c.ExitCode < 0)
      EXPECT_EQ(r.Signal, SIGABRT) << r.Output;
    else
      EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Output;
    EXPECT_THAT(r.Output, HasSubstr(c.Says));
  }
  // Checked once after the loop, so they cover the calls of the whole table.
  EXPECT_FALSE(Delegate->OffMainThread);
  EXPECT_THAT(Dialogs.Shown(), IsEmpty());
}

TEST_F(TestClient, FillsEveryFieldOfAResult) {
  Listen();
  Delegate->Options = {true, false};
  const TChildResult r = Run({"--delay-ms", "7"});
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  ASSERT_EQ(Delegate->Results.size(), 3u);
  // The whole record is compared, so a field that isn't set here is expected to have its default
  // value.
  Quorvex::TTestResult failed;
  failed.ResultType = TResultType::Failed;
  failed.TestName = failed.MethodName = "TestB";
  failed.FixtureName = failed.ClassName = "TFoo";
  failed.UnitName = "Unit1";
  failed.Path = "Unit1.TFoo";
  failed.FullName = "Unit1.TFoo.TestB";
  failed.Duration = 7; // the delay is the time the test "took"
  failed.ExceptionMessage = "expected 1 but was 2\tin Check";
  failed.Executed = true;
  EXPECT_EQ(Delegate->Results[1], failed);

  // Without this the size check below would not speak for the second run alone.
  Delegate->Results.clear();
  Delegate->Options = {false, false};
  ASSERT_EQ(Run({}).ExitCode, 0);
  ASSERT_EQ(Delegate->Results.size(), 3u);
  // The same line of the tests file that gave a failure with a message above; a discovery must
  // take only its name.
  EXPECT_EQ(Delegate->Results[1].Status, "not run");
  EXPECT_EQ(Delegate->Results[1].ExceptionMessage, "") << "a discovery runs nothing, so no test failed";
  EXPECT_EQ(Delegate->Results[1].Duration, 0);
}

// ---- Test processes that cannot or will not report ----

struct TRefusalCase {
  const char *Name;
  std::vector<std::string> Args;
  std::optional<std::string> Ini; // the client configuration; absent: the listener's own; "{free}": a dead port
  const char *Tests;              // the tests file; nullptr: the three tests
  int ExitCode;
  const char *Says;
};

// The exit codes form groups: 1 for a client told not to connect, 2 for an unusable configuration,
// 3 for a listener that doesn't answer, 4 for bad arguments or a bad tests file. Says pins the
// reason, since several cases share a code.
const std::vector<TRefusalCase> RefusalCases = {
    {"never connects", {"--never-connect"}, std::nullopt, nullptr, 1, "without contacting http://127.0.0.1:"},
    {"no configuration file", {}, "", nullptr, 2, "QuorvexSettings.ini: no such file"},
    {"no BaseUrl", {}, "[Config]\r\nOther=1\r\n", nullptr, 2, "no BaseUrl in section [Config]"},
    {"BaseUrl not loopback", {}, "[Config]\nBaseUrl=http://192.0.2.1:8102\n", nullptr, 2, "no loopback address"},
    {"BaseUrl not http", {}, "[Config]\nBaseUrl=ftp://127.0.0.1:8102\n", nullptr, 2, "is not an http URL"},
    {"nothing listens", {}, "{free}", nullptr, 3, "GET http://127.0.0.1:"},
    {"a line without result type",
     {},
     std::nullopt,
     "Unit1.TFoo\tTestA\tPassed\nUnit1.TFoo\tTestB\n",
     4,
     "tests.txt:2: expected Path<TAB>TestName<TAB>ResultType"},
    {"Running as a result", {}, std::nullopt, "Unit1.TFoo\tTestA\tRunning\n", 4, "Running is no final result"},
    {"an empty test name", {}, std::nullopt, "Unit1.TFoo\t\tPassed\n", 4, "tests.txt:1: the test name is empty"},
    {"a delay above the bound", {"--delay-ms", "5001"}, std::nullopt, nullptr, 4, "from 0 to 5000"},
    {"openfile without a line", {"--openfile", "Unit1.pas"}, std::nullopt, nullptr, 4, "is not FILE:LINE"},
    {"an unknown flag", {"--fast"}, std::nullopt, nullptr, 4, "unknown argument \"--fast\""},
};

TEST_F(TestClient, SaysWhyItCannotReportAndContactsNoOne) {
  // A working listener is there throughout, so an empty call list means that the client kept quiet
  // or went elsewhere, not that nobody could have heard it.
  Listen();
  for (const TRefusalCase &c : RefusalCases) {
    SCOPED_TRACE(c.Name);
    Delegate->Calls.clear();
    // Written anew for each case, because an earlier one may have left its faulty lines behind.
    WriteFile("tests.txt", c.Tests ? c.Tests : ThreeTests);
    // Removed first, so that the case whose Ini is present but empty, and which none of the
    // branches below handles, runs without a configuration.
    fs::remove(Dir / "QuorvexSettings.ini");
    if (!c.Ini) {
      System::TIniFile ini((Dir / "QuorvexSettings.ini").string());
      Listener->WriteClientSettings(nullptr, ini);
    } else if (*c.Ini == "{free}") {
      // The port was free a moment ago and nothing is started on it, so the client's first request
      // finds no listener.
      WriteFile("QuorvexSettings.ini", "[Config]\nBaseUrl=http://127.0.0.1:" + std::to_string(FreePorts(1)) + "\n");
    } else if (!c.Ini->empty()) {
      WriteFile("QuorvexSettings.ini", *c.Ini);
    }
    const TChildResult r = Run(c.Args);
    EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Output;
    EXPECT_THAT(r.Output, HasSubstr(c.Says));
    // Not even GetOptions, the first call of a normal run, may appear.
    EXPECT_THAT(Delegate->Calls, IsEmpty());
  }
}

} // namespace
