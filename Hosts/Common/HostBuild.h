// What the IDE's run commands do in this host: build the active project with Free Pascal and start it, plainly
// ("RunRunNoDebugCommand") or under gdb ("RunRunCommand").
//
// The road of one run command:
//   1. On the main loop, while the command executes: every IDE notifier hears BeforeCompile(project, false, cancel)
//      (THostNotifiers). A notifier that cancels stops the build and the run. Otherwise the build's inputs are read
//      from the project's active configuration (FpcCommand.h) - then, not later, since the caller may switch the
//      configuration back as soon as the command returns.
//   2. On a worker thread: the build. It is skipped when nothing changed since the last successful build of the
//      same command (BuildRecord.h); otherwise fpc runs and its messages are kept.
//   3. Back on the main loop (queued): every IDE notifier hears AfterCompile(project, succeeded, false) - also after
//      a skipped build, which succeeded as an IDE says "compiled" without compiling, and after a cancelled or
//      impossible one, which failed - then OnCompiled. A successful build starts the executable.
//   4. The executable runs with the output captured, no arguments, and its directory as working directory
//      (OnProcessStarted); a waiter thread sees it end and hands the end to the main loop (OnProcessEnded). A
//      program that cannot be started is only reported as ended, with its Error. Every program that started is
//      reported to the debugger services, so that the plug-in hears how its test process ended: ProcessCreated
//      once it has started, ProcessDestroyed (carrying the end, and gdb's backtrace) when it ended, or under gdb
//      when the debug session ended. Only a program under gdb is the debugger's current process (HostDebugger.h).
// While a build is under way (from BeforeCompile until AfterCompile) a run command does nothing and answers false;
// so does "RunRunCommand" while a debug session is under way. A plain run may start while another one runs.
//
// Threads and lifetimes: the build's worker and every waiter are joined by this object; they touch no IDE object
// and hand their results to the main loop only through TMainLoop::Queue, in procedures that do nothing once this
// object has gone. The loop must outlive this object. When it goes, a
// build under way is stopped (fpc is ended), and so is every program it started, with its debug session (the
// debugger notifiers hear ProcessDestroyed then, without an end).
//
// Main thread only, apart from the threads above.
#pragma once

#include "ChildProcess.h"
#include "CompilerMessages.h"
#include "FpcCommand.h"
#include "HostDebugger.h"
#include "HostMainForm.h"
#include "HostNotifiers.h"

#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/Classes.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace Host {

// One build of a run command.
struct TCompileResult {
  std::string ProjectFile;
  std::string Configuration;
  bool Succeeded = false;
  bool Skipped = false;   // nothing had changed since the last successful build: no compiler ran
  bool Cancelled = false; // a notifier cancelled it in BeforeCompile
  // Why the build could not be made at all (no main source, no compiler, ...); also the last of Messages then, as a
  // "Fatal" message naming the project file.
  std::string Error;
  std::vector<TCompilerMessage> Messages; // in fpc's order, at most 10 000
  std::string Output;                     // what fpc printed (at most 320 KiB: its beginning and its end)
  std::optional<TProcessExit> CompilerExit;
  std::vector<std::string> Command; // the compiler and its arguments, when it ran
  std::uint64_t StartTick = 0;      // the loop's clock
  std::uint64_t EndTick = 0;
};

// One program started by a run command, and how it ended.
struct TTestProcess {
  int Serial = 0; // 1, 2, ... in start order
  std::string ExeName;
  bool Debugged = false; // started under gdb
  int ProcessId = 0;     // the program's; under gdb 0 until it has started
  bool Running = true;
  // How the program ended; nullopt while it runs, and when it never started or the debugger could not tell.
  std::optional<TProcessExit> Exit;
  std::string Output;    // what it printed, with gdb's lines under gdb (at most 512 KiB: beginning and end)
  std::string Backtrace; // under gdb: the backtrace of its last stop (a crash); empty when it never stopped
  std::string Error;     // why it could not be started, or what went wrong with the debugger
  std::uint64_t StartTick = 0;
  std::uint64_t EndTick = 0;
};

struct THostBuildOptions {
  std::string Compiler = "fpc"; // a path, or a name looked up on PATH
  std::string Debugger = "gdb";
  TMainSourceFunction MainSource; // empty: DefaultMainSource
};

class THostBuild : public std::enable_shared_from_this<THostBuild> {
  struct TToken {};

public:
  static constexpr const char *RunActionName = "RunRunCommand";
  static constexpr const char *RunNoDebugActionName = "RunRunNoDebugCommand";

  // `modules` gives the active project; `environment` (may be null) the library path.
  static std::shared_ptr<THostBuild> Create(Vcl::TMainLoop &loop, std::shared_ptr<ToolsAPI::IOTAModuleServices> modules,
                                            std::shared_ptr<ToolsAPI::IOTAEnvironmentOptions> environment,
                                            std::shared_ptr<THostNotifiers> notifiers,
                                            std::shared_ptr<THostDebuggerServices> debugger,
                                            THostBuildOptions options = {});
  THostBuild(TToken, Vcl::TMainLoop &loop, std::shared_ptr<ToolsAPI::IOTAModuleServices> modules,
             std::shared_ptr<ToolsAPI::IOTAEnvironmentOptions> environment, std::shared_ptr<THostNotifiers> notifiers,
             std::shared_ptr<THostDebuggerServices> debugger, THostBuildOptions options);
  ~THostBuild();
  THostBuild(const THostBuild &) = delete;
  THostBuild &operator=(const THostBuild &) = delete;

  // Puts the two run actions on the form (replacing actions of those names). They hold this object weakly: once
  // it has gone they do nothing.
  void AddActions(THostMainForm &form);

  // The run command: true when a build was started (it may still fail), false when nothing was done (no active
  // project, a build or debug session under way, a notifier cancelled). Exceptions of notifiers pass to the caller.
  bool Run(bool debug);

  // A program that the host's own IDE built, started plainly as a run command starts its own: reported to the
  // debugger services, kept in Processes, its end told to OnProcessEnded.
  void StartBuiltProgram(const std::string &exeName);

  bool IsCompiling() const { return FPending.has_value(); }
  bool IsDebugging() const;
  // The last build whose AfterCompile was delivered.
  const std::optional<TCompileResult> &LastCompile() const { return FLastCompile; }
  // The programs started, oldest first: every one still running and the last 32 that ended.
  const std::deque<TTestProcess> &Processes() const { return FProcesses; }
  const TTestProcess *FindProcess(int serial) const;

  // Events, after the notifiers heard theirs. May be empty.
  std::function<void(const TCompileResult &)> OnCompiled;
  std::function<void(const TTestProcess &)> OnProcessStarted;
  std::function<void(const TTestProcess &)> OnProcessEnded;

private:
  struct TPending {
    std::shared_ptr<ToolsAPI::IOTAProject> Project;
    bool Debug = false;
    TBuildInputs Inputs;
    std::uint64_t StartTick = 0;
  };
  struct TProcessEnd {
    std::optional<TProcessExit> Exit;
    std::string Output, Backtrace, Error;
  };
  struct TRunning {
    bool Debugged = false;
    std::shared_ptr<THostProcess> Process; // as the debugger services know it, once the program has started
    std::jthread Waiter;
  };

  static TCompileResult Compile(const TBuildInputs &inputs, const std::string &compiler, std::stop_token stop);
  static TProcessEnd WaitForEnd(TChildProcess &child, bool debug, const std::string &nonce,
                                const std::function<void(int pid)> &onDebuggeeStarted, std::stop_token stop);
  void QueueFinish(TCompileResult result);
  void FinishCompile(TCompileResult result);
  void StartProgram(const TBuildInputs &inputs, bool debug);
  void DebuggeeStarted(int serial, int pid);
  void ProgramEnded(int serial, TProcessEnd end);
  TTestProcess *Find(int serial);
  void Remember(TTestProcess process);
  // Drops the oldest ended programs beyond the 32 kept.
  void Prune();
  std::uint64_t Now() const { return FLoop.Clock().GetTickCount64(); }

  Vcl::TMainLoop &FLoop; // not owned; outlives this object
  std::shared_ptr<ToolsAPI::IOTAModuleServices> FModules;
  std::shared_ptr<ToolsAPI::IOTAEnvironmentOptions> FEnvironment;
  std::shared_ptr<THostNotifiers> FNotifiers;
  std::shared_ptr<THostDebuggerServices> FDebugger;
  THostBuildOptions FOptions;

  std::optional<TPending> FPending; // from BeforeCompile until AfterCompile was delivered
  std::optional<TCompileResult> FLastCompile;
  std::deque<TTestProcess> FProcesses;
  int FLastSerial = 0;
  // Declared last: the threads are stopped and joined before anything they are told about goes.
  std::jthread FCompileWorker;
  std::map<int, TRunning> FRunning; // by serial
};

} // namespace Host
