#include "System/Processes.h"
#include "System/ScopeGuard.h"
#include "System/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace System {

namespace {

constexpr std::string_view DeletedSuffix = " (deleted)";

// Reads the link /proc/<pid>/exe relative to an open /proc (or "/proc" itself when procFd is AT_FDCWD).
// The kernel marks an executable that was removed or replaced with " (deleted)"; that suffix is dropped only when
// the file really has no links left, so a file whose name ends that way is still reported as it is.
std::string ReadExeLink(int procFd, const char *pidText) {
  char linkPath[64];
  std::snprintf(linkPath, sizeof linkPath, procFd == AT_FDCWD ? "/proc/%s/exe" : "%s/exe", pidText);
  char buffer[4096];
  const ssize_t length = readlinkat(procFd, linkPath, buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
    return {};
  std::string path(buffer, static_cast<std::size_t>(length));
  if (path.size() > DeletedSuffix.size() && path.ends_with(DeletedSuffix)) {
    struct stat info {};
    if (fstatat(procFd, linkPath, &info, 0) == 0 && info.st_nlink == 0)
      path.resize(path.size() - DeletedSuffix.size());
  }
  return path;
}

bool IsPidText(const char *text) {
  if (!*text)
    return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9')
      return false;
  return true;
}

std::string ErrorText(int error) { return std::strerror(error); }

} // namespace

std::vector<TProcessEntry> CreateProcessSnapshot() {
  DIR *proc = opendir("/proc");
  if (!proc)
    throw EProcessError("Cannot list processes: /proc: " + ErrorText(errno));
  const int procFd = dirfd(proc);
  std::vector<TProcessEntry> entries;
  while (const dirent *entry = readdir(proc))
    if (IsPidText(entry->d_name))
      entries.push_back({TryParseInt<int>(entry->d_name).value_or(0), {}});

  // One readlink per process names the real executable; the shorter comm name is cut at 15 bytes and can be
  // changed by the process itself, so it is not used. The links cost a few microseconds each, which adds up on
  // a busy machine, so they are read on a few threads when there are many.
  auto name = [&](std::size_t first, std::size_t last) {
    char pidText[16];
    for (std::size_t i = first; i < last; ++i) {
      std::snprintf(pidText, sizeof pidText, "%d", entries[i].ProcessId);
      std::string path = ReadExeLink(procFd, pidText);
      const std::size_t slash = path.rfind('/');
      if (slash != std::string::npos)
        entries[i].ExeFile = path.substr(slash + 1);
    }
  };
  constexpr std::size_t PerThread = 96;
  const std::size_t threads =
      std::min<std::size_t>({entries.size() / PerThread + 1, 8, std::max(1u, std::thread::hardware_concurrency())});
  if (threads <= 1) {
    name(0, entries.size());
  } else {
    std::vector<std::jthread> workers;
    const std::size_t slice = (entries.size() + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t)
      workers.emplace_back(name, std::min(t * slice, entries.size()), std::min((t + 1) * slice, entries.size()));
    name(0, std::min(slice, entries.size()));
  }
  closedir(proc);
  std::erase_if(entries, [](const TProcessEntry &entry) { return entry.ExeFile.empty(); });
  return entries;
}

std::string GetProcessImagePath(int pid) {
  if (pid <= 0)
    return {};
  const std::string pidText = std::to_string(pid);
  return ReadExeLink(AT_FDCWD, pidText.c_str());
}

bool TerminateProcess(int pid) {
  // 0 and negative ids would address process groups, ours included.
  if (pid <= 0)
    return false;
  return kill(pid, SIGKILL) == 0;
}

int LaunchProcess(const std::string &exe, const std::vector<std::string> &args, bool hidden,
                  const std::string &workingDirectory) {
  std::vector<char *> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char *>(exe.c_str()));
  for (const std::string &arg : args)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (hidden) {
    flags |= POSIX_SPAWN_SETSID;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Nothing of ours but the standard handles goes along: an inherited listening socket or lock file would stay
  // claimed for as long as the program runs.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  // The child starts with no signal blocked and every signal at its default, whatever this process ignores.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = 0;
  const int error = posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0)
    throw EProcessError("Cannot start '" + exe + "': " + ErrorText(error));
  return pid;
}

namespace {

TProcessStatus Reap(int pid) {
  if (pid <= 0)
    throw EProcessError("Cannot wait for process " + std::to_string(pid) + ": not a process id");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw EProcessError("Cannot wait for process " + std::to_string(pid) + ": " + ErrorText(errno));
  }
  if (WIFSIGNALED(status))
    return {true, 0, WTERMSIG(status)};
  return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0};
}

int ExitCodeOf(const TProcessStatus &status) { return status.Signaled ? 128 + status.Signal : status.ExitCode; }

} // namespace

int WaitForProcess(int pid) { return ExitCodeOf(Reap(pid)); }

std::optional<int> WaitForProcess(int pid, std::stop_token stop) {
  const auto status = WaitForProcessStatus(pid, std::move(stop));
  if (!status)
    return std::nullopt;
  return ExitCodeOf(*status);
}

std::string DescribeProcessStatus(const TProcessStatus &status) {
  if (!status.Signaled)
    return "exited with code " + std::to_string(status.ExitCode);
  const char *abbreviation = sigabbrev_np(status.Signal);
  return "ended with signal " + std::to_string(status.Signal) +
         (abbreviation ? std::string(" (SIG") + abbreviation + ")" : std::string());
}

std::optional<TProcessStatus> WaitForProcessStatus(int pid, std::stop_token stop) {
  const auto fail = [pid](int error) {
    return EProcessError("Cannot wait for process " + std::to_string(pid) + ": " + ErrorText(error));
  };
  if (pid <= 0)
    throw EProcessError("Cannot wait for process " + std::to_string(pid) + ": not a process id");
  // Through syscall(): the C library's header of this call lacks C linkage for C++.
  const int processFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (processFd < 0)
    throw fail(errno);
  const TScopeGuard closeProcess([processFd] { close(processFd); });
  const int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0)
    throw fail(errno);
  const TScopeGuard closeStop([stopFd] { close(stopFd); });
  // Declared after the descriptor's guard: the callback is gone (and done running) before the descriptor closes.
  const std::stop_callback wake(stop, [stopFd] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stopFd, &one, sizeof one);
  });
  pollfd ready[2] = {{processFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      throw fail(errno);
    }
    // A process that ended is reaped even when the stop came at the same time.
    if (ready[0].revents != 0)
      return Reap(pid);
    if (ready[1].revents != 0)
      return std::nullopt;
  }
}

} // namespace System
