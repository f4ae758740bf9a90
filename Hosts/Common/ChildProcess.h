// Programs a host starts for the IDE (the compiler, the debugger, the test program) with their output captured.
//
// No shell is involved anywhere: a program is a path and a list of arguments. A child gets /dev/null as its input,
// one pipe for its output and error streams (in the order they were written), a process group of its own, and
// nothing else of ours. What it prints is kept within a bound.
//
// Threads: a TChildProcess is used by one thread at a time (the one that waits for it); the rest is plain values.
// Only a child not yet reaped is ever signalled, so a signal cannot reach a process that took over its id.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace Host {

// How a process ended: it exited with a code, or a signal ended it.
struct TProcessExit {
  enum class TKind { Exited, Signaled };
  TKind Kind = TKind::Exited;
  int ExitCode = 0; // when Exited
  int Signal = 0;   // when Signaled
  friend bool operator==(const TProcessExit &, const TProcessExit &) = default;
};

// "SIGABRT" for 6; "" for a number that names no signal.
std::string SignalName(int signal);
// "exited with code 3", "ended with signal 6 (SIGABRT)".
std::string DescribeExit(const TProcessExit &exit);

// The full path of a program: `name` itself when it holds a slash (and is an executable file), else the first
// executable file of that name along PATH. Empty when there is none.
std::string FindProgram(const std::string &name);

// Text of which only the first headLimit and the last tailLimit bytes are kept; what lies between is counted.
class TBoundedText {
public:
  TBoundedText(std::size_t headLimit, std::size_t tailLimit) : FHeadLimit(headLimit), FTailLimit(tailLimit) {}
  void Append(std::string_view data);
  // The head, then (when bytes were left out) a line "[... N bytes left out ...]", then the tail.
  std::string Text() const;
  std::uint64_t Size() const { return FSize; }
  bool Truncated() const { return FSize > FHead.size() + TailSize(); }

private:
  std::size_t TailSize() const { return FTail.size() - FTailStart; }

  std::size_t FHeadLimit, FTailLimit;
  std::string FHead;
  std::string FTail; // the tail from FTailStart on; the front is dropped in bulk, not byte by byte
  std::size_t FTailStart = 0;
  std::uint64_t FSize = 0;
};

// Cuts a stream into lines. A line longer than maxLine comes out in pieces of maxLine bytes (not `complete`).
class TLineSplitter {
public:
  using TLineHandler = std::function<void(std::string_view line, bool complete)>;
  explicit TLineSplitter(std::size_t maxLine = 64 * 1024) : FMaxLine(maxLine) {}
  // Calls onLine for every line that the data completes, without its line end ("\n", and a "\r" before it).
  void Feed(std::string_view data, const TLineHandler &onLine);
  // The end of the stream: a last line without a line end, if any.
  void Finish(const TLineHandler &onLine);

private:
  std::size_t FMaxLine;
  std::string FPartial;
};

// A started child process, waited for by its owner. Move-only; a process still running when its object goes is
// ended (its whole process group gets SIGKILL) and reaped, so no child is left behind unwaited.
class TChildProcess {
public:
  using TOutputHandler = std::function<void(std::string_view chunk)>;

  // Starts `exe` (a path: no search along PATH) with `args` after the program name, in `workingDirectory` (empty:
  // ours). Raises System::EProcessError when it cannot be started.
  static TChildProcess Start(const std::string &exe, const std::vector<std::string> &args,
                             const std::string &workingDirectory);

  TChildProcess(TChildProcess &&other) noexcept;
  TChildProcess &operator=(TChildProcess &&other) noexcept;
  TChildProcess(const TChildProcess &) = delete;
  TChildProcess &operator=(const TChildProcess &) = delete;
  ~TChildProcess();

  int Pid() const { return FPid; }

  // Hands every piece of output to onOutput (on the calling thread) until the process has ended, then reaps it and
  // says how it ended. Output that a process left behind in its group (a program it started) is not waited for:
  // what is in the pipe when the child ends is read, the rest is not. A stop request ends the whole process group
  // (SIGKILL) and the wait goes on until the child is reaped. Raises System::EProcessError when waiting fails.
  TProcessExit Wait(std::stop_token stop, const TOutputHandler &onOutput);

private:
  TChildProcess(int pid, int processFd, int outputFd) : FPid(pid), FProcessFd(processFd), FOutputFd(outputFd) {}
  void Release() noexcept;

  int FPid = 0;        // 0 once reaped
  int FProcessFd = -1; // pidfd of the child
  int FOutputFd = -1;  // our end of the output pipe; -1 after its end
};

// A process that is not our child (the program a debugger started), held by a pidfd: it is signalled and waited
// for without any chance of reaching another process that took over its id. Move-only.
class TOtherProcess {
public:
  // Empty when the process is gone already.
  explicit TOtherProcess(int pid);
  TOtherProcess(TOtherProcess &&other) noexcept;
  TOtherProcess &operator=(TOtherProcess &&other) noexcept;
  TOtherProcess(const TOtherProcess &) = delete;
  TOtherProcess &operator=(const TOtherProcess &) = delete;
  ~TOtherProcess();

  bool Empty() const { return FProcessFd < 0; }
  // Ends it (SIGKILL) and waits up to timeoutMs for it to have ended; true when it has (or there is none).
  bool Kill(int timeoutMs);

private:
  int FProcessFd = -1;
};

} // namespace Host
