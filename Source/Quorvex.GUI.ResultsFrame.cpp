#include "Quorvex.GUI.ResultsFrame.h"

#include "System/SysUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace Quorvex {

using namespace VirtualTrees;

namespace {

constexpr bool IsProblem(TResultType t) {
  return t == TResultType::Error || t == TResultType::Failed || t == TResultType::Warning;
}

std::size_t MixHash(const void *p, std::size_t h) noexcept {
  auto v = reinterpret_cast<std::uintptr_t>(p);
  return h ^ (static_cast<std::size_t>(v) * 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}

// Ends the update of a tree when the scope ends, also on an exception.
class TUpdateScope {
public:
  explicit TUpdateScope(TBaseVirtualTree &tree) : FTree(tree) { FTree.BeginUpdate(); }
  ~TUpdateScope() { FTree.EndUpdate(); }
  TUpdateScope(const TUpdateScope &) = delete;
  TUpdateScope &operator=(const TUpdateScope &) = delete;

private:
  TBaseVirtualTree &FTree;
};

// Path segments as the fixture view files a result: the dotted path, else the class name.
std::vector<std::string_view> FixtureSegments(const TTestResult &r) {
  std::vector<std::string_view> segments;
  std::string_view path = r.Path;
  if (!path.empty()) {
    std::size_t start = 0;
    for (;;) {
      std::size_t dot = path.find('.', start);
      segments.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (dot == std::string_view::npos)
        break;
      start = dot + 1;
    }
  }
  if (segments.empty() || System::Trim(segments.front()).empty())
    segments.assign(1, std::string_view(r.ClassName));
  return segments;
}

} // namespace

// ---------------------------------------------------------------- fixtures index

namespace {
// Records live apart from their nodes: a walk over many nodes asks for the next one's record early, so that
// waiting for it overlaps the work on this one. The names and the type lie in the record's first two lines.
void PrefetchResult(const TVirtualNode *n) {
  if (!n)
    return;
  const char *record = reinterpret_cast<const char *>(&TResultsTreeControl::GetNodeData(n).Result.Get());
  __builtin_prefetch(record);
  __builtin_prefetch(record + 64);
}

std::size_t NameHash(std::string_view s) noexcept { return std::hash<std::string_view>()(s); }
const std::string &TestNameOf(const TVirtualNode *n) { return TResultsTreeControl::GetNodeData(n).Result->TestName; }
const std::string &FullNameOf(const TVirtualNode *n) { return TResultsTreeControl::GetNodeData(n).Result->FullName; }
} // namespace

void TFixturesIndex::EnterFirst(TEntryTable &table, const TNode *owner, TNode *node) {
  const std::string &name = TestNameOf(node);
  std::size_t hash = MixHash(owner, NameHash(name));
  TEntry *e = table.Find(hash, [&](const TEntry &x) { return x.Owner == owner && TestNameOf(x.Node) == name; });
  if (!e)
    table.Insert(hash, TEntry{owner, node});
  else if (TBaseVirtualTree::PreOrderBefore(node, e->Node))
    e->Node = node;
}

TVirtualNode *TFixturesIndex::Lookup(TEntryTable &table, const TNode *owner, std::string_view name) {
  TEntry *e = table.Find(MixHash(owner, NameHash(name)),
                         [&](const TEntry &x) { return x.Owner == owner && TestNameOf(x.Node) == name; });
  return e ? e->Node : nullptr;
}

bool TFixturesIndex::Sync() {
  if (FDirty || FParentVersion != FTree.ParentVersion()) {
    Rebuild();
    return true;
  }
  if (FOrderVersion != FTree.OrderVersion()) {
    // Only the subtree tables depend on sibling order; they are rebuilt when next asked.
    FSubtree.Clear();
    FSubtreeBuilt.clear();
    FOrderVersion = FTree.OrderVersion();
  }
  return false;
}

void TFixturesIndex::Rebuild() {
  FFixtures.Clear();
  FDirect.Clear();
  FSubtree.Clear();
  FSubtreeBuilt.clear();
  FInnerFixtures.clear();
  FFullNames.Clear();
  for (TNode *n = FTree.GetFirst(); n; n = FTree.GetNext(n))
    Enter(n);
  FOrderVersion = FTree.OrderVersion();
  FParentVersion = FTree.ParentVersion();
  FDirty = false;
}

void TFixturesIndex::Enter(TNode *node) {
  const TNodeInfo &d = TResultsTreeControl::GetNodeData(node);
  if (d.Kind == TNodeKind::nkContainer) {
    // The first fixture of that name among the children wins, as a search along the children would find.
    EnterFirst(FFixtures, node->Parent, node);
    ++FInnerFixtures[node->Parent];
  } else if (d.Kind == TNodeKind::nkTest) {
    EnterTest(node);
    FFullNames.Insert(NameHash(FullNameOf(node)), node);
  }
}

void TFixturesIndex::EnterTest(TNode *test) {
  EnterFirst(FDirect, test->Parent, test);
  if (FSubtreeBuilt.empty())
    return;
  for (const TNode *a = test->Parent; a && a != FTree.RootNode(); a = a->Parent) {
    if (!FSubtreeBuilt.contains(a))
      continue;
    EnterFirst(FSubtree, a, test);
  }
}

void TFixturesIndex::BuildSubtreeTable(const TNode *fixture) {
  for (TNode *n = fixture->FirstChild, *end = FTree.GetNextNoChild(fixture); n && n != end; n = FTree.GetNext(n)) {
    if (TResultsTreeControl::GetNodeData(n).Kind == TNodeKind::nkTest)
      EnterFirst(FSubtree, fixture, n);
  }
  FSubtreeBuilt.insert(fixture);
}

void TFixturesIndex::Added(TNode *node) {
  if (!Sync()) // a rebuild has entered it already
    Enter(node);
}

void TFixturesIndex::FullNameChanging(TNode *node) {
  if (!FDirty)
    FFullNames.Erase(NameHash(FullNameOf(node)), [node](TNode *x) { return x == node; });
}

void TFixturesIndex::FullNameChanged(TNode *node) {
  if (!FDirty)
    FFullNames.Insert(NameHash(FullNameOf(node)), node);
}

void TFixturesIndex::Freed(TNode *node) {
  if (TResultsTreeControl::GetNodeData(node).Kind != TNodeKind::nkMessage)
    FDirty = true;
}

TVirtualNode *TFixturesIndex::FindFixture(TNode *parent, std::string_view name) {
  Sync();
  return Lookup(FFixtures, parent ? parent : FTree.RootNode(), name);
}

TVirtualNode *TFixturesIndex::FindTest(TNode *fixture, std::string_view testName) {
  Sync();
  auto inner = FInnerFixtures.find(fixture);
  if (inner == FInnerFixtures.end() || inner->second == 0)
    return Lookup(FDirect, fixture, testName); // no inner fixtures: the subtree's tests are the children
  if (!FSubtreeBuilt.contains(fixture))
    BuildSubtreeTable(fixture);
  return Lookup(FSubtree, fixture, testName);
}

TVirtualNode *TFixturesIndex::FindByFullName(std::string_view fullName) {
  Sync();
  TNode *best = nullptr;
  FFullNames.ForEach(NameHash(fullName), [&](TNode *n) {
    if (FullNameOf(n) == fullName && (!best || TBaseVirtualTree::PreOrderBefore(n, best)))
      best = n;
  });
  return best;
}

// ---------------------------------------------------------------- frame

TTestResultsFrame::TTestResultsFrame(Vcl::TMainLoop &loop, Vcl::TDialogService &dialogs, Vcl::TClipboard &clipboard)
    : FLoop(loop), FDialogs(dialogs), FClipboard(clipboard), FStatusTimer(loop), FAnimationTimer(loop) {
  FHidden[Ord(TResultType::Skipped)] = true;
  SetupComponents();
  SetupTree(FResultsTree);
  SetupTree(FFixturesTree);
  FResultsTree.SetName("ResultsTree");
  FFixturesTree.SetName("FixturesTree");
  FFixturesTree.Options.IncrementalSearchAllNodes = true;
  FResultsTree.OnInitNode = [this](TBaseVirtualTree &, TNode *n) { ResultsTreeInitNode(n); };
  FFixturesTree.OnInitNode = [this](TBaseVirtualTree &, TNode *n) { FixturesTreeInitNode(n); };
  FResultsTree.OnCompareNodes = [this](TBaseVirtualTree &, TNode *a, TNode *b, int c, int &r) {
    ResultsTreeCompareNodes(a, b, c, r);
  };
  FFixturesTree.OnCompareNodes = [this](TBaseVirtualTree &, TNode *a, TNode *b, int c, int &r) {
    FixturesTreeCompareNodes(a, b, c, r);
  };
  FResultsTree.OnGetText = [this](TBaseVirtualTree &, TNode *n, int c, std::string &t) { ResultsTreeGetText(n, c, t); };
  FFixturesTree.OnGetText = [this](TBaseVirtualTree &, TNode *n, int c, std::string &t) {
    FixturesTreeGetText(n, c, t);
  };
  // Six groups in fixed order: Running, then Error to Skipped.
  for (int i = 0; i < 6; ++i) {
    TNode *group = FResultsTree.AddChild(nullptr);
    FResultsTree.InitNode(group);
    FResultsTree.SetVisible(group, false);
  }
  SetGroupBy(0);
}

TTestResultsFrame::~TTestResultsFrame() {
  // The timers and trees die after this body; nothing of theirs may call back into a half-gone frame.
  FStatusTimer.OnTimer = nullptr;
  FAnimationTimer.OnTimer = nullptr;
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

  FResultsTree.SetParent(this);
  FResultsTree.SetAlign(Vcl::TAlign::alClient);
  FFixturesTree.SetParent(this);
  FFixturesTree.SetAlign(Vcl::TAlign::alClient);
  FFixturesTree.SetVisible(false);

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
  for (const char *role : {"Error", "Failed", "Warning", "Passed", "Skipped", "SelectAll", "SelectInvert", "SelectNone",
                           "ExpandAll", "CollapseAll"})
    FTreeImages.Add(role);
  for (int i = 0; i < 12; ++i)
    FTreeImages.Add("Running" + std::to_string(i + 1));

  FActionList.SetName("ActionList");
  FActionList.SetImages(&FTreeImages);
  auto action = [this](const char *name, const char *caption, int image) {
    Vcl::TAction &a = FActionList.Add(name);
    a.SetCaption(caption);
    a.SetImageIndex(image);
    return &a;
  };
  FActRunSelectedTest = action("actRunSelectedTest", "Run selected test", -1);
  FActSelectAll = action("actSelectAll", "Select all", 5);
  FActSelectInvert = action("actSelectInvert", "Invert selection", 6);
  FActSelectNone = action("actSelectNone", "Select none", 7);
  FActExpandAll = action("actExpandAll", "Expand all", 8);
  FActCollapseAll = action("actCollapseAll", "Collapse all", 9);
  FActShowInEditor = action("actShowInEditor", "Show in editor", -1);
  FActSelectAll->OnExecute = [this](Vcl::TComponent &) { SelectAll(); };
  FActSelectInvert->OnExecute = [this](Vcl::TComponent &) { SelectInvert(); };
  FActSelectNone->OnExecute = [this](Vcl::TComponent &) { SelectNone(); };
  FActExpandAll->OnExecute = [this](Vcl::TComponent &) { ActiveTree().FullExpand(); };
  FActCollapseAll->OnExecute = [this](Vcl::TComponent &) { ActiveTree().FullCollapse(); };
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

  FStatusTimer.SetInterval(1000);
  FStatusTimer.SetEnabled(true);
  FStatusTimer.OnTimer = [this] { StatusTimerTimer(); };
  FAnimationTimer.SetInterval(120);
  FAnimationTimer.SetEnabled(false);
  FAnimationTimer.OnTimer = [this] { AnimationTimerTimer(); };
}

void TTestResultsFrame::SetupTree(TResultsTreeControl &tree) {
  tree.AutoTriStateTracking = true;
  tree.AutoSort = true;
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
  tree.OnChecking = [this](TBaseVirtualTree &t, TNode *n, TCheckState &s, bool &a) { TreeChecking(t, n, s, a); };
  tree.OnChecked = [this](TBaseVirtualTree &t, TNode *n) { TreeChecked(t, n); };
  tree.OnStateChange = [this](TBaseVirtualTree &t, TTreeStates e, TTreeStates l) { TreeStateChange(t, e, l); };
  tree.OnFreeNode = [this](TBaseVirtualTree &t, TNode *n) { TreeFreeNode(t, n); };
  tree.OnMouseDown = [this](TBaseVirtualTree &t, TMouseButton b, const THitInfo &h) { TreeMouseDown(t, b, h); };
  tree.OnDblClick = [this](TBaseVirtualTree &t) { TreeDblClick(t); };
  tree.OnGetHint = [this](TBaseVirtualTree &t, TNode *n, int, THintLineBreakStyle &st, std::string &h) {
    TreeGetHint(t, n, st, h);
  };
  tree.OnMeasureItem = [this](TBaseVirtualTree &t, TNode *n, int &h) { TreeMeasureItem(t, n, h); };
  tree.OnHeaderClick = [this](TBaseVirtualTree &t, int c, TMouseButton b) { TreeHeaderClick(t, c, b); };
  tree.OnHeaderDblClick = [this](TBaseVirtualTree &t, int c, TMouseButton b) { TreeHeaderDblClick(t, c, b); };
  tree.OnCanSplitterResizeColumn = [](TBaseVirtualTree &, int c, bool &allowed) { allowed = c == 0; };
  tree.OnColumnResize = [this](TBaseVirtualTree &t, int c) { TreeColumnResize(t, c); };
  tree.OnPaintText = [this](TBaseVirtualTree &t, Vcl::TFont &f, TNode *n, int c) { TreePaintText(t, f, n, c); };
  tree.OnGetImageIndex = [this](TBaseVirtualTree &t, TNode *n, TImageKind k, int c, int &i) {
    TreeGetImageIndex(t, n, k, c, i);
  };
}

TResultsTreeControl &TTestResultsFrame::OtherTree(const TBaseVirtualTree &tree) {
  return &tree == &FResultsTree ? FFixturesTree : FResultsTree;
}

TVirtualNode *TTestResultsFrame::FindResultNode(std::string_view fullName) {
  TNode **n = FNodeMap.Find(NameHash(fullName), [&](TNode *x) { return FullNameOf(x) == fullName; });
  return n ? *n : nullptr;
}

// ---------------------------------------------------------------- entering results

void TTestResultsFrame::AddResults(const TTestResults &results) {
  TUpdateScope results_(FResultsTree), fixtures_(FFixturesTree);
  // Everything but Skipped first, so a Skipped report cannot hide a real outcome of the same test.
  for (int pass = 0; pass < 2; ++pass)
    for (const TTestResult &r : results) {
      if (Ord(r.ResultType) >= ResultTypeCount)
        continue; // not a kind the trees know; never index the tables with it
      if ((r.ResultType == TResultType::Skipped) != (pass == 1))
        continue;
      if (r.ResultType != TResultType::Running)
        FTestProgress.Step();
      FTestProgress.Show();
      // One record for every node that takes this result.
      const TSharedResult shared(r);
      TRetimed retimed;
      if (r.ResultType != TResultType::Running)
        AddResultGroupedByType(shared, retimed);
      AddResultGroupedByFixture(shared, retimed);
    }
}

void TTestResultsFrame::Retime(TSharedResult &stored, std::int32_t duration, TRetimed &retimed) {
  if (stored->Duration == duration)
    return;
  if (retimed.From.SharesWith(stored)) {
    stored = retimed.To;
    return;
  }
  retimed.From = stored;
  stored.Mutate().Duration = duration;
  retimed.To = stored;
}

void TTestResultsFrame::AddResultGroupedByType(const TSharedResult &shared, TRetimed &retimed) {
  const TTestResult &result = *shared;
  TNode *group = FGroupNodes[Ord(result.ResultType)];
  if (!FHidden[Ord(result.ResultType)])
    FResultsTree.SetVisible(group, true);
  TNode *node = FindResultNode(result.FullName);
  if (node) {
    TSharedResult &stored = Data(node).Result;
    if (stored->Executed && Ord(stored->ResultType) <= Ord(result.ResultType)) {
      Retime(stored, result.Duration, retimed);
      return;
    }
    if (stored->ResultType != result.ResultType)
      FResultsTree.MoveTo(node, group);
    stored = shared;
  } else {
    node = FResultsTree.AddChild(group);
    TNodeInfo &d = Data(node);
    d.Kind = TNodeKind::nkTest;
    d.Result = shared;
    FResultsTree.InitNode(node);
    FNodeMap.Insert(NameHash(result.FullName), node);
  }
  FResultsTree.SetVisible(node, MatchesFilter(result.TestName));
  UpdateMessageNode(FResultsTree, node, shared);
  if (group->ChildCount == 1 && IsProblem(result.ResultType))
    FResultsTree.SetExpanded(group, true);
}

void TTestResultsFrame::AddResultGroupedByFixture(const TSharedResult &shared, TRetimed &retimed) {
  const TTestResult &result = *shared;
  // Results come fixture by fixture: the fixture of the previous result is usually this one's too.
  TNode *fixture = FFixturesTree.RootNode();
  if (FLastFixture && FLastFixtureVersion == FFixturesTree.ParentVersion() && result.Path == FLastPath &&
      result.ClassName == FLastClass)
    fixture = FLastFixture;
  else
    for (std::string_view segment : FixtureSegments(result)) {
      TNode *child = FFixturesIndex.FindFixture(fixture, segment);
      if (!child) {
        child = FFixturesTree.AddChild(fixture);
        TNodeInfo &d = Data(child);
        d.Kind = TNodeKind::nkContainer;
        TTestResult &own = d.Result.Mutate();
        own.TestName = segment;
        own.ResultType = TResultType::Skipped;
        FFixtureChildTypes[child] = TTypeCounts{};
        if (fixture != FFixturesTree.RootNode())
          ++FFixtureChildTypes[fixture][Ord(TResultType::Skipped)];
        FFixturesIndex.Added(child);
        // Initialised at once, as a view would on showing it: its check box must exist before checks are
        // mirrored into it or propagate through it.
        FFixturesTree.InitNode(child);
      }
      fixture = child;
    }
  FLastFixture = fixture;
  FLastFixtureVersion = FFixturesTree.ParentVersion();
  FLastPath = result.Path;
  FLastClass = result.ClassName;

  TNode *node = FFixturesIndex.FindTest(fixture, result.TestName);
  if (node) {
    TSharedResult &stored = Data(node).Result;
    if (stored->Executed && Ord(stored->ResultType) <= Ord(result.ResultType) &&
        result.ResultType != TResultType::Running) {
      Retime(stored, result.Duration, retimed);
      return;
    }
    StoreFixtureResult(node, shared);
  } else {
    node = FFixturesTree.AddChild(fixture);
    TNodeInfo &d = Data(node);
    d.Kind = TNodeKind::nkTest;
    d.Result = shared;
    ++FFixtureChildTypes[fixture][Ord(result.ResultType)];
    FFixturesIndex.Added(node);
    FFixturesTree.InitNode(node);
  }
  FFixturesTree.SetVisible(node, !FHidden[Ord(result.ResultType)] && MatchesFilter(result.TestName));
  UpdateMessageNode(FFixturesTree, node, shared);

  for (TNode *f = fixture; f != FFixturesTree.RootNode(); f = f->Parent) {
    TResultType agg = AggregateType(f);
    SetFixtureType(f, agg);
    if (agg == TResultType::Error || agg == TResultType::Failed)
      FFixturesTree.SetExpanded(f, true);
    FFixturesTree.SetVisible(f, f->VisibleChildCount > 0);
  }
}

void TTestResultsFrame::StoreFixtureResult(TNode *node, const TSharedResult &shared) {
  const TTestResult &result = *shared;
  TSharedResult &stored = Data(node).Result;
  TResultType old = stored->ResultType;
  bool renamed = stored->FullName != result.FullName;
  if (renamed)
    FFixturesIndex.FullNameChanging(node);
  stored = shared;
  if (renamed)
    FFixturesIndex.FullNameChanged(node);
  if (node->Parent != FFixturesTree.RootNode() && old != result.ResultType) {
    TTypeCounts &c = FFixtureChildTypes[node->Parent];
    --c[Ord(old)];
    ++c[Ord(result.ResultType)];
  }
}

void TTestResultsFrame::SetFixtureType(TNode *node, TResultType type) {
  TSharedResult &r = Data(node).Result;
  if (r->ResultType == type)
    return;
  if (node->Parent != FFixturesTree.RootNode()) {
    TTypeCounts &c = FFixtureChildTypes[node->Parent];
    --c[Ord(r->ResultType)];
    ++c[Ord(type)];
  }
  r.Mutate().ResultType = type;
}

TResultType TTestResultsFrame::AggregateType(const TNode *fixture) const {
  auto it = FFixtureChildTypes.find(fixture);
  if (it == FFixtureChildTypes.end())
    return TResultType::Skipped;
  const TTypeCounts &c = it->second;
  if (c[Ord(TResultType::Running)] > 0)
    return TResultType::Running;
  for (std::size_t t = 0; t < Ord(TResultType::Skipped); ++t)
    if (c[t] > 0)
      return static_cast<TResultType>(t);
  return TResultType::Skipped;
}

void TTestResultsFrame::UpdateMessageNode(TResultsTreeControl &tree, TNode *node, const TSharedResult &result) {
  tree.DeleteChildren(node);
  if (IsProblem(result->ResultType) && !result->ExceptionMessage.empty()) {
    TNode *message = tree.AddChild(node);
    TNodeInfo &d = Data(message);
    d.Kind = TNodeKind::nkMessage;
    d.Result = result;
    tree.InitNode(message);
    tree.SetExpanded(node, true);
    tree.InvalidateNode(message);
  }
}

// ---------------------------------------------------------------- run phases

void TTestResultsFrame::ResetResults() {
  // Test nodes that shared a record share its reset copy; message nodes keep the record they had. The old
  // record's address names it only while it lives, and it may die once its last test node has moved on;
  // a later record at that address can only be one of the reset copies, and those are passed over as not
  // executed before any lookup.
  std::unordered_map<const TTestResult *, TSharedResult> reset;
  for (TResultsTreeControl *tree : {&FResultsTree, &FFixturesTree})
    for (TNode *n = tree->GetFirst(); n; n = tree->GetNext(n)) {
      TNodeInfo &d = Data(n);
      if (d.Kind != TNodeKind::nkTest || !d.Result->Executed)
        continue;
      const TTestResult *old = &d.Result.Get();
      if (auto it = reset.find(old); it != reset.end()) {
        d.Result = it->second;
        continue;
      }
      d.Result.Mutate().Executed = false;
      reset.emplace(old, d.Result);
    }
}

void TTestResultsFrame::ClearProgress() {
  FTestProgress.Reset();
  FTestProgress.Hide();
  for (TNode *n = FFixturesTree.GetFirst(); n; n = FFixturesTree.GetNext(n)) {
    TNodeInfo &d = Data(n);
    if (d.Kind == TNodeKind::nkTest && d.Result->ResultType == TResultType::Running) {
      // Only the test itself: the fixtures above keep their type until the run's end recomputes the top.
      if (n->Parent != FFixturesTree.RootNode()) {
        TTypeCounts &c = FFixtureChildTypes[n->Parent];
        --c[Ord(TResultType::Running)];
        ++c[Ord(TResultType::Skipped)];
      }
      d.Result.Mutate().ResultType = TResultType::Skipped;
      FFixturesTree.InvalidateNode(n);
    }
  }
}

void TTestResultsFrame::FinishRun() {
  HandleSkippedTests();
  ApplyFilter();
  {
    TResultsTreeControl &tree = ActiveTree();
    TUpdateScope update(tree);
    tree.InvalidateAll();
  }
  ShowRunSummary();
}

void TTestResultsFrame::HandleSkippedTests() {
  for (std::size_t t = 0; t < ResultTypeCount; ++t)
    FResultsTree.SetVisible(FGroupNodes[t], !FHidden[t] && FGroupNodes[t]->ChildCount > 0);
  for (TNode *group : FGroupNodes)
    RecomputeCheckState(FResultsTree, group);
  for (TNode *top = FFixturesTree.RootNode()->FirstChild; top; top = top->NextSibling) {
    TResultType worst = TResultType::Skipped;
    for (TNode *n = top->FirstChild, *end = top->NextSibling; n && n != end; n = FFixturesTree.GetNext(n)) {
      const TNodeInfo &d = Data(n);
      if (d.Kind == TNodeKind::nkTest && d.Result->ResultType != TResultType::Running &&
          Ord(d.Result->ResultType) < Ord(worst))
        worst = d.Result->ResultType;
    }
    SetFixtureType(top, worst);
    RecomputeCheckState(FFixturesTree, top);
  }
  // The fixture tree's visibility is left to the ApplyFilter that follows in FinishRun, which computes it
  // from scratch: a pass here would be overwritten unseen.
}

void TTestResultsFrame::RecomputeCheckState(TResultsTreeControl &tree, TNode *node) {
  // Every container of the subtree from its children's states, children before parents: backwards through
  // the subtree in pre-order, which puts every node after its descendants, without recursing per level.
  if (!node->FirstChild)
    return;
  TNode *last = node;
  while (last->LastChild)
    last = last->LastChild;
  for (TNode *n = last;; n = tree.GetPrevious(n)) {
    if (n->FirstChild && Data(n).Kind == TNodeKind::nkContainer)
      RecomputeContainerCheckState(tree, n);
    if (n == node)
      break;
  }
}

void TTestResultsFrame::RecomputeContainerCheckState(TResultsTreeControl &tree, TNode *node) {
  std::size_t unchecked = 0, checked = 0, mixed = 0;
  for (TNode *c = node->FirstChild; c; c = c->NextSibling) {
    switch (tree.CheckState(c)) {
    case TCheckState::csUncheckedNormal:
    case TCheckState::csUncheckedDisabled:
      ++unchecked;
      break;
    case TCheckState::csCheckedNormal:
    case TCheckState::csCheckedDisabled:
      ++checked;
      break;
    case TCheckState::csMixedNormal:
      ++mixed;
      break;
    case TCheckState::csMixedDisabled:
      break;
    }
  }
  TCheckState state = TCheckState::csUncheckedNormal;
  if (mixed > 0 || (checked > 0 && unchecked > 0))
    state = TCheckState::csMixedNormal;
  else if (checked > 0)
    state = TCheckState::csCheckedNormal;
  if (tree.CheckState(node) != state)
    tree.ForceCheckState(node, state);
}

void TTestResultsFrame::ClearResults() {
  ClearProgress();
  FFilterEdit.Clear();
  FResultsTree.ClearSelection();
  FResultsTree.ClearChecked();
  {
    TUpdateScope update(FResultsTree);
    FNodeMap.Clear();
    for (TNode *group : FGroupNodes) {
      FResultsTree.DeleteChildren(group);
      FResultsTree.SetVisible(group, false);
    }
  }
  FFixturesTree.Clear();
  FFixtureChildTypes.clear();
  StopProgressAnimation();
  FStatusTimer.SetEnabled(false);
  FStatusLabel.SetCaption({});
  SetStatusImage(-1);
}

// ---------------------------------------------------------------- filters

bool TTestResultsFrame::MatchesFilter(std::string_view text) const {
  if (!FFilterActive || !FFilterRegEx)
    return true;
  try {
    return FFilterRegEx->IsMatch(text);
  } catch (const System::ERegularExpressionError &) {
    return true; // the engine gave up on this text: keep the test in sight rather than lose it
  }
}

void TTestResultsFrame::FilterEditChange() {
  std::string_view text = System::Trim(FFilterEdit.Text());
  FFilterActive = false;
  FFilterRegEx.reset();
  if (!text.empty()) {
    try {
      FFilterRegEx.emplace(text, System::roIgnoreCase | System::roNotEmpty);
      FFilterActive = true;
    } catch (const System::ERegularExpressionError &) {
      // Not a valid expression (yet): no filter.
    }
  }
  ApplyFilter();
}

void TTestResultsFrame::ApplyFilter() {
  {
    TUpdateScope update(FResultsTree);
    for (TNode *group : FGroupNodes)
      for (TNode *n = group->FirstChild; n; n = n->NextSibling) {
        bool visible = true;
        if (FFilterActive) {
          PrefetchResult(n->NextSibling);
          const TTestResult &r = *Data(n).Result;
          FScratch.assign(r.FixtureName).append(".").append(r.TestName);
          visible = MatchesFilter(FScratch);
        }
        FResultsTree.SetVisible(n, visible);
      }
  }
  UpdateFixturesVisibility();
}

void TTestResultsFrame::UpdateFixturesVisibility() {
  TUpdateScope update(FFixturesTree);
  for (TNode *n = FFixturesTree.GetLast(), *previous; n; n = previous) {
    previous = FFixturesTree.GetPrevious(n); // visibility changes leave the order as it is
    PrefetchResult(previous);
    if (n->ChildCount > 0) {
      FFixturesTree.SetVisible(n, n->VisibleChildCount > 0);
    } else {
      const TTestResult &r = *Data(n).Result;
      FFixturesTree.SetVisible(n, !FHidden[Ord(r.ResultType)] && (!FFilterActive || MatchesFilter(r.FullName)));
    }
  }
}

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
    FFilterActive = false;
    try {
      ActiveTree().SetFocus();
    } catch (const std::exception &) {
    }
    ApplyFilter();
  }
}

void TTestResultsFrame::SetHideResultType(TResultType type, bool hide) {
  FHidden[Ord(type)] = hide;
  TNode *group = FGroupNodes[Ord(type)];
  FResultsTree.SetVisible(group, group->ChildCount > 0 && !hide);
  UpdateFixturesVisibility();
}

// ---------------------------------------------------------------- check boxes

void TTestResultsFrame::TreeChecking(TBaseVirtualTree &tree, TNode *node, TCheckState &state, bool &allowed) {
  allowed = tree.IsVisible(node) || state == TCheckState::csUncheckedNormal;
  if (!allowed || Data(node).Kind != TNodeKind::nkContainer || node->CheckState != TCheckState::csMixedNormal)
    return;
  if (&tree != &ActiveTree())
    return;
  const THitInfo &hit = tree.MouseHit();
  if (hit.HitNode != node || hit.HitPosition != THitPosition::hiOnItemCheckBox)
    return;
  // Only hidden tests are left unchecked: checking could never finish, so the click clears instead.
  TNode *visibleUnchecked = tree.FindNodeWhere(node, [&](TNode *n) {
    return n != node && tree.IsVisible(n) && tree.CheckType(n) != TCheckType::ctNone &&
           n->CheckState == TCheckState::csUncheckedNormal;
  });
  if (!visibleUnchecked)
    state = TCheckState::csUncheckedNormal;
}

void TTestResultsFrame::TreeChecked(TBaseVirtualTree &tree, TNode *node) {
  if (Data(node).Kind != TNodeKind::nkTest || FSyncingChecks)
    return;
  const std::string &fullName = Data(node).Result->FullName;
  TResultsTreeControl &other = OtherTree(tree);
  TNode *mirror = nullptr;
  if (fullName.empty()) {
    // Containers carry an empty full name too; only a plain search answers this one.
    mirror = other.FindNodeWhere(nullptr, [&](TNode *n) { return Data(n).Result->FullName.empty(); });
  } else if (&other == &FResultsTree) {
    // The map holds the only test node of that name; its message child comes after it.
    mirror = FindResultNode(fullName);
  } else {
    mirror = FFixturesIndex.FindByFullName(fullName);
  }
  if (!mirror)
    return;
  FSyncingChecks = true;
  try {
    other.SetCheckState(mirror, node->CheckState);
  } catch (...) {
    FSyncingChecks = false;
    throw;
  }
  FSyncingChecks = false;
}

void TTestResultsFrame::TreeStateChange(TBaseVirtualTree &tree, TTreeStates enter, TTreeStates leave) {
  TResultsTreeControl &other = OtherTree(tree);
  if (enter & tsCheckPropagation)
    other.BeginUpdate();
  if (leave & tsCheckPropagation)
    other.EndUpdate();
}

void TTestResultsFrame::TreeFreeNode(TBaseVirtualTree &tree, TNode *node) {
  if (&tree != &FFixturesTree)
    return;
  const TNodeInfo &d = Data(node);
  if (d.Kind == TNodeKind::nkMessage)
    return;
  FFixturesIndex.Freed(node);
  if (node->Parent && node->Parent != FFixturesTree.RootNode()) {
    auto it = FFixtureChildTypes.find(node->Parent);
    if (it != FFixtureChildTypes.end())
      --it->second[Ord(d.Result->ResultType)];
  }
  if (d.Kind == TNodeKind::nkContainer) {
    FFixtureChildTypes.erase(node);
    FLastFixture = nullptr;
  }
}

namespace {
// Sets every test of a tree, as the user would one by one.
template <class F> void ForEachTest(TResultsTreeControl &tree, F &&f) {
  for (TVirtualNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
    if (TResultsTreeControl::GetNodeData(n).Kind == TNodeKind::nkTest)
      f(n);
}
} // namespace

void TTestResultsFrame::SelectAll() {
  TUpdateScope results_(FResultsTree), fixtures_(FFixturesTree);
  TResultsTreeControl &tree = ActiveTree();
  ForEachTest(tree, [&](TNode *n) { tree.SetCheckState(n, TCheckState::csCheckedNormal); });
}

void TTestResultsFrame::SelectInvert() {
  TUpdateScope results_(FResultsTree), fixtures_(FFixturesTree);
  TResultsTreeControl &tree = ActiveTree();
  ForEachTest(tree, [&](TNode *n) {
    TCheckState s = tree.CheckState(n);
    if (s == TCheckState::csUncheckedNormal)
      tree.SetCheckState(n, TCheckState::csCheckedNormal);
    else if (s == TCheckState::csCheckedNormal)
      tree.SetCheckState(n, TCheckState::csUncheckedNormal);
  });
}

void TTestResultsFrame::SelectNone() {
  TUpdateScope results_(FResultsTree), fixtures_(FFixturesTree);
  ActiveTree().ClearChecked();
}

// ---------------------------------------------------------------- test lists

std::vector<std::string> TTestResultsFrame::GetCheckedTests() const {
  std::vector<std::string> names;
  const TResultsTreeControl &tree = ActiveTree();
  for (TNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
    if (Data(n).Kind == TNodeKind::nkTest && n->CheckState == TCheckState::csCheckedNormal)
      names.push_back(Data(n).Result->FullName);
  return names;
}

bool TTestResultsFrame::HasCheckedTests() const {
  const TResultsTreeControl &tree = ActiveTree();
  for (TNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
    if (n->CheckState == TCheckState::csCheckedNormal)
      return true;
  return false;
}

std::vector<std::string> TTestResultsFrame::GetFocusedTests() const {
  const TResultsTreeControl &tree = ActiveTree();
  TNode *node = tree.FocusedNode();
  if (!node)
    return {};
  if (&tree == &FResultsTree || Data(node).Kind != TNodeKind::nkContainer) {
    while (node && Data(node).Kind == TNodeKind::nkMessage)
      node = node->Parent;
    if (!node || node == tree.RootNode() || Data(node).Kind != TNodeKind::nkTest)
      return {};
    return {Data(node).Result->FullName};
  }
  std::vector<std::string> names;
  for (TNode *n = node->FirstChild, *end = tree.GetNextNoChild(node); n && n != end; n = tree.GetNext(n)) {
    if (Data(n).Kind == TNodeKind::nkTest)
      names.push_back(Data(n).Result->FullName);
  }
  return names;
}

// ---------------------------------------------------------------- layout and modes

void TTestResultsFrame::SetGroupBy(int value) {
  FGroupBy = value;
  FResultsTree.SetVisible(value == 0);
  FFixturesTree.SetVisible(value == 1);
  FResultsTree.ScrollBarsVisible = value == 0;
  FFixturesTree.ScrollBarsVisible = value == 1;
}

void TTestResultsFrame::SetDurationWidth(int width) {
  FResultsTree.Header().SetColumnWidth(1, width);
  FFixturesTree.Header().SetColumnWidth(1, width);
}

void TTestResultsFrame::TreeMouseDown(TBaseVirtualTree &tree, TMouseButton, const THitInfo &hit) {
  if (hit.HitNode)
    return;
  tree.ClearSelection();
  tree.SetFocusedNode(nullptr);
}

// ---------------------------------------------------------------- node setup and order

void TTestResultsFrame::ResultsTreeInitNode(TNode *node) {
  if (node->Parent == FResultsTree.RootNode()) {
    // Root i is the group of type i - 1; root 0 is Running.
    std::size_t index = 0;
    for (TNode *p = node->PrevSibling; p; p = p->PrevSibling)
      ++index;
    std::size_t type = index == 0 ? Ord(TResultType::Running) : index - 1;
    if (type < ResultTypeCount)
      FGroupNodes[type] = node;
    FResultsTree.SetCheckType(node, TCheckType::ctTriStateCheckBox);
    return;
  }
  if (Data(node).Kind == TNodeKind::nkTest)
    FResultsTree.SetCheckType(node, TCheckType::ctCheckBox);
  else if (Data(node).Kind == TNodeKind::nkMessage)
    FResultsTree.SetMultiline(node, true);
}

void TTestResultsFrame::FixturesTreeInitNode(TNode *node) {
  switch (Data(node).Kind) {
  case TNodeKind::nkContainer:
    FFixturesTree.SetCheckType(node, TCheckType::ctTriStateCheckBox);
    break;
  case TNodeKind::nkTest:
    FFixturesTree.SetCheckType(node, TCheckType::ctCheckBox);
    break;
  case TNodeKind::nkMessage:
    FFixturesTree.SetMultiline(node, true);
    break;
  }
}

void TTestResultsFrame::ResultsTreeCompareNodes(TNode *a, TNode *b, int column, int &result) {
  const TNodeInfo &da = Data(a), &db = Data(b);
  result = 0;
  if (da.Kind != TNodeKind::nkTest || db.Kind != TNodeKind::nkTest)
    return;
  if (column == 0) {
    // Fixture name, ".", test name, without building the joined texts.
    int r = System::CompareText(da.Result->FixtureName, db.Result->FixtureName);
    std::string_view fa = da.Result->FixtureName, fb = db.Result->FixtureName;
    if (fa.size() == fb.size() && r == 0) {
      result = System::CompareText(da.Result->TestName, db.Result->TestName);
      return;
    }
    std::string ja = da.Result->FixtureName + "." + da.Result->TestName;
    std::string jb = db.Result->FixtureName + "." + db.Result->TestName;
    result = System::CompareText(ja, jb);
  } else if (column == 1) {
    std::int64_t d = std::int64_t(da.Result->Duration) - std::int64_t(db.Result->Duration);
    result = d < 0 ? -1 : d > 0 ? 1 : 0;
  }
}

void TTestResultsFrame::FixturesTreeCompareNodes(TNode *a, TNode *b, int column, int &result) {
  const TNodeInfo &da = Data(a), &db = Data(b);
  result = 0;
  if (column == 0) {
    result = System::CompareText(da.Result->TestName, db.Result->TestName);
  } else if (column == 1) {
    std::int64_t d = std::int64_t(da.Result->Duration) - std::int64_t(db.Result->Duration);
    result = d < 0 ? -1 : d > 0 ? 1 : 0;
  }
}

// ---------------------------------------------------------------- progress bar

void TProgressBar::Reset() {
  SetPosition(0);
  StepCount = 0;
}

void TProgressBar::Step() {
  ++StepCount;
  std::int64_t p = std::int64_t(Max()) * StepCount / std::max(1, TotalCount);
  if (p <= Position())
    return;
  if (p < Max()) {
    SetPosition(static_cast<int>(p) + 1);
    SetPosition(static_cast<int>(p));
  } else {
    SetMax(Max() + 1);
    SetPosition(Max());
    SetMax(Max() - 1);
  }
}

// ---------------------------------------------------------------- texts

std::string FormatDuration(TResultType type, std::int32_t duration) {
  if (type == TResultType::Skipped || type == TResultType::Running)
    return {};
  // A negative value from a test process reads as its unsigned 32-bit form, so it still formats the same way
  // every time.
  std::uint32_t d = static_cast<std::uint32_t>(duration);
  if (d == 0)
    return "<1ms";
  char buf[40];
  int n;
  if (d <= 2000)
    n = std::snprintf(buf, sizeof buf, "%ums", d);
  else if (d <= 120000)
    n = std::snprintf(buf, sizeof buf, "%us %ums", d / 1000, d % 1000);
  else
    n = std::snprintf(buf, sizeof buf, "%umin %us %ums", d / 60000, (d % 60000) / 1000, d % 1000);
  return std::string(buf, static_cast<std::size_t>(n));
}

namespace {
// A whole number in the 32-bit range with an optional sign, else 0.
int ToIntOrZero(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    negative = s[i++] == '-';
  if (i == s.size())
    return 0;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9')
      return 0;
    v = v * 10 + (s[i] - '0');
    if (v > std::int64_t(INT32_MAX) + 1)
      return 0;
  }
  v = negative ? -v : v;
  return v > INT32_MAX || v < INT32_MIN ? 0 : static_cast<int>(v);
}
} // namespace

TAssertLocation ParseAssertMessage(std::string_view message) {
  TAssertLocation loc;
  std::size_t blank = message.rfind(' ');
  std::string_view last = blank == std::string_view::npos ? message : message.substr(blank + 1);
  last = last.size() >= 2 ? last.substr(0, last.size() - 2) : std::string_view{};
  loc.Line = ToIntOrZero(last);
  std::size_t paren = message.find('(');
  std::string_view rest = paren == std::string_view::npos ? message : message.substr(paren + 1);
  std::size_t comma = rest.rfind(',');
  if (comma != std::string_view::npos)
    loc.FileName = std::string(rest.substr(0, comma));
  return loc;
}

std::int32_t TTestResultsFrame::SumDurations(const TResultsTreeControl &tree, TNode *node) const {
  // Hidden tests count too; the sum wraps as the 32-bit field does.
  std::uint32_t sum = 0;
  tree.FindNodeWhere(node, [&](TNode *n) {
    if (n != node && Data(n).Kind == TNodeKind::nkTest)
      sum += static_cast<std::uint32_t>(Data(n).Result->Duration);
    return false;
  });
  return static_cast<std::int32_t>(sum);
}

void TTestResultsFrame::ResultsTreeGetText(TNode *node, int column, std::string &text) {
  TNodeInfo &d = Data(node);
  switch (d.Kind) {
  case TNodeKind::nkContainer: {
    if (column == 0) {
      static constexpr std::array<const char *, ResultTypeCount> Titles = {"Error",   "Failed",  "Warning",
                                                                           "Success", "Skipped", "Running"};
      for (std::size_t t = 0; t < ResultTypeCount; ++t)
        if (FGroupNodes[t] == node)
          text = std::string(Titles[t]) + " (" + std::to_string(node->ChildCount) + ")";
    } else if (column == 1) {
      std::int32_t sum = SumDurations(FResultsTree, node);
      if (d.Result->Duration != sum)
        d.Result.Mutate().Duration = sum;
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
      std::int32_t sum = SumDurations(FFixturesTree, node);
      if (d.Result->Duration != sum)
        d.Result.Mutate().Duration = sum;
      text = FormatDuration(d.Result->ResultType, sum);
    }
    break;
  case TNodeKind::nkTest:
    if (column == 0) {
      text = d.Result->TestName;
      if (node->Parent != FFixturesTree.RootNode()) {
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

void TTestResultsFrame::TreePaintText(TBaseVirtualTree &tree, Vcl::TFont &font, TNode *node, int column) {
  const TNodeInfo &d = Data(node);
  if (d.Kind == TNodeKind::nkMessage) {
    font.Name = "Courier New";
    font.Color = Vcl::RGB(255, 0, 0);
  } else if (&tree == &FResultsTree && node->Parent == FResultsTree.RootNode() && column == 0) {
    font.Style.Include(Vcl::TFontStyle::fsBold);
  }
}

void TTestResultsFrame::TreeGetImageIndex(TBaseVirtualTree &tree, TNode *node, TImageKind kind, int column,
                                          int &index) {
  if ((kind != TImageKind::ikNormal && kind != TImageKind::ikSelected) || column != 0)
    return;
  const TNodeInfo &d = Data(node);
  bool hasImage = d.Kind == TNodeKind::nkTest || (&tree == &FFixturesTree && d.Kind == TNodeKind::nkContainer);
  if (!hasImage)
    return;
  index = d.Result->ResultType == TResultType::Running ? FAnimationFrame : static_cast<int>(Ord(d.Result->ResultType));
}

void TTestResultsFrame::TreeGetHint(TBaseVirtualTree &, TNode *node, THintLineBreakStyle &style, std::string &hint) {
  const TNodeInfo &d = Data(node);
  if (d.Kind == TNodeKind::nkContainer)
    return;
  hint = d.Result->TestName;
  if (!d.Result->ExceptionMessage.empty()) {
    hint += "\r\n" + d.Result->DisplayMessage();
    style = THintLineBreakStyle::hlbForceMultiLine;
  }
}

void TTestResultsFrame::TreeMeasureItem(TBaseVirtualTree &tree, TNode *node, int &height) {
  if (Data(node).Kind != TNodeKind::nkMessage)
    return;
  height = tree.ComputeNodeHeight(node, 0, true) + 4;
}

// ---------------------------------------------------------------- status line and animation

void TTestResultsFrame::SetStatusImage(int index) {
  FStatusImage.SetImageIndex(index);
  if (index >= 0)
    FStatusImage.Invalidate();
}

void TTestResultsFrame::StartRun(int totalCount) {
  FRunning = true;
  FTestProgress.Reset();
  FTestProgress.TotalCount = totalCount;
  FStatusTimer.SetEnabled(false);
  FStatusLabel.SetCaption("Running ...");
  SetStatusImage(-1);
  FProgressImage.Show();
  FProgressImage.SetAnimate(true);
  FAnimationFrame = 10;
  FAnimationTimer.SetEnabled(true);
}

void TTestResultsFrame::ShowRunSummary() {
  if (!FRunning)
    return;
  FRunning = false;
  auto count = [this](TResultType t) { return static_cast<long long>(FGroupNodes[Ord(t)]->ChildCount); };
  long long e = count(TResultType::Error), f = count(TResultType::Failed), w = count(TResultType::Warning),
            p = count(TResultType::Passed), sk = count(TResultType::Skipped);
  FStatusText = std::to_string(e + f + w + p + sk) + " tests (" + std::to_string(p + w) + " passed, " +
                std::to_string(e + f) + " failed, " + std::to_string(sk) + " skipped)";
  FLastRunTime = FLoop.Clock().Now();
  StopProgressAnimation();
  FStatusTimer.SetEnabled(true);
  FStatusLabel.SetCaption(FStatusText);
  SetStatusImage(e > 0 ? 0 : f > 0 ? 1 : w > 0 ? 2 : p > 0 ? 3 : 4);
}

void TTestResultsFrame::StopProgressAnimation() {
  if (!FProgressImage.Visible())
    return;
  FProgressImage.Hide();
  FProgressImage.SetAnimate(false);
  FAnimationTimer.SetEnabled(false);
  FStatusLabel.SetCaption({});
}

void TTestResultsFrame::StatusTimerTimer() {
  if (FLastRunTime <= 0)
    return;
  // Whole seconds, from whole milliseconds, so that date arithmetic cannot lose a second to rounding.
  double span = FLoop.Clock().Now() - FLastRunTime;
  long long seconds = std::llround(std::abs(span) * 86400000.0) / 1000;
  const char *suffix = "";
  if (seconds > 60)
    suffix = " - more than 1 minute ago";
  else if (seconds > 30)
    suffix = " - more than 30 seconds ago";
  else if (seconds > 10)
    suffix = " - more than 10 seconds ago";
  FStatusLabel.SetCaption(FStatusText + suffix);
}

void TTestResultsFrame::AnimationTimerTimer() {
  FFixturesTree.InvalidateColumn(0);
  if (++FAnimationFrame > 21)
    FAnimationFrame = 10;
}

void TTestResultsFrame::Resized(int oldWidth, int oldHeight) {
  Vcl::TFrame::Resized(oldWidth, oldHeight);
  FTestProgress.SetWidth(FStatusPanel.Width() - ProgressBarGap);
}

// ---------------------------------------------------------------- popup, navigation, clipboard

void TTestResultsFrame::PopupMenuPopup() {
  TResultsTreeControl &tree = ActiveTree();
  TNode *n = tree.FocusedNode();
  FActShowInEditor->SetVisible(n && Data(n).Kind == TNodeKind::nkMessage && OnShowInEditor);
  FActRunSelectedTest->SetVisible(n && (&tree == &FFixturesTree || Data(n).Kind != TNodeKind::nkContainer));
}

void TTestResultsFrame::TreeDblClick(TBaseVirtualTree &tree) {
  TNode *focused = tree.FocusedNode();
  if (!focused)
    return;
  const THitInfo &hit = tree.MouseHit();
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
  if (Data(n).Kind == TNodeKind::nkMessage)
    FClipboard.SetAsText(Data(n).Result->ExceptionMessage);
  else
    FClipboard.SetAsText(tree.GetText(n, 0));
}

// ---------------------------------------------------------------- header and columns

void TTestResultsFrame::TreeHeaderClick(TBaseVirtualTree &tree, int column, TMouseButton button) {
  if (button != TMouseButton::mbLeft)
    return;
  if (FSkipHeaderClick) {
    FSkipHeaderClick = false;
    return;
  }
  if (column < 0 || column >= tree.Header().ColumnCount())
    return;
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
  if (FSyncingColumns)
    return;
  TResultsTreeControl &other = OtherTree(tree);
  if (column >= other.Header().ColumnCount())
    return;
  FSyncingColumns = true;
  try {
    other.Header().SetColumnWidth(column, tree.Header().ColumnWidth(column));
  } catch (...) {
    FSyncingColumns = false;
    throw;
  }
  FSyncingColumns = false;
}

} // namespace Quorvex
