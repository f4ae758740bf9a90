/*
 * Builds on a worker thread and watches each started program on a waiter thread of its own, while
 * this object's state changes on the main loop alone. Run fills FPending and gives Compile a copy
 * of the inputs; the result is queued to FinishCompile, which clears FPending and, after a
 * success, calls StartProgram. That records the program and starts a waiter, whose WaitForEnd
 * result is queued to ProgramEnded. Queued calls carry a serial number instead of a pointer,
 * because entries of FRunning and FProcesses may move or go in the meantime.
 */
#include "HostBuild.h"

#include "BuildRecord.h"
#include "GdbRunner.h"

#include "System/AtomicFile.h"
#include "System/Processes.h"
#include "System/ScopeGuard.h"
#include "System/SysUtils.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace Host {

using namespace ToolsAPI;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t CompileOutputHead = 256 * 1024;
constexpr std::size_t CompileOutputTail = 64 * 1024;
constexpr std::size_t MaxMessages = 10000;
constexpr std::size_t ProgramOutputHead = 256 * 1024;
constexpr std::size_t ProgramOutputTail = 256 * 1024;
// Counts ended programs only; those still running are kept however many there are.
constexpr std::size_t EndedKept = 32;
constexpr int DebuggeeEndTimeout = 5000;

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

// The full path of a program the host runs, or EProcessError saying why there is none.
std::string ProgramPath(const std::string &name, const std::string &what) {
  // An empty path means nothing was found. The slash decides the wording: "gdb" was searched for
  // on PATH, while "tools/gdb" names one file.
  std::string path = FindProgram(name);
  if (path.empty())
    throw System::EProcessError(
        "The " + what + " " + Quoted(name) +
        (name.find('/') == std::string::npos ? " was not found on PATH" : " is not an executable file"));
  return path;
}

} // namespace

// The object has to be owned by a shared_ptr, since the actions and the threads reach it through
// weak_from_this. TToken is private, so other code cannot call the constructor that make_shared
// needs to be public.
std::shared_ptr<THostBuild> THostBuild::Create(Vcl::TMainLoop &loop, std::shared_ptr<IOTAModuleServices> modules,
                                               std::shared_ptr<IOTAEnvironmentOptions> environment,
                                               std::shared_ptr<THostNotifiers> notifiers,
                                               std::shared_ptr<THostDebuggerServices> debugger,
                                               THostBuildOptions options) {
  return std::make_shared<THostBuild>(TToken{}, loop, std::move(modules), std::move(environment), std::move(notifiers),
                                      std::move(debugger), std::move(options));
}

THostBuild::THostBuild(TToken, Vcl::TMainLoop &loop, std::shared_ptr<IOTAModuleServices> modules,
                       std::shared_ptr<IOTAEnvironmentOptions> environment, std::shared_ptr<THostNotifiers> notifiers,
                       std::shared_ptr<THostDebuggerServices> debugger, THostBuildOptions options)
    : FLoop(loop), FModules(std::move(modules)), FEnvironment(std::move(environment)), FNotifiers(std::move(notifiers)),
      FDebugger(std::move(debugger)), FOptions(std::move(options)) {}

THostBuild::~THostBuild() {
  // Every thread is told first, so that they all end at once, then joined.
  FCompileWorker.request_stop();
  for (auto &[serial, running] : FRunning)
    running.Waiter.request_stop();
  if (FCompileWorker.joinable())
    FCompileWorker.join();
  // The weak pointers to this object have expired by now, so an end that a waiter still queues
  // reaches nobody. That is why the debugger services are told here and not by ProgramEnded.
  for (auto &[serial, running] : FRunning) {
    if (running.Waiter.joinable())
      running.Waiter.join();
    // The program (and its debug session) ends with the host; whoever watches the debugger hears it.
    if (running.Process && FDebugger) {
      // An exception that left the destructor would terminate the host.
      try {
        FDebugger->ProcessDestroyed(running.Process);
      } catch (...) {
        // A notifier that fails while the host goes cannot be told anything any more.
      }
    }
  }
}

void THostBuild::AddActions(THostMainForm &form) {
  const std::weak_ptr<THostBuild> self = weak_from_this();
  for (const bool debug : {false, true})
    form.Add(std::make_shared<THostAction>(debug ? RunActionName : RunNoDebugActionName, [self, debug] {
      const auto build = self.lock();
      return build && build->Run(debug);
    }));
}

// An entry stays in FRunning until ProgramEnded has run on the main loop, so a session still
// counts as under way for a moment after gdb has exited.
bool THostBuild::IsDebugging() const {
  return std::any_of(FRunning.begin(), FRunning.end(), [](const auto &entry) { return entry.second.Debugged; });
}

bool THostBuild::Run(bool debug) {
  if (FPending || (debug && IsDebugging()))
    return false;
  const auto project = FModules ? FModules->GetActiveProject() : nullptr;
  if (!project)
    return false;

  // Set before the notifiers are called, so that a notifier that calls Run itself gets false
  // instead of a second build. The inputs stay empty until they are read below.
  FPending = TPending{project, debug, {}, Now()};
  // A notifier that raises leaves no build under way.
  System::TScopeGuard noBuild([this] { FPending.reset(); });
  bool cancelled = false;
  FNotifiers->BeforeCompile(project, false, cancelled);
  // From here on FinishCompile alone clears FPending, so each path below has to queue a result or
  // start the worker; otherwise later run commands would be refused for good.
  noBuild.Dismiss();

  TCompileResult result;
  result.ProjectFile = project->GetFileName();
  result.Configuration = project->GetCurrentConfiguration();
  result.StartTick = FPending->StartTick;
  if (cancelled) {
    result.Cancelled = true;
    // Queued, not called directly, so that AfterCompile comes after Run has returned, as it does
    // for a build that really ran.
    QueueFinish(std::move(result));
    return false;
  }
  std::string compiler;
  try {
    // Read here on the main thread, because the worker may not touch IDE objects. Without an
    // environment the library path is empty.
    const std::string libraryPath =
        FEnvironment ? VarToStr(FEnvironment->GetOptionValue("LibraryPath")) : std::string();
    FPending->Inputs = ReadBuildInputs(project, FOptions.MainSource, libraryPath);
    result.Configuration = FPending->Inputs.Configuration;
    compiler = ProgramPath(FOptions.Compiler, "compiler");
  } catch (const std::exception &error) {
    // As in an IDE, a project that cannot be built is a failed build with its reason among the messages.
    result.Error = error.what();
    QueueFinish(std::move(result));
    return true;
  }
  // Joins the worker of the build before, which ended before its result was delivered.
  FCompileWorker = std::jthread([inputs = FPending->Inputs, compiler, result = std::move(result), &loop = FLoop,
                                 self = weak_from_this()](std::stop_token stop) mutable {
    TCompileResult compiled = Compile(inputs, compiler, stop);
    // Compile starts from a fresh result and knows only the inputs, so the fields that Run filled
    // are carried over.
    compiled.ProjectFile = std::move(result.ProjectFile);
    compiled.Configuration = std::move(result.Configuration);
    compiled.StartTick = result.StartTick;
    loop.Queue(Vcl::IfAlive(self, [compiled = std::move(compiled)](THostBuild &build) mutable {
      build.FinishCompile(std::move(compiled));
    }));
  });
  return true;
}

// Runs on the worker thread and is static, so it cannot reach the object's members. A failure to
// read the record, create a directory or start fpc comes back as Error, not as an exception.
TCompileResult THostBuild::Compile(const TBuildInputs &inputs, const std::string &compiler, std::stop_token stop) {
  TCompileResult result;
  std::vector<std::string> command{compiler};
  // The record is kept under the command without the build-all choice, so that a full and a
  // partial build with the same settings count as the same command.
  const std::vector<std::string> arguments = FpcArguments(inputs, false);
  command.insert(command.end(), arguments.begin(), arguments.end());
  try {
    const TUnitsState state = ReadUnitsState(inputs, command);
    // Both are needed: the record vouches for the command, the comparison for the files. Skipped
    // builds leave Command, Output and CompilerExit empty.
    if (state == TUnitsState::Built && IsTargetNewerThanSources(inputs)) {
      result.Succeeded = result.Skipped = true;
      return result;
    }
    fs::create_directories(inputs.UnitOutputDirectory);
    fs::create_directories(fs::path(inputs.Target).parent_path());
    // Units compiled with another command are compiled again, all of them; until such a build has succeeded the
    // directory holds units of both.
    const bool buildAll = state == TUnitsState::Unknown || state == TUnitsState::Mixed;
    const TUnitsState during = buildAll ? TUnitsState::Mixed : TUnitsState::Consistent;
    // Written before fpc starts, so that a build cut short is not taken for a finished one. For
    // example, after Unknown the record says Mixed; if fpc then fails it still says Mixed, and the
    // next run compiles all units again. After Built with a changed source it says Consistent, and
    // a failure leads to another partial build.
    WriteUnitsState(inputs, command, during);

    result.Command = {compiler};
    const std::vector<std::string> args = FpcArguments(inputs, buildAll);
    result.Command.insert(result.Command.end(), args.begin(), args.end());
    const std::string baseDirectory = fs::path(inputs.MainSource).parent_path().string();
    TBoundedText output(CompileOutputHead, CompileOutputTail);
    TLineSplitter lines;
    // Once the limit is reached further lines are no longer parsed, but their text still goes to
    // the output. The flag is ignored, so an unfinished last line is parsed like the others.
    const auto onLine = [&](std::string_view line, bool) {
      if (result.Messages.size() < MaxMessages)
        if (auto message = ParseCompilerMessage(line, baseDirectory))
          result.Messages.push_back(std::move(*message));
    };
    // fpc's working directory is the directory that ParseCompilerMessage is given for its
    // messages.
    TChildProcess fpc = TChildProcess::Start(compiler, args, baseDirectory);
    // A chunk may end in the middle of a line, so the raw text is kept as it comes and the
    // splitter puts the lines together for parsing.
    result.CompilerExit = fpc.Wait(stop, [&](std::string_view chunk) {
      output.Append(chunk);
      lines.Feed(chunk, onLine);
    });
    lines.Finish(onLine);
    result.Output = output.Text();
    // A build that was asked to stop never counts as successful, whatever exit fpc reports.
    result.Succeeded = !stop.stop_requested() && *result.CompilerExit == TProcessExit{};
    WriteUnitsState(inputs, command, result.Succeeded ? TUnitsState::Built : during);
  } catch (const std::exception &error) {
    // Succeeded may already be true here, when writing the final record is what failed.
    result.Succeeded = false;
    result.Error = "Project " + Quoted(inputs.ProjectFile) + " could not be built: " + error.what();
  }
  return result;
}

void THostBuild::QueueFinish(TCompileResult result) {
  FLoop.Queue(Vcl::IfAlive(weak_from_this(), [result = std::move(result)](THostBuild &build) mutable {
    build.FinishCompile(std::move(result));
  }));
}

void THostBuild::FinishCompile(TCompileResult result) {
  if (FCompileWorker.joinable())
    FCompileWorker.join();
  // Taken out before anyone is told, so that a notifier or OnCompiled may start the next build.
  // The local copy keeps the project and the inputs for the calls below.
  TPending pending = std::move(*FPending);
  FPending.reset();
  result.EndTick = Now();
  // A cancelled build has no Error and so gets no message.
  if (!result.Error.empty())
    result.Messages.push_back({TCompilerMessageKind::Fatal, result.ProjectFile, 0, 0, result.Error});
  // Stored before the notifiers are called, so that LastCompile already answers with this build
  // when they ask.
  FLastCompile = std::move(result);
  FNotifiers->AfterCompile(pending.Project, FLastCompile->Succeeded, false);
  if (OnCompiled)
    OnCompiled(*FLastCompile);
  if (FLastCompile->Succeeded)
    StartProgram(pending.Inputs, pending.Debug);
}

// Target is the only input a plain start uses; the unit directory matters only for gdb's command
// file.
void THostBuild::StartBuiltProgram(const std::string &exeName) {
  TBuildInputs inputs;
  inputs.Target = exeName;
  StartProgram(inputs, false);
}

void THostBuild::StartProgram(const TBuildInputs &inputs, bool debug) {
  TTestProcess record;
  // A program that fails to start uses up a number too and is kept among the ended ones.
  record.Serial = ++FLastSerial;
  record.ExeName = inputs.Target;
  record.Debugged = debug;
  record.StartTick = Now();
  const std::string directory = fs::path(inputs.Target).parent_path().string();
  std::optional<TChildProcess> child;
  std::string nonce;
  try {
    if (debug) {
      const std::string gdb = ProgramPath(FOptions.Debugger, "debugger");
      nonce = NewGdbNonce();
      // The fixed name is enough because Run allows one debug session at a time; each session
      // overwrites the file with its own nonce.
      const std::string script = (fs::path(inputs.UnitOutputDirectory) / "quorvex-debug.gdb").string();
      System::WriteFileAtomically(script, GdbScript(nonce), "the debugger's command file");
      child = TChildProcess::Start(gdb, GdbArguments(script, inputs.Target), directory);
    } else {
      child = TChildProcess::Start(inputs.Target, {}, directory);
      // Under gdb the child is gdb itself, so its process id is not recorded as the program's.
      record.ProcessId = child->Pid();
    }
  } catch (const std::exception &error) {
    record.Running = false;
    record.Error = error.what();
    record.EndTick = Now();
    Remember(record);
    if (OnProcessEnded)
      OnProcessEnded(record);
    return;
  }
  const int serial = record.Serial;
  // Recorded before the waiter exists, so that DebuggeeStarted and ProgramEnded find the record by
  // its serial.
  Remember(record);
  TRunning &running = FRunning[serial];
  running.Debugged = debug;
  // The waiter takes over the child and has its own copies of the rest, so nothing it uses depends
  // on this call or on the object. The nonce is empty for a plain run.
  running.Waiter = std::jthread([child = std::move(*child), debug, nonce, serial, &loop = FLoop,
                                 self = weak_from_this()](std::stop_token stop) mutable {
    const auto started = [&](int pid) {
      // Called on the waiter thread, so it only queues; the record and the debugger services are
      // touched on the main loop.
      loop.Queue(Vcl::IfAlive(self, [serial, pid](THostBuild &build) { build.DebuggeeStarted(serial, pid); }));
    };
    TProcessEnd end = WaitForEnd(child, debug, nonce, started, stop);
    loop.Queue(Vcl::IfAlive(self, [serial, end = std::move(end)](THostBuild &build) mutable {
      build.ProgramEnded(serial, std::move(end));
    }));
  });
  if (!debug) {
    // Under gdb the program is told once gdb names it (DebuggeeStarted).
    running.Process = std::make_shared<THostProcess>(record.ProcessId, record.ExeName);
    if (FDebugger)
      FDebugger->ProcessCreated(running.Process, false);
  }
  // This copy of the record was made at the start, so under gdb its ProcessId is 0.
  if (OnProcessStarted)
    OnProcessStarted(record);
}

// Runs on the waiter thread and blocks until the child has ended or was stopped. Exceptions become
// Error, since one that left the thread would terminate the host.
THostBuild::TProcessEnd THostBuild::WaitForEnd(TChildProcess &child, bool debug, const std::string &nonce,
                                               const std::function<void(int pid)> &onDebuggeeStarted,
                                               std::stop_token stop) {
  TProcessEnd end;
  try {
    if (!debug) {
      TBoundedText output(ProgramOutputHead, ProgramOutputTail);
      end.Exit = child.Wait(stop, [&](std::string_view chunk) { output.Append(chunk); });
      end.Output = output.Text();
      return end;
    }
    TGdbOutputReader reader(nonce, ProgramOutputHead, ProgramOutputTail);
    // Held from the moment gdb names it, while gdb still keeps it from being reaped.
    TOtherProcess program(0);
    // This is how gdb itself ended, which only words the errors below; the program's own end is
    // read from gdb's output.
    const TProcessExit gdbExit = child.Wait(stop, [&](std::string_view chunk) {
      if (const auto pid = reader.Feed(chunk)) {
        program = TOtherProcess(*pid);
        onDebuggeeStarted(*pid);
      }
    });
    reader.Finish();
    // It has ended unless gdb went first (ended by a stop, or it failed): a debugger that goes takes its program
    // along. It is in gdb's process group, which a stop has ended, but that takes a moment.
    program.Kill(DebuggeeEndTimeout);
    end.Exit = reader.ProgramExit();
    end.Output = reader.Output();
    end.Backtrace = reader.Backtrace();
    // The order matters: too many stops explains a missing exit, so it is asked first. Without a
    // process id the program never started, and gdb's start-up lines hold the reason. With an id
    // but no exit, gdb went before it could report.
    if (reader.EndedByDebugger())
      end.Error = "The debugger ended the program after it had stopped it 16 times";
    else if (!end.Exit && !reader.ProcessId())
      end.Error = "The debugger could not start the program (it " + DescribeExit(gdbExit) +
                  "): " + std::string(System::Trim(reader.StartupText()));
    else if (!end.Exit)
      end.Error = "The debugger " + DescribeExit(gdbExit) + " without saying how the program ended";
  } catch (const std::exception &error) {
    end.Error = error.what();
  }
  return end;
}

void THostBuild::DebuggeeStarted(int serial, int pid) {
  const auto running = FRunning.find(serial);
  TTestProcess *record = Find(serial);
  if (running == FRunning.end() || !record)
    return;
  record->ProcessId = pid;
  running->second.Process = std::make_shared<THostProcess>(pid, record->ExeName);
  if (FDebugger)
    FDebugger->ProcessCreated(running->second.Process);
}

// Records the end first and tells the debugger services and OnProcessEnded last, so that both find
// the state up to date.
void THostBuild::ProgramEnded(int serial, TProcessEnd end) {
  std::shared_ptr<THostProcess> process;
  if (const auto running = FRunning.find(serial); running != FRunning.end()) {
    // The waiter queued this as its last act.
    running->second.Waiter.join();
    // Moved out so that it outlives the entry. With the entry gone, IsDebugging is already false
    // when the notifiers hear of the end, and they may start a new debug session.
    process = std::move(running->second.Process);
    FRunning.erase(running);
  }
  TTestProcess *record = Find(serial);
  if (!record)
    return;
  record->Running = false;
  record->Exit = end.Exit;
  record->Output = std::move(end.Output);
  record->Backtrace = std::move(end.Backtrace);
  record->Error = std::move(end.Error);
  record->EndTick = Now();
  // A copy, because Prune may erase this very record: if it is the oldest and 32 others have
  // ended, it is the 33rd and goes at once. The pointer must not be used after that.
  const TTestProcess ended = *record;
  Prune();
  // Without a known exit the process keeps its End as it was created.
  if (process && ended.Exit) {
    process->End.Signaled = ended.Exit->Kind == TProcessExit::TKind::Signaled;
    process->End.ExitCode = ended.Exit->ExitCode;
    process->End.Signal = ended.Exit->Signal;
    process->End.Description = DescribeExit(*ended.Exit);
    process->End.Backtrace = ended.Backtrace;
  }
  // There is no process when gdb never named one; ProcessCreated was not sent then, so
  // ProcessDestroyed is not either.
  if (process && FDebugger)
    FDebugger->ProcessDestroyed(process);
  if (OnProcessEnded)
    OnProcessEnded(ended);
}

// Gives nullptr for a serial that was never used or whose record was dropped. The pointer holds
// only until the list next changes.
const TTestProcess *THostBuild::FindProcess(int serial) const {
  const auto it = std::find_if(FProcesses.begin(), FProcesses.end(),
                               [serial](const TTestProcess &process) { return process.Serial == serial; });
  return it == FProcesses.end() ? nullptr : &*it;
}

TTestProcess *THostBuild::Find(int serial) { return const_cast<TTestProcess *>(FindProcess(serial)); }

void THostBuild::Remember(TTestProcess process) {
  FProcesses.push_back(std::move(process));
  Prune();
}

void THostBuild::Prune() {
  std::size_t ended = static_cast<std::size_t>(
      std::count_if(FProcesses.begin(), FProcesses.end(), [](const TTestProcess &p) { return !p.Running; }));
  // Goes from the oldest to the newest and steps over running programs. With 35 ended, the first
  // three ended ones are erased and the loop stops at 32.
  for (auto it = FProcesses.begin(); ended > EndedKept && it != FProcesses.end();) {
    if (it->Running) {
      ++it;
    } else {
      it = FProcesses.erase(it);
      --ended;
    }
  }
}

} // namespace Host
