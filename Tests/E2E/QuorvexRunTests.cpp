// quorvex run on a real project: the plug-in library loaded into the terminal host, the Calculator example built
// with fpc in its test configuration and run, its results over HTTP on loopback, the exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ChildProcess.h"

namespace {

namespace fs = std::filesystem;

class QuorvexRun : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvex-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    // The project as a developer has it: the example beside the reporter unit it names in its search path.
    fs::create_directories(FDir / "Examples");
    fs::copy(fs::path(QUORVEX_SOURCE_DIR) / "Examples" / "Calculator", FDir / "Examples" / "Calculator",
             fs::copy_options::recursive);
    fs::copy(fs::path(QUORVEX_SOURCE_DIR) / "Clients", FDir / "Clients", fs::copy_options::recursive);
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
    E2E::TChild child(argv,
                      {"XDG_CONFIG_HOME=" + (FDir / "config").string(),
                       "XDG_RUNTIME_DIR=" + (FDir / "runtime").string(), "XDG_DATA_HOME=" + (FDir / "data").string()});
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
  };
  for (const TCase &c : cases) {
    std::string output;
    EXPECT_EQ(Run(c.Args, output), 3) << output;
    EXPECT_NE(output.find(c.Says), std::string::npos) << output;
  }
}

} // namespace
