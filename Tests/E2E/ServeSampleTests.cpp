// quorvex-serve and the sample test program talk over loopback; the server's picture must show the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A child process whose standard output and error come through one pipe. Every wait is bounded: past the
// deadline the child is killed.
class TChild {
public:
  TChild(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> env(extraEnv);
    for (char **e = environ; *e; ++e)
      env.emplace_back(*e); // the first of duplicate names wins
    std::vector<char *> args, envp;
    for (const auto &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const auto &e : env)
      envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const int rc = posix_spawn(&FPid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    FOut = fds[0];
    if (rc != 0) {
      close(FOut);
      throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
  }
  ~TChild() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    close(FOut);
  }

  // Reads until text appears in the output (true) or the output ends or the deadline passes (false).
  bool ReadUntil(const std::string &text, Clock::time_point deadline) {
    while (Output.find(text) == std::string::npos)
      if (!ReadSome(deadline))
        return false;
    return true;
  }
  // Reads to the end of the output and returns the exit code; -1 when the deadline passed (child killed).
  int Finish(Clock::time_point deadline) {
    while (ReadSome(deadline)) {
    }
    if (!FEnded)
      kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    if (!FEnded)
      return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Output;

private:
  bool ReadSome(Clock::time_point deadline) {
    if (FEnded)
      return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
      return false;
    pollfd p{FOut, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      return true;
    if (ready <= 0)
      return false;
    char buffer[4096];
    const ssize_t n = read(FOut, buffer, sizeof buffer);
    if (n <= 0) {
      FEnded = true;
      return false;
    }
    Output.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t FPid = -1;
  int FOut = -1;
  bool FEnded = false;
};

class ServeSample : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::string(QUORVEX_SAMPLE).empty() || !fs::exists(QUORVEX_SAMPLE))
      GTEST_SKIP() << "the sample test program is not built (fpc missing)";
    std::string pattern = (fs::temp_directory_path() / "quorvex-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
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
  const std::vector<TCase> cases = {
      {"results in one batch", {}, "9 results received"},
      {"every result at once", {"--progress"}, "18 results received"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    const fs::path dir = FDir / (c.Extra.empty() ? "batch" : "progress");
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // A private settings store, so the defaults (and no stored port range) apply.
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (FDir / "config").string()};

    std::vector<std::string> serveArgs = {QUORVEX_SERVE,           "--ports",   "18310-18349", "--host", "127.0.0.1",
                                          "--exit-after-finished", "--timeout", "30"};
    serveArgs.insert(serveArgs.end(), c.Extra.begin(), c.Extra.end());
    serveArgs.push_back(dir.string());
    TChild serve(serveArgs, env);
    ASSERT_TRUE(serve.ReadUntil("Client configuration:", deadline)) << serve.Output;

    std::ifstream ini(dir / "QuorvexSettings.ini");
    std::string iniText((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(iniText.find("[Config]\r\nBaseUrl=http://127.0.0.1:183"), std::string::npos) << iniText;

    TChild sample({QUORVEX_SAMPLE, "--config-dir", dir.string()}, env);
    EXPECT_EQ(sample.Finish(deadline), 0) << sample.Output;
    EXPECT_NE(sample.Output.find("9 tests (6 passed, 2 failed, 1 skipped)"), std::string::npos) << sample.Output;

    ASSERT_EQ(serve.Finish(deadline), 0) << serve.Output;
    const std::string &out = serve.Output;
    for (const char *expected :
         {"9 tests (6 passed, 2 failed, 1 skipped)", "Error (1)", "Failed (1)", "Success (6)", "Skipped (1)",
          "TCalculatorTests.TestParseNumber", "EConvertError: \"twelve\" is an invalid integer",
          "\"reverse of abc\" expected: <cba> but was: <c?a>", "TStringTests", "TestUnicodeFolding", "the run finished",
          c.Received})
      EXPECT_NE(out.find(expected), std::string::npos) << "missing: " << expected << "\n" << out;
    EXPECT_EQ(out.find("Running ("), std::string::npos) << "no test may stay running\n" << out;
  }
}

} // namespace
