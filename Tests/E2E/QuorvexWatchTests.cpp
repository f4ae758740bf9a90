// quorvex watch in a real terminal: tmux runs it on a copy of the Calculator example, the test edits a unit as an
// editor saves it, types keys with send-keys and reads the screen with capture-pane. Every wait polls the screen
// and gives up after a deadline.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "System/Registry.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto Deadline = 60s;
const std::regex Summary(R"(\d+ tests \(\d+ passed, 2 failed, \d+ skipped\))");

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Single quotes for the shell that tmux runs the command with.
std::string Quoted(const std::string &text) {
  std::string out = "'";
  for (const char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class QuorvexWatch : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvex-watch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    FSocketBase = "quorvex-test-" + FDir.filename().string();
    fs::create_directories(FDir / "Examples");
    fs::copy(fs::path(QUORVEX_SOURCE_DIR) / "Examples" / "Calculator", FDir / "Examples" / "Calculator",
             fs::copy_options::recursive);
    fs::copy(fs::path(QUORVEX_SOURCE_DIR) / "Clients", FDir / "Clients", fs::copy_options::recursive);
    fs::create_directories(FDir / "runtime");
    // The user's settings, as the settings page stores them: the tests run in the base configuration, whose last test
    // does not abort the process.
    System::TRegistry registry(Store().string());
    ASSERT_TRUE(registry.OpenKey("\\Software\\Quorvex\\Console\\Quorvex", true));
    registry.WriteString("Configuration", "Base");
  }
  void TearDown() override {
    for (int i = 1; i <= FStarts; ++i) {
      FSocket = FSocketBase + "-" + std::to_string(i);
      Tmux({"kill-server"});
    }
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
  }

  fs::path Store() const { return FDir / "config" / "quorvex" / "registry.db"; }
  fs::path Project() const { return FDir / "Examples" / "Calculator" / "CalculatorTests.dproj"; }

  std::string Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {QUORVEX_TMUX, "-L", FSocket, "-f", "/dev/null"});
    E2E::TChild child(args, {"TMUX="});
    child.Finish(E2E::Clock::now() + 10s);
    return child.Output;
  }

  // Runs `shell` in a terminal of 160 x 50 in the directory of the test, with the private settings; the command ends
  // by writing its status to the file "status".
  void Start(const std::string &shell) {
    // A server of its own each time: a server whose last session just ended is still going away, and a new
    // session on it may go with it.
    FSocket = FSocketBase + "-" + std::to_string(++FStarts);
    const std::string env = "XDG_CONFIG_HOME=" + Quoted((FDir / "config").string()) +
                            " XDG_RUNTIME_DIR=" + Quoted((FDir / "runtime").string()) +
                            " XDG_DATA_HOME=" + Quoted((FDir / "data").string());
    const std::string watch = "env " + env + " " + Quoted(QUORVEX_COMMAND) + " watch " + Quoted(Project().string());
    std::string command = shell;
    command.replace(command.find("WATCH"), 5, watch);
    Tmux({"new-session", "-d", "-s", "watch", "-x", "160", "-y", "50",
          "cd " + Quoted(FDir.string()) + " && " + command + "; echo $? > status"});
  }

  std::string Screen() { return Tmux({"capture-pane", "-p", "-t", "watch"}); }
  void Keys(const std::vector<std::string> &keys) {
    std::vector<std::string> args = {"send-keys", "-t", "watch"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }

  // The screen once it shows what is asked for; fails with the last screen when the deadline passes first.
  std::string WaitFor(const std::string &what, const std::function<bool(const std::string &)> &shows) {
    const auto deadline = E2E::Clock::now() + Deadline;
    std::string screen;
    while (E2E::Clock::now() < deadline) {
      screen = Screen();
      if (shows(screen))
        return screen;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the screen never showed " << what << ":\n" << screen;
    return screen;
  }
  std::string WaitFor(const std::string &text) {
    return WaitFor("\"" + text + "\"", [&](const std::string &s) { return s.find(text) != std::string::npos; });
  }
  // The command's exit status once it has ended.
  std::string WaitForStatus() {
    const auto deadline = E2E::Clock::now() + Deadline;
    while (E2E::Clock::now() < deadline && !fs::exists(FDir / "status"))
      std::this_thread::sleep_for(100ms);
    std::string status = ReadFile(FDir / "status");
    while (!status.empty() && status.back() == '\n')
      status.pop_back();
    return status;
  }

  // Rewrites the unit as an editor saves it: a new file beside it, renamed over it.
  void EditAndSave(const std::string &unit) {
    const fs::path file = FDir / "Examples" / "Calculator" / unit;
    const std::string text = ReadFile(file) + "\n// edited\n";
    const fs::path saved = file.string() + ".tmp~";
    std::ofstream(saved, std::ios::binary) << text;
    fs::rename(saved, file);
  }

  fs::path FDir;
  std::string FSocketBase, FSocket;
  int FStarts = 0;
};

bool Has(const std::string &screen, const std::string &text) { return screen.find(text) != std::string::npos; }

TEST_F(QuorvexWatch, ASaveRunsTheTestsAndTheKeysDriveTheWindow) {
  Start("stty -g > before && WATCH; s=$?; stty -g > after; (exit $s)");
  WaitFor("No run yet");
  EXPECT_TRUE(Has(Screen(), "runs after saving, when idle after an edit")) << Screen();

  EditAndSave("ArithmeticTests.pas");
  std::string screen = WaitFor("the summary of the run", [](const std::string &s) {
    return Has(s, "6 tests (5 passed, 1 failed, 0 skipped)") && Has(s, "run 1 started");
  });
  // The save reached the plug-in, whose after-save trigger started the run; its results are on the screen.
  EXPECT_TRUE(Has(screen, "saved ArithmeticTests.pas")) << screen;
  EXPECT_TRUE(Has(screen, "run 1 started (continuous testing)")) << screen;
  EXPECT_LT(screen.find("saved ArithmeticTests.pas"), screen.find("run 1 started")) << screen;
  EXPECT_TRUE(Has(screen, "\"average of 1, 2 and 2\" expected: <2> but was: <1>")) << screen;
  EXPECT_TRUE(Has(screen, "    TArithmeticTests.TestAdd")) << screen;
  // Only the tests that the change can reach ran, and one failed: no run of all after them.
  EXPECT_TRUE(Has(screen, "affected tests: 6")) << screen;
  EXPECT_FALSE(Has(screen, "TestEvaluateProduct")) << screen;

  Keys({"a"});
  screen = WaitFor("the summary of the run of all", [](const std::string &s) {
    return Has(s, "run 2 started") && Has(s, "TestEvaluateProduct") && std::regex_search(s, Summary);
  });

  Keys({"g"});
  screen = WaitFor("group by: fixture");
  EXPECT_TRUE(Has(screen, "\n  ArithmeticTests ")) << screen;
  EXPECT_TRUE(Has(screen, "\n      TestAdd ")) << screen;
  EXPECT_FALSE(Has(screen, "Failed (")) << screen;

  Keys({"p"});
  screen = WaitFor("passed: hidden");
  EXPECT_FALSE(Has(screen, "TestAdd")) << screen;
  EXPECT_TRUE(Has(screen, "TestAverage")) << screen;

  Keys({"/"});
  Keys({"-l", "Parser"});
  WaitFor("filter (Enter applies, Esc cancels): Parser");
  Keys({"Enter"});
  screen = WaitFor("filter: \"Parser\"");
  EXPECT_FALSE(Has(screen, "TArithmeticTests")) << screen;
  EXPECT_TRUE(Has(screen, "TestEvaluateProduct")) << screen;
  // Esc leaves the filter as it was.
  Keys({"/"});
  Keys({"-l", "xyz"});
  WaitFor("cancels): Parserxyz");
  Keys({"Escape"});
  screen = WaitFor("the key help back", [](const std::string &s) { return Has(s, "q quit"); });
  EXPECT_TRUE(Has(screen, "filter: \"Parser\"")) << screen;

  Keys({"a"});
  screen = WaitFor("the second run's summary", [](const std::string &s) {
    return std::regex_search(s, Summary) && Has(s, "run 3 started (key a)");
  });
  // "Run all" clears the results, and with them the filter, as the window does.
  EXPECT_TRUE(Has(screen, "filter: off")) << screen;
  EXPECT_TRUE(Has(screen, "TArithmeticTests")) << screen;

  Keys({"f"});
  screen = WaitFor("the end of the run of the failed tests", [](const std::string &s) {
    const std::size_t started = s.find("run 4 started (key f, 2 failed tests)");
    return started != std::string::npos && s.find("the test process exited", started) != std::string::npos &&
           std::regex_search(s, Summary);
  });

  Keys({"q"});
  EXPECT_EQ(WaitForStatus(), "0");
  EXPECT_EQ(ReadFile(FDir / "after"), ReadFile(FDir / "before")) << "the terminal is as it was";
  // The session's continuous testing was the session's: the user's settings say what they said.
  System::TRegistry registry(Store().string());
  ASSERT_TRUE(registry.OpenKey("\\Software\\Quorvex\\Console\\Quorvex", false));
  EXPECT_EQ(registry.ReadInteger("RunTriggers"), 0);
  EXPECT_FALSE(registry.ValueExists("RunAffectedFirst") && registry.ReadBool("RunAffectedFirst"));
}

TEST_F(QuorvexWatch, ABrokenBuildShowsTheCompilersErrorsUntilItIsMended) {
  Start("WATCH");
  WaitFor("No run yet");
  const fs::path unit = FDir / "Examples" / "Calculator" / "Calculator.pas";
  const std::string good = ReadFile(unit);
  std::string broken = good;
  broken.replace(broken.rfind("end."), 4, "end");
  std::ofstream(unit, std::ios::binary) << broken;
  std::string screen = WaitFor("The build failed:");
  EXPECT_TRUE(Has(screen, "run 1 started (continuous testing): the build failed")) << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex(R"(\n  Calculator\.pas\(\d+(,\d+)?\) (Error|Fatal): )"))) << screen;

  std::ofstream(unit, std::ios::binary) << good;
  screen = WaitFor("the run after the repair", [](const std::string &s) { return std::regex_search(s, Summary); });
  EXPECT_FALSE(Has(screen, "The build failed:")) << screen;
  Keys({"q"});
  EXPECT_EQ(WaitForStatus(), "0");
}

TEST_F(QuorvexWatch, CtrlCAndSigtermEndItWithTheTerminalRestored) {
  struct TCase {
    const char *Name;
    bool Signal;
  };
  for (const TCase c : {TCase{"Ctrl+C", false}, TCase{"SIGTERM", true}}) {
    SCOPED_TRACE(c.Name);
    fs::remove(FDir / "status");
    // The shell's own process becomes the watch, so its id is the watch's.
    Start("stty -g > before && sh -c 'echo $$ > pid; exec \"$@\"' sh WATCH; s=$?; stty -g > after; (exit $s)");
    WaitFor("q quit");
    if (c.Signal)
      ASSERT_EQ(kill(std::stoi(ReadFile(FDir / "pid")), SIGTERM), 0);
    else
      Keys({"C-c"});
    EXPECT_EQ(WaitForStatus(), "0");
    EXPECT_EQ(ReadFile(FDir / "after"), ReadFile(FDir / "before"));
  }
}

TEST_F(QuorvexWatch, KeysComeFromAPipeWhenItIsNoTerminal) {
  // Output to a file: lines and pictures, no screen drawing; the keys change the view, then q ends it.
  Start("printf 'gpq' | WATCH > out.txt 2>&1");
  EXPECT_EQ(WaitForStatus(), "0");
  const std::string out = ReadFile(FDir / "out.txt");
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_TRUE(Has(out, "watching 5 source files")) << out;
  EXPECT_TRUE(Has(out, "group by: fixture   passed: hidden")) << out;
}

TEST_F(QuorvexWatch, UsageAndProjectErrorsExitWith3) {
  const fs::path plain = FDir / "Examples" / "Calculator" / "Plain.dproj";
  std::string text = ReadFile(Project());
  text.replace(text.find("QUORVEX;"), 8, "");
  std::ofstream(plain, std::ios::binary) << text;
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    const char *Says;
  };
  const TCase cases[] = {
      {{"watch", "--help"}, 0, "usage: quorvex watch PROJECT"},
      {{"watch"}, 3, "no project given"},
      {{"watch", "--wait", Project().string()}, 3, "unexpected argument \"--wait\""},
      {{"watch", (FDir / "Nothing.dproj").string()}, 3, "Nothing.dproj"},
      {{"watch", plain.string()}, 3, "is no test project"},
  };
  for (const TCase &c : cases) {
    std::vector<std::string> argv = {QUORVEX_COMMAND};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    E2E::TChild child(argv,
                      {"XDG_CONFIG_HOME=" + (FDir / "config").string(),
                       "XDG_RUNTIME_DIR=" + (FDir / "runtime").string(), "XDG_DATA_HOME=" + (FDir / "data").string()});
    EXPECT_EQ(child.Finish(E2E::Clock::now() + Deadline), c.Status) << child.Output;
    EXPECT_NE(child.Output.find(c.Says), std::string::npos) << child.Output;
  }
}

} // namespace
