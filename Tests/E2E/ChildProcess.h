// A child process for the end-to-end tests, its standard output and error read through one pipe.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace E2E {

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

  // Sends the child a signal (while it runs).
  void Signal(int signal) const {
    if (FPid > 0)
      kill(FPid, signal);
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

} // namespace E2E
