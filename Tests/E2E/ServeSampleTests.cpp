// quorvex-serve and the sample test program talk over loopback; the server's picture must show the run.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using E2E::Clock;
using E2E::TChild;

// Each test gets a directory of its own in FDir, which holds the server's files, the client's ini
// file and the settings store, and TearDown removes it whole.
class ServeSample : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::string(QUORVEX_SAMPLE).empty() || !fs::exists(QUORVEX_SAMPLE))
      GTEST_SKIP() << "the sample test program is not built (fpc missing)";
    // mkdtemp writes the name it picked over the six X's, so the pattern has to be a writable
    // string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "quorvex-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // TearDown also runs after a skipped SetUp, when FDir is still empty and there is no directory
    // to remove.
    if (!FDir.empty())
      fs::remove_all(FDir, ignored);
  }
  fs::path FDir;
};

TEST_F(ServeSample, TheWholeRunArrives) {
  struct TCase {
    const char *What;
    std::vector<std::string> Extra;
    const char *Received; // each result once, or also as Running first
  };
  // The sample has 9 tests. Sent once each they make 9 results; with --progress each also arrives
  // as Running first, 9 + 9 = 18.
  const std::vector<TCase> cases = {
      {"results in one batch", {}, "9 results received"},
      {"every result at once", {"--progress"}, "18 results received"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    // One directory for each case, so the second sample cannot pick up the ini file, and with it
    // the port, of the first server.
    const fs::path dir = FDir / (c.Extra.empty() ? "batch" : "progress");
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // A private settings store, so the defaults (and no stored port range) apply.
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (FDir / "config").string(),
                                          "XDG_DATA_HOME=" + (FDir / "data").string()};

    std::vector<std::string> serveArgs = {QUORVEX_SERVE,           "--ports",   "18310-18349", "--host", "127.0.0.1",
                                          "--exit-after-finished", "--timeout", "30"};
    serveArgs.insert(serveArgs.end(), c.Extra.begin(), c.Extra.end());
    serveArgs.push_back(dir.string());
    TChild serve(serveArgs, env);
    // The server must have announced its configuration before the ini file is read and the sample
    // started, since the sample learns the address from that directory.
    ASSERT_TRUE(serve.ReadUntil("Client configuration:", deadline)) << serve.Output;

    std::ifstream ini(dir / "QuorvexSettings.ini");
    std::string iniText((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    // The server takes a port from 18310 to 18349, so the check stops after the digits that all of
    // them share.
    EXPECT_NE(iniText.find("[Config]\r\nBaseUrl=http://127.0.0.1:183"), std::string::npos) << iniText;

    TChild sample({QUORVEX_SAMPLE, "--config-dir", dir.string()}, env);
    EXPECT_EQ(sample.Finish(deadline), 1) << "a test failed, so the exit code says so\n" << sample.Output;
    EXPECT_NE(sample.Output.find("9 tests (6 passed, 2 failed, 1 skipped)"), std::string::npos) << sample.Output;

    // No one stops the server: --exit-after-finished makes it end by itself once the sample
    // reports the end of its run.
    ASSERT_EQ(serve.Finish(deadline), 0) << serve.Output;
    const std::string &out = serve.Output;
    for (const char *expected :
         {"9 tests (6 passed, 2 failed, 1 skipped)", "Error (1)", "Failed (1)", "Success (6)", "Skipped (1)",
          "TCalculatorTests.TestParseNumber", "EConvertError: \"twelve\" is an invalid integer",
          "\"reverse of abc\" expected: <cba> but was: <c?a>", "TStringTests", "TestUnicodeFolding", "the run finished",
          c.Received})
      EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
    // With --progress every test was in the Running group for a while; its final result must
    // replace that entry, not stand beside it.
    EXPECT_EQ(out.find("Running ("), std::string::npos) << "no test may stay running\n" << out;
  }
}

} // namespace
