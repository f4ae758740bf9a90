/*
 * Opens a plug-in session in the terminal, drives a test run through the explorer window and turns
 * the result into an exit status. The session's constructor has to succeed first, since the
 * functions below work on the controls it found. RunToEnd then pumps the session's loop while
 * build hooks and a polling timer fill a TRunOutcome. RunExitStatus reads that outcome together
 * with the caption still on the status line, so it belongs right after the run, before anything
 * else changes the caption.
 */
#include "ConsoleHost.h"

#include <iostream>
#include <regex>

#include "System/ScopeGuard.h"
#include "TerminalText.h"
#include "Vcl/Classes.h"

namespace Console {

std::string Escaped(const std::string &text) { return QuorvexServe::TerminalText(text); }

// Compares the action's name, not the button's. The walk cannot be broken off, so `!found` keeps
// the first match while the remaining controls are still visited.
Vcl::TAction *FindAction(Vcl::TControl &root, const std::string &name) {
  Vcl::TAction *found = nullptr;
  ForEachControl(root, [&](Vcl::TControl &c) {
    if (auto *button = dynamic_cast<Vcl::TToolButton *>(&c);
        button && !found && button->Action() && button->Action()->Name() == name)
      found = button->Action();
  });
  return found;
}

std::optional<TSummary> ParseSummary(const std::string &status) {
  // Anchored at the start but not at the end, so "12 tests (9 passed, 2 failed, 1 skipped) in 3s"
  // still gives 12, 9, 2 and 1.
  static const std::regex summary(R"(^(\d+) tests \((\d+) passed, (\d+) failed, (\d+) skipped\))");
  std::smatch m;
  if (!std::regex_search(status, m, summary))
    return std::nullopt;
  return TSummary{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

TSession::TSession(const std::string &project, const std::string &pluginPath)
    : FIde("Console", [](const std::string &message) { std::cerr << "quorvex: " << Escaped(message) << "\n"; }) {
  FIde.Publish();
  try {
    FPlugin = std::make_unique<Host::TPlugin>(Host::FindPlugin(pluginPath));
  } catch (const Host::EPluginError &e) {
    throw TUsageError(e.what());
  }
  // A constructor that throws never reaches the destructor, so until the last check has passed
  // this guard does the ordered unloading. Without it FPlugin would be destroyed with no Terminate
  // and no loop shutdown before it.
  System::TScopeGuard unload([this] { Unload(); });
  try {
    FIde.OpenProject(project);
  } catch (const std::exception &e) {
    throw TUsageError(e.what());
  }
  FForm = FIde.FindForm("QuorvexForm");
  if (!FForm)
    throw TUsageError("the plug-in made no explorer window");
  FStatus = FindControl<Vcl::TLabel>(*FForm, "StatusLabel");
  FResultsTree = FindControl<VirtualTrees::TBaseVirtualTree>(*FForm, "ResultsTree");
  FFixturesTree = FindControl<VirtualTrees::TBaseVirtualTree>(*FForm, "FixturesTree");
  // FindControl gives null for a missing name and for a control of another type alike, so this
  // covers both.
  if (!FStatus || !FResultsTree || !FFixturesTree)
    throw TUsageError("the explorer window lacks its status line or its results trees");
  unload.Dismiss();
}

TSession::~TSession() {
  // The user's own choice is back before the plug-in goes and its window saves its state.
  try {
    // Execute toggles the setting, hence the comparison: it runs only when the present state
    // differs from the one remembered.
    if (FShowProgress && FShowProgress->Checked() != FProgressWas)
      FShowProgress->Execute();
  } catch (...) {
    // Nothing to tell anybody while the session ends.
  }
  Unload();
}

void TSession::Unload() {
  // What the plug-in left queued on the main loop holds its code: dropped after it ended, before it is unloaded.
  if (!FPlugin)
    return;
  FPlugin->Terminate();
  FIde.Loop().Shutdown();
  FPlugin.reset();
}

Vcl::TAction &TSession::Action(const std::string &name) {
  Vcl::TAction *action = FindAction(*FForm, name);
  if (!action)
    throw TUsageError("the explorer window has no action \"" + name + "\"");
  return *action;
}

void TSession::ProgressOnForSession() {
  // A second call must not read Checked again: it would take the state switched on here for the
  // user's own choice.
  if (FShowProgress)
    return;
  FShowProgress = &Action("actShowProgress");
  FProgressWas = FShowProgress->Checked();
  if (!FProgressWas)
    FShowProgress->Execute();
}

bool EditOptionsPage(TSession &session, const std::string &caption, const std::function<void(Vcl::TFrame &)> &edit) {
  for (const auto &page : session.Ide().OptionsPages()) {
    if (page->GetCaption() != caption)
      continue;
    // Returning on a null frame comes before FrameCreated and the guard, so such a page is never
    // told that a dialog closed.
    const std::shared_ptr<Vcl::TFrame> frame = page->GetFrameClass()();
    if (!frame)
      return false;
    page->FrameCreated(frame);
    // Cancelled unless OK goes through, so that the page lets go of its frame whatever happens.
    System::TScopeGuard cancel([&] {
      try {
        page->DialogClosed(false);
      } catch (...) {
        // A page that fails while cancelled has nothing to keep.
      }
    });
    edit(*frame);
    // Returning here, or an exception from edit, leaves the guard armed, and the page gets
    // DialogClosed(false).
    if (!page->ValidateContents())
      return false;
    // Dismissed before the OK, so that a DialogClosed(true) that throws is not followed by a
    // cancel of the same frame.
    cancel.Dismiss();
    page->DialogClosed(true);
    return true;
  }
  return false;
}

// Blocks in the loop until a hook or the timer stops it. The hooks are in place before start is
// called, so a build that ends at once is still noticed.
TRunOutcome RunToEnd(TSession &session, const std::function<void()> &start) {
  Host::THostIde &ide = session.Ide();
  Vcl::TAsioLoop &loop = session.Loop();
  Vcl::TLabel &status = session.Status();
  TRunOutcome outcome;
  std::uint64_t endedAt = 0;
  ide.Build().OnCompiled = [&](const Host::TCompileResult &result) {
    for (const auto &m : result.Messages)
      std::cerr << Escaped(m.FileName) << "(" << m.Line << "," << m.Column << ") " << Host::KindText(m.Kind) << ": "
                << Escaped(m.Text) << "\n";
    if (!result.Succeeded) {
      outcome.BuildFailed = true;
      if (!result.Error.empty())
        std::cerr << "quorvex: " << Escaped(result.Error) << "\n";
      loop.Stop();
    }
  };
  // Does not stop the loop: the summary may reach the status line after the process has gone, so
  // the timer decides.
  ide.Build().OnProcessEnded = [&](const Host::TTestProcess &process) {
    outcome.Ended = process;
    endedAt = loop.Clock().GetTickCount64();
  };
  // The hooks refer to locals of this call, so they have to be cleared on every way out,
  // exceptions included.
  const System::TScopeGuard unhook([&] {
    ide.Build().OnCompiled = nullptr;
    ide.Build().OnProcessEnded = nullptr;
  });
  std::string lastStatus;
  Vcl::TTimer watch(loop);
  watch.SetInterval(50);
  watch.OnTimer = [&] {
    // Polled every 50 ms, so a caption replaced between two ticks is not printed.
    if (status.Caption() != lastStatus) {
      lastStatus = status.Caption();
      if (!lastStatus.empty())
        std::cout << Escaped(lastStatus) << std::endl;
    }
    // endedAt means something only once Ended is set, which is why that is tested first. With an
    // end at tick 10000 and no summary, the loop stops at the first timer tick past 12000.
    if (outcome.Ended && (ParseSummary(lastStatus) || loop.Clock().GetTickCount64() - endedAt > 2000))
      loop.Stop();
  };
  start();
  loop.Run();
  return outcome;
}

int RunExitStatus(TSession &session, const TRunOutcome &outcome) {
  // Has to come first: a failed build leaves Ended empty, which the test below would report as a
  // crash.
  if (outcome.BuildFailed) {
    std::cout << "quorvex: the build failed\n";
    return ExitBuildFailed;
  }
  const std::string &caption = session.Status().Caption();
  const auto summary = ParseSummary(caption);
  const auto &ended = outcome.Ended;
  // A nonzero exit code alone is no crash here; a signal, a missing end, a missing summary or
  // "crashed" in the caption is.
  const bool crashed = !ended || (ended->Exit && ended->Exit->Kind == Host::TProcessExit::TKind::Signaled) ||
                       !summary || caption.find("crashed") != std::string::npos;
  if (crashed) {
    std::cout << "quorvex: the test process "
              << (ended && ended->Exit ? Host::DescribeExit(*ended->Exit) : std::string("did not end"))
              << " without finishing its run\n";
    return ExitCrashed;
  }
  return summary->Failed > 0 ? ExitFailed : ExitPassed;
}

} // namespace Console
