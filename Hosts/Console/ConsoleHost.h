// What every subcommand of quorvex shares: the plug-in library loaded like an IDE host loads it, the IDE of
// Hosts/Common around it, and the explorer window's controls found as a user finds them (by name, on the window).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostIde.h"
#include "PluginLibrary.h"
#include "ToolsAPI/DockForm.h"
#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/ActnList.h"
#include "Vcl/ComCtrls.h"
#include "Vcl/Controls.h"
#include "Vcl/Forms.h"
#include "Vcl/StdCtrls.h"
#include "VirtualTrees/VirtualTrees.h"

namespace Console {

// Exit status of the commands that run tests.
constexpr int ExitPassed = 0, ExitFailed = 1, ExitBuildFailed = 2, ExitUsage = 3, ExitCrashed = 4;

// A usage or project error: printed with the command's usage, exit status 3.
struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Text from outside (names, messages, paths) made safe to print on a terminal.
std::string Escaped(const std::string &text);

// The controls of a window, depth first.
template <class F> void ForEachControl(Vcl::TControl &control, F &&visit) {
  visit(control);
  if (auto *container = dynamic_cast<Vcl::TWinControl *>(&control))
    for (std::size_t i = 0; i < container->ControlCount(); ++i)
      ForEachControl(container->Controls(i), visit);
}

template <class T> T *FindControl(Vcl::TControl &root, const std::string &name) {
  T *found = nullptr;
  ForEachControl(root, [&](Vcl::TControl &c) {
    if (!found && c.Name() == name)
      found = dynamic_cast<T *>(&c);
  });
  return found;
}

// A window's action, found as a user finds it: on a tool button.
Vcl::TAction *FindAction(Vcl::TControl &root, const std::string &name);

struct TSummary {
  int Tests = 0, Passed = 0, Failed = 0, Skipped = 0;
};

// The counts of a finished run's status line ("12 tests (9 passed, 2 failed, 1 skipped) ..."), if it is one.
std::optional<TSummary> ParseSummary(const std::string &status);

// One session of the plug-in in the terminal host: the IDE published, the plug-in loaded, the project open and
// the explorer window with the controls every command needs. Throws TUsageError when any of it is missing.
class TSession {
public:
  TSession(const std::string &project, const std::string &pluginPath);
  ~TSession();
  TSession(const TSession &) = delete;
  TSession &operator=(const TSession &) = delete;

  Host::THostIde &Ide() { return FIde; }
  Vcl::TAsioLoop &Loop() { return FIde.Loop(); }
  ToolsAPI::TDockableForm &Form() { return *FForm; }
  Vcl::TLabel &Status() { return *FStatus; }
  // "ResultsTree": by type; "FixturesTree": by fixture.
  VirtualTrees::TBaseVirtualTree &ResultsTree() { return *FResultsTree; }
  VirtualTrees::TBaseVirtualTree &FixturesTree() { return *FFixturesTree; }
  // The window's action of that name (on its toolbar); TUsageError when there is none.
  Vcl::TAction &Action(const std::string &name);

  // Switches "Show progress" on for this session (results one by one, so that a process that dies mid-run has
  // shown what it ran); the user's own choice comes back before the window saves its state.
  void ProgressOnForSession();

private:
  void Unload();

  Host::THostIde FIde;
  std::unique_ptr<Host::TPlugin> FPlugin;
  ToolsAPI::TDockableForm *FForm = nullptr;
  Vcl::TLabel *FStatus = nullptr;
  VirtualTrees::TBaseVirtualTree *FResultsTree = nullptr;
  VirtualTrees::TBaseVirtualTree *FFixturesTree = nullptr;
  Vcl::TAction *FShowProgress = nullptr;
  bool FProgressWas = false;
};

// The options dialog as a user goes through it: the page of that caption made, edit changes its controls, OK. False
// when there is no such page or the page refused what edit did (it stays as it was then).
bool EditOptionsPage(TSession &session, const std::string &caption, const std::function<void(Vcl::TFrame &)> &edit);

// One run of tests as the session's window shows it. `start` starts it (through the window's action); then the status
// line is printed as it changes, compiler messages go to standard error, and the run is over when the build failed,
// or when the test process has gone and the run's summary is on the status line (or two seconds after it went).
struct TRunOutcome {
  bool BuildFailed = false;
  std::optional<Host::TTestProcess> Ended; // the test process, once it ended
};
TRunOutcome RunToEnd(TSession &session, const std::function<void()> &start);

// The exit status of a run: 2 when the build failed, 4 when the process crashed or did not finish its run (said on
// standard output), 1 when a test failed or raised, 0 otherwise.
int RunExitStatus(TSession &session, const TRunOutcome &outcome);

} // namespace Console
