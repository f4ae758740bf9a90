// A test program run under gdb in batch mode, so that a crash prints its backtrace.
//
// gdb runs a command file that starts the program (without a shell), names its process id, and lets it run;
// whenever the program stops (a signal) it prints the backtrace and lets it go on, so that a signal the program
// handles itself (the Free Pascal run-time library turns SIGSEGV into an exception) ends nothing, as with a
// debugger that is continued. After 16 stops the program is ended. At the end gdb says how the program ended.
// gdb's bookkeeping is printed between marker lines that carry a random nonce, so that nothing the program prints
// passes for one; TGdbOutputReader takes the output apart again.
#pragma once

#include "ChildProcess.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Host {

// A random nonce for the markers of one run.
std::string NewGdbNonce();
// The command file for one run.
std::string GdbScript(const std::string &nonce);
// gdb's arguments (without the program name) that run `exe`, without arguments, with the command file.
std::vector<std::string> GdbArguments(const std::string &scriptFile, const std::string &exe);

// Reads gdb's output as it arrives (on the waiting thread).
class TGdbOutputReader {
public:
  TGdbOutputReader(std::string nonce, std::size_t headLimit, std::size_t tailLimit);
  // The program's process id, when this piece of output made it known (once).
  std::optional<int> Feed(std::string_view chunk);
  // The end of the output.
  void Finish();

  // The program's process id once gdb named it.
  std::optional<int> ProcessId() const { return FProcessId; }
  // How the program ended, as gdb reported it; nullopt when gdb did not (it failed, or was ended itself).
  std::optional<TProcessExit> ProgramExit() const { return FExit; }
  // gdb ended the program after too many stops.
  bool EndedByDebugger() const { return FEndedByDebugger; }
  // What the program and gdb printed, without the markers and gdb's start-up lines.
  std::string Output() const { return FOutput.Text(); }
  // The backtrace of the program's last stop (at most 64 KiB); empty when it never stopped.
  const std::string &Backtrace() const { return FBacktrace; }
  // gdb's start-up lines (its errors, when the program could not be started).
  const std::string &StartupText() const { return FStartup; }

private:
  void Line(std::string_view line, bool complete);

  std::string FMarker; // "@@quorvex-<nonce>:"
  TLineSplitter FLines;
  TBoundedText FOutput;
  enum class TSection { Output, Startup, Pid, Backtrace } FSection = TSection::Output;
  std::string FStartup;
  std::string FBacktrace;
  std::optional<int> FProcessId;
  bool FProcessIdReported = false;
  std::optional<TProcessExit> FExit;
  bool FEndedByDebugger = false;
};

} // namespace Host
