// The explorer window: the dockable tool window "Quorvex" with its toolbar of commands above the results frame.
// It owns the listeners through which test processes report, is their delegate, and ties them to the engine.
//
// Ownership and lifetime. The expert owns the window (std::unique_ptr) and holds the engine; the window holds the
// engine too and owns its listeners and its frame. Listeners reach the window through a weak reference that
// expires first thing in the destructor, so a delivery queued before the window went does nothing. The engine's
// OnBeforeRun points at the window while it is set, and is cleared when the engine is replaced or the window goes.
// The host's application services (main loop, dialogs, clipboard) outlive the window. The run history is the
// expert's and outlives the window (SetHistory; none in a window without an expert).
//
// Affected tests first (the setting RunAffectedFirst). The window keeps the uses graph of its test project
// (TAffectedRuns) while the setting is on, and hears of every save of a project source. A save-triggered run then
// selects the tests the saved files can affect, through the same SelectedTests as "Run selected"; when that run
// finished with nothing failed and RunAllAfterAffected asks for it, the window asks the engine for one more
// save-triggered run, of all tests. Whenever the graph cannot answer for sure (see Quorvex.AffectedRuns.h) the
// save-triggered run is what it is without the setting.
//
// History. Every run that reported results is recorded at its end (TestsFinished) with the project's file name, the
// engine's test configuration and, per test, outcome, duration and source hash. A history that cannot be written
// says so on the status line; the run is not affected. The trees' hints show a test's history ("flaky ✓✓✗✓").
//
// Threads: main thread only. Listeners call the delegate operations on the main thread (the HTTP listener posts
// the reads of "options" and "tests" there and waits for the answer).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Quorvex.AffectedRuns.h"
#include "Quorvex.Engine.Intf.h"
#include "Quorvex.GUI.ClientConfig.h"
#include "Quorvex.GUI.ResultsFrame.h"
#include "Quorvex.Listener.Intf.h"
#include "ToolsAPI/DockForm.h"
#include "Vcl/ActnList.h"
#include "Vcl/Bitmaps.h"
#include "Vcl/Classes.h"
#include "Vcl/ComCtrls.h"
#include "Vcl/ImgList.h"
#include "Vcl/Menus.h"

namespace ToolsAPI {
class INTAApplicationServices;
struct TOTAProcessEnd;
} // namespace ToolsAPI

namespace Quorvex {

class TRunHistory;

using IQuorvexEnginePtr = std::shared_ptr<IQuorvexEngine>;

// What the builds for the two IDE versions do differently in the window.
struct TIdeFeatures {
  // IDE theming (ApplyTheme) and chevron buttons in the trees: the newer IDE only.
  bool Theming = true;
};

// What the status line says when the test process went away without finishing its run.
inline constexpr const char *ProcessEndedUnheardText = "The test process ended without reporting to Quorvex.";
inline constexpr const char *ProcessEndedUnfinishedText =
    "The test process ended before it reported the end of its run.";

// The window's 17 images, by index.
enum class TFormImage : int {
  Explorer = 0, // the View menu item's picture
  Error = 1,
  Failed = 2,
  ShowWarnings = 3,
  ShowPassed = 4,
  ShowSkipped = 5,
  Clear = 6,
  RunAll = 7,
  RunSelected = 8,
  DebugTestAtCursor = 9,
  Terminate = 10,
  Filter = 11,
  RunContinuously = 12,
  RunAfterSave = 13,
  ShowProgress = 14,
  GroupByType = 15,
  GroupBy = 16,
};
inline constexpr int FormImageCount = 17;

// The selection colours of the trees for a theme name (exact comparison: "Dark", "Light", anything else).
struct TThemeColors {
  Vcl::TColor FocusedSelection;
  Vcl::TColor UnfocusedSelection;
  Vcl::TColor UnfocusedText;
  friend bool operator==(const TThemeColors &, const TThemeColors &) = default;
};
TThemeColors ThemeColors(const std::string &themeName);

// The six pictures of a tree's expand and collapse buttons as chevrons, 12 x 12, in the given colour on the
// given background: collapsed nodes point right, expanded ones down.
void DrawChevronBitmaps(const VirtualTrees::TButtonBitmaps &bitmaps, Vcl::TColor color, Vcl::TColor background);

class TQuorvexForm : public ToolsAPI::TDockableForm, public IQuorvexListenerDelegate {
public:
  // Builds the window and its listener (which claims a port at once). The application services must be offered
  // by the host (std::runtime_error otherwise).
  explicit TQuorvexForm(Vcl::TComponent *owner = nullptr, TIdeFeatures features = {});
  ~TQuorvexForm() override;
  TQuorvexForm(const TQuorvexForm &) = delete;
  TQuorvexForm &operator=(const TQuorvexForm &) = delete;

  // --- what the expert calls ---
  void SetEngine(const IQuorvexEnginePtr &engine);
  void LoadState();
  void ApplyTheme();
  void ShowExplorer();
  void UpdateActions(bool enabled);
  // The history runs are recorded into and hints read from; null for none. Not owned.
  void SetHistory(TRunHistory *history);
  // A source of the project (or the project file) was saved.
  void SourceSaved(const std::string &fileName);
  // The window as its listeners' delegate; expires with the window.
  std::weak_ptr<IQuorvexListenerDelegate> Delegate() const { return FDelegateToken; }
  // A finished run is still being written into the run history (by a worker; the main loop hears when it is done).
  bool HistoryWriting() const { return FHistoryWriting; }

  // --- IQuorvexListenerDelegate ---
  void AddResults(const TTestResults &results) override;
  void ClearResults() override;
  void SetProject(const IOTAProjectPtr &project) override;
  void ApplySettings(const TQuorvexSettings &settings) override;
  void TestsStarted(std::int32_t totalCount) override;
  void TestsFinished() override;
  TRunOptions GetOptions() override;
  std::vector<std::string> GetSelectedTests() override;

  // The test process ended (the IDE's debugger says how). When its run had not finished, every test still running
  // becomes an error that says how the process ended, with the debugger's backtrace, the run is closed, and the
  // status line says the process crashed; otherwise as TestsFinished, and a process that never reported is said to
  // have ended so (ProcessEndedUnheardText).
  void TestProcessEnded(const ToolsAPI::TOTAProcessEnd &end);

  // --- handlers given to others ---
  // The engine's OnBeforeRun: a fresh results view and the client configuration written.
  void PrepareRun(const IOTAProjectPtr &project);
  // The engine's OnBeforeSaveRun: the tests of a save-triggered run chosen (see above).
  void SaveRunStarting();
  // The frame's OnShowInEditor: the text in a new editor page.
  void ShowTextInEditor(const std::string &text);
  void WriteClientConfig(const IOTAProjectPtr &project) { FClientConfig.WriteClientConfig(project); }

  // --- the IDE desktop and edit commands ---
  ToolsAPI::TEditState GetEditState() override;
  bool EditAction(ToolsAPI::TEditAction action) override;
  void SaveWindowState(System::TCustomIniFile &desktop, bool isProject) override;
  void LoadWindowState(System::TCustomIniFile &desktop) override;
  // The view settings into the registry (also run by the destructor).
  void SaveState();

  // --- components ---
  Vcl::TToolBar &ToolBar1() { return FToolBar1; }
  TTestResultsFrame &ResultsFrame() { return FResultsFrame; }
  const TTestResultsFrame &ResultsFrame() const { return FResultsFrame; }
  Vcl::TImageList &ImageList() { return FImageList; }
  Vcl::TActionList &ActionList() { return FActionList; }
  Vcl::TTimer &TestRunningTimer() { return FTestRunningTimer; }
  Vcl::TPopupMenu &pmGroupBy() { return FpmGroupBy; }
  Vcl::TMenuItem &mniType() { return *FmniType; }
  Vcl::TMenuItem &mniFixture() { return *FmniFixture; }
  Vcl::TAction &actClearResults() { return *FactClearResults; }
  Vcl::TAction &actRunAllTests() { return *FactRunAllTests; }
  Vcl::TAction &actRunSelectedTests() { return *FactRunSelectedTests; }
  Vcl::TAction &actDebugTestAtCursor() { return *FactDebugTestAtCursor; }
  Vcl::TAction &actTerminateProcess() { return *FactTerminateProcess; }
  Vcl::TAction &actShowWarnings() { return *FactShowWarnings; }
  Vcl::TAction &actShowPassed() { return *FactShowPassed; }
  Vcl::TAction &actShowSkipped() { return *FactShowSkipped; }
  Vcl::TAction &actShowProgress() { return *FactShowProgress; }
  Vcl::TAction &actShowFilter() { return *FactShowFilter; }
  Vcl::TAction &actRunModified() { return *FactRunModified; }
  Vcl::TAction &actRunAfterSave() { return *FactRunAfterSave; }
  Vcl::TAction &actGroupBy() { return *FactGroupBy; }

  // --- own state, for the host and for checks ---
  const std::vector<std::string> &SelectedTests() const { return FSelectedTests; }
  const TAffectedRuns &AffectedRuns() const { return FAffected; }
  bool RunAffectedFirst() const { return FRunAffectedFirst; }
  bool ExecuteTests() const { return FExecuteTests; }
  bool ShowProgress() const { return FShowProgress; }
  const std::vector<IQuorvexListenerPtr> &Listeners() const { return FListeners; }
  const IQuorvexEnginePtr &Engine() const { return FEngine; }
  const IOTAProjectPtr &Project() const { return FProject; }
  const TIdeFeatures &Features() const { return FFeatures; }
  // Times the themed controls were repainted after a theme change.
  std::uint64_t ThemeRepaints() const { return FThemeRepaints; }

protected:
  // What a test process's "openfile" request does: opens the unit or file at the line and column.
  virtual void OpenFileRequested(const std::string &unitOrFile, std::int32_t line, std::int32_t column);

private:
  void SetupActions();
  // The uses graph is kept while the affected tests run first or the run history wants its source hashes.
  bool GraphWanted() const;
  void KeepGraph();
  void SetupToolBar();
  void SetupGroupByMenu();
  void SetupTree(TResultsTreeControl &tree);

  void actClearResultsExecute();
  void actRunAllTestsExecute();
  void actRunSelectedTestsExecute();
  void actRunSelectedTestsHint(std::string &hint, bool &canShow);
  void actDebugTestAtCursorExecute();
  void actRunSelectedTestExecute();
  void actTerminateProcessExecute();
  void actRunModifiedExecute();
  void actRunAfterSaveExecute();
  void actGroupByExecute();
  void actGroupByHint(std::string &hint, bool &canShow);
  void pmGroupByPopup();
  void mniGroupByClick(Vcl::TComponent &sender);
  void TestRunningTimerTimer();
  void ToggleTrigger(Vcl::TAction &action, TRunTrigger trigger);
  void PrepareButtonBitmaps(const VirtualTrees::TButtonBitmaps &bitmaps);
  void TakeRunResults(const TTestResults &results);
  // Records the run's results into the history; false when it had results and they could not be recorded.
  // Hands the run's outcomes to the history's writer.
  void RecordRun();
  void HistoryWritten(std::uint64_t run, bool written);
  std::string HistoryHintOf(const TTestResult &result);

  TIdeFeatures FFeatures;
  std::shared_ptr<ToolsAPI::INTAApplicationServices> FApplication; // the host's; held so it outlives the window
  Vcl::TMainLoop &FLoop;                                           // not owned
  Vcl::TDialogService &FDialogs;                                   // not owned

  Vcl::TImageList FImageList;
  Vcl::TActionList FActionList;
  Vcl::TToolBar FToolBar1;
  TTestResultsFrame FResultsFrame;
  Vcl::TTimer FTestRunningTimer;
  Vcl::TPopupMenu FpmGroupBy;
  Vcl::TMenuItem *FmniType = nullptr, *FmniFixture = nullptr; // owned by FpmGroupBy
  Vcl::TAction *FactClearResults = nullptr, *FactRunAllTests = nullptr, *FactRunSelectedTests = nullptr,
               *FactDebugTestAtCursor = nullptr, *FactTerminateProcess = nullptr, *FactShowWarnings = nullptr,
               *FactShowPassed = nullptr, *FactShowSkipped = nullptr, *FactShowProgress = nullptr,
               *FactShowFilter = nullptr, *FactRunModified = nullptr, *FactRunAfterSave = nullptr,
               *FactGroupBy = nullptr; // owned by FActionList

  std::vector<std::string> FSelectedTests;
  bool FExecuteTests = true;
  bool FShowProgress = false;
  std::vector<IQuorvexListenerPtr> FListeners; // owned
  TClientConfig FClientConfig{FListeners};
  IQuorvexEnginePtr FEngine;
  IOTAProjectPtr FProject;
  std::uint64_t FThemeRepaints = 0;
  // How far the current run has come, as far as the running timer and the listener tell: prepared, its process seen
  // running, its start reported. Lets the timer say what happened when the process goes without finishing.
  enum class TRunState { Idle, Prepared, ProcessSeen, Started } FRunState = TRunState::Idle;
  TAffectedRuns FAffected{FLoop};
  bool FRunAffectedFirst = false;
  bool FRunAllAfterAffected = true;
  bool FAffectedRun = false;       // the current run is of the affected tests
  bool FListingRun = false;        // the current run lists the tests without running them (a discovery run)
  bool FRunAllNext = false;        // the next save-triggered run is of all tests
  TRunHistory *FHistory = nullptr; // not owned
  // The current run's outcomes by full name (the last one of each test), for the history.
  struct TRunOutcome {
    TResultType ResultType;
    std::int32_t Duration;
  };
  std::map<std::string, TRunOutcome> FRunResults;
  std::uint64_t FRecordedRuns = 0; // runs handed to the history's writer
  bool FHistoryWriting = false;    // the last of them is not written yet
  std::jthread FHistoryWriter;     // owned; joined before the next write and by the destructor
  // What the writer's word finds; reset first in the destructor.
  std::shared_ptr<TQuorvexForm *> FSelf = std::make_shared<TQuorvexForm *>(this);
  // Hints read from the history since the last run was recorded, by full name.
  std::unordered_map<std::string, std::string> FHistoryHints;
  // A non-owning reference to this window for the listeners; reset first in the destructor.
  std::shared_ptr<IQuorvexListenerDelegate> FDelegateToken;
};

} // namespace Quorvex
