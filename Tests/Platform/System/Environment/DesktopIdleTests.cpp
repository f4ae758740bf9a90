#include "System/Environment.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A private X server that reports its display number once it accepts connections.
class TXServer {
public:
  TXServer() {
    int ready[2];
    if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(ready) != 0)
      return;
    FPid = fork();
    if (FPid == 0) {
      dup2(ready[1], 3);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "64x64x24",
            static_cast<char *>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    char buffer[32] = {};
    ssize_t length = 0;
    while (length < static_cast<ssize_t>(sizeof buffer - 1)) {
      const ssize_t n = read(ready[0], buffer + length, sizeof buffer - 1 - static_cast<std::size_t>(length));
      if (n <= 0 || (length += n, buffer[length - 1] == '\n'))
        break;
    }
    close(ready[0]);
    if (length > 1 && buffer[length - 1] == '\n')
      FDisplay = ":" + std::string(buffer, static_cast<std::size_t>(length - 1));
  }
  ~TXServer() { Stop(); }
  void Stop() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
      FPid = -1;
    }
  }
  const std::string &Display() const { return FDisplay; }

private:
  pid_t FPid = -1;
  std::string FDisplay;
};

TEST(DesktopIdle, TheDisplaysIdleTimeAndTheHostsReportsGiveTheLaterInputAndALostServerIsSurvived) {
  const std::uint32_t beforeServer = System::GetTickCount();
  TXServer server;
  if (server.Display().empty())
    GTEST_SKIP() << "no X server to start (Xvfb is installed by scripts/bootstrap)";
  setenv("DISPLAY", server.Display().c_str(), 1);
  ASSERT_TRUE(System::HasDesktopIdleSource());

  // Nobody has touched the new display: its last input is about when it started.
  System::SetLastInputTick(beforeServer - 100000);
  const std::uint32_t desktop = System::GetLastInputTick();
  const std::uint32_t now = System::GetTickCount();
  EXPECT_LE(static_cast<std::uint32_t>(now - desktop), static_cast<std::uint32_t>(now - beforeServer) + 1000u);

  // A host report after that is the later input.
  System::SetLastInputTick(now);
  EXPECT_EQ(System::GetLastInputTick(), now);

  // The server goes away: the process lives on with the host's reports.
  server.Stop();
  System::SetLastInputTick(now - 5);
  EXPECT_EQ(System::GetLastInputTick(), now - 5);
  EXPECT_FALSE(System::HasDesktopIdleSource());
  EXPECT_EQ(System::GetLastInputTick(), now - 5);
}

} // namespace
