// The results frame: two trees over the same test results, one grouped by result type, one by fixture,
// with hide flags, a text filter, check boxes mirrored between the trees, sorting, a status line, a progress
// bar and a running animation. This unit is the widget and event half: the components, cell texts, images,
// fonts, hints, the status line, the progress bar, the popup, navigation and the header. What the trees hold
// and how they change is the model (Quorvex.GUI.ResultsFrame.Model), the shared record and the indexes are
// Quorvex.GUI.ResultsFrame.Index, the text functions Quorvex.GUI.ResultsFrame.Text; this header brings them all.
//
// Ownership: the frame owns its model (with the trees), widgets and timers. The main loop, the dialog service
// and the clipboard are handed in by the owner and must outlive the frame (not owned). The frame talks back
// to its owner only through OnShowInEditor, OnOpenSource and OnGetHistoryHint.
//
// Threads: main thread only.
#pragma once

#include "Quorvex.GUI.ResultsFrame.Index.h"
#include "Quorvex.GUI.ResultsFrame.Model.h"
#include "Quorvex.GUI.ResultsFrame.Text.h"
#include "Quorvex.TestResult.h"
#include "Vcl/ActnList.h"
#include "Vcl/Classes.h"
#include "Vcl/Clipbrd.h"
#include "Vcl/ComCtrls.h"
#include "Vcl/Dialogs.h"
#include "Vcl/ExtCtrls.h"
#include "Vcl/Forms.h"
#include "Vcl/ImgList.h"
#include "Vcl/Menus.h"
#include "Vcl/StdCtrls.h"
#include "VirtualTrees/VirtualTrees.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvex {

// The pictures of TreeImages by role: a result type's picture has the type's ordinal, the running
// animation's frames follow the pictures of the actions.
enum class TImageIndex : int {
  iiNone = -1,
  iiError = 0,
  iiFailed = 1,
  iiWarning = 2,
  iiPassed = 3,
  iiSkipped = 4,
  iiSelectAll = 5,
  iiSelectInvert = 6,
  iiSelectNone = 7,
  iiExpandAll = 8,
  iiCollapseAll = 9,
  iiRunningFirst = 10,
  iiRunningLast = 21
};

constexpr int ToInt(TImageIndex index) noexcept { return static_cast<int>(index); }
// The picture of a result type other than Running (whose picture is the animation's current frame).
constexpr TImageIndex ResultImage(TResultType type) noexcept { return static_cast<TImageIndex>(Ord(type)); }

// The progress bar of the status line, counting the steps of a run.
class TProgressBar : public Vcl::TProgressBar {
public:
  int StepCount = 0;  // steps taken in this run
  int TotalCount = 0; // steps expected

  // Position 0, no steps taken.
  void Reset();
  // One step: the position follows StepCount / TotalCount of the range; it only moves forward, and past the
  // expected count it stays at the maximum. Each move writes the position one above its target first, so a
  // view that animates towards a new position shows the target at once.
  void Step();
};

class TTestResultsFrame : public Vcl::TFrame {
public:
  using TNode = VirtualTrees::TVirtualNode;
  using TShowInEditorEvent = std::function<void(const std::string &text)>;
  using TOpenSourceEvent = std::function<void(const std::string &unitOrFile, int line, int column,
                                              const std::string &className, const std::string &methodName)>;

  // loop, dialogs and clipboard must outlive the frame.
  TTestResultsFrame(Vcl::TMainLoop &loop, Vcl::TDialogService &dialogs, Vcl::TClipboard &clipboard);
  ~TTestResultsFrame() override;

  // --- what the explorer window calls ---
  void ClearResults();
  void ResetResults() { FModel.ResetResults(); }
  void StartRun(int totalCount);
  void AddResults(const TTestResults &results) { FModel.AddResults(results); }
  void ClearProgress();
  void FinishRun();
  void StopProgressAnimation();
  // The records of the tests shown as running (in the fixture tree), in tree order.
  TTestResults RunningTests() const { return FModel.RunningTests(); }
  // Appends to the last run's summary on the status line (it keeps ageing with it).
  void AddToRunSummary(const std::string &note);
  std::vector<std::string> GetCheckedTests() const { return FModel.GetCheckedTests(); }
  bool HasCheckedTests() const { return FModel.HasCheckedTests(); }
  std::vector<std::string> GetFocusedTests() const { return FModel.GetFocusedTests(); }
  void SelectAll() { FModel.SelectAll(); }
  void SelectInvert() { FModel.SelectInvert(); }
  void SelectNone() { FModel.SelectNone(); }
  TGroupBy GroupBy() const { return FModel.GroupBy(); }
  void SetGroupBy(TGroupBy value) { FModel.SetGroupBy(value); }
  bool ShowFilter() const { return FShowFilter; }
  void SetShowFilter(bool value);
  bool HidePassed() const { return FModel.Hidden(TResultType::Passed); }
  bool HideSkipped() const { return FModel.Hidden(TResultType::Skipped); }
  bool HideWarnings() const { return FModel.Hidden(TResultType::Warning); }
  void SetHidePassed(bool value) { FModel.SetHideResultType(TResultType::Passed, value); }
  void SetHideSkipped(bool value) { FModel.SetHideResultType(TResultType::Skipped, value); }
  void SetHideWarnings(bool value) { FModel.SetHideResultType(TResultType::Warning, value); }
  // Width of the duration column of both trees.
  void SetDurationWidth(int width);
  void CopyToClipboard();
  // iiNone clears the status picture; otherwise it shows that image of TreeImages.
  void SetStatusImage(TImageIndex index);
  // Opens the source of the visible tree's focused test, or with parseAssertion the place its failed
  // assertion names.
  void ShowTestSource(bool parseAssertion);

  // --- components ---
  Vcl::TEdit &FilterEdit() { return FFilterEdit; }
  TResultsTreeControl &ResultsTree() { return FModel.ResultsTree(); }
  TResultsTreeControl &FixturesTree() { return FModel.FixturesTree(); }
  const TResultsTreeControl &ResultsTree() const { return FModel.ResultsTree(); }
  const TResultsTreeControl &FixturesTree() const { return FModel.FixturesTree(); }
  Vcl::TPanel &StatusPanel() { return FStatusPanel; }
  Vcl::TImage &StatusImage() { return FStatusImage; }
  Vcl::TImage &ProgressImage() { return FProgressImage; }
  Vcl::TLabel &StatusLabel() { return FStatusLabel; }
  TProgressBar &TestProgress() { return FTestProgress; }
  Vcl::TImageList &TreeImages() { return FTreeImages; }
  Vcl::TPopupMenu &PopupMenu() { return FPopupMenu; }
  Vcl::TActionList &ActionList() { return FActionList; }
  Vcl::TTimer &StatusTimer() { return FStatusTimer; }
  Vcl::TTimer &AnimationTimer() { return FAnimationTimer; }
  // The popup's actions; the owner assigns OnExecute of actRunSelectedTest.
  Vcl::TAction &actRunSelectedTest() { return *FActRunSelectedTest; }
  Vcl::TAction &actSelectAll() { return *FActSelectAll; }
  Vcl::TAction &actSelectInvert() { return *FActSelectInvert; }
  Vcl::TAction &actSelectNone() { return *FActSelectNone; }
  Vcl::TAction &actExpandAll() { return *FActExpandAll; }
  Vcl::TAction &actCollapseAll() { return *FActCollapseAll; }
  Vcl::TAction &actShowInEditor() { return *FActShowInEditor; }

  // What the trees hold and how they change.
  TResultsModel &Model() { return FModel; }
  const TResultsModel &Model() const { return FModel; }
  // The visible tree: FixturesTree when grouping by fixture, else ResultsTree.
  TResultsTreeControl &ActiveTree() { return FModel.ActiveTree(); }
  const TResultsTreeControl &ActiveTree() const { return FModel.ActiveTree(); }
  // The group node of a result type in ResultsTree.
  TNode *GroupNode(TResultType type) const { return FModel.GroupNode(type); }
  // How FixturesTree finds fixtures and tests without searching subtrees.
  TFixturesIndex &FixturesIndex() { return FModel.FixturesIndex(); }
  // The ResultsTree node of a test by full name, or nullptr.
  TNode *FindResultNode(std::string_view fullName) { return FModel.FindResultNode(fullName); }
  TImageIndex AnimationFrame() const { return FAnimationFrame; }
  bool Running() const { return FRunning; }
  double LastRunTime() const { return FLastRunTime; }
  const std::string &StatusText() const { return FStatusText; }

  static TNodeInfo &Data(TNode *node) { return TResultsTreeControl::GetNodeData(node); }
  static const TNodeInfo &Data(const TNode *node) { return TResultsTreeControl::GetNodeData(node); }

  TShowInEditorEvent OnShowInEditor;
  TOpenSourceEvent OnOpenSource;
  // A test node's history ("flaky ✓✓✗✓"; empty for none): a line below the test's name in the hint of every column
  // but the name's. Asked only when such a hint is shown.
  std::function<std::string(const TTestResult &result)> OnGetHistoryHint;

  // Offsets of the status line's parts, as the view lays them out.
  static constexpr int ProgressBarGap = 176;

protected:
  void Resized(int oldWidth, int oldHeight) override;

private:
  void SetupTree(TResultsTreeControl &tree);
  void SetupComponents();
  void FilterEditChange();

  // tree handlers
  void TreeMouseDown(VirtualTrees::TBaseVirtualTree &tree, VirtualTrees::TMouseButton button,
                     const VirtualTrees::THitInfo &hit);
  void TreeDblClick(VirtualTrees::TBaseVirtualTree &tree);
  void TreeGetHint(VirtualTrees::TBaseVirtualTree &tree, TNode *node, int column,
                   VirtualTrees::THintLineBreakStyle &style, std::string &hint);
  void TreeMeasureItem(VirtualTrees::TBaseVirtualTree &tree, TNode *node, int &height);
  void TreeHeaderClick(VirtualTrees::TBaseVirtualTree &tree, int column, VirtualTrees::TMouseButton button);
  void TreeHeaderDblClick(VirtualTrees::TBaseVirtualTree &tree, int column, VirtualTrees::TMouseButton button);
  void TreeColumnResize(VirtualTrees::TBaseVirtualTree &tree, int column);
  void ResultsTreeGetText(TNode *node, int column, std::string &text);
  void FixturesTreeGetText(TNode *node, int column, std::string &text);
  void TreePaintText(VirtualTrees::TBaseVirtualTree &tree, Vcl::TFont &font, TNode *node, int column);
  void TreeGetImageIndex(VirtualTrees::TBaseVirtualTree &tree, TNode *node, VirtualTrees::TImageKind kind, int column,
                         int &index);
  void PopupMenuPopup();
  void StatusTimerTimer();
  void AnimationTimerTimer();
  void ShowRunSummary();
  void ShowError(const std::string &prefix, const std::exception &e);

  Vcl::TMainLoop &FLoop;         // not owned
  Vcl::TDialogService &FDialogs; // not owned
  Vcl::TClipboard &FClipboard;   // not owned

  TResultsModel FModel;
  Vcl::TEdit FFilterEdit;
  Vcl::TPanel FStatusPanel;
  Vcl::TImage FStatusImage;
  Vcl::TImage FProgressImage;
  Vcl::TLabel FStatusLabel;
  TProgressBar FTestProgress;
  Vcl::TImageList FTreeImages;
  Vcl::TActionList FActionList;
  Vcl::TPopupMenu FPopupMenu;
  Vcl::TTimer FStatusTimer;
  Vcl::TTimer FAnimationTimer;
  Vcl::TAction *FActRunSelectedTest, *FActSelectAll, *FActSelectInvert, *FActSelectNone, *FActExpandAll,
      *FActCollapseAll, *FActShowInEditor; // owned by FActionList

  bool FShowFilter = false;
  bool FRunning = false;
  double FLastRunTime = 0;
  std::string FStatusText;
  TImageIndex FAnimationFrame = TImageIndex::iiRunningFirst;
  bool FSkipHeaderClick = false;
  bool FSyncingColumns = false;
};

} // namespace Quorvex
