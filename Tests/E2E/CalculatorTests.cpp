// The Calculator example (Examples/Calculator) built with fpc and its reporter unit (Clients/FPCUnit), end to end:
// reporting to quorvex-serve, reporting to the listener itself (exactly what arrives, progress, a selected run,
// discovery, a process that aborts), and alone on the console.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "Quorvex.Listener.Rest.h"
#include "Quorvex.Settings.h"
#include "System/IniFiles.h"
#include "Vcl/Classes.h"
#include "Vcl/Dialogs.h"

namespace {

namespace fs = std::filesystem;
using E2E::Clock;
using E2E::TChild;
using Quorvex::TResultType;
using Quorvex::TTestResult;

// The example's tests in the order they run, with what each must report. Line: a text of the test's unit whose line
// the result carries (the failing call), or none for line 0.
struct TExpected {
  const char *FullName;
  TResultType Type;
  const char *Message;
  const char *Line;
};
const std::vector<TExpected> Expected = {
    {"ArithmeticTests.TArithmeticTests.TestAdd", TResultType::Passed, "", nullptr},
    {"ArithmeticTests.TArithmeticTests.TestSubtract", TResultType::Passed, "", nullptr},
    {"ArithmeticTests.TArithmeticTests.TestMultiply", TResultType::Passed, "", nullptr},
    {"ArithmeticTests.TArithmeticTests.TestDivide", TResultType::Passed, "", nullptr},
    {"ArithmeticTests.TArithmeticTests.TestDivideByZero", TResultType::Passed, "", nullptr},
    {"ArithmeticTests.TArithmeticTests.TestAverage", TResultType::Failed,
     R"("average of 1, 2 and 2" expected: <2> but was: <1>)", "FCalc.Average([1, 2, 2])"},
    {"ParserTests.TParserTests.TestEvaluateSum", TResultType::Passed, "", nullptr},
    {"ParserTests.TParserTests.TestEvaluateProduct", TResultType::Error,
     R"(EConvertError: "2*3" is an invalid integer)", "FCalc.Evaluate('2*3')"},
    {"ParserTests.TParserTests.TestEvaluateParentheses", TResultType::Skipped, "parentheses are not supported yet",
     "Ignore('parentheses"},
    {"AbortTests.TAbortTests.TestAbortProcess", TResultType::Skipped,
     "aborts the process only when built with CALC_ABORT_TEST (the Test configuration)", "Ignore('aborts"},
};
constexpr const char *Summary = "10 tests (6 passed, 2 failed, 2 skipped)";

std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text)
    if (c == separator)
      parts.emplace_back();
    else
      parts.back() += c;
  return parts;
}

// The line of the example's unit (the first part of the full name) that holds text.
int LineOf(const std::string &fullName, const char *text) {
  if (!text)
    return 0;
  std::ifstream source(fs::path(QUORVEX_CALCULATOR_SOURCE) / (Split(fullName, '.')[0] + ".pas"));
  std::string line;
  for (int number = 1; std::getline(source, line); ++number)
    if (line.find(text) != std::string::npos)
      return number;
  ADD_FAILURE() << "no line with " << text << " in the unit of " << fullName;
  return -1;
}

// A loopback port that nothing listens on (it was free a moment ago).
int DeadPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                     getsockname(s, reinterpret_cast<sockaddr *>(&address), &size) == 0;
  close(s);
  EXPECT_TRUE(bound);
  return ntohs(address.sin_port);
}

std::string ReadFile(const fs::path &file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Calculator : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char *program : {QUORVEX_CALCULATOR_DELPHI, QUORVEX_CALCULATOR_OBJFPC, QUORVEX_CALCULATOR_ABORT})
      if (std::string(program).empty() || !fs::exists(program))
        GTEST_SKIP() << "the Calculator example is not built (fpc missing)";
    std::string pattern = (fs::temp_directory_path() / "quorvex-calculator-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    // The abort test must not leave a core file behind; children inherit the limit.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!FDir.empty())
      fs::remove_all(FDir, ignored);
  }
  // A copy of program in dir, as a host puts the executable next to its QuorvexSettings.ini.
  fs::path Install(const std::string &program, const fs::path &dir) {
    fs::create_directories(dir);
    const fs::path exe = dir / "CalculatorTests";
    fs::copy_file(program, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
  }
  static void WriteIni(const fs::path &dir, const std::string &baseUrl) {
    std::ofstream(dir / "QuorvexSettings.ini") << "[Config]\r\nBaseUrl=" << baseUrl << "\r\n";
  }
  fs::path FDir;
};

// ---- quorvex-serve ----

TEST_F(Calculator, ReportsToQuorvexServe) {
  enum class TFrom { Ini, Environment, CommandLine };
  struct TCase {
    const char *What;
    const char *Program;
    bool Progress;
    TFrom From;
    const char *Received; // each result once, or also as Running first
  };
  const std::vector<TCase> cases = {
      {"Delphi mode, one batch, the ini file next to the program", QUORVEX_CALCULATOR_DELPHI, false, TFrom::Ini,
       "10 results received"},
      {"objfpc mode, with progress", QUORVEX_CALCULATOR_OBJFPC, true, TFrom::Ini, "20 results received"},
      {"QUORVEX_BASE_URL over the ini file", QUORVEX_CALCULATOR_DELPHI, false, TFrom::Environment,
       "10 results received"},
      {"--base-url over QUORVEX_BASE_URL and the ini file", QUORVEX_CALCULATOR_DELPHI, false, TFrom::CommandLine,
       "10 results received"},
  };
  const std::string dead = "http://127.0.0.1:" + std::to_string(DeadPort());
  int index = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const fs::path serveDir = FDir / ("serve" + std::to_string(++index));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    const std::vector<std::string> serveEnv = {"XDG_CONFIG_HOME=" + (FDir / "config").string(),
                                               "XDG_DATA_HOME=" + (FDir / "data").string()};
    std::vector<std::string> serveArgs = {QUORVEX_SERVE,           "--ports",   "18350-18389", "--host", "127.0.0.1",
                                          "--exit-after-finished", "--timeout", "30"};
    if (c.Progress)
      serveArgs.push_back("--progress");
    serveArgs.push_back(serveDir.string());
    TChild serve(serveArgs, serveEnv);
    ASSERT_TRUE(serve.ReadUntil("Client configuration:", deadline)) << serve.Output;
    const std::string ini = ReadFile(serveDir / "QuorvexSettings.ini");
    const auto at = ini.find("BaseUrl=");
    ASSERT_NE(at, std::string::npos) << ini;
    const std::string live = ini.substr(at + 8, ini.find('\r', at) - at - 8);

    // Where the URL comes from: the file quorvex-serve wrote next to the program, or an override of a file (and an
    // environment) that leads nowhere.
    fs::path exe;
    std::vector<std::string> args, env = {"QUORVEX_BASE_URL="};
    if (c.From == TFrom::Ini)
      exe = Install(c.Program, serveDir);
    else {
      exe = Install(c.Program, FDir / ("elsewhere" + std::to_string(index)));
      WriteIni(exe.parent_path(), dead);
      env = {"QUORVEX_BASE_URL=" + (c.From == TFrom::Environment ? live : dead)};
      if (c.From == TFrom::CommandLine)
        args = {"--base-url", live};
    }
    args.insert(args.begin(), exe.string());
    TChild program(args, env);
    EXPECT_EQ(program.Finish(deadline), 1) << "a test failed and one raised\n" << program.Output;
    EXPECT_NE(program.Output.find("Reporting to " + live + "\n"), std::string::npos) << program.Output;
    EXPECT_NE(program.Output.find(Summary), std::string::npos) << program.Output;

    ASSERT_EQ(serve.Finish(deadline), 0) << serve.Output;
    const std::string &out = serve.Output;
    for (const char *expected :
         {Summary, "Error (1)", "Failed (1)", "Success (6)", "Skipped (2)", "TParserTests.TestEvaluateProduct",
          R"(EConvertError: "2*3" is an invalid integer)", R"("average of 1, 2 and 2" expected: <2> but was: <1>)",
          "TAbortTests", "TestAbortProcess", "the run finished", c.Received})
      EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
    EXPECT_EQ(out.find("Running ("), std::string::npos) << "no test may stay running\n" << out;
  }
}

// ---- the listener itself ----

// The window's side of the listener: answers the two questions as told and keeps what arrives.
class TRecordingWindow : public Quorvex::IQuorvexListenerDelegate {
public:
  void AddResults(const Quorvex::TTestResults &results) override {
    Results.insert(Results.end(), results.begin(), results.end());
    ++Batches;
  }
  void ClearResults() override {}
  void SetProject(const Quorvex::IOTAProjectPtr &) override {}
  void ApplySettings(const Quorvex::TQuorvexSettings &) override {}
  void TestsStarted(std::int32_t totalCount) override { Started.push_back(totalCount); }
  void TestsFinished() override { ++Finished; }
  Quorvex::TRunOptions GetOptions() override { return Options; }
  std::vector<std::string> GetSelectedTests() override { return Selected; }

  Quorvex::TRunOptions Options;
  std::vector<std::string> Selected;
  Quorvex::TTestResults Results;
  std::vector<std::int32_t> Started;
  int Batches = 0;
  int Finished = 0;
};

struct TRun {
  int ExitCode = -1;
  std::string Output;
};

// Starts program next to the client configuration that the listener writes and serves the listener's requests on
// this thread (the main loop) until the program has ended.
TRun RunAgainstListener(const fs::path &exe, TRecordingWindow &window) {
  Vcl::TDeterministicLoop loop;
  Vcl::TScriptedDialogService dialogs;
  std::shared_ptr<Quorvex::IQuorvexListenerDelegate> token(&window, [](auto *) {});
  Quorvex::TQuorvexSettings settings;
  settings.PortMin = 18390;
  settings.PortMax = 18429;
  settings.HostName = "127.0.0.1";
  Quorvex::TQuorvexRestListener listener({loop, dialogs, {}, {}}, token, settings);
  listener.ApplySettings(settings);
  EXPECT_TRUE(listener.Active()) << "no port of 18390-18429 could be taken";
  {
    System::TIniFile ini((exe.parent_path() / "QuorvexSettings.ini").string());
    listener.WriteClientSettings(nullptr, ini);
  }
  TRun run;
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    try {
      TChild child({exe.string()}, {"QUORVEX_BASE_URL="});
      run.ExitCode = child.Finish(Clock::now() + std::chrono::seconds(30));
      run.Output = child.Output;
    } catch (const std::exception &e) {
      run.Output = e.what();
    }
    ended = true;
    loop.Queue([] {}); // wakes the loop so that it sees the end
  });
  EXPECT_TRUE(loop.WaitUntil([&] { return ended.load(); }, std::chrono::seconds(40)));
  waiter.join();
  listener.DeliverQueued(); // what the process sent before it ended, as the expert hands it over at a process end
  loop.ProcessMessages();
  return run;
}

void ExpectResult(const TTestResult &r, const TExpected &e, TResultType type) {
  SCOPED_TRACE(e.FullName);
  const auto parts = Split(e.FullName, '.');
  EXPECT_EQ(r.ResultType, type);
  EXPECT_EQ(r.FullName, e.FullName);
  EXPECT_EQ(r.UnitName, parts[0]);
  EXPECT_EQ(r.ClassName, parts[1]);
  EXPECT_EQ(r.FixtureName, parts[1]);
  EXPECT_EQ(r.MethodName, parts[2]);
  EXPECT_EQ(r.TestName, parts[2]);
  EXPECT_EQ(r.Path, parts[0] + "." + parts[1]);
  EXPECT_EQ(r.Status, "");
  if (type == TResultType::Running) {
    EXPECT_EQ(r.ExceptionMessage, "");
    EXPECT_EQ(r.LineNumber, 0);
  } else {
    EXPECT_EQ(r.ExceptionMessage, e.Message);
    EXPECT_EQ(r.LineNumber, LineOf(e.FullName, e.Line));
  }
}

TEST_F(Calculator, WithProgressEveryTestIsAnnouncedSoThatAnAbortNamesItsTest) {
  TRecordingWindow window;
  window.Options = {true, true};
  const TRun run = RunAgainstListener(Install(QUORVEX_CALCULATOR_ABORT, FDir / "abort"), window);
  EXPECT_EQ(run.ExitCode, 128 + SIGABRT) << run.Output;
  EXPECT_EQ(window.Started, std::vector<std::int32_t>{10});
  EXPECT_EQ(window.Finished, 0) << "the process ended before its run did";
  // Every test is announced before it runs and its result follows; the aborting test stays announced.
  ASSERT_EQ(window.Results.size(), 2 * Expected.size() - 1) << run.Output;
  for (std::size_t i = 0; i < Expected.size(); ++i) {
    ExpectResult(window.Results[2 * i], Expected[i], TResultType::Running);
    if (i + 1 < Expected.size())
      ExpectResult(window.Results[2 * i + 1], Expected[i], Expected[i].Type);
  }
  // A result travels with the next test's notice, or alone at the end of its fixture: fewer posts than records.
  EXPECT_LE(window.Batches, static_cast<int>(Expected.size()) + 3);
  EXPECT_EQ(run.Output.find(Summary), std::string::npos) << run.Output;
}

TEST_F(Calculator, ASelectedRunAndADiscoveryRun) {
  {
    SCOPED_TRACE("selected tests, results in one batch, letter case ignored, unknown names ignored");
    TRecordingWindow window;
    window.Options = {true, false};
    window.Selected = {"ArithmeticTests.TArithmeticTests.TestAverage", "parsertests.tparsertests.testevaluatesum",
                       "Gone.TGone.TestGone"};
    const TRun run = RunAgainstListener(Install(QUORVEX_CALCULATOR_OBJFPC, FDir / "selected"), window);
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_EQ(window.Started, std::vector<std::int32_t>{2});
    EXPECT_EQ(window.Finished, 1);
    EXPECT_EQ(window.Batches, 1);
    ASSERT_EQ(window.Results.size(), 2u) << run.Output;
    ExpectResult(window.Results[0], Expected[5], TResultType::Failed);
    ExpectResult(window.Results[1], Expected[6], TResultType::Passed);
    EXPECT_NE(run.Output.find("2 tests (1 passed, 1 failed, 0 skipped)"), std::string::npos) << run.Output;
  }
  {
    SCOPED_TRACE("discovery: every test as Skipped, not run, none executed");
    TRecordingWindow window;
    window.Options = {false, true};
    const TRun run = RunAgainstListener(Install(QUORVEX_CALCULATOR_ABORT, FDir / "discovery"), window);
    EXPECT_EQ(run.ExitCode, 0) << "the aborting test did not run\n" << run.Output;
    EXPECT_EQ(window.Started, std::vector<std::int32_t>{10});
    EXPECT_EQ(window.Finished, 1);
    ASSERT_EQ(window.Results.size(), Expected.size()) << run.Output;
    for (std::size_t i = 0; i < Expected.size(); ++i) {
      EXPECT_EQ(window.Results[i].FullName, Expected[i].FullName);
      EXPECT_EQ(window.Results[i].ResultType, TResultType::Skipped);
      EXPECT_EQ(window.Results[i].Status, "not run");
      EXPECT_EQ(window.Results[i].ExceptionMessage, "");
    }
    EXPECT_NE(run.Output.find("10 tests discovered, none run"), std::string::npos) << run.Output;
  }
}

// The reporter unit with outcomes that the example does not have.
class Reporter : public Calculator {};

TEST_F(Reporter, OutcomesThatMustArriveIntact) {
  if (std::string(QUORVEX_REPORTER_EDGES).empty())
    GTEST_SKIP() << "the reporter's edge-case program is not built";
  TRecordingWindow window;
  window.Options = {true, false};
  const TRun run = RunAgainstListener(Install(QUORVEX_REPORTER_EDGES, FDir / "edges"), window);
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_EQ(window.Finished, 1);
  ASSERT_EQ(window.Results.size(), 3u) << "the listener took the batch\n" << run.Output;
  // Control characters escaped, the byte that is no UTF-8 replaced, valid UTF-8 kept.
  EXPECT_EQ(window.Results[0].FullName, "EdgeTests.TMessageTests.TestOddBytes");
  EXPECT_EQ(window.Results[0].ExceptionMessage, "tab\tquote\"backslash\\bell\alatin1 \xEF\xBF\xBD utf8 \xC3\xA9");
  // A one-time set-up that fails: its tests did not run, and do not look passed.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(window.Results[i].ResultType, TResultType::Error);
    EXPECT_EQ(window.Results[i].ExceptionMessage, "EInOutError: [SETUP] the database is not reachable");
    EXPECT_EQ(window.Results[i].Status, "not run: TDatabaseSetup failed outside the test");
  }
  EXPECT_EQ(window.Results[1].FullName, "EdgeTests.TDatabaseTests.TestQuery");
  EXPECT_EQ(window.Results[2].FullName, "EdgeTests.TDatabaseTests.TestUpdate");
}

// A peer on loopback, on a thread of its own. With answers > 0 it is a listener that answers that many requests of
// one connection (options with progress, tests, started) and then goes away: the connection and the listening socket
// close. With 0 it accepts every connection and closes it without a word.
class TScriptedListener {
public:
  explicit TScriptedListener(int answers) : FAnswers(answers) {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(FSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(FSocket, 1) != 0 ||
        getsockname(FSocket, reinterpret_cast<sockaddr *>(&address), &size) != 0)
      throw std::runtime_error("no loopback socket");
    Port = ntohs(address.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TScriptedListener() {
    shutdown(FSocket, SHUT_RDWR); // releases an accept that still waits
    FThread.join();
    close(FSocket);
  }
  int Port = 0;
  std::atomic<int> Connections{0};
  std::vector<std::string> Requests; // request lines, complete once the object is destroyed

private:
  void Serve() {
    int connection;
    while ((connection = accept(FSocket, nullptr, nullptr)) >= 0 && FAnswers == 0) {
      ++Connections;
      close(connection);
    }
    if (connection < 0)
      return;
    ++Connections;
    const timeval limit{10, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string buffer;
    const char *bodies[] = {R"({"ExecuteTests":true, "ShowProgress":true})", R"({"SelectedTests":[]})", ""};
    for (const char *body : std::vector<const char *>(bodies, bodies + std::min(FAnswers, 3))) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        char chunk[4096];
        const ssize_t n = read(connection, chunk, sizeof chunk);
        if (n <= 0)
          break;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      if (end == std::string::npos)
        break;
      Requests.push_back(buffer.substr(0, buffer.find("\r\n")));
      buffer.erase(0, end + 4); // these requests have no body
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(std::strlen(body)) +
                                 "\r\nContent-Type: application/json\r\n\r\n" + body;
      if (write(connection, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        break;
    }
    shutdown(FSocket, SHUT_RDWR);
    close(connection);
  }
  const int FAnswers;
  int FSocket = -1;
  std::thread FThread;
};

TEST_F(Calculator, AListenerThatGoesAwayLeavesTheRunToTheConsole) {
  const fs::path exe = Install(QUORVEX_CALCULATOR_DELPHI, FDir / "vanishing");
  std::string output;
  int exitCode = -1;
  std::vector<std::string> requests;
  {
    TScriptedListener listener(3);
    TChild child({exe.string(), "--base-url", "http://127.0.0.1:" + std::to_string(listener.Port)},
                 {"QUORVEX_BASE_URL="});
    exitCode = child.Finish(Clock::now() + std::chrono::seconds(30));
    output = child.Output;
    requests = listener.Requests;
  }
  EXPECT_EQ(exitCode, 3) << "not a signal (SIGPIPE) and not the tests' outcome\n" << output;
  EXPECT_EQ(requests, (std::vector<std::string>{"GET /options HTTP/1.1", "GET /tests HTTP/1.1",
                                                "POST /tests/started?totalcount=10 HTTP/1.1"}));
  EXPECT_NE(output.find("Quorvex: the listener stopped answering"), std::string::npos) << output;
  EXPECT_NE(output.find(std::string(Summary) + "\nFailures and errors:\n"), std::string::npos) << output;
}

// ---- alone ----

TEST_F(Calculator, WithoutAListenerTheConsoleHasTheRun) {
  enum class TPeer { None, Nothing, Closing };
  struct TCase {
    const char *What;
    TPeer Peer;         // what the client configuration next to the program leads to, if there is one
    const char *Notice; // what the program says about it
  };
  const std::vector<TCase> cases = {
      {"no client configuration", TPeer::None, "Quorvex: no listener configured (there is no "},
      {"a configured listener that does not answer", TPeer::Nothing,
       "Quorvex: no listener answers at http://127.0.0.1:"},
      {"a port where something closes every connection at once", TPeer::Closing,
       "Quorvex: no listener answers at http://127.0.0.1:"},
  };
  int index = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const fs::path exe = Install(QUORVEX_CALCULATOR_DELPHI, FDir / ("alone" + std::to_string(++index)));
    std::optional<TScriptedListener> closing;
    if (c.Peer == TPeer::Nothing)
      WriteIni(exe.parent_path(), "http://127.0.0.1:" + std::to_string(DeadPort()));
    if (c.Peer == TPeer::Closing) {
      closing.emplace(0);
      WriteIni(exe.parent_path(), "http://127.0.0.1:" + std::to_string(closing->Port));
    }
    TChild program({exe.string()}, {"QUORVEX_BASE_URL="});
    EXPECT_EQ(program.Finish(Clock::now() + std::chrono::seconds(30)), 1) << program.Output;
    if (closing) {
      EXPECT_EQ(closing->Connections, 1) << "asked once, not again and again";
    }
    const std::string &out = program.Output;
    EXPECT_NE(out.find(c.Notice), std::string::npos) << out;
    EXPECT_EQ(out.find("Reporting to"), std::string::npos) << out;
    // Every outcome as it happens, with the line of a failure or error; then the summary and the problems again.
    for (const auto &e : Expected) {
      const char *kind = e.Type == TResultType::Passed   ? "Passed  "
                         : e.Type == TResultType::Failed ? "Failed  "
                         : e.Type == TResultType::Error  ? "Error   "
                                                         : "Skipped ";
      std::string title = std::string(kind) + " " + e.FullName;
      if (e.Line)
        title += " (line " + std::to_string(LineOf(e.FullName, e.Line)) + ")";
      EXPECT_NE(out.find(title + "\n"), std::string::npos) << "missing: " << title << "\n" << out;
    }
    const auto summary = out.find(std::string(Summary) + "\nFailures and errors:\n");
    ASSERT_NE(summary, std::string::npos) << out;
    EXPECT_NE(out.find("  Failed   ArithmeticTests.TArithmeticTests.TestAverage", summary), std::string::npos) << out;
    EXPECT_NE(out.find("  Error    ParserTests.TParserTests.TestEvaluateProduct", summary), std::string::npos) << out;
  }
  {
    SCOPED_TRACE("a command line that is wrong");
    const fs::path exe = Install(QUORVEX_CALCULATOR_DELPHI, FDir / "usage");
    TChild program({exe.string(), "--base-url"}, {"QUORVEX_BASE_URL="});
    EXPECT_EQ(program.Finish(Clock::now() + std::chrono::seconds(30)), 2) << program.Output;
    EXPECT_NE(program.Output.find("Quorvex: --base-url needs a value"), std::string::npos) << program.Output;
  }
}

} // namespace
