// quorvex run on a real project: the plug-in library loaded into the terminal host, the Calculator example built
// with fpc in its test configuration and run, its results over HTTP on loopback, the exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ChildProcess.h"
#include "QuorvexSandbox.h"

namespace {

namespace fs = std::filesystem;

class QuorvexRun : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvex-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    E2E::CopyCalculator(QUORVEX_SOURCE_DIR, FDir);
    fs::create_directories(FDir / "config");
    fs::create_directories(FDir / "runtime");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
  }
  int Run(const std::vector<std::string> &args, std::string &output) {
    std::vector<std::string> argv = {QUORVEX_COMMAND};
    argv.insert(argv.end(), args.begin(), args.end());
    E2E::TChild child(argv, E2E::PrivateXdg(FDir));
    const int status = child.Finish(E2E::Clock::now() + std::chrono::seconds(90));
    output = child.Output;
    return status;
  }
  fs::path FDir;
};

TEST_F(QuorvexRun, BuildsAndRunsTheTestConfigurationAndSaysTheProcessCrashed) {
  // The test configuration defines CALC_ABORT_TEST: the last test aborts the process.
  std::string output;
  const int status = Run({"run", (FDir / "Examples" / "Calculator" / "CalculatorTests.dproj").string()}, output);
  EXPECT_EQ(status, 4) << output;
  // What ran before the abort was reported one by one and is shown: the failing and the raising test.
  EXPECT_NE(output.find("TestAverage"), std::string::npos) << output;
  EXPECT_NE(output.find("\"2*3\" is an invalid integer"), std::string::npos) << output;
  // The test that was running is named, an error saying how the process ended; so does the status line.
  const std::size_t errors = output.find("\nError (");
  const std::size_t crashed = output.find("  TAbortTests.TestAbortProcess\n"
                                          "      the test process ended with signal 6 (SIGABRT) while this test was "
                                          "running\n");
  EXPECT_NE(crashed, std::string::npos) << output;
  EXPECT_LT(errors, crashed) << "among the errors:\n" << output;
  EXPECT_LT(crashed, output.find("\nFailed (")) << "among the errors:\n" << output;
  EXPECT_NE(output.find("skipped); the test process crashed: it ended with signal 6 (SIGABRT)\n"), std::string::npos)
      << output;
  EXPECT_TRUE(fs::exists(FDir / "Examples" / "Calculator" / "bin" / "Test" / "QuorvexSettings.ini"))
      << "the client configuration lies beside the executable of the configuration that ran";
}

TEST_F(QuorvexRun, AffectedRunsOnlyTheTestsAChangeCanReach) {
  const fs::path project = FDir / "Examples" / "Calculator" / "CalculatorTests.dproj";
  const fs::path sources = project.parent_path();
  std::string output;
  // The parser's tests alone: one passes, one raises, one is skipped; the aborting test does not run.
  EXPECT_EQ(Run({"run", project.string(), "--affected", (sources / "ParserTests.pas").string()}, output), 1) << output;
  EXPECT_NE(output.find("quorvex: 3 affected"), std::string::npos) << output;
  EXPECT_NE(output.find("(1 passed, 1 failed, 8 skipped)"), std::string::npos) << output;
  EXPECT_EQ(output.find("TestAverage"), std::string::npos) << output;
  EXPECT_EQ(output.find("SIGABRT"), std::string::npos) << output;

  // The code under test reaches the arithmetic and the parser's tests, not the aborting one.
  EXPECT_EQ(Run({"run", "--affected", (sources / "Calculator.pas").string(), project.string()}, output), 1) << output;
  EXPECT_NE(output.find("TestAverage"), std::string::npos) << output;
  EXPECT_EQ(output.find("SIGABRT"), std::string::npos) << output;

  // A file that is no source of the project: every test runs, as without the option.
  EXPECT_EQ(Run({"run", project.string(), "--affected", (FDir / "elsewhere.pas").string()}, output), 4) << output;
  EXPECT_NE(output.find("all tests run: "), std::string::npos) << output;
}

TEST_F(QuorvexRun, UsageAndProjectErrorsExitWith3) {
  struct TCase {
    std::vector<std::string> Args;
    const char *Says;
  };
  const TCase cases[] = {
      {{}, "usage: quorvex COMMAND"},
      {{"walk"}, "unknown command \"walk\""},
      {{"run"}, "no project given"},
      {{"run", "/nonexistent/Nothing.dproj"}, "Nothing.dproj"},
      {{"run", "P.dproj", "--affected"}, "--affected needs the files that changed"},
      {{"run", "P.dproj", "--affected", "a.pas", "--failed-first"}, "do not go together"},
  };
  for (const TCase &c : cases) {
    std::string output;
    EXPECT_EQ(Run(c.Args, output), 3) << output;
    EXPECT_NE(output.find(c.Says), std::string::npos) << output;
  }
}

} // namespace
