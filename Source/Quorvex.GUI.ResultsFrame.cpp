/*
 * Shows the model's two trees and runs the controls around them: filter edit, popup menu, status
 * line, progress bar and running animation. The constructor builds the controls and hooks the tree
 * events; after that the trees ask for texts, images, hints and heights, and the handlers answer
 * from the node records. A run goes from StartRun through the model's entering hook, which moves
 * the bar, to FinishRun, which settles the model and writes the summary. FRunning ties one summary
 * to one StartRun, and FStatusText keeps that summary so the status timer can rebuild the caption
 * with the time gone by. Navigation and clipboard work on the focused node of the active tree.
 */
#include "Quorvex.GUI.ResultsFrame.h"

#include "System/ScopeGuard.h"
#include "System/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace Quorvex {

using namespace VirtualTrees;

// ---------------------------------------------------------------- frame

TTestResultsFrame::TTestResultsFrame(Vcl::TMainLoop &loop, Vcl::TDialogService &dialogs, Vcl::TClipboard &clipboard)
    : FLoop(loop), FDialogs(dialogs), FClipboard(clipboard), FStatusTimer(loop), FAnimationTimer(loop) {
  SetupComponents();
  SetupTree(ResultsTree());
  SetupTree(FixturesTree());
  FixturesTree().Options.IncrementalSearchAllNodes = true;
  ResultsTree().OnGetText = [this](TBaseVirtualTree &, TNode *n, int c, std::string &t) {
    ResultsTreeGetText(n, c, t);
  };
  FixturesTree().OnGetText = [this](TBaseVirtualTree &, TNode *n, int c, std::string &t) {
    FixturesTreeGetText(n, c, t);
  };
  FModel.OnEnteringResult = [this](const TTestResult &r) {
    // A Running record says that a test has begun, not that it is done, so it shows the bar
    // without a step; counting it too would move the bar twice for a test reported both as running
    // and as finished.
    if (r.ResultType != TResultType::Running)
      FTestProgress.Step();
    FTestProgress.Show();
  };
}

TTestResultsFrame::~TTestResultsFrame() {
  // The timers and trees die after this body; nothing of theirs may call back into a half-gone frame.
  FStatusTimer.OnTimer = nullptr;
  FAnimationTimer.OnTimer = nullptr;
  FModel.OnEnteringResult = nullptr;
}

void TTestResultsFrame::SetupComponents() {
  SetName("ResultsFrame");
  FFilterEdit.SetName("FilterEdit");
  FFilterEdit.SetParent(this);
  FFilterEdit.SetAlign(Vcl::TAlign::alTop);
  FFilterEdit.SetHeight(21);
  FFilterEdit.SetVisible(false);
  FFilterEdit.OnChange = [this](Vcl::TComponent &) { FilterEditChange(); };

  FStatusPanel.SetName("StatusPanel");
  FStatusPanel.SetParent(this);
  FStatusPanel.SetAlign(Vcl::TAlign::alBottom);
  FStatusPanel.SetHeight(17);
  FStatusPanel.SetBevelOuter(Vcl::TBevelCut::bvNone);
  FStatusPanel.SetAlignWithMargins(true);
  FStatusPanel.SetMargins(Vcl::TMargins{0, 0, 0, 3});

  for (TResultsTreeControl *tree : {&ResultsTree(), &FixturesTree()}) {
    tree->SetParent(this);
    tree->SetAlign(Vcl::TAlign::alClient);
  }

  FStatusImage.SetName("StatusImage");
  FStatusImage.SetParent(&FStatusPanel);
  FStatusImage.SetBounds(3, 1, 16, 16);
  FStatusImage.SetImages(&FTreeImages);
  FProgressImage.SetName("ProgressImage");
  FProgressImage.SetParent(&FStatusPanel);
  FProgressImage.SetBounds(3, 1, 16, 16);
  FProgressImage.SetTransparent(true);
  FProgressImage.SetVisible(false);
  // The running animation: 16x16, twelve frames of 100 ms, looping; the view plays it from this resource.
  FProgressImage.SetAnimationName("progress");
  FStatusLabel.SetName("StatusLabel");
  FStatusLabel.SetParent(&FStatusPanel);
  FStatusLabel.SetBounds(25, 2, 300, 13);
  FTestProgress.SetName("TestProgress");
  FTestProgress.SetParent(&FStatusPanel);
  FTestProgress.SetAlign(Vcl::TAlign::alRight);
  FTestProgress.SetVisible(false);

  FTreeImages.SetName("TreeImages");
  FTreeImages.SetSize(16, 16);
  // In the order of TImageIndex.
  for (const char *role : {"Error", "Failed", "Warning", "Passed", "Skipped", "SelectAll", "SelectInvert", "SelectNone",
                           "ExpandAll", "CollapseAll"})
    FTreeImages.Add(role);
  // The names count from 1 while the index starts at iiRunningFirst. The frames must follow each
  // other without a gap, since AnimationTimerTimer reaches the next one by adding 1.
  for (int i = ToInt(TImageIndex::iiRunningFirst); i <= ToInt(TImageIndex::iiRunningLast); ++i)
    FTreeImages.Add("Running" + std::to_string(i - ToInt(TImageIndex::iiRunningFirst) + 1));

  FActionList.SetName("ActionList");
  FActionList.SetImages(&FTreeImages);
  // The returned pointer is kept in the FAct fields, so an action must stay at its address while
  // further ones are added to the list.
  auto action = [this](const char *name, const char *caption, TImageIndex image) {
    Vcl::TAction &a = FActionList.Add(name);
    a.SetCaption(caption);
    a.SetImageIndex(ToInt(image));
    return &a;
  };
  FActRunSelectedTest = action("actRunSelectedTest", "Run selected test", TImageIndex::iiNone);
  FActSelectAll = action("actSelectAll", "Select all", TImageIndex::iiSelectAll);
  FActSelectInvert = action("actSelectInvert", "Invert selection", TImageIndex::iiSelectInvert);
  FActSelectNone = action("actSelectNone", "Select none", TImageIndex::iiSelectNone);
  FActExpandAll = action("actExpandAll", "Expand all", TImageIndex::iiExpandAll);
  FActCollapseAll = action("actCollapseAll", "Collapse all", TImageIndex::iiCollapseAll);
  FActShowInEditor = action("actShowInEditor", "Show in editor", TImageIndex::iiNone);
  FActSelectAll->OnExecute = [this](Vcl::TComponent &) { SelectAll(); };
  FActSelectInvert->OnExecute = [this](Vcl::TComponent &) { SelectInvert(); };
  FActSelectNone->OnExecute = [this](Vcl::TComponent &) { SelectNone(); };
  FActExpandAll->OnExecute = [this](Vcl::TComponent &) { ActiveTree().FullExpand(); };
  FActCollapseAll->OnExecute = [this](Vcl::TComponent &) { ActiveTree().FullCollapse(); };
  // PopupMenuPopup shows this item for message nodes; the handler itself checks just that a node
  // is focused and that the host has set a callback.
  FActShowInEditor->OnExecute = [this](Vcl::TComponent &) {
    TNode *n = ActiveTree().FocusedNode();
    if (n && OnShowInEditor)
      OnShowInEditor(Data(n).Result->ExceptionMessage);
  };

  FPopupMenu.SetName("PopupMenu");
  FPopupMenu.SetImages(&FTreeImages);
  Vcl::TMenuItem &items = FPopupMenu.Items();
  items.Add().SetAction(FActRunSelectedTest);
  items.AddSeparator();
  items.Add().SetAction(FActSelectAll);
  items.Add().SetAction(FActSelectInvert);
  items.Add().SetAction(FActSelectNone);
  items.AddSeparator();
  items.Add().SetAction(FActExpandAll);
  items.Add().SetAction(FActCollapseAll);
  items.AddSeparator();
  items.Add().SetAction(FActShowInEditor);
  FPopupMenu.OnPopup = [this](Vcl::TComponent &) { PopupMenuPopup(); };

  // The timer ticks before the first run as well; StatusTimerTimer returns at once while
  // FLastRunTime is zero or less.
  FStatusTimer.SetInterval(1000);
  FStatusTimer.SetEnabled(true);
  FStatusTimer.OnTimer = [this] { StatusTimerTimer(); };
  // Drives the icon of running tests in the fixtures tree, not FProgressImage, which plays by
  // itself. StartRun switches it on and StopProgressAnimation off.
  FAnimationTimer.SetInterval(120);
  FAnimationTimer.SetEnabled(false);
  FAnimationTimer.OnTimer = [this] { AnimationTimerTimer(); };
}

// Gives one tree its columns, options and the handlers both trees share; these get the tree as an
// argument to tell the two apart. The text handlers differ per tree and are set by the
// constructor. Meant to be called once per tree: a second call would raise the node height by
// another 2.
void TTestResultsFrame::SetupTree(TResultsTreeControl &tree) {
  tree.Header().AddColumn("Name", 206);
  tree.Header().AddColumn("Duration", 110, 80, TAlignment::taRightJustify);
  tree.Header().Visible = true;
  tree.MainColumn = 0;
  tree.Images = &FTreeImages;
  tree.PopupMenu = &FPopupMenu;
  tree.SetShowHint(true);
  tree.Options.HeaderColumnsResizable = true;
  tree.Options.HeaderShowImages = true;
  tree.Options.HeaderShowSortGlyphs = true;
  tree.Options.AutoResizeMainColumn = true;
  tree.Options.AutoSpanColumns = true;
  // Message nodes need this: TreeMeasureItem gives them a height of their own, while other nodes
  // keep the default.
  tree.Options.VariableNodeHeight = true;
  tree.Options.FullRowSelect = true;
  tree.Options.MiddleClickSelect = true;
  tree.Options.RightClickSelect = true;
  tree.Options.ShowButtons = true;
  tree.Options.ShowRoot = true;
  tree.Options.ShowTreeLines = false;
  tree.Options.ThemeAware = true;
  tree.Options.ShowFocusRect = false;
  tree.SetDefaultNodeHeight(tree.DefaultNodeHeight() + 2);
  tree.OnMouseDown = [this](TBaseVirtualTree &t, TMouseButton b, const THitInfo &h) { TreeMouseDown(t, b, h); };
  tree.OnDblClick = [this](TBaseVirtualTree &t) { TreeDblClick(t); };
  tree.OnGetHint = [this](TBaseVirtualTree &t, TNode *n, int c, THintLineBreakStyle &st, std::string &h) {
    TreeGetHint(t, n, c, st, h);
  };
  tree.OnMeasureItem = [this](TBaseVirtualTree &t, TNode *n, int &h) { TreeMeasureItem(t, n, h); };
  tree.OnHeaderClick = [this](TBaseVirtualTree &t, int c, TMouseButton b) { TreeHeaderClick(t, c, b); };
  tree.OnHeaderDblClick = [this](TBaseVirtualTree &t, int c, TMouseButton b) { TreeHeaderDblClick(t, c, b); };
  // Just the name column can be dragged wider or narrower; the width of the duration column is set
  // from code through SetDurationWidth.
  tree.OnCanSplitterResizeColumn = [](TBaseVirtualTree &, int c, bool &allowed) { allowed = c == 0; };
  tree.OnColumnResize = [this](TBaseVirtualTree &t, int c) { TreeColumnResize(t, c); };
  tree.OnPaintText = [this](TBaseVirtualTree &t, Vcl::TFont &f, TNode *n, int c) { TreePaintText(t, f, n, c); };
  tree.OnGetImageIndex = [this](TBaseVirtualTree &t, TNode *n, TImageKind k, int c, int &i) {
    TreeGetImageIndex(t, n, k, c, i);
  };
}

// ---------------------------------------------------------------- run phases and filter

void TTestResultsFrame::ClearProgress() {
  FTestProgress.Reset();
  FTestProgress.Hide();
  // Tests still marked Running become Skipped, otherwise TreeGetImageIndex would go on drawing
  // them with an animation frame after the run.
  FModel.EndRunningTests();
}

// The model is settled whether or not a run was started here, but ShowRunSummary leaves the status
// line alone unless StartRun came before.
void TTestResultsFrame::FinishRun() {
  FModel.FinishRun();
  ShowRunSummary();
}

void TTestResultsFrame::ClearResults() {
  ClearProgress();
  FFilterEdit.Clear(); // its change handler switches the text filter off
  FModel.ClearTrees();
  StopProgressAnimation();
  // Without this the next tick would write the old FStatusText back over the caption emptied
  // below.
  FStatusTimer.SetEnabled(false);
  FStatusLabel.SetCaption({});
  SetStatusImage(TImageIndex::iiNone);
}

void TTestResultsFrame::FilterEditChange() { FModel.SetFilterText(FFilterEdit.Text()); }

// Hiding the edit keeps its text, so showing it again brings the same filter back:
// FilterEditChange reads the text afresh and hands it to the model.
void TTestResultsFrame::SetShowFilter(bool value) {
  FShowFilter = value;
  FFilterEdit.SetVisible(value);
  if (value) {
    try {
      FFilterEdit.SetFocus();
      FFilterEdit.SelectAll();
    } catch (const std::exception &) {
      // A focus change that fails leaves the filter as it is.
    }
    FilterEditChange();
  } else {
    // Must come before ApplyFilter, which would otherwise still match the tests against the text
    // of the edit that is now hidden.
    FModel.SwitchFilterOff();
    // A tree that cannot take the focus must not keep ApplyFilter below from running, or the nodes
    // would stay filtered with no edit in sight.
    try {
      ActiveTree().SetFocus();
    } catch (const std::exception &) {
    }
    FModel.ApplyFilter();
  }
}

// ---------------------------------------------------------------- progress bar

void TProgressBar::Reset() {
  // TotalCount is left as it was; StartRun sets the new one right after its call.
  SetPosition(0);
  StepCount = 0;
}

// Moves the bar to StepCount's share of TotalCount. With Max 100 and TotalCount 300 the first two
// steps give 0 and return early, and the third gives 1. The 64-bit product cannot overflow for int
// operands, and a total of zero counts as 1 to avoid dividing by zero.
void TProgressBar::Step() {
  ++StepCount;
  std::int64_t p = std::int64_t(Max()) * StepCount / std::max(1, TotalCount);
  if (p <= Position())
    return;
  if (p < Max()) {
    // Themed Windows progress bars glide towards a higher value but jump to a lower one. Going one
    // past the target and back shows the right position at once instead of trailing behind fast
    // tests.
    SetPosition(static_cast<int>(p) + 1);
    SetPosition(static_cast<int>(p));
  } else {
    // At the end there is no room for one more, so the maximum is raised for a moment: with Max
    // 100 it goes to 101, the position follows, and 100 is restored. Steps beyond TotalCount land
    // here again and leave the bar full.
    SetMax(Max() + 1);
    SetPosition(Max());
    SetMax(Max() - 1);
  }
}

// ---------------------------------------------------------------- cell texts and drawing

void TTestResultsFrame::ResultsTreeGetText(TNode *node, int column, std::string &text) {
  // The name column is built by appending, so text has to come in empty.
  TNodeInfo &d = Data(node);
  switch (d.Kind) {
  case TNodeKind::nkContainer: {
    if (column == 0) {
      // The number is the count of direct children, as in "Failed (3)". A container that is no
      // group node gets no text.
      if (std::optional<TResultType> type = FModel.GroupType(node))
        text.append(GroupTitle(*type)).append(" (").append(std::to_string(node->ChildCount)).append(")");
    } else if (column == 1) {
      // Asking for this text also updates the group's record, so a paint can change data. The
      // comparison spares the write when the sum is the same as last time.
      std::int32_t sum = FModel.SumDurations(ResultsTree(), node);
      if (d.Result->Duration != sum)
        d.Result.Mutate().Duration = sum;
      // Error stands in for the group's own type because FormatDuration returns nothing for
      // Skipped and Running, which would leave those groups blank.
      text = FormatDuration(TResultType::Error, sum); // a group always shows its sum
    }
    break;
  }
  case TNodeKind::nkTest:
    if (column == 0) {
      text.reserve(d.Result->FixtureName.size() + 1 + d.Result->TestName.size());
      text.append(d.Result->FixtureName).append(".").append(d.Result->TestName);
    } else if (column == 1)
      text = FormatDuration(d.Result->ResultType, d.Result->Duration);
    break;
  case TNodeKind::nkMessage:
    if (column == 0)
      text = d.Result->DisplayMessage();
    break;
  }
}

void TTestResultsFrame::FixturesTreeGetText(TNode *node, int column, std::string &text) {
  TNodeInfo &d = Data(node);
  switch (d.Kind) {
  case TNodeKind::nkContainer:
    if (column == 0) {
      text = d.Result->TestName;
    } else if (column == 1) {
      std::int32_t sum = FModel.SumDurations(FixturesTree(), node);
      if (d.Result->Duration != sum)
        d.Result.Mutate().Duration = sum;
      // Unlike the groups of the results tree, a fixture passes its own type, so one that counts
      // as Skipped or Running shows no duration.
      text = FormatDuration(d.Result->ResultType, sum);
    }
    break;
  case TNodeKind::nkTest:
    if (column == 0) {
      text = d.Result->TestName;
      // Drops the fixture's name where the test name repeats it: under "TFoo", "TFoo.Bar" is shown
      // as "Bar", while "TFooBar" stays whole because no dot follows the prefix. The size test
      // comes first so that the character after the prefix exists. A test directly below the root
      // has no fixture to compare with.
      if (node->Parent != FixturesTree().RootNode()) {
        const std::string &fixture = Data(node->Parent).Result->TestName;
        if (text.size() > fixture.size() && text.compare(0, fixture.size(), fixture) == 0 &&
            text[fixture.size()] == '.')
          text.erase(0, fixture.size() + 1);
      }
    } else if (column == 1) {
      text = FormatDuration(d.Result->ResultType, d.Result->Duration);
    }
    break;
  case TNodeKind::nkMessage:
    if (column == 0)
      text = d.Result->DisplayMessage();
    break;
  }
}

// Messages are red and monospaced in both trees; bold is for the group titles, which are the top
// level of the results tree, and leaves their duration cell alone.
void TTestResultsFrame::TreePaintText(TBaseVirtualTree &tree, Vcl::TFont &font, TNode *node, int column) {
  const TNodeInfo &d = Data(node);
  if (d.Kind == TNodeKind::nkMessage) {
    font.Name = "Courier New";
    font.Color = Vcl::RGB(255, 0, 0);
  } else if (&tree == &ResultsTree() && node->Parent == ResultsTree().RootNode() && column == 0) {
    font.Style.Include(Vcl::TFontStyle::fsBold);
  }
}

void TTestResultsFrame::TreeGetImageIndex(TBaseVirtualTree &tree, TNode *node, TImageKind kind, int column,
                                          int &index) {
  if ((kind != TImageKind::ikNormal && kind != TImageKind::ikSelected) || column != 0)
    return;
  const TNodeInfo &d = Data(node);
  // A container has an icon in the fixtures tree, where it carries a result type worked out from
  // its tests; the groups of the results tree are told apart by title and get none.
  bool hasImage = d.Kind == TNodeKind::nkTest || (&tree == &FixturesTree() && d.Kind == TNodeKind::nkContainer);
  if (!hasImage)
    return;
  // Running nodes share the one FAnimationFrame, so their icons turn in step.
  index = ToInt(d.Result->ResultType == TResultType::Running ? FAnimationFrame : ResultImage(d.Result->ResultType));
}

// Puts together up to three parts, each on a new line: test name, history, message. The style
// changes to multi-line as soon as a second part is added. Containers leave hint and style as they
// came in.
void TTestResultsFrame::TreeGetHint(TBaseVirtualTree &, TNode *node, int column, THintLineBreakStyle &style,
                                    std::string &hint) {
  const TNodeInfo &d = Data(node);
  if (d.Kind == TNodeKind::nkContainer)
    return;
  hint = d.Result->TestName;
  // The name column's hint is the name and the message alone: hosts read the message from it.
  if (column != 0 && OnGetHistoryHint)
    if (std::string history = OnGetHistoryHint(*d.Result); !history.empty()) {
      hint += "\r\n" + history;
      style = THintLineBreakStyle::hlbForceMultiLine;
    }
  if (!d.Result->ExceptionMessage.empty()) {
    hint += "\r\n" + d.Result->DisplayMessage();
    style = THintLineBreakStyle::hlbForceMultiLine;
  }
}

void TTestResultsFrame::TreeMeasureItem(TBaseVirtualTree &tree, TNode *node, int &height) {
  if (Data(node).Kind != TNodeKind::nkMessage)
    return;
  // The height is measured from the text of the name column, so a message of several lines is not
  // cut off; the 4 adds some room around it.
  height = tree.ComputeNodeHeight(node, 0, true) + 4;
}

// ---------------------------------------------------------------- status line and animation

void TTestResultsFrame::SetStatusImage(TImageIndex index) {
  FStatusImage.SetImageIndex(ToInt(index));
  if (index != TImageIndex::iiNone)
    FStatusImage.Invalidate();
}

// Puts the status line into its running state. The bar is reset but not shown here: the entering
// hook shows it with the first result that comes in.
void TTestResultsFrame::StartRun(int totalCount) {
  FRunning = true;
  FTestProgress.Reset();
  FTestProgress.TotalCount = totalCount;
  // The summary timer has to stop, or its next tick would replace "Running ..." with the previous
  // run's summary.
  FStatusTimer.SetEnabled(false);
  FStatusLabel.SetCaption("Running ...");
  SetStatusImage(TImageIndex::iiNone);
  FProgressImage.Show();
  FProgressImage.SetAnimate(true);
  FAnimationFrame = TImageIndex::iiRunningFirst;
  FAnimationTimer.SetEnabled(true);
}

void TTestResultsFrame::ShowRunSummary() {
  // Makes a second FinishRun, or one without StartRun, harmless to the status line: neither the
  // text nor the time of the last summary is overwritten.
  if (!FRunning)
    return;
  FRunning = false;
  auto count = [this](TResultType t) { return static_cast<long long>(FModel.GroupNode(t)->ChildCount); };
  long long e = count(TResultType::Error), f = count(TResultType::Failed), w = count(TResultType::Warning),
            p = count(TResultType::Passed), sk = count(TResultType::Skipped);
  // Warnings count as passed and errors as failed: 1 error, 2 failed, 1 warning, 5 passed and 1
  // skipped read "10 tests (6 passed, 3 failed, 1 skipped)".
  FStatusText = std::to_string(e + f + w + p + sk) + " tests (" + std::to_string(p + w) + " passed, " +
                std::to_string(e + f) + " failed, " + std::to_string(sk) + " skipped)";
  FLastRunTime = FLoop.Clock().Now();
  // Must come before the caption is set below, because stopping the animation empties the label.
  StopProgressAnimation();
  FStatusTimer.SetEnabled(true);
  FStatusLabel.SetCaption(FStatusText);
  // The worst outcome present picks the icon, so one error outweighs any number of passed tests. A
  // run without results ends with the Skipped icon.
  SetStatusImage(e > 0   ? TImageIndex::iiError
                 : f > 0 ? TImageIndex::iiFailed
                 : w > 0 ? TImageIndex::iiWarning
                 : p > 0 ? TImageIndex::iiPassed
                         : TImageIndex::iiSkipped);
}

// The visibility of FProgressImage serves as the flag that the animation is on. Once it is hidden,
// a further call returns early and so does not wipe a summary already in the label.
void TTestResultsFrame::StopProgressAnimation() {
  if (!FProgressImage.Visible())
    return;
  FProgressImage.Hide();
  FProgressImage.SetAnimate(false);
  FAnimationTimer.SetEnabled(false);
  FStatusLabel.SetCaption({});
}

// The note goes into FStatusText and not just into the label, since StatusTimerTimer rebuilds the
// caption from that field. The next ShowRunSummary replaces the text, note included.
void TTestResultsFrame::AddToRunSummary(const std::string &note) {
  FStatusText += note;
  FStatusLabel.SetCaption(FStatusText);
}

void TTestResultsFrame::StatusTimerTimer() {
  if (FLastRunTime <= 0)
    return;
  // Whole seconds, from whole milliseconds, so that date arithmetic cannot lose a second to rounding.
  double span = FLoop.Clock().Now() - FLastRunTime;
  // Clock values are in days, hence the factor of 86400000 milliseconds. The absolute value keeps
  // the seconds from going negative when the clock is set back.
  long long seconds = std::llround(std::abs(span) * 86400000.0) / 1000;
  const char *suffix = "";
  // The limits are exclusive and tested from the longest down: 10 seconds add nothing, 11 add the
  // first suffix, 60 still read as more than 30 seconds and 61 as more than a minute.
  if (seconds > 60)
    suffix = " - more than 1 minute ago";
  else if (seconds > 30)
    suffix = " - more than 30 seconds ago";
  else if (seconds > 10)
    suffix = " - more than 10 seconds ago";
  FStatusLabel.SetCaption(FStatusText + suffix);
}

void TTestResultsFrame::AnimationTimerTimer() {
  // The fixtures tree alone is repainted because Running records are entered into that tree only,
  // and just the name column, which holds the icon.
  FixturesTree().InvalidateColumn(0);
  FAnimationFrame = FAnimationFrame == TImageIndex::iiRunningLast
                        ? TImageIndex::iiRunningFirst
                        : static_cast<TImageIndex>(ToInt(FAnimationFrame) + 1);
}

void TTestResultsFrame::Resized(int oldWidth, int oldHeight) {
  Vcl::TFrame::Resized(oldWidth, oldHeight);
  // The bar is aligned to the right, so the width held back by ProgressBarGap stays free on the
  // left for the icon and the label.
  FTestProgress.SetWidth(FStatusPanel.Width() - ProgressBarGap);
}

// ---------------------------------------------------------------- popup, navigation, clipboard

void TTestResultsFrame::PopupMenuPopup() {
  TResultsTreeControl &tree = ActiveTree();
  TNode *n = tree.FocusedNode();
  FActShowInEditor->SetVisible(n && Data(n).Kind == TNodeKind::nkMessage && OnShowInEditor);
  // A container of the results tree is a result type, which is nothing to run; in the fixtures
  // tree it is a fixture, so any focused node will do there.
  FActRunSelectedTest->SetVisible(n && (&tree == &FixturesTree() || Data(n).Kind != TNodeKind::nkContainer));
}

void TTestResultsFrame::TreeDblClick(TBaseVirtualTree &tree) {
  TNode *focused = tree.FocusedNode();
  if (!focused)
    return;
  const THitInfo &hit = tree.MouseHit();
  // The action below goes to the focused node, which may lie far from the mouse. Without this test
  // a double click on empty space would open or toggle it, and one on a check box would do so
  // besides changing the check.
  if (!hit.HitNode || hit.HitPosition == THitPosition::hiNowhere || hit.HitPosition == THitPosition::hiOnItemCheckBox)
    return;
  switch (Data(focused).Kind) {
  case TNodeKind::nkContainer:
    tree.ToggleNode(focused);
    break;
  case TNodeKind::nkTest:
    ShowTestSource(false);
    break;
  case TNodeKind::nkMessage:
    ShowTestSource(true);
    break;
  }
}

void TTestResultsFrame::ShowError(const std::string &prefix, const std::exception &e) {
  FDialogs.MessageDlg(prefix + "\r\n" + e.what(), Vcl::TMsgDlgType::mtError, {Vcl::TMsgDlgBtn::mbOK});
}

void TTestResultsFrame::ShowTestSource(bool parseAssertion) {
  TNode *n = ActiveTree().FocusedNode();
  if (!n)
    return;
  const TSharedResult held = Data(n).Result; // kept alive: the handler may change the trees
  const TTestResult &r = *held;
  static constexpr std::string_view AssertPrefix = "EAssertionFailed with message ";
  // A message without this prefix, or a double click on the test itself, takes the other branch
  // and opens the unit recorded for the test.
  if (parseAssertion && r.ExceptionMessage.starts_with(AssertPrefix)) {
    try {
      TAssertLocation loc = ParseAssertMessage(r.ExceptionMessage);
      if (OnOpenSource)
        OnOpenSource(loc.FileName, loc.Line, 1, {}, {});
    } catch (const std::exception &e) {
      ShowError("An error occured while parsing assert message: ", e);
    }
  } else if (!r.UnitName.empty() && OnOpenSource) {
    try {
      OnOpenSource(r.UnitName, r.LineNumber, 1, r.ClassName, r.MethodName);
    } catch (const std::exception &e) {
      ShowError("An error occured while parsing: ", e);
    }
  }
}

void TTestResultsFrame::CopyToClipboard() {
  TResultsTreeControl &tree = ActiveTree();
  TNode *n = tree.FocusedNode();
  if (!n)
    return;
  // A message is copied as its raw ExceptionMessage, not as the DisplayMessage seen in the cell;
  // other nodes give the text of their name column, such as "Failed (3)" for a group.
  if (Data(n).Kind == TNodeKind::nkMessage)
    FClipboard.SetAsText(Data(n).Result->ExceptionMessage);
  else
    FClipboard.SetAsText(tree.GetText(n, 0));
}

// ---------------------------------------------------------------- header and columns

void TTestResultsFrame::TreeHeaderClick(TBaseVirtualTree &tree, int column, TMouseButton button) {
  if (button != TMouseButton::mbLeft)
    return;
  // TreeHeaderDblClick sets this flag so that the click event following a double click does not
  // bring back the sorting it has just removed. The flag is used up by one left click.
  if (FSkipHeaderClick) {
    FSkipHeaderClick = false;
    return;
  }
  if (column < 0 || column >= tree.Header().ColumnCount())
    return;
  // A click on the sorted column turns the direction round; a click on another one moves the
  // sorting there and leaves the direction setting untouched.
  if (column == tree.Header().SortColumn())
    tree.Header().SetSortDirection(tree.Header().SortDirection() == TSortDirection::sdAscending
                                       ? TSortDirection::sdDescending
                                       : TSortDirection::sdAscending);
  else
    tree.Header().SetSortColumn(column);
}

void TTestResultsFrame::TreeHeaderDblClick(TBaseVirtualTree &tree, int, TMouseButton button) {
  if (button != TMouseButton::mbLeft)
    return;
  tree.Header().SetSortColumn(NoColumn);
  FSkipHeaderClick = true;
}

void TTestResultsFrame::TreeColumnResize(TBaseVirtualTree &tree, int column) {
  // Setting the width in the other tree raises this same event there; the flag ends that echo,
  // which would otherwise pass between the trees.
  if (FSyncingColumns)
    return;
  TResultsTreeControl &other = FModel.OtherTree(tree);
  // The first tree gets its handlers before the second has its columns, so the matching column may
  // not exist yet.
  if (column >= other.Header().ColumnCount())
    return;
  // Held in a variable so that the old value returns at the end of the scope, even when setting
  // the width throws.
  auto syncing = System::SaveAndSet(FSyncingColumns, true);
  other.Header().SetColumnWidth(column, tree.Header().ColumnWidth(column));
}

void TTestResultsFrame::SetDurationWidth(int width) {
  ResultsTree().Header().SetColumnWidth(1, width);
  FixturesTree().Header().SetColumnWidth(1, width);
}

// A press on empty space drops selection and focus together, so the popup menu and a double click
// that follow find no focused node to act on.
void TTestResultsFrame::TreeMouseDown(TBaseVirtualTree &tree, TMouseButton, const THitInfo &hit) {
  if (hit.HitNode)
    return;
  tree.ClearSelection();
  tree.SetFocusedNode(nullptr);
}

} // namespace Quorvex
