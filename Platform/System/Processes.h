// Processes of the machine as /proc shows them, and launching a program.
#pragma once

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace System {

class EProcessError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TProcessEntry {
  int ProcessId = 0;
  // File name of the process's executable (no directory), as a process list shows it.
  std::string ExeFile;
};

// All processes whose executable can be named; processes of other users whose executable is hidden from us and
// kernel threads are left out. The name comes from one readlink of /proc/<pid>/exe per process (no file is
// opened), spread over a few threads on a busy machine; the kernel's short "comm" name is not used, as it is cut
// at 15 bytes and a process may change it.
std::vector<TProcessEntry> CreateProcessSnapshot();

// Full path of the executable of the process; empty when the process is gone or not ours to inspect.
// A process whose executable file was removed or replaced since it started still reports the path it was
// started from.
std::string GetProcessImagePath(int pid);

// Ends the process at once (SIGKILL; it cannot catch it). True when the signal was delivered.
bool TerminateProcess(int pid);

// Starts `exe` (a path; no search along PATH, no shell: arguments are passed as they are) with `args` after the
// program name. `workingDirectory` empty keeps ours. Hidden: standard input, output and error go to /dev/null
// and the process runs in a session of its own, without a controlling terminal; otherwise it inherits ours.
// Returns the process id; a program that cannot be started raises EProcessError.
int LaunchProcess(const std::string &exe, const std::vector<std::string> &args, bool hidden,
                  const std::string &workingDirectory = {});

// Waits for a process started by LaunchProcess to end and returns its exit code (128 + the signal number when
// a signal ended it). Raises EProcessError when pid is not a child of ours.
int WaitForProcess(int pid);

// The same, unless stop is requested first: then it returns nullopt at once and leaves the process running and
// unwaited (whoever owns it may wait for it later). The wait sleeps on the process and the stop request alike
// (a pidfd and an eventfd), so it neither polls nor lags.
std::optional<int> WaitForProcess(int pid, std::stop_token stop);

// How a process ended, apart: an exit code of 134 and the signal SIGABRT are different ends.
struct TProcessStatus {
  bool Signaled = false; // ended by Signal; otherwise it exited with ExitCode
  int ExitCode = 0;
  int Signal = 0;
  friend bool operator==(const TProcessStatus &, const TProcessStatus &) = default;
};

// WaitForProcess(pid, stop), telling how the process ended.
std::optional<TProcessStatus> WaitForProcessStatus(int pid, std::stop_token stop);

// "exited with code 3", "ended with signal 6 (SIGABRT)".
std::string DescribeProcessStatus(const TProcessStatus &status);

} // namespace System
