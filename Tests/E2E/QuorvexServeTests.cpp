// quorvex serve: the listener of quorvex-serve as a command of quorvex, with quorvex's exit statuses.
#include "ChildProcess.h"
#include "LoopbackPost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using E2E::Clock;
using E2E::TChild;

// Starts quorvex serve as a child process and plays the test client against it over loopback HTTP.
// The order matters: wait until the server has announced its configuration, read the chosen port
// from its output, then post the start, the results and the end of a run. The finished run makes
// the server exit, and its whole output is checked after that.
class QuorvexServe : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvex-serve-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
  }
  TChild Start(std::vector<std::string> args) {
    // The command and subcommand go in front of the caller's arguments. args is taken by value, so
    // the case tables stay unchanged.
    args.insert(args.begin(), {QUORVEX_COMMAND, "serve"});
    return TChild(args, {"XDG_CONFIG_HOME=" + (FDir / "config").string(), "XDG_DATA_HOME=" + (FDir / "data").string()});
  }
  fs::path FDir;
};

TEST_F(QuorvexServe, HelpAndUsageErrorsAreQuorvexs) {
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    const char *Says;
  };
  // Asking for help is a success with status 0, while a usage error gives 3. The second case also
  // fixes the order: the reason first, the usage after it.
  const TCase cases[] = {
      {{"--help"}, 0, "usage: quorvex serve [options] DIRECTORY\n"},
      {{}, 3, "quorvex serve: no directory given for QuorvexSettings.ini\nusage: quorvex serve"},
      {{"--ports", "9-x", "dir"}, 3, "quorvex serve: --ports: expected MIN-MAX"},
  };
  for (const TCase &c : cases) {
    TChild serve = Start(c.Args);
    EXPECT_EQ(serve.Finish(Clock::now() + std::chrono::seconds(30)), c.Status) << serve.Output;
    EXPECT_NE(serve.Output.find(c.Says), std::string::npos) << serve.Output;
  }
}

TEST_F(QuorvexServe, ListensWritesTheClientConfigurationAndShowsARun) {
  // Shared by every wait and request below, so the whole exchange has to fit into 30 seconds.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  const fs::path dir = FDir / "bin";
  // A range leaves the choice of port to the server, so the test must learn it from the output.
  // With --exit-after-finished the child ends by itself after the run.
  TChild serve = Start(
      {"--ports", "18390-18399", "--host", "127.0.0.1", "--exit-after-finished", "--timeout", "30", dir.string()});
  ASSERT_TRUE(serve.ReadUntil("Client configuration:", deadline)) << serve.Output;
  std::smatch port;
  ASSERT_TRUE(std::regex_search(serve.Output, port, std::regex("Listening on port: (\\d+)"))) << serve.Output;

  std::ifstream ini(dir / "QuorvexSettings.ini");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string iniText((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  // Compared as a whole, so the CRLF line ends count and nothing may follow the address.
  EXPECT_EQ(iniText, "[Config]\r\nBaseUrl=http://127.0.0.1:" + std::string(port[1]) + "\r\n");

  const int portNumber = std::stoi(port[1]);
  const std::string ok = "HTTP/1.1 200 OK";
  // Announces one test, in line with the single result posted next and with the total of 1 in the
  // summary.
  EXPECT_EQ(E2E::Post(portNumber, "tests/started?totalcount=1", "", deadline), ok);
  EXPECT_EQ(E2E::Post(portNumber, "tests/results", R"([{"resulttype":"Passed","testname":"Adds","path":"U.TCalc"}])",
                      deadline),
            ok);
  EXPECT_EQ(E2E::Post(portNumber, "tests/finished", "", deadline), ok);
  // No signal is sent: the end of the run has to stop the server, with status 0.
  EXPECT_EQ(serve.Finish(deadline), 0) << serve.Output;
  for (const char *expected : {"1 tests (1 passed, 0 failed, 0 skipped)", "TCalc",
                               "quorvex serve: the run finished; 1 results received, 1 runs finished"})
    EXPECT_NE(serve.Output.find(expected), std::string::npos) << "missing: " << expected << "\n" << serve.Output;
}

} // namespace
