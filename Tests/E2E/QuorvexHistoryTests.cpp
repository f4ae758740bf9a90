// quorvex history TEST: the kept runs of a test, read from the run history under the user's data directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "Quorvex.History.h"

namespace {

namespace fs = std::filesystem;
using Quorvex::TResultType;

// Seeds a run history through TRunHistory, then starts the quorvex command's history subcommand as
// a child process and checks its exit status and text. Parent and child meet only in the database
// file: Record writes to Store(), and Run points XDG_DATA_HOME at the data directory above it, so
// the two paths must change together. A test records first and runs afterwards. Each test has its
// own temporary directory, so no runs carry over from one test to the next.
class QuorvexHistory : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvex-history-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, so it needs the writable buffer,
    // and FDir can take the path only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
  }
  fs::path Store() const { return FDir / "data" / "quorvex" / "history.db"; }
  void Record(const std::string &project, std::vector<std::pair<TResultType, std::uint64_t>> runs) {
    Quorvex::TRunHistory history(Store().string());
    // Each run is recorded 0.01 later than the one before it (46023.385, then 46023.395), which
    // gives the list a definite order. Every call starts from the same base.
    double when = 46023.375;
    for (const auto &[outcome, hash] : runs)
      history.RecordRun({when += 0.01, project, "Test", {{"Calc.TCalcTests.TestAdd", outcome, 12, hash}}});
  }
  int Run(const std::vector<std::string> &args, std::string &output) {
    std::vector<std::string> argv = {QUORVEX_COMMAND, "history"};
    argv.insert(argv.end(), args.begin(), args.end());
    E2E::TChild child(argv, {"XDG_DATA_HOME=" + (FDir / "data").string()});
    const int status = child.Finish(E2E::Clock::now() + std::chrono::seconds(30));
    // Assigned, not appended: a test can reuse one string for several runs and sees only the
    // latest text.
    output = child.Output;
    return status;
  }
  fs::path FDir;
};

TEST_F(QuorvexHistory, PrintsTheRunsOfATestPerProjectWithItsFlakyMark) {
  const std::string flaky = (FDir / "A.dproj").string(), steady = (FDir / "B.dproj").string();
  // A flip on the same sources is flaky; in the other project the flip came with a change of the sources.
  Record(flaky, {{TResultType::Passed, 7}, {TResultType::Failed, 7}, {TResultType::Passed, 7}});
  Record(steady, {{TResultType::Failed, 1}, {TResultType::Passed, 2}});
  std::string output;
  ASSERT_EQ(Run({"Calc.TCalcTests.TestAdd"}, output), 0) << output;
  EXPECT_NE(output.find("Calc.TCalcTests.TestAdd in " + flaky + ": 3 runs, flaky"), std::string::npos) << output;
  // The space after "runs" matters: a flaky line has a comma there, as in "3 runs, flaky".
  EXPECT_NE(output.find("Calc.TCalcTests.TestAdd in " + steady + ": 2 runs "), std::string::npos) << output;
  EXPECT_EQ(output.find(steady + ": 2 runs, flaky"), std::string::npos) << output;

  ASSERT_EQ(Run({"Calc.TCalcTests.TestAdd", "--project", steady}, output), 0) << output;
  EXPECT_EQ(output.find(flaky), std::string::npos) << "only the project asked for: " << output;
  EXPECT_NE(output.find(steady), std::string::npos) << output;
}

TEST_F(QuorvexHistory, WithoutAHistoryItSaysSoAndCreatesNothing) {
  std::string output;
  ASSERT_EQ(Run({"Calc.TCalcTests.TestAdd"}, output), 0) << output;
  EXPECT_NE(output.find("Calc.TCalcTests.TestAdd: no runs recorded"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(Store()));
}

TEST_F(QuorvexHistory, UsageErrorsAndAnUnreadableHistoryExitWith3) {
  fs::create_directories(Store().parent_path());
  // The parent directory has to exist first, since ofstream creates none. The temporary stream
  // closes at the end of the statement, so the child finds the text on disk.
  std::ofstream(Store()) << "this is no database, but a file of the same name";
  struct TCase {
    std::vector<std::string> Args;
    const char *Says;
  };
  // The last case is well formed, so its failure comes from the bad file, and the message has to
  // name that file.
  const TCase cases[] = {
      {{}, "no test given"},
      {{"A.B.C", "--project"}, "--project needs a project file"},
      {{"A.B.C", "--bogus"}, "unexpected argument \"--bogus\""},
      {{"A.B.C"}, "history.db"},
  };
  for (const TCase &c : cases) {
    std::string output;
    EXPECT_EQ(Run(c.Args, output), 3) << output;
    EXPECT_NE(output.find(c.Says), std::string::npos) << output;
  }
}

} // namespace
