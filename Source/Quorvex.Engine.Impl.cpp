/*
 * Runs a test project through the IDE's own run action, on request or when a timer finds that the
 * user has saved or gone idle. An idle run sets FBusy and FAutoRun before the action; AfterCompile
 * takes FAutoRun and launches the executable through LaunchSilently, whose worker reports the end
 * of the process back to the main loop. FBusy holds off further idle runs until FBusyTimer clears
 * it, so each way out of an automatic run has to clear it or start that timer. Project,
 * configuration and compiler options are switched only for the duration of a call and put back by
 * scope guards.
 */
#include "Quorvex.Engine.Impl.h"

#include "Quorvex.Utils.h"

#include "System/Processes.h"
#include "System/ScopeGuard.h"
#include "System/SysUtils.h"

#include <filesystem>
#include <utility>

namespace Quorvex {

using namespace ToolsAPI;

namespace {

constexpr std::uint32_t SaveTimerInterval = 500;
constexpr std::uint32_t IdleTimerInterval = 100;
constexpr std::uint32_t BusyAfterFailedCompile = 2000;
constexpr std::uint32_t BusyAfterProcessEnded = 1000;

// Missing options read as false.
bool ReadBoolOption(const std::shared_ptr<IOTAEnvironmentOptions> &options, const char *name) {
  return options && VarToBool(options->GetOptionValue(name));
}

std::string TargetNameOf(const std::shared_ptr<IOTAProject> &project) {
  const auto options = project ? project->GetProjectOptions() : nullptr;
  return options ? options->GetTargetName() : std::string();
}

} // namespace

// The engine must be owned by a shared_ptr: LaunchSilently uses weak_from_this, which would
// otherwise give an empty pointer, and the end of the process would then not be reported.
std::shared_ptr<TQuorvexEngine> TQuorvexEngine::Create(Vcl::TMainLoop &loop, Vcl::TDialogService &dialogs) {
  return std::make_shared<TQuorvexEngine>(TToken{}, loop, dialogs);
}

TQuorvexEngine::TQuorvexEngine(TToken, Vcl::TMainLoop &loop, Vcl::TDialogService &dialogs)
    : FDebuggerServices(GetService<IOTADebuggerServices>()), FLoop(loop), FDialogs(dialogs), FSaveTimer(loop),
      FIdleTimer(loop), FBusyTimer(loop) {
  if (const auto services = GetService<IOTAServices>())
    FEnvironmentOptions = services->GetEnvironmentOptions();
  FSavedBackgroundCompilation = ReadBoolOption(FEnvironmentOptions, "BackgroundCompilation");
  FSavedShowCompilerProgress = ReadBoolOption(FEnvironmentOptions, "ShowCompilerProgress");
  FSaveTimer.SetEnabled(false);
  FSaveTimer.SetInterval(SaveTimerInterval);
  FSaveTimer.OnTimer = [this] { SaveTimerTick(); };
  FIdleTimer.SetEnabled(false);
  FIdleTimer.SetInterval(IdleTimerInterval);
  FIdleTimer.OnTimer = [this] { IdleTimerTick(); };
  FBusyTimer.SetEnabled(false);
  // Works as a one-shot: the timer switches itself off before it ends the busy time.
  FBusyTimer.OnTimer = [this] {
    FBusyTimer.SetEnabled(false);
    FBusy = false;
  };
}

TQuorvexEngine::~TQuorvexEngine() = default;

bool TQuorvexEngine::IsDebugging() const { return FDebuggerServices && FDebuggerServices->GetCurrentProcess(); }

// Runs f with the configuration named FConfiguration active, compared without regard to case; the
// first match wins. If the name is empty, nothing matches, or that configuration is active
// already, f runs in the current one. The guard puts the previous configuration back even if f
// throws.
void TQuorvexEngine::InTestConfiguration(const std::shared_ptr<IOTAProject> &project,
                                         const std::function<void()> &f) const {
  const auto configurations =
      Supports<IOTAProjectOptionsConfigurations>(project ? project->GetProjectOptions() : nullptr);
  const auto previous = configurations ? configurations->GetActiveConfiguration() : nullptr;
  std::shared_ptr<IOTABuildConfiguration> test;
  if (configurations && !FConfiguration.empty())
    for (int i = 0, count = configurations->GetConfigurationCount(); i < count && !test; ++i)
      if (const auto c = configurations->GetConfiguration(i); c && System::SameText(c->GetName(), FConfiguration))
        test = c;
  if (!test || test == previous) {
    f();
    return;
  }
  configurations->SetActiveConfiguration(test);
  const System::TScopeGuard restore([&] { configurations->SetActiveConfiguration(previous); });
  f();
}

bool TQuorvexEngine::IsProjectRunning(const std::shared_ptr<IOTAProject> &project) const {
  if (!project || !project->GetProjectOptions())
    return false;
  bool running = false;
  // The target name can differ between configurations, so it has to be read while the test
  // configuration is active.
  InTestConfiguration(project, [&] { running = IsProcessRunning(project->GetProjectOptions()->GetTargetName()); });
  return running;
}

void TQuorvexEngine::Run(const std::shared_ptr<IOTAProject> &project, bool debug) { ExecuteRun(project, debug); }

// Returns true once the run action has been executed and has returned, which does not tell whether
// the compile succeeded. False means that the project is no test project, is running already, or
// that the action was not found. IdleTimerTick relies on this to decide whether to stay busy.
bool TQuorvexEngine::ExecuteRun(const std::shared_ptr<IOTAProject> &project, bool debug) {
  if (!IsTestProject(project) || IsProjectRunning(project))
    return false;
  // Prepared in the test configuration: the client configuration goes where that configuration's executable is.
  if (FOnBeforeRun)
    InTestConfiguration(project, [&] { FOnBeforeRun(project); });

  const auto native = GetService<INTAServices>();
  const auto mainForm = native ? native->GetMainForm() : nullptr;
  const auto action =
      mainForm ? Supports<INTAAction>(mainForm->FindComponent(debug ? "RunRunCommand" : "RunRunNoDebugCommand"))
               : nullptr;
  if (!action)
    return false;

  const auto group = GetMainProjectGroup();
  const auto previousProject = group ? group->GetActiveProject() : nullptr;
  const bool projectChanged = group && previousProject != project;
  if (projectChanged)
    group->SetActiveProject(project);
  // Guards run in reverse order of declaration: the configuration declared below is restored
  // first, then the active project.
  const System::TScopeGuard restoreProject([&] {
    if (projectChanged)
      group->SetActiveProject(previousProject);
  });

  const auto configurations = Supports<IOTAProjectOptionsConfigurations>(project->GetProjectOptions());
  const auto previousConfiguration = configurations ? configurations->GetActiveConfiguration() : nullptr;
  const System::TScopeGuard restoreConfiguration([&] {
    if (configurations)
      configurations->SetActiveConfiguration(previousConfiguration);
  });
  // InTestConfiguration is not used here, yet the rule is the same: without a match the action
  // runs in the configuration that is active.
  if (configurations && !FConfiguration.empty())
    for (int i = 0, count = configurations->GetConfigurationCount(); i < count; ++i) {
      const auto configuration = configurations->GetConfiguration(i);
      if (configuration && System::SameText(configuration->GetName(), FConfiguration)) {
        configurations->SetActiveConfiguration(configuration);
        break;
      }
    }
  action->Execute();
  return true;
}

void TQuorvexEngine::BeforeCompile(const std::shared_ptr<IOTAProject> &project, bool &cancel) {
  // A compile makes the pending save and idle runs pointless, so both timers stop, whoever started
  // it.
  FSaveTimer.SetEnabled(false);
  FIdleTimer.SetEnabled(false);
  // With FBusy set the question is skipped, so an automatic run does not interrupt the user with a
  // dialog.
  if (!IsTestProject(project) || !IsProjectRunning(project) || IsDebugging() || FBusy)
    return;
  using Vcl::TMsgDlgBtn;
  switch (FDialogs.MessageDlg(StillRunningMessage, Vcl::TMsgDlgType::mtConfirmation,
                              {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel})) {
  case Vcl::TModalResult::mrCancel:
    cancel = true;
    break;
  case Vcl::TModalResult::mrYes:
    InTestConfiguration(project, [&] { TerminateProcessByPath(TargetNameOf(project)); });
    break;
  // On No the compile goes ahead while the old process keeps running.
  default:
    break;
  }
}

void TQuorvexEngine::AfterCompile(bool succeeded) {
  if (!succeeded) {
    // Without this, the next successful compile, perhaps one the user started, would launch the
    // executable.
    FAutoRun = false;
    ClearBusyAfter(BusyAfterFailedCompile);
    return;
  }
  // An automatic run that cannot launch its executable (the project is no test project any more, or refreshing the
  // window failed) ends its busy time as a failed launch does, so that continuous testing goes on.
  const bool autoRun = std::exchange(FAutoRun, false);
  System::TScopeGuard endBusy([this, autoRun] {
    if (autoRun)
      ClearBusyAfter(BusyAfterProcessEnded);
  });
  if (!IsTestProject(FProject))
    return;
  if (FOnBeforeRun)
    InTestConfiguration(FProject, [&] { FOnBeforeRun(FProject); });
  if (autoRun) {
    // LaunchSilently now sees to the end of the busy time, so the guard is dismissed only after it
    // returns; if it throws, the guard still starts the timer.
    LaunchSilently();
    endBusy.Dismiss();
  }
}

void TQuorvexEngine::Modified() {
  if (!IsTestProject(FProject) || FBusy)
    return;
  // Off and on again, so that the polling starts afresh with each edit. If the AfterIdle trigger
  // is not set, the timer stays off.
  FIdleTimer.SetEnabled(false);
  FIdleTimer.SetEnabled(FRunTriggers.Contains(TRunTrigger::AfterIdle));
}

void TQuorvexEngine::Saved() {
  if (!IsTestProject(FProject))
    return;
  // Each save restarts the 500 ms, so a burst of saves, such as Save All, leads to one run.
  FSaveTimer.SetEnabled(false);
  FSaveTimer.SetEnabled(FRunTriggers.Contains(TRunTrigger::AfterSave));
}

std::uint32_t TQuorvexEngine::GetIdleMilliseconds() const {
  const Vcl::TClock &clock = FLoop.Clock();
  // The result is taken modulo 2^32, so it survives a wrap of the tick count: 10 minus 4294967290
  // gives 16.
  return clock.GetTickCount() - clock.GetLastInputTick();
}

// Polls every 100 ms. While the user is not idle long enough or the tests still run, the timer
// stays on and tries again; past that check it is off until the next Modified, even if the run is
// then given up.
void TQuorvexEngine::IdleTimerTick() {
  if (GetIdleMilliseconds() < static_cast<std::uint32_t>(FIdleTime) || IsProjectRunning(FProject))
    return;
  FIdleTimer.SetEnabled(false);
  if (IsDebugging() || FBusy || !IsTestProject(FProject))
    return;
  // A delay still pending from an earlier compile must not end this run's busy time.
  FBusyTimer.SetEnabled(false);
  // Both flags are set before ExecuteRun, because BeforeCompile reads FBusy and AfterCompile reads
  // FAutoRun while the build is going on.
  FBusy = true;
  FAutoRun = true;
  PrepareAutoBuild();
  const System::TScopeGuard restore([this] { RestoreAfterAutoBuild(); });
  // Unless the run action was executed and returned, no build was started (there was no action, the window could
  // not prepare the run, or the action failed): not busy any more, and no later compile launches the executable.
  System::TScopeGuard notStarted([this] {
    FBusy = false;
    FAutoRun = false;
  });
  if (ExecuteRun(FProject, false))
    notStarted.Dismiss();
}

// While the tests are still running the timer stays on, so the run is put off and tried again 500
// ms later. During debugging it is dropped instead.
void TQuorvexEngine::SaveTimerTick() {
  if (IsProjectRunning(FProject))
    return;
  FSaveTimer.SetEnabled(false);
  if (IsDebugging())
    return;
  PrepareAutoBuild();
  const System::TScopeGuard restore([this] { RestoreAfterAutoBuild(); });
  if (FOnBeforeSaveRun && IsTestProject(FProject))
    FOnBeforeSaveRun(FProject);
  Run(FProject, false);
}

// Writes just the options that differ from what an automatic build wants. With background
// compilation off and progress already hidden, only the first is set here, and
// RestoreAfterAutoBuild resets only that one. Both methods must test the same saved values to stay
// a pair.
void TQuorvexEngine::PrepareAutoBuild() {
  if (!FEnvironmentOptions)
    return;
  if (!FSavedBackgroundCompilation)
    FEnvironmentOptions->SetOptionValue("BackgroundCompilation", true);
  if (FSavedShowCompilerProgress)
    FEnvironmentOptions->SetOptionValue("ShowCompilerProgress", false);
}

void TQuorvexEngine::RestoreAfterAutoBuild() {
  if (!FEnvironmentOptions)
    return;
  if (!FSavedBackgroundCompilation)
    FEnvironmentOptions->SetOptionValue("BackgroundCompilation", false);
  if (FSavedShowCompilerProgress)
    FEnvironmentOptions->SetOptionValue("ShowCompilerProgress", true);
}

void TQuorvexEngine::LaunchSilently() {
  std::string exePath;
  // The path is copied out in the test configuration; the launch itself no longer needs it active.
  InTestConfiguration(FProject, [&] { exePath = TargetNameOf(FProject); });
  int pid = 0;
  try {
    pid = System::LaunchProcess(exePath, {}, FRunSilent, std::filesystem::path(exePath).parent_path().string());
  } catch (const System::EProcessError &) {
    // A launch that fails is not reported; the engine stays busy for the usual second.
    ClearBusyAfter(BusyAfterProcessEnded);
    return;
  }
  // An earlier worker has reported already (the engine stayed busy until then), so replacing it joins at once.
  FWorker = std::jthread([pid, &loop = FLoop, engine = weak_from_this()](std::stop_token stop) {
    std::optional<System::TProcessStatus> status;
    try {
      status = System::WaitForProcessStatus(pid, stop);
      if (!status)
        return; // the engine is going away: nobody to tell
    } catch (...) {
      // Nothing to wait for any more; the engine is told all the same, but not how it ended.
    }
    // FOnProcessEnded and the busy timer are used on the main loop, not on the worker. The weak
    // pointer is locked there, so a report that arrives after the engine is gone does nothing.
    loop.Queue([engine, status] {
      const auto self = engine.lock();
      if (!self)
        return;
      // Comes before the handler, so that a handler that throws cannot leave the engine busy.
      self->ClearBusyAfter(BusyAfterProcessEnded);
      if (status && self->FOnProcessEnded) {
        ToolsAPI::TOTAProcessEnd end;
        end.Signaled = status->Signaled;
        end.ExitCode = status->ExitCode;
        end.Signal = status->Signal;
        end.Description = System::DescribeProcessStatus(*status);
        self->FOnProcessEnded(end);
      }
    });
  });
}

// The latest call wins: a failed compile at 0 ms would end the busy time at 2000, but a process
// ending at 1500 moves that to 2500.
void TQuorvexEngine::ClearBusyAfter(std::uint32_t milliseconds) {
  FBusyTimer.SetEnabled(false);
  FBusyTimer.SetInterval(milliseconds);
  FBusyTimer.SetEnabled(true);
}

} // namespace Quorvex
