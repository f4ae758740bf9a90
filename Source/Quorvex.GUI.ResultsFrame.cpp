#include "Quorvex.GUI.ResultsFrame.h"

#include "System/SysUtils.h"

#include <algorithm>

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
std::size_t NameHash(std::string_view s) noexcept { return std::hash<std::string_view>()(s); }
const std::string &TestNameOf(const TVirtualNode *n) { return TResultsTreeControl::GetNodeData(n).Result.TestName; }
const std::string &FullNameOf(const TVirtualNode *n) { return TResultsTreeControl::GetNodeData(n).Result.FullName; }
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
  if (FDirty) {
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
  for (TNode *n = fixture->FirstChild; n; n = FTree.GetNext(n)) {
    if (!TBaseVirtualTree::IsAncestorOf(fixture, n))
      break;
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

TTestResultsFrame::TTestResultsFrame(Vcl::TMainLoop &loop, Vcl::TDialogService &dialogs)
    : FLoop(loop), FDialogs(dialogs) {
  FHidden[Ord(TResultType::Skipped)] = true;
  SetupTree(FResultsTree);
  SetupTree(FFixturesTree);
  FResultsTree.OnInitNode = [this](TBaseVirtualTree &, TNode *n) { ResultsTreeInitNode(n); };
  FFixturesTree.OnInitNode = [this](TBaseVirtualTree &, TNode *n) { FixturesTreeInitNode(n); };
  FResultsTree.OnCompareNodes = [this](TBaseVirtualTree &, TNode *a, TNode *b, int c, int &r) {
    ResultsTreeCompareNodes(a, b, c, r);
  };
  FFixturesTree.OnCompareNodes = [this](TBaseVirtualTree &, TNode *a, TNode *b, int c, int &r) {
    FixturesTreeCompareNodes(a, b, c, r);
  };
  // Six groups in fixed order: Running, then Error to Skipped.
  for (int i = 0; i < 6; ++i) {
    TNode *group = FResultsTree.AddChild(nullptr);
    FResultsTree.InitNode(group);
    FResultsTree.SetVisible(group, false);
  }
  SetGroupBy(0);
}

TTestResultsFrame::~TTestResultsFrame() = default;

void TTestResultsFrame::SetupTree(TResultsTreeControl &tree) {
  tree.AutoTriStateTracking = true;
  tree.AutoSort = true;
  tree.Header().AddColumn("Name", 206);
  tree.Header().AddColumn("Duration", 110, 80, TAlignment::taRightJustify);
  tree.SetDefaultNodeHeight(tree.DefaultNodeHeight() + 2);
  tree.OnChecking = [this](TBaseVirtualTree &t, TNode *n, TCheckState &s, bool &a) { TreeChecking(t, n, s, a); };
  tree.OnChecked = [this](TBaseVirtualTree &t, TNode *n) { TreeChecked(t, n); };
  tree.OnStateChange = [this](TBaseVirtualTree &t, TTreeStates e, TTreeStates l) { TreeStateChange(t, e, l); };
  tree.OnFreeNode = [this](TBaseVirtualTree &t, TNode *n) { TreeFreeNode(t, n); };
  tree.OnMouseDown = [this](TBaseVirtualTree &t, TMouseButton b, const THitInfo &h) { TreeMouseDown(t, b, h); };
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
        ProgressStep();
      ShowProgressBar();
      if (r.ResultType != TResultType::Running)
        AddResultGroupedByType(r);
      AddResultGroupedByFixture(r);
    }
}

void TTestResultsFrame::AddResultGroupedByType(const TTestResult &result) {
  TNode *group = FGroupNodes[Ord(result.ResultType)];
  if (!FHidden[Ord(result.ResultType)])
    FResultsTree.SetVisible(group, true);
  TNode *node = FindResultNode(result.FullName);
  if (node) {
    TTestResult &stored = Data(node).Result;
    stored.Duration = result.Duration;
    if (stored.Executed && Ord(stored.ResultType) <= Ord(result.ResultType))
      return;
    if (stored.ResultType != result.ResultType)
      FResultsTree.MoveTo(node, group);
    stored = result;
  } else {
    node = FResultsTree.AddChild(group);
    TNodeInfo &d = Data(node);
    d.Kind = TNodeKind::nkTest;
    d.Result = result;
    FResultsTree.InitNode(node);
    FNodeMap.Insert(NameHash(result.FullName), node);
  }
  FResultsTree.SetVisible(node, MatchesFilter(result.TestName));
  UpdateMessageNode(FResultsTree, node, result);
  if (group->ChildCount == 1 && IsProblem(result.ResultType))
    FResultsTree.SetExpanded(group, true);
}

void TTestResultsFrame::AddResultGroupedByFixture(const TTestResult &result) {
  // Results come fixture by fixture: the fixture of the previous result is usually this one's too.
  TNode *fixture = FFixturesTree.RootNode();
  if (FLastFixture && result.Path == FLastPath && result.ClassName == FLastClass)
    fixture = FLastFixture;
  else
    for (std::string_view segment : FixtureSegments(result)) {
      TNode *child = FFixturesIndex.FindFixture(fixture, segment);
      if (!child) {
        child = FFixturesTree.AddChild(fixture);
        TNodeInfo &d = Data(child);
        d.Kind = TNodeKind::nkContainer;
        d.Result.TestName = segment;
        d.Result.ResultType = TResultType::Skipped;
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
  FLastPath = result.Path;
  FLastClass = result.ClassName;

  TNode *node = FFixturesIndex.FindTest(fixture, result.TestName);
  if (node) {
    TTestResult &stored = Data(node).Result;
    stored.Duration = result.Duration;
    if (stored.Executed && Ord(stored.ResultType) <= Ord(result.ResultType) &&
        result.ResultType != TResultType::Running)
      return;
    StoreFixtureResult(node, result);
  } else {
    node = FFixturesTree.AddChild(fixture);
    TNodeInfo &d = Data(node);
    d.Kind = TNodeKind::nkTest;
    d.Result = result;
    ++FFixtureChildTypes[fixture][Ord(result.ResultType)];
    FFixturesIndex.Added(node);
    FFixturesTree.InitNode(node);
  }
  FFixturesTree.SetVisible(node, !FHidden[Ord(result.ResultType)] && MatchesFilter(result.TestName));
  UpdateMessageNode(FFixturesTree, node, result);

  for (TNode *f = fixture; f != FFixturesTree.RootNode(); f = f->Parent) {
    TResultType agg = AggregateType(f);
    SetFixtureType(f, agg);
    if (agg == TResultType::Error || agg == TResultType::Failed)
      FFixturesTree.SetExpanded(f, true);
    FFixturesTree.SetVisible(f, f->VisibleChildCount > 0);
  }
}

void TTestResultsFrame::StoreFixtureResult(TNode *node, const TTestResult &result) {
  TTestResult &stored = Data(node).Result;
  TResultType old = stored.ResultType;
  bool renamed = stored.FullName != result.FullName;
  if (renamed)
    FFixturesIndex.FullNameChanging(node);
  stored = result;
  if (renamed)
    FFixturesIndex.FullNameChanged(node);
  if (node->Parent != FFixturesTree.RootNode() && old != result.ResultType) {
    TTypeCounts &c = FFixtureChildTypes[node->Parent];
    --c[Ord(old)];
    ++c[Ord(result.ResultType)];
  }
}

void TTestResultsFrame::SetFixtureType(TNode *node, TResultType type) {
  TTestResult &r = Data(node).Result;
  if (r.ResultType == type)
    return;
  if (node->Parent != FFixturesTree.RootNode()) {
    TTypeCounts &c = FFixtureChildTypes[node->Parent];
    --c[Ord(r.ResultType)];
    ++c[Ord(type)];
  }
  r.ResultType = type;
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

void TTestResultsFrame::UpdateMessageNode(TResultsTreeControl &tree, TNode *node, const TTestResult &result) {
  tree.DeleteChildren(node);
  if (IsProblem(result.ResultType) && !result.ExceptionMessage.empty()) {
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
  for (TResultsTreeControl *tree : {&FResultsTree, &FFixturesTree})
    for (TNode *n = tree->GetFirst(); n; n = tree->GetNext(n))
      if (Data(n).Kind == TNodeKind::nkTest)
        Data(n).Result.Executed = false;
}

void TTestResultsFrame::ClearProgress() {
  ResetAndHideProgressBar();
  for (TNode *n = FFixturesTree.GetFirst(); n; n = FFixturesTree.GetNext(n)) {
    TNodeInfo &d = Data(n);
    if (d.Kind == TNodeKind::nkTest && d.Result.ResultType == TResultType::Running) {
      // Only the test itself: the fixtures above keep their type until the run's end recomputes the top.
      if (n->Parent != FFixturesTree.RootNode()) {
        TTypeCounts &c = FFixtureChildTypes[n->Parent];
        --c[Ord(TResultType::Running)];
        ++c[Ord(TResultType::Skipped)];
      }
      d.Result.ResultType = TResultType::Skipped;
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
    for (TNode *n = top->FirstChild; n && n != top; n = FFixturesTree.GetNext(n)) {
      if (!TBaseVirtualTree::IsAncestorOf(top, n))
        break;
      const TNodeInfo &d = Data(n);
      if (d.Kind == TNodeKind::nkTest && d.Result.ResultType != TResultType::Running &&
          Ord(d.Result.ResultType) < Ord(worst))
        worst = d.Result.ResultType;
    }
    SetFixtureType(top, worst);
    RecomputeCheckState(FFixturesTree, top);
  }
  UpdateFixturesVisibility();
}

void TTestResultsFrame::RecomputeCheckState(TResultsTreeControl &tree, TNode *node) {
  if (!node->FirstChild)
    return;
  std::size_t unchecked = 0, checked = 0, mixed = 0;
  for (TNode *c = node->FirstChild; c; c = c->NextSibling) {
    if (Data(c).Kind == TNodeKind::nkContainer)
      RecomputeCheckState(tree, c);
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
  SetFilterText("");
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
  ClearStatus();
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

void TTestResultsFrame::SetFilterText(std::string text) {
  FFilterText = std::move(text);
  FilterEditChange();
}

void TTestResultsFrame::FilterEditChange() {
  std::string_view text = System::Trim(FFilterText);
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
        const TTestResult &r = Data(n).Result;
        FScratch.assign(r.FixtureName).append(".").append(r.TestName);
        FResultsTree.SetVisible(n, MatchesFilter(FScratch));
      }
  }
  UpdateFixturesVisibility();
}

void TTestResultsFrame::UpdateFixturesVisibility() {
  TUpdateScope update(FFixturesTree);
  for (TNode *n = FFixturesTree.GetLast(); n; n = FFixturesTree.GetPrevious(n)) {
    if (n->ChildCount > 0) {
      FFixturesTree.SetVisible(n, n->VisibleChildCount > 0);
    } else {
      const TTestResult &r = Data(n).Result;
      FFixturesTree.SetVisible(n, !FHidden[Ord(r.ResultType)] && MatchesFilter(r.FullName));
    }
  }
}

void TTestResultsFrame::SetShowFilter(bool value) {
  FShowFilter = value;
  if (value) {
    FilterEditChange();
  } else {
    FFilterActive = false;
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
  const std::string &fullName = Data(node).Result.FullName;
  TResultsTreeControl &other = OtherTree(tree);
  TNode *mirror = nullptr;
  if (fullName.empty()) {
    // Containers carry an empty full name too; only a plain search answers this one.
    mirror = other.FindNodeWhere(nullptr, [&](TNode *n) { return Data(n).Result.FullName.empty(); });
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
      --it->second[Ord(d.Result.ResultType)];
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

void TTestResultsFrame::ExpandAll() { ActiveTree().FullExpand(); }
void TTestResultsFrame::CollapseAll() { ActiveTree().FullCollapse(); }

// ---------------------------------------------------------------- test lists

std::vector<std::string> TTestResultsFrame::GetCheckedTests() const {
  std::vector<std::string> names;
  const TResultsTreeControl &tree = ActiveTree();
  for (TNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
    if (Data(n).Kind == TNodeKind::nkTest && n->CheckState == TCheckState::csCheckedNormal)
      names.push_back(Data(n).Result.FullName);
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
    return {Data(node).Result.FullName};
  }
  std::vector<std::string> names;
  for (TNode *n = node->FirstChild; n; n = tree.GetNext(n)) {
    if (!TBaseVirtualTree::IsAncestorOf(node, n))
      break;
    if (Data(n).Kind == TNodeKind::nkTest)
      names.push_back(Data(n).Result.FullName);
  }
  return names;
}

// ---------------------------------------------------------------- layout and modes

void TTestResultsFrame::SetGroupBy(int value) {
  FGroupBy = value;
  FResultsTree.Visible = value == 0;
  FFixturesTree.Visible = value == 1;
  FResultsTree.ScrollBarsVisible = FResultsTree.Visible;
  FFixturesTree.ScrollBarsVisible = FFixturesTree.Visible;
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
    int r = System::CompareText(da.Result.FixtureName, db.Result.FixtureName);
    std::string_view fa = da.Result.FixtureName, fb = db.Result.FixtureName;
    if (fa.size() == fb.size() && r == 0) {
      result = System::CompareText(da.Result.TestName, db.Result.TestName);
      return;
    }
    std::string ja = da.Result.FixtureName + "." + da.Result.TestName;
    std::string jb = db.Result.FixtureName + "." + db.Result.TestName;
    result = System::CompareText(ja, jb);
  } else if (column == 1) {
    std::int64_t d = std::int64_t(da.Result.Duration) - std::int64_t(db.Result.Duration);
    result = d < 0 ? -1 : d > 0 ? 1 : 0;
  }
}

void TTestResultsFrame::FixturesTreeCompareNodes(TNode *a, TNode *b, int column, int &result) {
  const TNodeInfo &da = Data(a), &db = Data(b);
  result = 0;
  if (column == 0) {
    result = System::CompareText(da.Result.TestName, db.Result.TestName);
  } else if (column == 1) {
    std::int64_t d = std::int64_t(da.Result.Duration) - std::int64_t(db.Result.Duration);
    result = d < 0 ? -1 : d > 0 ? 1 : 0;
  }
}

// ---------------------------------------------------------------- presentation seams

void TTestResultsFrame::StartRun(int totalCount) { (void)totalCount; }
void TTestResultsFrame::StopProgressAnimation() {}
void TTestResultsFrame::ProgressStep() {}
void TTestResultsFrame::ShowProgressBar() {}
void TTestResultsFrame::ResetAndHideProgressBar() {}
void TTestResultsFrame::ShowRunSummary() {}
void TTestResultsFrame::ClearStatus() {}

} // namespace Quorvex
