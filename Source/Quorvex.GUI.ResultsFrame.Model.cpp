#include "Quorvex.GUI.ResultsFrame.Model.h"

#include "Quorvex.GUI.ResultsFrame.Text.h"
#include "System/ScopeGuard.h"
#include "System/SysUtils.h"

namespace Quorvex {

using namespace VirtualTrees;

namespace {

constexpr bool IsProblem(TResultType t) {
  return t == TResultType::Error || t == TResultType::Failed || t == TResultType::Warning;
}

// Update mode for the rest of the scope, ended also when an exception passes.
[[nodiscard]] auto Updating(TBaseVirtualTree &tree) {
  tree.BeginUpdate();
  return System::TScopeGuard([&tree] { tree.EndUpdate(); });
}

// Records live apart from their nodes: a walk over many nodes asks for the next one's record early, so that
// waiting for it overlaps the work on this one. The names and the type lie in the record's first two lines.
void PrefetchResult(const TVirtualNode *n) {
  if (!n)
    return;
  const char *record = reinterpret_cast<const char *>(&TResultsTreeControl::GetNodeData(n).Result.Get());
  __builtin_prefetch(record);
  __builtin_prefetch(record + 64);
}

// Sets every test of a tree, as the user would one by one.
template <class F> void ForEachTest(TResultsTreeControl &tree, F &&f) {
  for (TVirtualNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
    if (TResultsTreeControl::GetNodeData(n).Kind == TNodeKind::nkTest)
      f(n);
}

} // namespace

TResultsModel::TResultsModel() {
  FHidden[Ord(TResultType::Skipped)] = true;
  SetupTree(FResultsTree);
  SetupTree(FFixturesTree);
  FResultsTree.SetName("ResultsTree");
  FFixturesTree.SetName("FixturesTree");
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
  SetGroupBy(TGroupBy::gbType);
}

void TResultsModel::SetupTree(TResultsTreeControl &tree) {
  tree.AutoTriStateTracking = true;
  tree.AutoSort = true;
  tree.OnChecking = [this](TBaseVirtualTree &t, TNode *n, TCheckState &s, bool &a) { TreeChecking(t, n, s, a); };
  tree.OnChecked = [this](TBaseVirtualTree &t, TNode *n) { TreeChecked(t, n); };
  tree.OnStateChange = [this](TBaseVirtualTree &t, TTreeStates e, TTreeStates l) { TreeStateChange(t, e, l); };
  tree.OnFreeNode = [this](TBaseVirtualTree &t, TNode *n) { TreeFreeNode(t, n); };
}

std::optional<TResultType> TResultsModel::GroupType(const TNode *node) const {
  for (std::size_t t = 0; t < ResultTypeCount; ++t)
    if (FGroupNodes[t] == node)
      return static_cast<TResultType>(t);
  return std::nullopt;
}

std::int32_t TResultsModel::SumDurations(const TResultsTreeControl &, const TNode *node) const {
  // Pre-order through the subtree, written out: a cell of a large group is summed every time it is drawn.
  // A test's children are only its message, so the walk does not go into tests.
  std::uint32_t sum = 0;
  for (const TNode *n = node->FirstChild; n;) {
    const TNodeInfo &d = Data(n);
    if (d.Kind == TNodeKind::nkTest)
      sum += static_cast<std::uint32_t>(d.Result->Duration);
    else if (n->FirstChild) {
      n = n->FirstChild;
      continue;
    }
    while (!n->NextSibling && n->Parent != node)
      n = n->Parent;
    n = n->NextSibling;
  }
  return static_cast<std::int32_t>(sum);
}

// ---------------------------------------------------------------- entering results

void TResultsModel::AddResults(const TTestResults &results) {
  auto results_ = Updating(FResultsTree);
  auto fixtures_ = Updating(FFixturesTree);
  // Everything but Skipped first, so a Skipped report cannot hide a real outcome of the same test.
  for (int pass = 0; pass < 2; ++pass)
    for (const TTestResult &r : results) {
      if (Ord(r.ResultType) >= ResultTypeCount)
        continue; // not a kind the trees know; never index the tables with it
      if ((r.ResultType == TResultType::Skipped) != (pass == 1))
        continue;
      if (OnEnteringResult)
        OnEnteringResult(r);
      // One record for every node that takes this result.
      const TSharedResult shared(r);
      TRetimed retimed;
      if (r.ResultType != TResultType::Running)
        AddResultGroupedByType(shared, retimed);
      AddResultGroupedByFixture(shared, retimed);
    }
}

void TResultsModel::Retime(TSharedResult &stored, std::int32_t duration, TRetimed &retimed) {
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

void TResultsModel::AddResultGroupedByType(const TSharedResult &shared, TRetimed &retimed) {
  const TTestResult &result = *shared;
  TNode *group = FGroupNodes[Ord(result.ResultType)];
  if (!FHidden[Ord(result.ResultType)])
    FResultsTree.SetVisible(group, true);
  TNode *node = FNodeMap.Find(result.FullName);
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
    FNodeMap.Insert(node);
  }
  FResultsTree.SetVisible(node, MatchesFilter(result.TestName));
  UpdateMessageNode(FResultsTree, node, shared);
  if (group->ChildCount == 1 && IsProblem(result.ResultType))
    FResultsTree.SetExpanded(group, true);
}

TVirtualNode *TResultsModel::FixtureOf(const TTestResult &result) {
  // Results come fixture by fixture: the fixture of the previous result is usually this one's too.
  if (FLastFixture && FLastFixtureVersion == FFixturesTree.ParentVersion() && result.Path == FLastPath &&
      result.ClassName == FLastClass)
    return FLastFixture;
  TNode *fixture = FFixturesTree.RootNode();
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
  return fixture;
}

void TResultsModel::AddResultGroupedByFixture(const TSharedResult &shared, TRetimed &retimed) {
  const TTestResult &result = *shared;
  TNode *fixture = FixtureOf(result);
  // The same test only: another full name is another test, whatever its test name.
  TNode *node = FFixturesIndex.FindTest(fixture, result.TestName, result.FullName);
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

void TResultsModel::StoreFixtureResult(TNode *node, const TSharedResult &shared) {
  TSharedResult &stored = Data(node).Result;
  TResultType old = stored->ResultType;
  stored = shared; // same names: the index stays as it is
  if (node->Parent != FFixturesTree.RootNode() && old != shared->ResultType) {
    TTypeCounts &c = FFixtureChildTypes[node->Parent];
    --c[Ord(old)];
    ++c[Ord(shared->ResultType)];
  }
}

void TResultsModel::SetFixtureType(TNode *node, TResultType type) {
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

TResultType TResultsModel::AggregateType(const TNode *fixture) const {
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

void TResultsModel::UpdateMessageNode(TResultsTreeControl &tree, TNode *node, const TSharedResult &result) {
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

void TResultsModel::ResetResults() {
  // Test nodes that shared a record share its reset copy; message nodes keep the record they had. The old
  // record's address names it only while it lives, and it may die once its last test node has moved on;
  // a later record at that address can only be one of the reset copies, and those are passed over as not
  // executed before any lookup.
  boost::unordered_flat_map<const TTestResult *, TSharedResult> reset;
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

void TResultsModel::EndRunningTests() {
  // Only the children of fixtures that count a Running child are looked at (and the top level, which has no
  // counts): a run that ends with nothing running costs a pass over the fixtures, not over every test.
  auto endChildren = [&](TNode *parent) {
    for (TNode *n = parent->FirstChild; n; n = n->NextSibling) {
      TNodeInfo &d = Data(n);
      if (d.Kind != TNodeKind::nkTest || d.Result->ResultType != TResultType::Running)
        continue;
      // Only the test itself: the fixtures above keep their type until the run's end recomputes the top.
      if (parent != FFixturesTree.RootNode()) {
        TTypeCounts &c = FFixtureChildTypes[parent];
        --c[Ord(TResultType::Running)];
        ++c[Ord(TResultType::Skipped)];
      }
      d.Result.Mutate().ResultType = TResultType::Skipped;
      FFixturesTree.InvalidateNode(n);
    }
  };
  endChildren(FFixturesTree.RootNode());
  std::vector<TNode *> running;
  for (const auto &[fixture, counts] : FFixtureChildTypes)
    if (fixture != FFixturesTree.RootNode() && counts[Ord(TResultType::Running)] > 0)
      running.push_back(const_cast<TNode *>(fixture));
  for (TNode *fixture : running)
    endChildren(fixture);
}

TTestResults TResultsModel::RunningTests() const {
  TTestResults running;
  for (TNode *n = FFixturesTree.GetFirst(); n; n = FFixturesTree.GetNext(n)) {
    const TNodeInfo &d = Data(n);
    if (d.Kind == TNodeKind::nkTest && d.Result->ResultType == TResultType::Running)
      running.push_back(*d.Result);
  }
  return running;
}

void TResultsModel::FinishRun() {
  HandleSkippedTests();
  ApplyFilter();
  TResultsTreeControl &tree = ActiveTree();
  auto update = Updating(tree);
  tree.InvalidateAll();
}

void TResultsModel::HandleSkippedTests() {
  for (std::size_t t = 0; t < ResultTypeCount; ++t)
    FResultsTree.SetVisible(FGroupNodes[t], !FHidden[t] && FGroupNodes[t]->ChildCount > 0);
  if (FChecksTouched)
    for (TNode *group : FGroupNodes)
      RecomputeCheckState(FResultsTree, group);
  // With no Running type left anywhere (no test, and so no fixture aggregate), each fixture's aggregated type is
  // already the most severe type of the tests below it: the walks that would find it again are left out.
  bool anyRunning = false;
  for (const auto &[fixture, counts] : FFixtureChildTypes)
    anyRunning = anyRunning || counts[Ord(TResultType::Running)] > 0;
  for (TNode *top = FFixturesTree.RootNode()->FirstChild; top; top = top->NextSibling) {
    if (!anyRunning && Data(top).Kind == TNodeKind::nkContainer) {
      if (FChecksTouched)
        RecomputeCheckState(FFixturesTree, top);
      continue;
    }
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

void TResultsModel::RecomputeCheckState(TResultsTreeControl &tree, TNode *node) {
  // Depth first, each container after its child containers, in one pass over the children as a recursion
  // would make it, but with a stack of its own: a fixture path is as deep as a test process makes it.
  if (!node->FirstChild)
    return;
  std::vector<TCheckFrame> &stack = FCheckStack;
  stack.assign(1, TCheckFrame{node, node->FirstChild});
  while (!stack.empty()) {
    TCheckFrame &top = stack.back();
    if (TNode *c = top.Next) {
      if (c->FirstChild && Data(c).Kind == TNodeKind::nkContainer) {
        stack.push_back(TCheckFrame{c, c->FirstChild}); // counted in top once it is done
        continue;
      }
      // Initialised nodes answer from their own field, without a call per child.
      top.Count(tree.IsInitialized(c) ? c->CheckState : tree.CheckState(c));
      top.Next = c->NextSibling;
      continue;
    }
    TNode *done = top.Node;
    const TCheckState state = top.State();
    stack.pop_back();
    if (tree.CheckState(done) != state)
      tree.ForceCheckState(done, state);
    if (!stack.empty()) {
      stack.back().Count(state);
      stack.back().Next = done->NextSibling;
    }
  }
}

void TResultsModel::ClearTrees() {
  FResultsTree.ClearSelection();
  FResultsTree.ClearChecked();
  {
    auto update = Updating(FResultsTree);
    FNodeMap.Clear();
    for (TNode *group : FGroupNodes) {
      FResultsTree.DeleteChildren(group);
      FResultsTree.SetVisible(group, false);
    }
  }
  FFixturesTree.Clear();
  FFixtureChildTypes.clear();
  FChecksTouched = false; // every node left is unchecked
}

// ---------------------------------------------------------------- filters

bool TResultsModel::MatchesFilter(std::string_view text) const {
  if (!FFilterActive || !FFilterRegEx)
    return true;
  try {
    return FFilterRegEx->IsMatch(text);
  } catch (const System::ERegularExpressionError &) {
    return true; // the engine gave up on this text: keep the test in sight rather than lose it
  }
}

void TResultsModel::SetFilterText(std::string_view text) {
  text = System::Trim(text);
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

void TResultsModel::ApplyFilter() {
  {
    auto update = Updating(FResultsTree);
    for (TNode *group : FGroupNodes) {
      // Without a filter every test is shown: a group that shows all of its tests has nothing to change.
      if (!FFilterActive && group->VisibleChildCount == group->ChildCount)
        continue;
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
  }
  UpdateFixturesVisibility();
}

void TResultsModel::UpdateFixturesVisibility() {
  auto update = Updating(FFixturesTree);
  const bool anyHidden = std::find(FHidden.begin(), FHidden.end(), true) != FHidden.end();
  // Nothing hides a test and every node is shown already: the walk would show them all again (the end of a run,
  // with the whole fixture tree to walk, is the common case).
  if (!anyHidden && !FFilterActive && FFixturesTree.HiddenCount() == 0)
    return;
  for (TNode *n = FFixturesTree.GetLast(), *previous; n; n = previous) {
    previous = FFixturesTree.GetPrevious(n); // visibility changes leave the order as it is
    PrefetchResult(previous);
    if (n->ChildCount > 0) {
      FFixturesTree.SetVisible(n, n->VisibleChildCount > 0);
    } else if (!anyHidden && !FFilterActive) {
      FFixturesTree.SetVisible(n, true); // nothing hides a test: its record need not be read
    } else {
      const TTestResult &r = *Data(n).Result;
      FFixturesTree.SetVisible(n, !FHidden[Ord(r.ResultType)] && (!FFilterActive || MatchesFilter(r.FullName)));
    }
  }
}

void TResultsModel::SetHideResultType(TResultType type, bool hide) {
  FHidden[Ord(type)] = hide;
  TNode *group = FGroupNodes[Ord(type)];
  FResultsTree.SetVisible(group, group->ChildCount > 0 && !hide);
  UpdateFixturesVisibility();
}

// ---------------------------------------------------------------- check boxes

void TResultsModel::TreeChecking(TBaseVirtualTree &tree, TNode *node, TCheckState &state, bool &allowed) {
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

void TResultsModel::TreeChecked(TBaseVirtualTree &tree, TNode *node) {
  FChecksTouched = true;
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
    mirror = FNodeMap.Find(fullName);
  } else {
    mirror = FFixturesIndex.FindByFullName(fullName);
  }
  if (!mirror)
    return;
  auto syncing = System::SaveAndSet(FSyncingChecks, true);
  other.SetCheckState(mirror, node->CheckState);
}

void TResultsModel::TreeStateChange(TBaseVirtualTree &tree, TTreeStates enter, TTreeStates leave) {
  TResultsTreeControl &other = OtherTree(tree);
  if (enter & tsCheckPropagation)
    other.BeginUpdate();
  if (leave & tsCheckPropagation)
    other.EndUpdate();
}

void TResultsModel::TreeFreeNode(TBaseVirtualTree &tree, TNode *node) {
  if (&tree != &FFixturesTree)
    return;
  const TNodeInfo &d = Data(node);
  if (d.Kind == TNodeKind::nkMessage)
    return;
  FFixturesIndex.Freed(node);
  // The tree unlinks a node before it frees it: its parent's counts are not this node's business any more.
  if (d.Kind == TNodeKind::nkContainer) {
    FFixtureChildTypes.erase(node);
    FLastFixture = nullptr;
  }
}

void TResultsModel::SelectAll() {
  auto results_ = Updating(FResultsTree);
  auto fixtures_ = Updating(FFixturesTree);
  TResultsTreeControl &tree = ActiveTree();
  ForEachTest(tree, [&](TNode *n) { tree.SetCheckState(n, TCheckState::csCheckedNormal); });
}

void TResultsModel::SelectInvert() {
  auto results_ = Updating(FResultsTree);
  auto fixtures_ = Updating(FFixturesTree);
  TResultsTreeControl &tree = ActiveTree();
  ForEachTest(tree, [&](TNode *n) {
    TCheckState s = tree.CheckState(n);
    if (s == TCheckState::csUncheckedNormal)
      tree.SetCheckState(n, TCheckState::csCheckedNormal);
    else if (s == TCheckState::csCheckedNormal)
      tree.SetCheckState(n, TCheckState::csUncheckedNormal);
  });
}

void TResultsModel::SelectNone() {
  auto results_ = Updating(FResultsTree);
  auto fixtures_ = Updating(FFixturesTree);
  ActiveTree().ClearChecked();
}

// ---------------------------------------------------------------- test lists

std::vector<std::string> TResultsModel::GetCheckedTests() const {
  std::vector<std::string> names;
  const TResultsTreeControl &tree = ActiveTree();
  for (TNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
    if (Data(n).Kind == TNodeKind::nkTest && n->CheckState == TCheckState::csCheckedNormal)
      names.push_back(Data(n).Result->FullName);
  return names;
}

bool TResultsModel::HasCheckedTests() const {
  const TResultsTreeControl &tree = ActiveTree();
  for (TNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
    if (n->CheckState == TCheckState::csCheckedNormal)
      return true;
  return false;
}

std::vector<std::string> TResultsModel::GetFocusedTests() const {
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

// ---------------------------------------------------------------- modes, node setup and order

void TResultsModel::SetGroupBy(TGroupBy value) {
  FGroupBy = value;
  FResultsTree.SetVisible(value == TGroupBy::gbType);
  FFixturesTree.SetVisible(value == TGroupBy::gbFixture);
  FResultsTree.ScrollBarsVisible = value == TGroupBy::gbType;
  FFixturesTree.ScrollBarsVisible = value == TGroupBy::gbFixture;
}

void TResultsModel::ResultsTreeInitNode(TNode *node) {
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

void TResultsModel::FixturesTreeInitNode(TNode *node) {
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

void TResultsModel::ResultsTreeCompareNodes(TNode *a, TNode *b, int column, int &result) {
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

void TResultsModel::FixturesTreeCompareNodes(TNode *a, TNode *b, int column, int &result) {
  const TNodeInfo &da = Data(a), &db = Data(b);
  result = 0;
  if (column == 0) {
    result = System::CompareText(da.Result->TestName, db.Result->TestName);
  } else if (column == 1) {
    std::int64_t d = std::int64_t(da.Result->Duration) - std::int64_t(db.Result->Duration);
    result = d < 0 ? -1 : d > 0 ? 1 : 0;
  }
}

} // namespace Quorvex
