/*
 * Runs the explorer window: it starts test runs through the engine, takes the results the listener
 * delivers, and shows, filters and records them. A run passes through PrepareRun, TestsStarted,
 * AddResults and TestsFinished, while FRunState tells the timer and TestProcessEnded how far it
 * came. FSelectedTests and FExecuteTests carry a command's choice of tests to GetSelectedTests and
 * GetOptions, where the delegate's caller collects it. Saved files feed a graph that can narrow a
 * save-triggered run to the tests they reach. Finished runs are written to the history by a worker
 * thread, whose answer comes back through the main loop.
 */
#include "Quorvex.GUI.ExplorerForm.h"

#include <algorithm>
#include <stdexcept>

#include "Quorvex.History.Text.h"
#include "Quorvex.History.h"
#include "Quorvex.Listener.Rest.h"
#include "Quorvex.Settings.h"
#include "Quorvex.Utils.h"
#include "ToolsAPI.ModuleCreator.h"
#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/Clipbrd.h"
#include "Vcl/Dialogs.h"

namespace Quorvex {

namespace {

constexpr std::uint16_t VK_F9 = 0x78;
// How many of a test's last outcomes its hint shows.
constexpr std::size_t HintOutcomes = 10;

// Used while the members are initialised: other initialisers use FApplication unchecked, so a
// missing service has to throw here. The reference stays valid because FApplication keeps the
// services alive.
ToolsAPI::INTAApplicationServices &
RequireApplication(const std::shared_ptr<ToolsAPI::INTAApplicationServices> &application) {
  if (!application)
    throw std::runtime_error("Quorvex explorer: the IDE offers no application services (main loop, dialogs)");
  return *application;
}

int Image(TFormImage image) { return static_cast<int>(image); }

// A grouping read from outside (the desktop file, a menu item's tag): 1 is by fixture, anything else by type.
TGroupBy GroupByOf(std::int64_t value) { return value == 1 ? TGroupBy::gbFixture : TGroupBy::gbType; }

} // namespace

TQuorvexForm::TQuorvexForm(Vcl::TComponent *, TIdeFeatures features)
    : FFeatures(features), FApplication(ToolsAPI::GetService<ToolsAPI::INTAApplicationServices>()),
      FLoop(RequireApplication(FApplication).GetMainLoop()), FDialogs(FApplication->GetDialogs()),
      FResultsFrame(FLoop, FDialogs, FApplication->GetClipboard()), FTestRunningTimer(FLoop) {
  // Points at the window without owning it, hence the empty deleter. A weak reference to it tells
  // whether the window still exists, because the destructor resets it first.
  FDelegateToken = std::shared_ptr<IQuorvexListenerDelegate>(static_cast<IQuorvexListenerDelegate *>(this),
                                                             [](IQuorvexListenerDelegate *) {});
  SetName("QuorvexForm");
  SetCaption("Quorvex");
  SetClientSize(554, 289);
  SetKeyPreview(true);
  SetAutoSave(true);
  SetDeskSection(Name());
  SetSaveStateNecessary(true);
  if (auto native = ToolsAPI::GetService<ToolsAPI::INTAServices>())
    if (auto mainForm = native->GetMainForm()) {
      Vcl::TFont font = Font();
      font.Name = mainForm->GetFontName();
      font.Size = mainForm->GetFontSize();
      SetFont(font);
    }

  FImageList.SetName("ImageList");
  FImageList.SetSize(16, 16);
  for (const char *role : {"Explorer", "Error", "Failed", "ShowWarnings", "ShowPassed", "ShowSkipped", "Clear",
                           "RunAll", "RunSelected", "DebugTestAtCursor", "Terminate", "Filter", "RunContinuously",
                           "RunAfterSave", "ShowProgress", "GroupByType", "GroupBy"})
    FImageList.Add(role);
  FActionList.SetName("ActionList");
  FActionList.SetImages(&FImageList);
  // The actions come first: SetupToolBar makes its buttons from the pointers that SetupActions
  // fills in.
  SetupActions();
  SetupGroupByMenu();
  SetupToolBar();

  FResultsFrame.SetName("ResultsFrame");
  FResultsFrame.SetParent(this);
  FResultsFrame.SetAlign(Vcl::TAlign::alClient);

  FTestRunningTimer.SetName("TestRunningTimer");
  FTestRunningTimer.SetInterval(1000);
  FTestRunningTimer.SetEnabled(true);
  FTestRunningTimer.OnTimer = [this] { TestRunningTimerTimer(); };

  FExecuteTests = true;
  FResultsFrame.OnShowInEditor = [this](const std::string &text) { ShowTextInEditor(text); };
  FResultsFrame.OnOpenSource = [](const std::string &unitOrFile, int line, int column, const std::string &className,
                                  const std::string &methodName) {
    OpenTestSource(unitOrFile, line, column, className, methodName);
  };
  FResultsFrame.OnGetHistoryHint = [this](const TTestResult &result) { return HistoryHintOf(result); };
  FResultsFrame.actRunSelectedTest().OnExecute = [this](Vcl::TComponent &) { actRunSelectedTestExecute(); };
  if (FFeatures.Theming) {
    SetupTree(FResultsFrame.ResultsTree());
    SetupTree(FResultsFrame.FixturesTree());
  }

  // The listener answers from the window. "openfile" is delivered on the main loop while the window lives.
  const TRestListenerServices services{FLoop, FDialogs,
                                       [this](const std::string &file, std::int32_t line, std::int32_t column) {
                                         OpenFileRequested(file, line, column);
                                       }};
  FListeners.push_back(std::make_shared<TQuorvexRestListener>(services, FDelegateToken));
}

// The order matters. The tokens go first, then the history worker is awaited so that a write in
// progress can finish, then the listeners go in reverse order of creation. SaveState reads the
// frame, the actions and the engine, which are all still there. The handlers given in SetEngine
// capture the window and must be taken back, since the engine is shared and may live on.
TQuorvexForm::~TQuorvexForm() {
  // Deliveries still queued for the window find it gone; so does the history's word.
  FDelegateToken.reset();
  FSelf.reset();
  if (FHistoryWriter.joinable())
    FHistoryWriter.join();
  for (auto it = FListeners.rbegin(); it != FListeners.rend(); ++it) {
    try {
      it->reset();
    } catch (...) {
      // A listener that fails to let go does not stop the window from going.
    }
  }
  FListeners.clear();
  try {
    SaveState();
  } catch (...) {
    // The registry may be gone with the host; the view settings are then not kept.
  }
  SetSaveStateNecessary(true);
  if (FEngine) {
    FEngine->SetOnBeforeRun({});
    FEngine->SetOnBeforeSaveRun({});
  }
}

void TQuorvexForm::SetupActions() {
  struct TSpec {
    Vcl::TAction *TQuorvexForm::*Field;
    const char *Name, *Caption, *Hint;
    TFormImage Image;
    bool Enabled, Checked, AutoCheck;
  };
  // Each row pairs the member that keeps an action with its looks. The three run actions and the
  // terminate action start disabled until UpdateActions hears of a test project. actRunModified
  // and actRunAfterSave leave AutoCheck off because ToggleTrigger flips their check itself; with
  // both, one click would flip it twice.
  const TSpec specs[] = {
      {&TQuorvexForm::FactClearResults, "actClearResults", "Clear", "Clear results", TFormImage::Clear, true, false,
       false},
      {&TQuorvexForm::FactRunAllTests, "actRunAllTests", "Run all", "Run all tests", TFormImage::RunAll, false, false,
       false},
      {&TQuorvexForm::FactRunSelectedTests, "actRunSelectedTests", "Run selected", "Run selected tests",
       TFormImage::RunSelected, false, false, false},
      {&TQuorvexForm::FactDebugTestAtCursor, "actDebugTestAtCursor", "Debug test at cursor",
       "Debug test at the position of the cursor in the code editor", TFormImage::DebugTestAtCursor, false, false,
       false},
      {&TQuorvexForm::FactTerminateProcess, "actTerminateProcess", "Terminate running test",
       "Terminate the currently running test process", TFormImage::Terminate, false, false, false},
      {&TQuorvexForm::FactShowWarnings, "actShowWarnings", "Show warnings",
       "Show tests that reported a warning in the previous test run", TFormImage::ShowWarnings, true, true, true},
      {&TQuorvexForm::FactShowPassed, "actShowPassed", "Show passed", "Show tests that passed in the previous test run",
       TFormImage::ShowPassed, true, true, true},
      {&TQuorvexForm::FactShowSkipped, "actShowSkipped", "Show skipped",
       "Show tests that were skipped in the previous test runs", TFormImage::ShowSkipped, true, true, true},
      {&TQuorvexForm::FactShowProgress, "actShowProgress", "Show progress",
       "Show the progress of a running test project by sending each test result immediately", TFormImage::ShowProgress,
       true, true, true},
      {&TQuorvexForm::FactShowFilter, "actShowFilter", "Filter test results", "Filter test results", TFormImage::Filter,
       true, false, true},
      {&TQuorvexForm::FactRunModified, "actRunModified", "Run tests continuously", "Run tests continuously when idle",
       TFormImage::RunContinuously, true, false, false},
      {&TQuorvexForm::FactRunAfterSave, "actRunAfterSave", "Run test after saving",
       "Run tests when the project is saved", TFormImage::RunAfterSave, true, false, false},
      {&TQuorvexForm::FactGroupBy, "actGroupBy", "Group by", "", TFormImage::GroupBy, true, false, false},
  };
  for (const TSpec &spec : specs) {
    Vcl::TAction &action = FActionList.Add(spec.Name);
    action.SetCaption(spec.Caption);
    action.SetHint(spec.Hint);
    action.SetImageIndex(Image(spec.Image));
    action.SetEnabled(spec.Enabled);
    action.SetChecked(spec.Checked);
    action.SetAutoCheck(spec.AutoCheck);
    this->*spec.Field = &action;
  }
  FactRunSelectedTests->SetShortCut(Vcl::ShortCut(VK_F9, Vcl::ssShift | Vcl::ssAlt));
  FactDebugTestAtCursor->SetShortCut(Vcl::ShortCut(VK_F9, Vcl::ssAlt));

  auto on = [](Vcl::TAction *action, auto handler) { action->OnExecute = [handler](Vcl::TComponent &) { handler(); }; };
  on(FactClearResults, [this] { actClearResultsExecute(); });
  on(FactRunAllTests, [this] { actRunAllTestsExecute(); });
  on(FactRunSelectedTests, [this] { actRunSelectedTestsExecute(); });
  on(FactDebugTestAtCursor, [this] { actDebugTestAtCursorExecute(); });
  on(FactTerminateProcess, [this] { actTerminateProcessExecute(); });
  // The handlers of the AutoCheck actions take Checked() as the state after the click. The frame
  // stores what to hide, so a checked "Show warnings" becomes SetHideWarnings(false).
  on(FactShowWarnings, [this] { FResultsFrame.SetHideWarnings(!FactShowWarnings->Checked()); });
  on(FactShowPassed, [this] { FResultsFrame.SetHidePassed(!FactShowPassed->Checked()); });
  on(FactShowSkipped, [this] { FResultsFrame.SetHideSkipped(!FactShowSkipped->Checked()); });
  on(FactShowProgress, [this] { FShowProgress = FactShowProgress->Checked(); });
  on(FactShowFilter, [this] { FResultsFrame.SetShowFilter(FactShowFilter->Checked()); });
  on(FactRunModified, [this] { actRunModifiedExecute(); });
  on(FactRunAfterSave, [this] { actRunAfterSaveExecute(); });
  on(FactGroupBy, [this] { actGroupByExecute(); });
  FactRunSelectedTests->OnHint = [this](std::string &hint, bool &canShow) { actRunSelectedTestsHint(hint, canShow); };
  FactGroupBy->OnHint = [this](std::string &hint, bool &canShow) { actGroupByHint(hint, canShow); };
}

void TQuorvexForm::SetupGroupByMenu() {
  FpmGroupBy.SetName("pmGroupBy");
  FpmGroupBy.OnPopup = [this](Vcl::TComponent &) { pmGroupByPopup(); };
  FmniType = &FpmGroupBy.Items().Add("Type");
  FmniType->SetName("mniType");
  // The tags are the numbers GroupByOf reads in mniGroupByClick: 1 for fixture, 0 for type.
  FmniType->SetTag(0);
  FmniFixture = &FpmGroupBy.Items().Add("Fixture");
  FmniFixture->SetName("mniFixture");
  FmniFixture->SetTag(1);
  for (Vcl::TMenuItem *item : {FmniType, FmniFixture})
    item->OnClick = [this](Vcl::TComponent &sender) { mniGroupByClick(sender); };
}

void TQuorvexForm::SetupToolBar() {
  FToolBar1.SetName("ToolBar1");
  FToolBar1.SetParent(this);
  FToolBar1.SetAlign(Vcl::TAlign::alTop);
  FToolBar1.SetAutoSize(true);
  FToolBar1.SetImages(&FImageList);
  auto button = [this](Vcl::TAction *action) {
    // The two trigger actions are named here because their AutoCheck is off, which alone would
    // give them a plain button that shows no pressed state.
    FToolBar1.AddButton(action, action->AutoCheck() || action == FactRunModified || action == FactRunAfterSave
                                    ? Vcl::TToolButtonStyle::tbsCheck
                                    : Vcl::TToolButtonStyle::tbsButton);
  };
  for (Vcl::TAction *action : {FactRunAllTests, FactRunSelectedTests, FactDebugTestAtCursor, FactTerminateProcess})
    button(action);
  FToolBar1.AddSeparator(8);
  button(FactClearResults);
  FToolBar1.AddSeparator(8);
  for (Vcl::TAction *action : {FactShowWarnings, FactShowPassed, FactShowSkipped})
    button(action);
  FToolBar1.AddSeparator(8);
  FToolBar1.AddButton(FactGroupBy, Vcl::TToolButtonStyle::tbsDropDown).SetDropdownMenu(&FpmGroupBy);
  FToolBar1.AddSeparator(8);
  button(FactShowProgress);
  FToolBar1.AddSeparator(8);
  button(FactShowFilter);
  FToolBar1.AddSeparator(8);
  button(FactRunModified);
  button(FactRunAfterSave);
}

void TQuorvexForm::SetupTree(TResultsTreeControl &tree) {
  tree.OnPrepareButtonBitmaps = [this](VirtualTrees::TBaseVirtualTree &, const VirtualTrees::TButtonBitmaps &bitmaps) {
    PrepareButtonBitmaps(bitmaps);
  };
}

// ---- what the expert calls

void TQuorvexForm::SetEngine(const IQuorvexEnginePtr &engine) {
  // The old engine has to forget the window first, or its handlers would go on preparing runs
  // here. The new one gets just the two handlers; project, settings and triggers reach it through
  // SetProject, ApplySettings and LoadState.
  if (FEngine) {
    FEngine->SetOnBeforeRun({});
    FEngine->SetOnBeforeSaveRun({});
  }
  FEngine = engine;
  if (FEngine) {
    FEngine->SetOnBeforeRun([this](const IOTAProjectPtr &project) { PrepareRun(project); });
    FEngine->SetOnBeforeSaveRun([this](const IOTAProjectPtr &) { SaveRunStarting(); });
  }
}

void TQuorvexForm::SetHistory(TRunHistory *history) {
  // Hints read from the previous history no longer hold. A history also makes the graph wanted,
  // and its removal can make it unwanted, so KeepGraph has to decide again.
  FHistory = history;
  FHistoryHints.clear();
  KeepGraph();
}

void TQuorvexForm::SourceSaved(const std::string &fileName) {
  if (!GraphWanted())
    return;
  FAffected.Saved(fileName);
  // Kept for the hashes alone, the graph selects nothing: a later selection is of the saves after the setting.
  if (!FRunAffectedFirst)
    FAffected.ForgetSaves();
}

bool TQuorvexForm::GraphWanted() const { return FRunAffectedFirst || FHistory; }

void TQuorvexForm::KeepGraph() {
  // The graph answers which tests a save reaches, and which sources each test reaches for the history's hashes.
  if (!GraphWanted()) {
    FAffected.Clear();
    return;
  }
  // Ready() and Building() keep repeated calls from starting another build. Without a project
  // nothing is built until SetProject comes back here.
  if (FProject && !FAffected.Ready() && !FAffected.Building())
    FAffected.Build();
}

// ApplySettings covers what the listeners, the engine and the graph take. The view settings and
// the run triggers are set here, on the frame or the engine and again on the matching action, so
// that the buttons agree with what is in force. The engine has to be set before, or the stored
// triggers do not reach it.
void TQuorvexForm::LoadState() {
  TQuorvexSettings settings;
  Load(settings);
  ApplySettings(settings);
  FResultsFrame.ClearResults();
  FResultsFrame.SetHidePassed(settings.HidePassed);
  FResultsFrame.SetHideSkipped(settings.HideSkipped);
  FResultsFrame.SetHideWarnings(settings.HideWarnings);
  FactShowPassed->SetChecked(!settings.HidePassed);
  FactShowSkipped->SetChecked(!settings.HideSkipped);
  FactShowWarnings->SetChecked(!settings.HideWarnings);
  if (FEngine)
    FEngine->SetRunTriggers(settings.RunTriggers);
  FactRunModified->SetChecked(settings.RunTriggers.Contains(TRunTrigger::AfterIdle));
  FactRunAfterSave->SetChecked(settings.RunTriggers.Contains(TRunTrigger::AfterSave));
  FResultsFrame.SetShowFilter(settings.ShowFilter);
  FactShowFilter->SetChecked(settings.ShowFilter);
  FactShowProgress->SetChecked(settings.ShowProgress);
  FShowProgress = settings.ShowProgress;
  FResultsFrame.SetDurationWidth(settings.DurationWidth);
  FTestRunningTimer.SetInterval(static_cast<std::uint32_t>(std::max(0, settings.TestRunningTimerInterval)));
}

void TQuorvexForm::ShowExplorer() {
  // AddResults calls this with every batch, so a window that is already visible is left alone and
  // does not pull the focus away from the editor.
  if (Visible())
    return;
  if (Floating()) {
    ForceShow();
    if (auto desktop = ToolsAPI::GetService<ToolsAPI::INTADesktopServices>())
      desktop->FocusWindow(Name());
  } else {
    Show();
  }
}

// The trigger checks go off first and then copy the engine's triggers, so they stay off without an
// engine. The terminate action is switched on with the run actions and put right by the next timer
// tick, which disables it unless a test process is running.
void TQuorvexForm::UpdateActions(bool enabled) {
  for (Vcl::TAction *action : {FactRunAllTests, FactRunSelectedTests, FactDebugTestAtCursor, FactTerminateProcess})
    action->SetEnabled(enabled);
  FactRunModified->SetChecked(false);
  FactRunAfterSave->SetChecked(false);
  if (FEngine) {
    const TRunTriggers triggers = FEngine->GetRunTriggers();
    FactRunModified->SetChecked(triggers.Contains(TRunTrigger::AfterIdle));
    FactRunAfterSave->SetChecked(triggers.Contains(TRunTrigger::AfterSave));
  }
  FTestRunningTimer.SetEnabled(enabled);
}

// ---- delegate

void TQuorvexForm::AddResults(const TTestResults &results) {
  TakeRunResults(results);
  FResultsFrame.AddResults(results);
  ShowExplorer();
}

void TQuorvexForm::ClearResults() { FResultsFrame.ClearResults(); }

void TQuorvexForm::SetProject(const IOTAProjectPtr &project) {
  // Compares the project objects, so setting the same one again keeps the graph, the hints and a
  // pending run of all tests. The listeners, the client configuration and the engine are told
  // either way.
  const bool changed = project != FProject;
  FProject = project;
  if (changed) {
    FAffected.SetProject(project);
    KeepGraph();
    FHistoryHints.clear();
    // A run of all tests that was to follow the old project's affected tests must not start for
    // the new project.
    FAffectedRun = FRunAllNext = false;
  }
  if (!project)
    FactClearResults->Execute();
  for (const auto &listener : FListeners)
    listener->ProjectChanged(project);
  FClientConfig.ProjectChanged();
  UpdateActions(IsTestProject(project));
  if (FEngine)
    FEngine->SetProject(project);
}

void TQuorvexForm::ApplySettings(const TQuorvexSettings &settings) {
  for (const auto &listener : FListeners)
    listener->ApplySettings(settings);
  if (FEngine) {
    // An idle time of 3 in the settings reaches the engine as 3000.
    FEngine->SetIdleTime(settings.IdleTime * 1000);
    FEngine->SetRunSilent(settings.RunSilent);
    FEngine->SetConfiguration(settings.Configuration);
  }
  FRunAllAfterAffected = settings.RunAllAfterAffected;
  if (settings.RunAffectedFirst == FRunAffectedFirst)
    return;
  // Reached only when the setting flips. A pending run of all tests is dropped, and KeepGraph
  // builds the graph, or clears it unless a history still needs its hashes.
  FRunAffectedFirst = settings.RunAffectedFirst;
  FRunAllNext = false;
  KeepGraph();
}

void TQuorvexForm::TestsStarted(std::int32_t totalCount) {
  FRunState = TRunState::Started;
  FResultsFrame.StartRun(totalCount);
}

void TQuorvexForm::TestsFinished() {
  // Judged before RecordRun, which empties FRunResults. Only Failed and Error hold back the run of
  // all tests that can follow.
  const bool failed = std::any_of(FRunResults.begin(), FRunResults.end(), [](const auto &entry) {
    return entry.second.ResultType == TResultType::Failed || entry.second.ResultType == TResultType::Error;
  });
  RecordRun();
  // Read and cleared in one step, so a second call for the same run, such as TestProcessEnded
  // after the listener's own report, cannot start another run of all tests. The count on the next
  // line has to be read before FSelectedTests is cleared.
  const bool affectedRun = std::exchange(FAffectedRun, false);
  const std::size_t affected = FSelectedTests.size();
  FRunState = TRunState::Idle;
  FSelectedTests.clear();
  FResultsFrame.ClearProgress();
  FResultsFrame.FinishRun();
  if (affectedRun)
    FResultsFrame.AddToRunSummary("; affected tests: " + std::to_string(affected));
  // The engine's save timer starts the run of all tests once this run's process has gone.
  if (affectedRun && !failed && FRunAllAfterAffected && FEngine) {
    // Set before Saved(), because SaveRunStarting reads it when that save's run begins and then
    // leaves out the selection of affected tests.
    FRunAllNext = true;
    FEngine->Saved();
  }
}

void TQuorvexForm::TakeRunResults(const TTestResults &results) {
  // Kept only for whoever reads them at the run's end: the history, and the run of all after the affected tests.
  if (!FHistory && !FRunAffectedFirst)
    return;
  // Keyed by full name, so a later outcome replaces an earlier one. A test reported as Running and
  // then as Failed is kept once, as Failed.
  for (const TTestResult &r : results)
    if (r.ResultType != TResultType::Running)
      FRunResults.insert_or_assign(r.FullName, TRunOutcome{r.ResultType, r.Duration});
}

void TQuorvexForm::RecordRun() {
  // Taken out at once, so that an early return below leaves no outcomes behind for the next run.
  std::map<std::string, TRunOutcome> results = std::exchange(FRunResults, {});
  // A run that only listed the tests ran none of them: nothing happened that the history could keep.
  if (results.empty() || !FHistory || !FProject || std::exchange(FListingRun, false))
    return;
  const std::uint64_t run = ++FRecordedRuns;
  TRunRecord record;
  try {
    record.When = FLoop.Clock().Now();
    record.Project = FProject->GetFileName();
    record.Configuration = FEngine ? FEngine->GetConfiguration() : std::string();
    std::vector<std::string> names;
    names.reserve(results.size());
    for (const auto &entry : results)
      names.push_back(entry.first);
    // Relies on one hash for each name, in the order of the names. The loop below walks the same
    // sorted map again, so hashes[i] belongs to the test at position i. A negative duration is
    // stored as 0.
    const std::vector<std::uint64_t> hashes = FAffected.SourceHashes(names);
    record.Tests.reserve(results.size());
    std::size_t i = 0;
    for (auto &[name, outcome] : results)
      record.Tests.push_back({name, outcome.ResultType, std::max<std::int32_t>(0, outcome.Duration), hashes[i++]});
  } catch (const std::exception &) {
    HistoryWritten(run, false);
    return;
  }
  // Writing a large run takes the database many milliseconds: a worker does it, over a connection of its own (the
  // store allows one writer beside readers), and the main loop hears how it went. One write at a time.
  if (FHistoryWriter.joinable())
    FHistoryWriter.join();
  FHistoryWriting = true;
  // The worker captures neither the window nor FHistory: path and record are its own copies, and
  // the window is reached only on the main loop, through a weak token that is empty once the
  // destructor has run.
  FHistoryWriter = std::jthread([path = FHistory->StorePath(), record = std::move(record), run, &loop = FLoop,
                                 token = std::weak_ptr<TQuorvexForm *>(FSelf)] {
    bool written = false;
    try {
      TRunHistory(path).RecordRun(record);
      written = true;
    } catch (const std::exception &) {
      // Said on the status line below.
    }
    loop.Queue([token, run, written] {
      if (const auto self = token.lock())
        (*self)->HistoryWritten(run, written);
    });
  });
}

void TQuorvexForm::HistoryWritten(std::uint64_t run, bool written) {
  // RecordRun numbers the runs. If run 4 is already being recorded when the word on run 3 arrives,
  // 3 differs from FRecordedRuns and the call ends here, with FHistoryWriting still set for run 4.
  if (run != FRecordedRuns)
    return; // a later run is on its way: its word counts
  FHistoryWriting = false;
  // The cached hints were read before this run was stored and lack its outcomes.
  FHistoryHints.clear();
  // The history is worth less than the run: the run stands, and its status line says the history missed it.
  if (!written && FRunState == TRunState::Idle)
    FResultsFrame.AddToRunSummary("; run history not recorded");
}

std::string TQuorvexForm::HistoryHintOf(const TTestResult &result) {
  if (!FHistory || !FProject)
    return {};
  const auto cached = FHistoryHints.find(result.FullName);
  if (cached != FHistoryHints.end())
    return cached->second;
  std::string hint;
  try {
    hint = HistoryHint(FHistory->TestHistory(FProject->GetFileName(), result.FullName, HintOutcomes));
  } catch (const std::exception &) {
    // A history that cannot be read shows no hint; the run's own hint stands.
  }
  // An empty hint from a failed read is cached as well, so the store is not asked again for that
  // test until the cache is cleared, which happens after a recorded run and with a new project or
  // history.
  FHistoryHints.emplace(result.FullName, hint);
  return hint;
}

void TQuorvexForm::TestProcessEnded(const ToolsAPI::TOTAProcessEnd &end) {
  // This and the next question have to be asked before TestsFinished, which finishes the frame's
  // run and sets FRunState to Idle, after which both answers would be lost.
  const bool unfinished = FResultsFrame.Running();
  // Prepared or seen running, and never a word from it: said so, as the running timer would have.
  const bool unheard = !unfinished && (FRunState == TRunState::Prepared || FRunState == TRunState::ProcessSeen);
  if (unfinished) {
    TTestResults crashed = FResultsFrame.RunningTests();
    for (TTestResult &r : crashed) {
      r.ResultType = TResultType::Error;
      r.Executed = true;
      r.ExceptionMessage = "the test process " + end.Description + " while this test was running";
      if (!end.Backtrace.empty())
        r.ExceptionMessage += "\n\n" + end.Backtrace;
    }
    if (!crashed.empty()) {
      // Taken up like delivered results, so the history records the crash as an error, and a
      // crashed run of affected tests counts as failed and is not followed by a run of all tests.
      TakeRunResults(crashed);
      FResultsFrame.AddResults(crashed);
    }
  }
  TestsFinished();
  if (unfinished) {
    // Added after TestsFinished, so that it extends the summary of the finished run.
    FResultsFrame.AddToRunSummary("; the test process crashed: it " + end.Description);
  } else if (unheard) {
    FResultsFrame.StopProgressAnimation();
    FResultsFrame.StatusLabel().SetCaption(ProcessEndedUnheardText);
  }
}

// Uses up FExecuteTests: a run started with it false only lists the tests, FListingRun remembers
// that for RecordRun, and the next run executes again. Ask once per run, since a second call would
// already report that tests are to be executed.
TRunOptions TQuorvexForm::GetOptions() {
  const TRunOptions options{FExecuteTests, FShowProgress};
  FListingRun = !FExecuteTests;
  FExecuteTests = true;
  return options;
}

std::vector<std::string> TQuorvexForm::GetSelectedTests() {
  // A choice made by a command or by the graph goes before the ticked tests; an empty
  // FSelectedTests means that no such choice was made.
  return FSelectedTests.empty() ? FResultsFrame.GetCheckedTests() : FSelectedTests;
}

// ---- handlers given to others

void TQuorvexForm::SaveRunStarting() {
  FAffectedRun = false;
  if (!FRunAffectedFirst)
    return;
  // Taken before FRunAllNext is looked at, so the collected saves are used up in both cases. Left
  // in place, they would be selected once more at the next save.
  std::vector<std::string> tests = FAffected.TakeSelection();
  if (std::exchange(FRunAllNext, false)) {
    FSelectedTests.clear(); // all tests, as a save-triggered run without the setting; it covers the latest saves
    return;
  }
  if (tests.empty())
    return; // nothing the graph can answer for: as without the setting
  FSelectedTests = std::move(tests);
  FAffectedRun = true;
}

void TQuorvexForm::PrepareRun(const IOTAProjectPtr &project) {
  // Prepared makes the timer wait for a process that has not appeared yet. The outcomes are
  // cleared because a terminated run can leave some behind. The client files are written before
  // the test process starts, as it reads from them where to report.
  FRunState = TRunState::Prepared;
  FRunResults.clear();
  FListingRun = false;
  FResultsFrame.ResetResults();
  WriteClientConfig(project);
}

void TQuorvexForm::OpenFileRequested(const std::string &unitOrFile, std::int32_t line, std::int32_t column) {
  OpenTestSource(unitOrFile, line, column, {}, {});
}

void TQuorvexForm::ShowTextInEditor(const std::string &text) {
  auto modules = ToolsAPI::GetService<ToolsAPI::IOTAModuleServices>();
  if (!modules)
    return;
  if (auto module = modules->CreateModule(std::make_shared<ToolsAPI::TTextModuleCreator>(text)))
    module->Show();
}

// ---- commands

void TQuorvexForm::actClearResultsExecute() { FResultsFrame.ClearResults(); }

void TQuorvexForm::actRunAllTestsExecute() {
  if (!FEngine || FEngine->IsProjectRunning(FProject))
    return;
  FResultsFrame.ClearResults();
  FSelectedTests.clear();
  FEngine->Run(FProject, false);
}

void TQuorvexForm::actRunSelectedTestsExecute() {
  const std::vector<std::string> tests = GetSelectedTests();
  // With no test chosen the run only lists the tests, which the hint calls "Discover tests". An
  // older choice in FSelectedTests is then cleared, so that GetSelectedTests answers with the
  // ticked tests.
  FExecuteTests = !tests.empty();
  FSelectedTests.clear();
  if (FEngine)
    FEngine->Run(FProject, false);
}

void TQuorvexForm::actRunSelectedTestsHint(std::string &hint, bool &) {
  hint = FResultsFrame.HasCheckedTests() ? "Run selected tests" : "Discover tests";
}

void TQuorvexForm::actDebugTestAtCursorExecute() {
  std::string name;
  try {
    name = GetTestAtCursor();
  } catch (const std::exception &e) {
    FDialogs.MessageDlg(std::string("An error occured while parsing: ") + "\n" + e.what(), Vcl::TMsgDlgType::mtError,
                        {Vcl::TMsgDlgBtn::mbOK});
    name.clear();
  }
  // Empty after a parse error or when no name came back; the earlier choice in FSelectedTests is
  // then left alone and nothing starts.
  if (name.empty())
    return;
  FSelectedTests = {name};
  if (FEngine)
    FEngine->Run(FProject, true);
}

void TQuorvexForm::actRunSelectedTestExecute() {
  // Replaces an earlier choice even when no test is focused, in which case no run is started.
  FSelectedTests = FResultsFrame.GetFocusedTests();
  if (!FSelectedTests.empty() && FEngine)
    FEngine->Run(FProject, false);
}

void TQuorvexForm::actTerminateProcessExecute() {
  if (FProject)
    if (auto options = FProject->GetProjectOptions())
      TerminateProcessByPath(options->GetTargetName());
  // Set to Idle so that the next timer tick does not report the terminated process as one that
  // ended unexpectedly.
  FRunState = TRunState::Idle;
  FResultsFrame.ClearProgress();
  FResultsFrame.FinishRun();
}

void TQuorvexForm::ToggleTrigger(Vcl::TAction &action, TRunTrigger trigger) {
  // From here on Checked() is the wanted state. The engine's current set is read and changed by
  // this one trigger only, so switching AfterIdle leaves AfterSave as it was.
  action.SetChecked(!action.Checked());
  if (!FEngine)
    return;
  TRunTriggers triggers = FEngine->GetRunTriggers();
  if (action.Checked())
    triggers.Include(trigger);
  else
    triggers.Exclude(trigger);
  FEngine->SetRunTriggers(triggers);
}

void TQuorvexForm::actRunModifiedExecute() { ToggleTrigger(*FactRunModified, TRunTrigger::AfterIdle); }

void TQuorvexForm::actRunAfterSaveExecute() { ToggleTrigger(*FactRunAfterSave, TRunTrigger::AfterSave); }

void TQuorvexForm::actGroupByExecute() {
  FResultsFrame.SetGroupBy(FResultsFrame.GroupBy() == TGroupBy::gbType ? TGroupBy::gbFixture : TGroupBy::gbType);
}

void TQuorvexForm::actGroupByHint(std::string &hint, bool &) {
  // Names the grouping in force; a click on the button switches to the other one.
  hint = FResultsFrame.GroupBy() == TGroupBy::gbType ? "Group by type" : "Group by fixture";
}

void TQuorvexForm::pmGroupByPopup() {
  // Set at each opening, because the toolbar button and the desktop file change the grouping
  // without touching the menu.
  FmniType->SetChecked(FResultsFrame.GroupBy() == TGroupBy::gbType);
  FmniFixture->SetChecked(FResultsFrame.GroupBy() == TGroupBy::gbFixture);
}

void TQuorvexForm::mniGroupByClick(Vcl::TComponent &sender) { FResultsFrame.SetGroupBy(GroupByOf(sender.Tag())); }

void TQuorvexForm::TestRunningTimerTimer() {
  const bool running = FEngine && FEngine->IsProjectRunning(FProject);
  FactTerminateProcess->SetEnabled(running);
  if (running) {
    // The first tick that finds the process running moves Prepared to ProcessSeen; TestsStarted
    // moves on to Started. A process gone while the state is still ProcessSeen never reported
    // anything, and one gone in Started with the frame still running stopped partway.
    if (FRunState == TRunState::Prepared)
      FRunState = TRunState::ProcessSeen;
    return;
  }
  // Asked before the animation is stopped, so that the answer is that of the run itself.
  const bool unfinished = FResultsFrame.Running();
  FResultsFrame.StopProgressAnimation();
  // A process that went without a word, or in the middle of its run, is said so on the status line.
  if (FRunState == TRunState::ProcessSeen)
    FResultsFrame.StatusLabel().SetCaption(ProcessEndedUnheardText);
  else if (FRunState == TRunState::Started && unfinished)
    FResultsFrame.StatusLabel().SetCaption(ProcessEndedUnfinishedText);
  // Prepared outlasts the tick, since the process may still be starting. A process that comes and
  // goes between two ticks also stays Prepared, which is why TestProcessEnded treats that state as
  // unheard.
  if (FRunState != TRunState::Prepared)
    FRunState = TRunState::Idle;
}

// ---- desktop and edit commands

ToolsAPI::TEditState TQuorvexForm::GetEditState() {
  return ToolsAPI::esCanCut | ToolsAPI::esCanCopy | ToolsAPI::esCanPaste | ToolsAPI::esCanDelete |
         ToolsAPI::esCanSelectAll;
}

bool TQuorvexForm::EditAction(ToolsAPI::TEditAction action) {
  using ToolsAPI::TEditAction;
  Vcl::TEdit &edit = FResultsFrame.FilterEdit();
  Vcl::TClipboard &clipboard = FApplication->GetClipboard();
  // While the filter box has the focus the commands act on its text. Elsewhere copy, delete and
  // select all work on the results, and delete clears all of them; cut and paste then do nothing
  // but still return true, as handled.
  const bool inEdit = edit.Focused();
  switch (action) {
  case TEditAction::eaCut:
    if (inEdit)
      edit.CutToClipboard(clipboard);
    return true;
  case TEditAction::eaCopy:
    if (inEdit)
      edit.CopyToClipboard(clipboard);
    else
      FResultsFrame.CopyToClipboard();
    return true;
  case TEditAction::eaPaste:
    if (inEdit)
      edit.PasteFromClipboard(clipboard);
    return true;
  case TEditAction::eaDelete:
    if (inEdit)
      edit.ClearSelection();
    else
      FResultsFrame.ClearResults();
    return true;
  case TEditAction::eaSelectAll:
    if (inEdit)
      edit.SelectAll();
    else
      FResultsFrame.SelectAll();
    return true;
  default:
    return false;
  }
}

void TQuorvexForm::SaveWindowState(System::TCustomIniFile &desktop, bool isProject) {
  TDockableForm::SaveWindowState(desktop, isProject);
  // Stored as the number of the enum value. LoadWindowState takes 1 for fixture, so gbFixture has
  // to keep that number for a saved layout to come back.
  desktop.WriteInteger(DeskSection(), "TabIndex", static_cast<int>(FResultsFrame.GroupBy()));
}

void TQuorvexForm::LoadWindowState(System::TCustomIniFile &desktop) {
  TDockableForm::LoadWindowState(desktop);
  // A missing entry reads as 0 and gives grouping by type, as does a number other than 1.
  FResultsFrame.SetGroupBy(GroupByOf(desktop.ReadInteger(DeskSection(), "TabIndex", 0)));
}

void TQuorvexForm::SaveState() {
  TQuorvexSettings settings;
  // Loaded first because Save gets the whole record: settings the window does not hold, such as
  // IdleTime, would otherwise go back to their defaults. Without an engine the stored triggers are
  // kept too.
  Load(settings);
  settings.HidePassed = FResultsFrame.HidePassed();
  settings.HideSkipped = FResultsFrame.HideSkipped();
  settings.HideWarnings = FResultsFrame.HideWarnings();
  if (FEngine)
    settings.RunTriggers = FEngine->GetRunTriggers();
  settings.ShowFilter = FResultsFrame.ShowFilter();
  settings.ShowProgress = FactShowProgress->Checked();
  settings.DurationWidth = FResultsFrame.ResultsTree().Header().ColumnWidth(1);
  Save(settings);
}

} // namespace Quorvex
