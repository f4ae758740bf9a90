// The test engine: selects the test project and its test configuration in the IDE, executes the IDE's run action and
// restores the selection; guards compiles against a test process that still runs; runs the tests continuously after
// an idle time following an edit, or shortly after a save.
//
// Threads and lifetimes. Everything runs on the main loop except the worker thread that waits for an executable the
// engine launched for an idle-triggered run. The engine owns that worker and joins it when it is destroyed: the
// worker's wait is stopped first, so destruction never waits for a test process (which runs on, unwaited). The worker
// never touches the engine: when the process has ended it queues a closure to the main loop that holds the engine
// only weakly, so an engine destroyed meanwhile is left alone. The main loop and the dialog service must outlive the
// engine. The delays after a failed compile (2 s) and after the launched process ended (1 s) are main-loop timers,
// so they follow the loop's clock.
#pragma once

#include "Quorvex.Engine.Intf.h"

#include "Vcl/Classes.h"
#include "Vcl/Dialogs.h"

#include <memory>
#include <thread>

namespace Quorvex {

// The question asked before compiling the test project while its executable still runs.
inline constexpr const char *StillRunningMessage = "Test is still running! Do you want to stop it?";

class TQuorvexEngine final : public IQuorvexEngine, public std::enable_shared_from_this<TQuorvexEngine> {
  struct TToken {};

public:
  // Takes the debugger services and the environment options from the IDE (either may be missing) and keeps
  // "BackgroundCompilation" and "ShowCompilerProgress" as they are now.
  static std::shared_ptr<TQuorvexEngine> Create(Vcl::TMainLoop &loop, Vcl::TDialogService &dialogs);
  TQuorvexEngine(TToken, Vcl::TMainLoop &loop, Vcl::TDialogService &dialogs);
  ~TQuorvexEngine() override;
  TQuorvexEngine(const TQuorvexEngine &) = delete;
  TQuorvexEngine &operator=(const TQuorvexEngine &) = delete;

  void AfterCompile(bool succeeded) override;
  void Saved() override;
  void BeforeCompile(const std::shared_ptr<ToolsAPI::IOTAProject> &project, bool &cancel) override;
  void Modified() override;

  std::shared_ptr<ToolsAPI::IOTAProject> GetProject() const override { return FProject; }
  void SetProject(const std::shared_ptr<ToolsAPI::IOTAProject> &project) override { FProject = project; }
  TProjectNotifyEvent GetOnBeforeRun() const override { return FOnBeforeRun; }
  void SetOnBeforeRun(TProjectNotifyEvent handler) override { FOnBeforeRun = std::move(handler); }
  TProcessEndEvent GetOnProcessEnded() const override { return FOnProcessEnded; }
  void SetOnProcessEnded(TProcessEndEvent handler) override { FOnProcessEnded = std::move(handler); }
  TProjectNotifyEvent GetOnBeforeSaveRun() const override { return FOnBeforeSaveRun; }
  void SetOnBeforeSaveRun(TProjectNotifyEvent handler) override { FOnBeforeSaveRun = std::move(handler); }
  std::string GetConfiguration() const override { return FConfiguration; }
  void SetConfiguration(const std::string &name) override { FConfiguration = name; }
  std::int32_t GetIdleTime() const override { return FIdleTime; }
  void SetIdleTime(std::int32_t milliseconds) override { FIdleTime = milliseconds; }
  bool GetRunSilent() const override { return FRunSilent; }
  void SetRunSilent(bool value) override { FRunSilent = value; }
  TRunTriggers GetRunTriggers() const override { return FRunTriggers; }
  void SetRunTriggers(TRunTriggers triggers) override { FRunTriggers = triggers; }

  bool IsDebugging() const override;
  bool IsProjectRunning(const std::shared_ptr<ToolsAPI::IOTAProject> &project) const override;
  void Run(const std::shared_ptr<ToolsAPI::IOTAProject> &project, bool debug) override;

  // Continuous-run machinery; the timers call the ticks.
  std::uint32_t GetIdleMilliseconds() const;
  void IdleTimerTick();
  void SaveTimerTick();
  void PrepareAutoBuild();
  void RestoreAfterAutoBuild();
  // Launches the project's executable (hidden when RunSilent) and waits for it on a worker thread; OnProcessEnded
  // tells how it ended, and the engine stays busy until one second after it ended (or after a failed launch).
  void LaunchSilently();

  // State for observers (the window's tests, diagnostics).
  bool Busy() const { return FBusy; }
  bool AutoRun() const { return FAutoRun; }
  bool IdleTimerEnabled() const { return FIdleTimer.Enabled(); }
  bool SaveTimerEnabled() const { return FSaveTimer.Enabled(); }

private:
  // Run's work; true when the IDE's run action was executed (it may have raised then).
  bool ExecuteRun(const std::shared_ptr<ToolsAPI::IOTAProject> &project, bool debug);
  // Runs f with the test configuration (Configuration) active in project, when the project has one of that name,
  // and puts the active configuration back afterwards: the test executable and its client configuration live in
  // that configuration's output directory, which need not be the active one's.
  void InTestConfiguration(const std::shared_ptr<ToolsAPI::IOTAProject> &project, const std::function<void()> &f) const;
  void ClearBusyAfter(std::uint32_t milliseconds);

  std::shared_ptr<ToolsAPI::IOTAProject> FProject;
  TProjectNotifyEvent FOnBeforeRun;
  TProcessEndEvent FOnProcessEnded;
  TProjectNotifyEvent FOnBeforeSaveRun;
  std::shared_ptr<ToolsAPI::IOTADebuggerServices> FDebuggerServices;
  std::shared_ptr<ToolsAPI::IOTAEnvironmentOptions> FEnvironmentOptions;
  std::int32_t FIdleTime = 0;
  bool FBusy = false;
  bool FAutoRun = false;
  Vcl::TMainLoop &FLoop;         // not owned; outlives the engine and its workers
  Vcl::TDialogService &FDialogs; // not owned; outlives the engine
  Vcl::TTimer FSaveTimer;        // 500 ms after-save debounce
  Vcl::TTimer FIdleTimer;        // 100 ms idle poll
  Vcl::TTimer FBusyTimer;        // one-shot: clears FBusy after a delay
  bool FSavedBackgroundCompilation = false;
  bool FSavedShowCompilerProgress = false;
  bool FRunSilent = false;
  TRunTriggers FRunTriggers;
  std::string FConfiguration;
  // Waits for the executable of the automatic run; last, so that it is stopped and joined before the rest goes.
  std::jthread FWorker;
};

} // namespace Quorvex
