// quorvex at FILE:LINE PROJECT on a real project: the Calculator example built with fpc in its test configuration,
// the test at the line found by the window's "Debug test at cursor" and run alone under gdb, its result shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "QuorvexSandbox.h"

namespace {

namespace fs = std::filesystem;

// Runs the quorvex command as a child process on a private copy of the Calculator example and
// judges it by exit status and printed text. SetUp makes a new temporary directory for each test,
// and TearDown removes it. The first test turns a piece of source text into FILE:LINE with LineOf
// and passes that to At, which waits for the command and hands back its output. The second starts
// children directly with malformed command lines. The statuses expected are 0 for a pass, 1 for a
// failed test, 3 when nothing could be run and 4 for a crash.
class QuorvexAt : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvex-at-XXXXXX").string();
    // mkdtemp replaces the trailing X's in place, so pattern must be a writable string and holds
    // the real path only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    E2E::CopyCalculator(QUORVEX_SOURCE_DIR, FDir);
    fs::create_directories(FDir / "config");
    fs::create_directories(FDir / "runtime");
  }
  void TearDown() override {
    // The error_code overload does not throw on a file system error, so a failed clean-up does not
    // fail the test.
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
  }
  fs::path Example() const { return FDir / "Examples" / "Calculator"; }
  // "FILE:LINE" of the first line of the example's unit that holds text; the test fails when none does.
  std::string LineOf(const std::string &unit, const std::string &text) const {
    // Lines are counted from 1, as FILE:LINE expects. A unit that cannot be opened yields no lines
    // and ends in the same failure as a missing text.
    std::ifstream in(Example() / unit);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
      if (line.find(text) != std::string::npos)
        return (Example() / unit).string() + ":" + std::to_string(number);
    ADD_FAILURE() << text << " is not in " << unit;
    return {};
  }
  int At(const std::string &location, std::string &output) {
    // The PrivateXdg entries come before the inherited environment in TChild, so they win over
    // variables of the same name.
    E2E::TChild child({QUORVEX_COMMAND, "at", location, (Example() / "CalculatorTests.dproj").string()},
                      E2E::PrivateXdg(FDir));
    // Finish has to come before Output is copied, since it does the reading. Past the 120 seconds
    // it returns -1, which matches no expected status, and the partial output is still handed
    // back.
    const int status = child.Finish(E2E::Clock::now() + std::chrono::seconds(120));
    output = child.Output;
    return status;
  }
  fs::path FDir;
};

TEST_F(QuorvexAt, RunsTheTestAtTheLineAloneUnderTheDebugger) {
  struct TCase {
    const char *What;
    std::string Unit, Text; // the line: the first that holds Text
    int Status;
    std::vector<std::string> Shows, DoesNotShow;
  };
  // Each case looks for its line by text, so edits that shift lines in the example do no harm. The
  // names in DoesNotShow belong to other tests and show that the chosen one ran alone.
  const TCase cases[] = {
      {"a passing test",
       "ArithmeticTests.pas",
       "AssertEquals('2 + 3'",
       0,
       {"1 tests (1 passed, 0 failed, 0 skipped)\n", "Success (1)\n  TArithmeticTests.TestAdd\n"},
       {"TestSubtract", "TestAverage", "TParserTests", "crashed"}},
      {"the failing test",
       "ArithmeticTests.pas",
       "AssertEquals('average of 1, 2 and 2'",
       1,
       {"1 tests (0 passed, 1 failed, 0 skipped)\n",
        "Failed (1)\n  TArithmeticTests.TestAverage\n      \"average of 1, 2 and 2\" expected: <2> but was: <1>\n"},
       {"TestAdd", "crashed"}},
      {"a line outside any test",
       "ArithmeticTests.pas",
       "fpcunit, testregistry, Calculator;",
       3,
       {"quorvex at: ", "ArithmeticTests.pas:", "is in no test method"},
       {"tests ("}},
      // The test configuration defines CALC_ABORT_TEST: this test aborts the process.
      {"the test that aborts the process",
       "AbortTests.pas",
       "fpKill(fpGetPid, SIGABRT);",
       4,
       {"; the test process crashed: it ended with signal 6 (SIGABRT)\n",
        "Error (1)\n  TAbortTests.TestAbortProcess\n"
        "      the test process ended with signal 6 (SIGABRT) while this test was running\n",
        // gdb's backtrace, down to the test's own line
        "      #0  ", "in TESTABORTPROCESS", "at AbortTests.pas:"},
       {"TArithmeticTests"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    std::string output;
    EXPECT_EQ(At(LineOf(c.Unit, c.Text), output), c.Status) << output;
    for (const std::string &text : c.Shows)
      EXPECT_NE(output.find(text), std::string::npos) << "missing: " << text << "\n" << output;
    for (const std::string &text : c.DoesNotShow)
      EXPECT_EQ(output.find(text), std::string::npos) << "unexpected: " << text << "\n" << output;
  }
}

TEST_F(QuorvexAt, WrongCommandLinesExitWith3) {
  struct TCase {
    std::vector<std::string> Args;
    const char *Says;
  };
  const std::string project = (Example() / "CalculatorTests.dproj").string();
  const std::string unit = (Example() / "ArithmeticTests.pas").string();
  const TCase cases[] = {
      {{"at"}, "no FILE:LINE given"},
      {{"at", unit + ":40"}, "no project given"},
      {{"at", unit, project}, "expected FILE:LINE"},
      {{"at", unit + ":0", project}, "expected FILE:LINE"},
      {{"at", unit + ":100000", project}, "lines, not 100000"},
      {{"at", (Example() / "Missing.pas").string() + ":3", project}, "Missing.pas"},
  };
  for (const TCase &c : cases) {
    // TChild starts argv[0], so the command itself has to come first.
    std::vector<std::string> argv = {QUORVEX_COMMAND};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    E2E::TChild child(argv, E2E::PrivateXdg(FDir));
    EXPECT_EQ(child.Finish(E2E::Clock::now() + std::chrono::seconds(60)), 3) << child.Output;
    EXPECT_NE(child.Output.find(c.Says), std::string::npos) << child.Output;
  }
  // Help is the one call here that must succeed: it exits with 0, needs no project and runs with
  // the inherited environment alone.
  E2E::TChild help({QUORVEX_COMMAND, "at", "--help"}, {});
  EXPECT_EQ(help.Finish(E2E::Clock::now() + std::chrono::seconds(60)), 0) << help.Output;
  EXPECT_NE(help.Output.find("usage: quorvex at FILE:LINE PROJECT"), std::string::npos) << help.Output;
}

} // namespace
