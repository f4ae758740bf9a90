/*
 * Starts programs with their output going into one pipe, waits for them, and cuts or shortens the
 * text they print. A child goes from TChildProcess::Start, which puts it in a process group of its
 * own, to Wait, which hands its output to a handler and reaps it; Release kills and reaps a child
 * that is still unreaped. FPid goes back to 0 at reaping and so decides whether a signal may still
 * be sent. TBoundedText and TLineSplitter know nothing of processes and take text in chunks of any
 * size. TOtherProcess only kills and waits, through a pidfd.
 */
#include "ChildProcess.h"

#include "System/Processes.h"
#include "System/ScopeGuard.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace Host {

namespace {

std::string ErrorText(int error) { return std::strerror(error); }

// The regular-file test is needed because a directory with search permission passes access(X_OK)
// too.
bool IsExecutableFile(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Storing -1 makes a second call on the same variable do nothing, so a guard may run after an
// explicit close.
void CloseFd(int &fd) noexcept {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

TProcessExit ExitOf(int status) {
  if (WIFSIGNALED(status))
    return {TProcessExit::TKind::Signaled, 0, WTERMSIG(status)};
  return {TProcessExit::TKind::Exited, WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0};
}

} // namespace

std::string SignalName(int signal) {
  const char *abbreviation = sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : std::string();
}

std::string DescribeExit(const TProcessExit &exit) {
  return System::DescribeProcessStatus({exit.Kind == TProcessExit::TKind::Signaled, exit.ExitCode,
                                        exit.Kind == TProcessExit::TKind::Signaled ? exit.Signal : 0});
}

std::string FindProgram(const std::string &name) {
  if (name.empty())
    return {};
  if (name.find('/') != std::string::npos)
    return IsExecutableFile(name) ? name : std::string();
  const char *path = std::getenv("PATH");
  // An unset PATH gets this default; one that is set but empty counts as a single empty entry, the
  // current directory.
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry is the current directory, as the shell takes it.
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (IsExecutableFile(candidate))
      return candidate;
    if (colon == std::string_view::npos)
      return {};
    rest.remove_prefix(colon + 1);
  }
}

// Fills the head first and sends the rest to the tail. With limits 4 and 3, "abcdefghij" leaves
// "abcd" in the head; "efghij" goes to the tail and is cut to "hij", so Text reports 10 - 4 - 3 =
// 3 bytes left out.
void TBoundedText::Append(std::string_view data) {
  FSize += data.size();
  const std::size_t toHead = std::min(data.size(), FHeadLimit - FHead.size());
  FHead.append(data.substr(0, toHead));
  data.remove_prefix(toHead);
  if (data.empty() || FTailLimit == 0)
    return;
  FTail.append(data);
  // Dropping the front only once it is as long as the kept tail keeps appending linear in what is appended.
  if (TailSize() > FTailLimit) {
    // The kept tail starts here; FTail itself stays shorter than twice FTailLimit after each call.
    FTailStart = FTail.size() - FTailLimit;
    if (FTailStart >= FTailLimit) {
      FTail.erase(0, FTailStart);
      FTailStart = 0;
    }
  }
}

std::string TBoundedText::Text() const {
  std::string text = FHead;
  const std::uint64_t leftOut = FSize - FHead.size() - TailSize();
  if (leftOut > 0) {
    if (!text.empty() && text.back() != '\n')
      text += '\n';
    text += "[... " + std::to_string(leftOut) + " bytes left out ...]\n";
  }
  text.append(FTail, FTailStart);
  return text;
}

void TLineSplitter::Feed(std::string_view data, const TLineHandler &onLine) {
  while (!data.empty()) {
    const std::size_t newline = data.find('\n');
    const std::size_t take = newline == std::string_view::npos ? data.size() : newline;
    // FPartial never grows beyond FMaxLine, so the room below cannot underflow. With a limit of 4,
    // "abcdefg\n" gives "abcd" as incomplete and then "efg" as complete, while "abcd\n" fits and
    // comes out whole.
    if (FPartial.size() + take > FMaxLine) {
      const std::size_t room = FMaxLine - FPartial.size();
      FPartial.append(data.substr(0, room));
      data.remove_prefix(room);
      onLine(FPartial, false);
      FPartial.clear();
      continue;
    }
    FPartial.append(data.substr(0, take));
    if (newline == std::string_view::npos)
      return;
    data.remove_prefix(newline + 1);
    std::string_view line = FPartial;
    // Tested on the assembled line, so a "\r" that came in an earlier chunk than its "\n" is
    // removed as well.
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    onLine(line, true);
    FPartial.clear();
  }
}

void TLineSplitter::Finish(const TLineHandler &onLine) {
  if (!FPartial.empty())
    onLine(FPartial, true);
  FPartial.clear();
}

TChildProcess TChildProcess::Start(const std::string &exe, const std::vector<std::string> &args,
                                   const std::string &workingDirectory) {
  const auto fail = [&exe](int error) {
    return System::EProcessError("Cannot start '" + exe + "': " + ErrorText(error));
  };
  // The pointers refer to the caller's strings, which outlive the posix_spawn call; the list must
  // end with a null pointer.
  std::vector<char *> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char *>(exe.c_str()));
  for (const std::string &arg : args)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);

  // Close-on-exec on both ends: another thread's child never inherits them; ours gets the write end as 1 and 2.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    throw fail(errno);
  int readFd = pipeFds[0], writeFd = pipeFds[1];
  // Covers every throw below. CloseFd resets writeFd once the child has its copy, so the guard
  // closes only what is still open.
  System::TScopeGuard closePipe([&] {
    CloseFd(readFd);
    CloseFd(writeFd);
  });

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  const System::TScopeGuard destroy([&] {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  });
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeFd, 1);
  posix_spawn_file_actions_adddup2(&actions, writeFd, 2);
  // The actions run in this order in the child: closing everything from 3 up has to come after the
  // copies of writeFd are made.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  // A group of its own: ending the child ends what it started (the debugger's program) along with it, and a
  // terminal's Ctrl+C meant for the host does not reach it. Every signal at its default and none blocked.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Group 0 means a new group whose id is the child's own pid, which is what lets kill(-pid) reach
  // the whole group.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = 0;
  const int error = posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), environ);
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0)
    throw fail(error);
  // While we held a write end ourselves, the read end would never report the end of the output.
  CloseFd(writeFd);
  // Through syscall(): the C library's header of this call lacks C linkage for C++.
  const int processFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // The child is already running here, so it is killed and reaped before the throw; errno is saved
  // first because those calls may change it.
  if (processFd < 0) {
    const int openError = errno;
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw fail(openError);
  }
  // Lets Wait read until the pipe is empty without blocking. The child's end is a separate file
  // description and keeps blocking when the pipe is full.
  fcntl(readFd, F_SETFL, fcntl(readFd, F_GETFL) | O_NONBLOCK);
  closePipe.Dismiss();
  return TChildProcess(pid, processFd, readFd);
}

// The source is left with pid 0 and descriptors -1, so its destructor signals and closes nothing.
TChildProcess::TChildProcess(TChildProcess &&other) noexcept
    : FPid(std::exchange(other.FPid, 0)), FProcessFd(std::exchange(other.FProcessFd, -1)),
      FOutputFd(std::exchange(other.FOutputFd, -1)) {}

TChildProcess &TChildProcess::operator=(TChildProcess &&other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before the new one is taken over.
    Release();
    FPid = std::exchange(other.FPid, 0);
    FProcessFd = std::exchange(other.FProcessFd, -1);
    FOutputFd = std::exchange(other.FOutputFd, -1);
  }
  return *this;
}

TChildProcess::~TChildProcess() { Release(); }

void TChildProcess::Release() noexcept {
  // The test also keeps pid 0 away from kill, where it would mean our own process group.
  if (FPid > 0) {
    kill(-FPid, SIGKILL);
    // Reaches the child even if it has moved to another process group.
    kill(FPid, SIGKILL);
    int status = 0;
    while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = 0;
  }
  CloseFd(FProcessFd);
  CloseFd(FOutputFd);
}

TProcessExit TChildProcess::Wait(std::stop_token stop, const TOutputHandler &onOutput) {
  const auto fail = [this](int error) {
    return System::EProcessError("Cannot wait for process " + std::to_string(FPid) + ": " + ErrorText(error));
  };
  if (FPid <= 0)
    throw System::EProcessError("Cannot wait for a process that has been waited for");
  int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0)
    throw fail(errno);
  const System::TScopeGuard closeStop([&stopFd] { CloseFd(stopFd); });
  // Declared after the descriptor's guard: the callback is gone (and done running) before the descriptor closes.
  const std::stop_callback wake(stop, [stopFd] {
    // Leaves stopFd readable for good, as nothing reads it. If the stop was requested before Wait,
    // the callback runs in its constructor, ahead of the first poll.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stopFd, &one, sizeof one);
  });

  char buffer[64 * 1024];
  // Reads what the pipe holds now, up to a bound (a program left running in the group may write without end);
  // false at its end.
  const auto drain = [&]() -> bool {
    // At most 16 reads of 64 KiB, 1 MiB in one call; in the loop below, poll reports whatever is
    // left.
    for (int reads = 0; reads < 16; ++reads) {
      const ssize_t count = read(FOutputFd, buffer, sizeof buffer);
      if (count > 0) {
        if (onOutput)
          onOutput(std::string_view(buffer, static_cast<std::size_t>(count)));
        continue;
      }
      if (count < 0 && errno == EINTR)
        continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
      // A count of 0 means that every write end is closed; other read errors end the output in the
      // same way. FOutputFd becomes -1, and poll then gets two descriptors.
      CloseFd(FOutputFd);
      return false;
    }
    return true;
  };

  bool killed = false;
  for (;;) {
    pollfd ready[3] = {{FProcessFd, POLLIN, 0}, {stopFd, POLLIN, 0}, {FOutputFd, POLLIN, 0}};
    const nfds_t count = FOutputFd >= 0 ? 3 : 2;
    if (poll(ready, count, -1) < 0) {
      if (errno == EINTR)
        continue;
      throw fail(errno);
    }
    // Any event counts, since a closed pipe with no data left reports POLLHUP without POLLIN.
    if (count == 3 && ready[2].revents != 0)
      drain();
    // stopFd stays readable, so killed keeps the signals from being sent again on each round.
    if (ready[1].revents != 0 && !killed) {
      // Only a child not yet reaped is signalled: its id cannot have gone to another process.
      kill(-FPid, SIGKILL);
      kill(FPid, SIGKILL);
      killed = true;
    }
    if (ready[0].revents != 0)
      break;
  }
  // Whatever the child wrote before it ended is in the pipe now.
  if (FOutputFd >= 0)
    drain();
  int status = 0;
  while (waitpid(FPid, &status, 0) < 0) {
    if (errno != EINTR)
      throw fail(errno);
  }
  // From here on the id may belong to another process; 0 keeps Release from signalling it.
  FPid = 0;
  CloseFd(FProcessFd);
  CloseFd(FOutputFd);
  return ExitOf(status);
}

// A pid that is not positive and a failed pidfd_open both leave -1, which Empty reports.
TOtherProcess::TOtherProcess(int pid) {
  if (pid > 0)
    FProcessFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

TOtherProcess::TOtherProcess(TOtherProcess &&other) noexcept : FProcessFd(std::exchange(other.FProcessFd, -1)) {}

TOtherProcess &TOtherProcess::operator=(TOtherProcess &&other) noexcept {
  if (this != &other) {
    // Only the descriptor is given up; unlike a TChildProcess, the process goes on running.
    CloseFd(FProcessFd);
    FProcessFd = std::exchange(other.FProcessFd, -1);
  }
  return *this;
}

TOtherProcess::~TOtherProcess() { CloseFd(FProcessFd); }

bool TOtherProcess::Kill(int timeoutMs) {
  if (FProcessFd < 0)
    return true;
  syscall(SYS_pidfd_send_signal, FProcessFd, SIGKILL, nullptr, 0);
  // The descriptor becomes readable once the process has ended.
  pollfd ready{FProcessFd, POLLIN, 0};
  int result;
  while ((result = poll(&ready, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  // A result of 0 means the time ran out with the process still there.
  return result > 0;
}

} // namespace Host
