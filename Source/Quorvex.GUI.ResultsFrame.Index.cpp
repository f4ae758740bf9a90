/*
 * Hash indexes answer name lookups over two result trees. Entries hold node pointers and no text,
 * so each match is confirmed by reading the names in the node's record, and a node must stay alive
 * and keep its names while it is looked up. The results map is filled and cleared by its caller.
 * The fixture index instead begins its lookups and Added with Sync, which compares stored version
 * numbers with the tree's and rebuilds or drops tables as needed, while Freed only marks the index
 * stale for the next Sync.
 */
#include "Quorvex.GUI.ResultsFrame.Index.h"

#include <functional>

namespace Quorvex {

using namespace VirtualTrees;

namespace {

std::size_t NameHash(std::string_view s) noexcept { return std::hash<std::string_view>()(s); }

// Mixing in the owner's address spreads equal names under different parents. Hashes may still
// collide, so the lookups compare Owner as well.
std::size_t MixHash(const void *p, std::size_t h) noexcept {
  auto v = reinterpret_cast<std::uintptr_t>(p);
  return h ^ (static_cast<std::size_t>(v) * 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}

const TTestResult &ResultOf(const TVirtualNode *n) { return *TResultsTreeControl::GetNodeData(n).Result; }

// A test's key within a fixture: its test name and its full name, hashed by the full name (the longer and
// more telling of the two).
std::size_t TestKeyHash(const void *owner, std::string_view fullName) { return MixHash(owner, NameHash(fullName)); }

} // namespace

// ---------------------------------------------------------------- results tree map

TVirtualNode *TResultNodeMap::Find(std::string_view fullName) {
  TNode **n = FTable.Find(NameHash(fullName), [&](TNode *x) { return ResultOf(x).FullName == fullName; });
  return n ? *n : nullptr;
}

void TResultNodeMap::Insert(TNode *node) { FTable.Insert(NameHash(ResultOf(node).FullName), node); }

// ---------------------------------------------------------------- fixtures index

void TFixturesIndex::EnterFirstFixture(TEntryTable &table, const TNode *owner, TNode *node) {
  const std::string &name = ResultOf(node).TestName;
  std::size_t hash = MixHash(owner, NameHash(name));
  TEntry *e = table.Find(hash, [&](const TEntry &x) { return x.Owner == owner && ResultOf(x.Node).TestName == name; });
  if (!e) {
    table.Insert(hash, TEntry{owner, node});
    return;
  }
  FDuplicates = true;
  // Swapping the node in place is sound because both share owner and name, so the stored hash
  // still fits. If the entry holds the 5th node in pre-order and the 3rd arrives, the 3rd takes
  // over.
  if (TBaseVirtualTree::PreOrderBefore(node, e->Node))
    e->Node = node;
}

void TFixturesIndex::EnterFirstTest(TEntryTable &table, const TNode *owner, TNode *node, std::size_t fullNameHash) {
  const TTestResult &r = ResultOf(node);
  std::size_t hash = MixHash(owner, fullNameHash);
  // The hash covers only owner and full name, so two tests differing just in test name share a
  // hash and are told apart here, each with its own entry.
  TEntry *e = table.Find(hash, [&](const TEntry &x) {
    const TTestResult &o = ResultOf(x.Node);
    return x.Owner == owner && o.FullName == r.FullName && o.TestName == r.TestName;
  });
  if (!e) {
    table.Insert(hash, TEntry{owner, node});
    return;
  }
  FDuplicates = true;
  if (TBaseVirtualTree::PreOrderBefore(node, e->Node))
    e->Node = node;
}

bool TFixturesIndex::Sync() {
  if (FDirty || FParentVersion != FTree.ParentVersion() || (FDuplicates && FOrderVersion != FTree.OrderVersion())) {
    Rebuild();
    return true;
  }
  // Without duplicates, the direct and fixture tables hold one candidate per key, which no sort
  // can change. Full names need no refresh either, as FindByFullName compares positions when
  // asked.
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
  FSameFullName.clear();
  FDuplicates = false;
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
    EnterFirstFixture(FFixtures, node->Parent, node);
    // Nothing counts this down: a deletion leads to a rebuild, which counts afresh.
    ++FInnerFixtures[node->Parent];
  } else if (d.Kind == TNodeKind::nkTest) {
    const std::string &fullName = d.Result->FullName;
    const std::size_t hash = NameHash(fullName); // once for every table of this test
    EnterTest(node, hash);
    TNode **first = FFullNames.Find(hash, [&](TNode *x) { return ResultOf(x).FullName == fullName; });
    if (first)
      FSameFullName[*first].push_back(node);
    else
      FFullNames.Insert(hash, node);
  }
}

// With tables built for A only, a test in A/B is entered under B in FDirect and under A in
// FSubtree.
void TFixturesIndex::EnterTest(TNode *test, std::size_t fullNameHash) {
  EnterFirstTest(FDirect, test->Parent, test, fullNameHash);
  if (FSubtreeBuilt.empty())
    return;
  for (const TNode *a = test->Parent; a && a != FTree.RootNode(); a = a->Parent) {
    if (!FSubtreeBuilt.contains(a))
      continue;
    EnterFirstTest(FSubtree, a, test, fullNameHash);
  }
}

void TFixturesIndex::BuildSubtreeTable(const TNode *fixture) {
  for (TNode *n = fixture->FirstChild, *end = FTree.GetNextNoChild(fixture); n && n != end; n = FTree.GetNext(n)) {
    if (TResultsTreeControl::GetNodeData(n).Kind == TNodeKind::nkTest)
      EnterFirstTest(FSubtree, fixture, n, NameHash(ResultOf(n).FullName));
  }
  FSubtreeBuilt.insert(fixture);
}

// Entering the node again after a rebuild would count a fixture twice, or list a test as a
// namesake of itself.
void TFixturesIndex::Added(TNode *node) {
  if (!Sync()) // a rebuild has entered it already
    Enter(node);
}

// Marking is enough, since the next lookup rebuilds before it reads any entry. Messages are not
// indexed, so replacing a test's message costs no rebuild.
void TFixturesIndex::Freed(TNode *node) {
  if (TResultsTreeControl::GetNodeData(node).Kind != TNodeKind::nkMessage)
    FDirty = true;
}

TVirtualNode *TFixturesIndex::FindFixture(TNode *parent, std::string_view name) {
  Sync();
  // Top-level nodes are entered with the root node as owner, so a null parent must become the root
  // to match.
  const TNode *owner = parent ? parent : FTree.RootNode();
  TEntry *e = FFixtures.Find(MixHash(owner, NameHash(name)),
                             [&](const TEntry &x) { return x.Owner == owner && ResultOf(x.Node).TestName == name; });
  return e ? e->Node : nullptr;
}

TVirtualNode *TFixturesIndex::FindTest(TNode *fixture, std::string_view testName, std::string_view fullName) {
  Sync();
  auto inner = FInnerFixtures.find(fixture);
  const bool nested = inner != FInnerFixtures.end() && inner->second > 0;
  // A fixture that gains its first inner fixture switches tables here, and the build also picks up
  // tests that so far were only in FDirect.
  if (nested && !FSubtreeBuilt.contains(fixture))
    BuildSubtreeTable(fixture);
  // No inner fixtures: the subtree's tests are the children.
  TEntryTable &table = nested ? FSubtree : FDirect;
  TEntry *e = table.Find(TestKeyHash(fixture, fullName), [&](const TEntry &x) {
    const TTestResult &o = ResultOf(x.Node);
    return x.Owner == fixture && o.FullName == fullName && o.TestName == testName;
  });
  return e ? e->Node : nullptr;
}

TVirtualNode *TFixturesIndex::FindByFullName(std::string_view fullName) {
  Sync();
  TNode **first = FFullNames.Find(NameHash(fullName), [&](TNode *x) { return ResultOf(x).FullName == fullName; });
  if (!first)
    return nullptr;
  TNode *best = *first;
  // Namesakes are filed under the first node entered, not the earliest in the tree, so the list is
  // fetched before best moves on.
  if (auto others = FSameFullName.find(best); others != FSameFullName.end())
    for (TNode *n : others->second)
      if (TBaseVirtualTree::PreOrderBefore(n, best))
        best = n;
  return best;
}

} // namespace Quorvex
