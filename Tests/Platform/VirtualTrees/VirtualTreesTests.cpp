/*
 * Builds small trees through the public interface, changes them, and compares the result with
 * expected name strings, counts and event logs. `Add`, `PreOrder`, `Backwards` and `TShape` are
 * shared by the tests; two fixtures add event handlers for check boxes and for sorting. Names and
 * keys live in the node data, so handlers and walks read them back through `GetNodeData`. Many
 * steps end with a `TreeChecker` call, which looks at links and counts that a walk alone would not
 * show. Nodes belong to their tree, so a pointer kept by a test must not be followed once its node
 * is deleted.
 */
#include "VirtualTrees/VirtualTrees.h"

#include "SmallStack.h"
#include "TreeChecker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace VirtualTrees;

namespace {

struct TItem {
  std::string Name;
  int Key = 0;
  std::shared_ptr<int> Life; // counts live copies, to see that freed nodes release their data
};
using TTree = TVirtualStringTree<TItem>;

// A null parent gives a top-level node. Name and key are filled in after `AddChild` returns, so
// tests that add nodes while a sort column is set do it between `BeginUpdate` and `EndUpdate`; the
// comparison then sees the final data.
TVirtualNode *Add(TTree &t, TVirtualNode *parent, std::string name, int key = 0) {
  TVirtualNode *n = t.AddChild(parent);
  TTree::GetNodeData(n).Name = std::move(name);
  TTree::GetNodeData(n).Key = key;
  return n;
}

// Lists collapsed and hidden nodes too, since `GetNext` follows structure and not visibility. Each
// name is followed by a space, so expected strings end with one.
std::string PreOrder(const TTree &t) {
  std::string s;
  for (TVirtualNode *n = t.GetFirst(); n; n = t.GetNext(n))
    s += TTree::GetNodeData(n).Name + " ";
  return s;
}

// Starts from the last node and steps back, so a wrong backward link shows up here even when
// `PreOrder` is right.
std::string Backwards(const TTree &t) {
  std::string s;
  for (TVirtualNode *n = t.GetLast(); n; n = t.GetPrevious(n))
    s += TTree::GetNodeData(n).Name + " ";
  return s;
}

//   a        e
//   ├ b
//   │ └ c
//   └ d
struct TShape {
  TTree Tree;
  // Handles for direct access in the tests; `Tree` owns the nodes. Deleting a node ends the
  // handles of its whole subtree as well.
  TVirtualNode *a, *b, *c, *d, *e;
  TShape() {
    a = Add(Tree, nullptr, "a");
    b = Add(Tree, a, "b");
    c = Add(Tree, b, "c");
    d = Add(Tree, a, "d");
    e = Add(Tree, nullptr, "e");
  }
};

} // namespace

TEST(VirtualTreeStructure, WalksMovesAndDeletesKeepLinksAndCounts) {
  TShape s;
  TTree &t = s.Tree;
  EXPECT_TRUE(TreeChecker::IsConsistent(t));
  EXPECT_EQ(PreOrder(t), "a b c d e ");
  EXPECT_EQ(Backwards(t), "e d c b a ");
  // Levels count from 0 at the top: a is 0, b is 1, c is 2.
  EXPECT_EQ(t.NodeLevel(s.c), 2u);

  t.MoveTo(s.b, s.e); // with its subtree, as last child
  EXPECT_EQ(PreOrder(t), "a d e b c ");
  EXPECT_EQ(Backwards(t), "c b e d a ");
  EXPECT_EQ(t.ChildCount(s.a), 1u);
  EXPECT_TRUE(TreeChecker::IsConsistent(t));
  // c now lies below e, so this move would close a cycle; a node moved into itself is the smallest
  // such case. Both must be refused before any link changes, which the next consistency check
  // confirms.
  EXPECT_THROW(t.MoveTo(s.e, s.c), std::invalid_argument);
  EXPECT_THROW(t.MoveTo(s.b, s.b), std::invalid_argument);
  EXPECT_TRUE(TreeChecker::IsConsistent(t));

  TVirtualNode *f = Add(t, s.a, "f"); // order keys stay increasing after the move out
  EXPECT_EQ(PreOrder(t), "a d f e b c ");
  EXPECT_TRUE(TreeChecker::IsConsistent(t));

  std::vector<std::string> freed;
  // The handler reads the name, so the node's data must still be alive when the event fires.
  t.OnFreeNode = [&](TBaseVirtualTree &, TVirtualNode *n) {
    freed.push_back(TTree::GetNodeData(n).Name);
    EXPECT_EQ(n->ChildCount, 0u) << "children are freed before their parent";
  };
  t.DeleteChildren(s.e);
  // Only the descendants of e go, deepest first; e itself stays.
  EXPECT_EQ(freed, (std::vector<std::string>{"c", "b"}));
  t.DeleteNode(f);
  EXPECT_EQ(PreOrder(t), "a d e ");
  EXPECT_TRUE(TreeChecker::IsConsistent(t));
  t.Clear();
  EXPECT_EQ(t.TotalCount(), 0u);
  EXPECT_EQ(t.GetFirst(), nullptr);
  EXPECT_TRUE(TreeChecker::IsConsistent(t));
  // A cleared tree takes new nodes again.
  Add(t, nullptr, "x");
  EXPECT_EQ(PreOrder(t), "x ");
}

TEST(VirtualTreeStructure, NodeDataIsReleasedWithItsNode) {
  auto life = std::make_shared<int>(0);
  {
    TTree t;
    // Node 0 becomes the first top-level node, odd numbers go below it and the other even ones
    // become its siblings: 300 top-level nodes and 300 children.
    for (int i = 0; i < 600; ++i) // more than one pool block
      TTree::GetNodeData(t.AddChild(i % 2 ? t.GetFirst() : nullptr)).Life = life;
    // 600 copies in the nodes plus the local one.
    EXPECT_EQ(life.use_count(), 601);
    t.DeleteChildren(t.GetFirst());
    EXPECT_LT(life.use_count(), 601);
    t.Clear();
    EXPECT_EQ(life.use_count(), 1);
    // Refills the cleared tree so that the destructor, at the end of the scope, has data of its
    // own to release.
    for (int i = 0; i < 10; ++i)
      TTree::GetNodeData(t.AddChild(nullptr)).Life = life;
  }
  EXPECT_EQ(life.use_count(), 1) << "the destructor frees what is left";
}

TEST(VirtualTreeStructure, PreOrderBeforeAgreesWithTheWalk) {
  TShape s;
  // Moving a node to the parent it already has puts it last among its siblings.
  s.Tree.MoveTo(s.b, s.a); // b now after d: a d b c e
  std::vector<TVirtualNode *> order;
  for (TVirtualNode *n = s.Tree.GetFirst(); n; n = s.Tree.GetNext(n))
    order.push_back(n);
  // All 25 pairs are compared, including a node with itself, where the answer must be false
  // because the order is strict.
  for (std::size_t i = 0; i < order.size(); ++i)
    for (std::size_t j = 0; j < order.size(); ++j)
      EXPECT_EQ(TBaseVirtualTree::PreOrderBefore(order[i], order[j]), i < j) << i << " " << j;
}

TEST(VirtualTreeSearch, FindNodeWhereIsPreOrderWithinTheSubtreeAndInitialisesNothing) {
  TShape s;
  TTree &t = s.Tree;
  int inits = 0;
  // Counts initialisations for the whole test, so the zero checked later covers hiding c as well
  // as the searches.
  t.OnInitNode = [&](TBaseVirtualTree &, TVirtualNode *) { ++inits; };
  t.SetVisible(s.c, false);
  TTree::GetNodeData(s.c).Key = 7;
  TTree::GetNodeData(s.d).Key = 7;
  TTree::GetNodeData(s.e).Key = 7;
  auto key7 = [](TVirtualNode *n) { return TTree::GetNodeData(n).Key == 7; };
  // A null start searches the whole tree. c, d and e all match, and c comes first in pre-order
  // although it is hidden.
  EXPECT_EQ(t.FindNodeWhere(nullptr, key7), s.c) << "hidden nodes are visited";
  EXPECT_EQ(t.FindNodeWhere(s.d, key7), s.d) << "the start node itself counts";
  // d does exist, but as a sibling of b; the subtree of b holds just b and c.
  EXPECT_EQ(t.FindNodeWhere(s.b, [](TVirtualNode *n) { return TTree::GetNodeData(n).Name == "d"; }), nullptr)
      << "the search stays inside the subtree";
  EXPECT_EQ(t.FindNodeWhere(s.a, [](TVirtualNode *n) { return TTree::GetNodeData(n).Name == "e"; }), nullptr);
  EXPECT_EQ(inits, 0);
  t.CheckState(s.a);
  EXPECT_EQ(inits, 1) << "asking for a state initialises the node once";
  t.CheckState(s.a);
  EXPECT_EQ(inits, 1);
}

TEST(VirtualTreeVisibility, CountsAndWalkFollowFlagsAndExpansion) {
  TShape s;
  TTree &t = s.Tree;
  t.SetVisible(s.d, false);
  // The count follows the children's own visible flags and not the expansion of the parent: a is
  // still collapsed, yet b counts.
  EXPECT_EQ(s.a->VisibleChildCount, 1u);
  EXPECT_TRUE(TreeChecker::IsConsistent(t));
  std::string shown;
  for (TVirtualNode *n = t.GetFirstVisible(); n; n = t.GetNextVisible(n))
    shown += TTree::GetNodeData(n).Name;
  EXPECT_EQ(shown, "ae") << "collapsed nodes hide their children";
  t.FullExpand();
  shown.clear();
  for (TVirtualNode *n = t.GetFirstVisible(); n; n = t.GetNextVisible(n))
    shown += TTree::GetNodeData(n).Name;
  // d stays out although a is expanded now: expanding does not touch the visible flag.
  EXPECT_EQ(shown, "abce");
  EXPECT_TRUE(t.IsFullyVisible(s.c));
  t.FullCollapse(s.b);
  EXPECT_FALSE(t.IsFullyVisible(s.c));
  EXPECT_TRUE(t.Expanded(s.a));
}

namespace {

// A tri-state parent p with children x, y, z (check boxes), tracking on; records the events.
struct TCheckFixture : ::testing::Test {
  TTree t;
  TVirtualNode *p, *x, *y, *z;
  std::vector<std::string> asked, checked, states;
  std::string refuse; // a child that refuses to become checked
  // The handlers are attached after the nodes and check types are set up, so every test starts
  // with empty logs.
  void SetUp() override {
    t.AutoTriStateTracking = true;
    p = Add(t, nullptr, "p");
    x = Add(t, p, "x");
    y = Add(t, p, "y");
    z = Add(t, p, "z");
    t.SetCheckType(p, TCheckType::ctTriStateCheckBox);
    for (auto *n : {x, y, z})
      t.SetCheckType(n, TCheckType::ctCheckBox);
    // The name is logged before the refusal, so `asked` also holds nodes that said no. Only the
    // change to checked is refused; unchecking the same node goes through.
    t.OnChecking = [this](TBaseVirtualTree &, TVirtualNode *n, TCheckState &s, bool &allowed) {
      asked.push_back(TTree::GetNodeData(n).Name);
      if (TTree::GetNodeData(n).Name == refuse && s == TCheckState::csCheckedNormal)
        allowed = false;
    };
    t.OnChecked = [this](TBaseVirtualTree &, TVirtualNode *n) { checked.push_back(TTree::GetNodeData(n).Name); };
    // Both arguments are bit sets that may carry other states, so each is masked before it is
    // logged.
    t.OnStateChange = [this](TBaseVirtualTree &, TTreeStates enter, TTreeStates leave) {
      if (enter & tsCheckPropagation)
        states.push_back("enter");
      if (leave & tsCheckPropagation)
        states.push_back("leave");
    };
  }
  // Clears the logs only; check states and `refuse` stay as they are.
  void Reset() {
    asked.clear();
    checked.clear();
    states.clear();
  }
};

using V = std::vector<std::string>;

} // namespace

TEST_F(TCheckFixture, CheckingAParentChecksChildrenAndAsksEach) {
  EXPECT_TRUE(t.SetCheckState(p, TCheckState::csCheckedNormal));
  // Questions go from the parent down, reports come from the children up: p is reported last, once
  // its children have their new states.
  EXPECT_EQ(asked, (V{"p", "x", "y", "z"}));
  EXPECT_EQ(checked, (V{"x", "y", "z", "p"}));
  EXPECT_EQ(states, (V{"enter", "leave"}));
  EXPECT_EQ(t.CheckState(y), TCheckState::csCheckedNormal);
  EXPECT_TRUE(TreeChecker::IsConsistent(t));

  Reset();
  t.SetCheckState(y, TCheckState::csUncheckedNormal);
  // x and z are still checked and y is not, so p turns mixed and reports its own change after that
  // of y.
  EXPECT_EQ(t.CheckState(p), TCheckState::csMixedNormal);
  EXPECT_EQ(checked, (V{"y", "p"}));
  t.SetCheckState(x, TCheckState::csUncheckedNormal);
  t.SetCheckState(z, TCheckState::csUncheckedNormal);
  EXPECT_EQ(t.CheckState(p), TCheckState::csUncheckedNormal);
  EXPECT_TRUE(TreeChecker::IsConsistent(t));
}

TEST_F(TCheckFixture, RefusedAndDisabledChildrenLeaveTheParentMixed) {
  refuse = "y";
  // Forced before the parent is clicked, so that propagation meets a disabled child.
  t.ForceCheckState(z, TCheckState::csUncheckedDisabled);
  t.SetCheckState(p, TCheckState::csCheckedNormal);
  EXPECT_EQ(t.CheckState(x), TCheckState::csCheckedNormal);
  EXPECT_EQ(t.CheckState(y), TCheckState::csUncheckedNormal);
  EXPECT_EQ(t.CheckState(z), TCheckState::csUncheckedDisabled);
  // p was asked to become checked, but only x followed: y refused and z is disabled. The parent's
  // state comes from what the children really have.
  EXPECT_EQ(t.CheckState(p), TCheckState::csMixedNormal);
  EXPECT_TRUE(TreeChecker::IsConsistent(t));
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "z"), 0) << "disabled nodes are not asked";
}

TEST_F(TCheckFixture, ARefusedChangeChangesNothingAndAChangedStateIsUsed) {
  refuse = "p";
  // The refusal of p ends the change before any child is touched, so no report and no propagation
  // state may be logged.
  EXPECT_FALSE(t.SetCheckState(p, TCheckState::csCheckedNormal));
  EXPECT_EQ(t.CheckState(x), TCheckState::csUncheckedNormal);
  EXPECT_TRUE(checked.empty());
  EXPECT_TRUE(states.empty());

  refuse.clear();
  // The state is passed by reference, and what the handler leaves in it is what gets set: checked
  // is requested, unchecked arrives.
  t.OnChecking = [](TBaseVirtualTree &, TVirtualNode *, TCheckState &s, bool &) { s = TCheckState::csUncheckedNormal; };
  t.SetCheckState(x, TCheckState::csCheckedNormal);
  EXPECT_EQ(t.CheckState(x), TCheckState::csUncheckedNormal);
}

TEST_F(TCheckFixture, PropagationStateEndsWhenAHandlerThrows) {
  // Throws at the first report, in the middle of the propagation.
  t.OnChecked = [](TBaseVirtualTree &, TVirtualNode *) { throw std::runtime_error("boom"); };
  EXPECT_THROW(t.SetCheckState(p, TCheckState::csCheckedNormal), std::runtime_error);
  // The leave event must come during unwinding too; otherwise the tree would stay marked as
  // propagating after the exception.
  EXPECT_EQ(states, (V{"enter", "leave"}));
  EXPECT_EQ(t.TreeStates() & tsCheckPropagation, 0u);
}

TEST_F(TCheckFixture, StructureChangesUpdateTheParentState) {
  t.SetCheckState(x, TCheckState::csCheckedNormal);
  EXPECT_EQ(t.CheckState(p), TCheckState::csMixedNormal);
  t.DeleteNode(y);
  t.DeleteNode(z);
  EXPECT_EQ(t.CheckState(p), TCheckState::csCheckedNormal) << "only checked children are left";
  TVirtualNode *q = Add(t, nullptr, "q");
  t.SetCheckType(q, TCheckType::ctTriStateCheckBox);
  // The parent that receives the node is recomputed as well: q was unchecked and now has one
  // child, which is checked.
  t.MoveTo(x, q);
  EXPECT_EQ(t.CheckState(q), TCheckState::csCheckedNormal);
  // The tri-state rule is left out here because p has lost its last child and has nothing to
  // derive its state from.
  EXPECT_TRUE(TreeChecker::IsConsistent(t, {.TriStateConsistent = false}));
  t.ClearChecked();
  EXPECT_EQ(t.CheckState(x), TCheckState::csUncheckedNormal);
  EXPECT_EQ(t.CheckState(q), TCheckState::csUncheckedNormal);
}

TEST_F(TCheckFixture, ClickingTheBoxTogglesAndRecordsTheMouse) {
  t.ClickCheckBox(p);
  EXPECT_EQ(t.CheckState(z), TCheckState::csCheckedNormal);
  EXPECT_EQ(t.MouseHit().HitNode, p);
  EXPECT_EQ(t.MouseHit().HitPosition, THitPosition::hiOnItemCheckBox);
  // Unchecks one child to bring p to mixed, so the clicks on p cover all three starting states:
  // unchecked, mixed and checked.
  t.ClickCheckBox(x);
  EXPECT_EQ(t.CheckState(p), TCheckState::csMixedNormal);
  t.ClickCheckBox(p); // mixed goes to checked
  EXPECT_EQ(t.CheckState(x), TCheckState::csCheckedNormal);
  t.ClickCheckBox(p);
  EXPECT_EQ(t.CheckState(x), TCheckState::csUncheckedNormal);
}

// The depth of a tree comes from its data: no walk may recurse per level. A chain of tri-state nodes far deeper
// than a one-megabyte stack holds frames for is checked from the top (each node asked and reported, bottom
// first), expanded and collapsed from inside, and freed, children before parents, with each node unlinked.
TEST(VirtualTreeDepth, AChainDeeperThanTheStackIsCheckedExpandedAndFreed) {
  SmallStack::Run(SmallStack::OneMegabyte, [] {
    // One megabyte spread over 200000 levels is about 5 bytes per level, less than a single return
    // address, so a recursive walk cannot fit.
    constexpr std::size_t Depth = 200000;
    TTree t;
    t.AutoTriStateTracking = true;
    std::vector<TVirtualNode *> chain;
    for (std::size_t i = 0; i < Depth; ++i) {
      chain.push_back(Add(t, chain.empty() ? nullptr : chain.back(), std::to_string(i)));
      // The last node has no children, so it gets a plain check box and the others derive their
      // state from below.
      t.SetCheckType(chain.back(), i + 1 < Depth ? TCheckType::ctTriStateCheckBox : TCheckType::ctCheckBox);
    }
    std::size_t asked = 0, reported = 0;
    TVirtualNode *firstReported = nullptr;
    t.OnChecking = [&](TBaseVirtualTree &, TVirtualNode *, TCheckState &, bool &) { ++asked; };
    t.OnChecked = [&](TBaseVirtualTree &, TVirtualNode *n) {
      // The counter is tested before it is raised, so only the first report stores its node.
      if (!reported++)
        firstReported = n;
    };
    t.ClickCheckBox(chain.front());
    EXPECT_EQ(asked, Depth);
    EXPECT_EQ(reported, Depth);
    EXPECT_EQ(firstReported, chain.back());
    EXPECT_EQ(t.CheckState(chain.back()), TCheckState::csCheckedNormal);
    EXPECT_EQ(t.CheckState(chain.front()), TCheckState::csCheckedNormal);
    EXPECT_TRUE(TreeChecker::IsConsistent(t));

    // Expansion starts at the given node and goes down; the node above it must stay collapsed.
    t.FullExpand(chain[1]);
    EXPECT_FALSE(t.Expanded(chain[0]));
    EXPECT_TRUE(t.Expanded(chain[Depth / 2]));
    t.FullCollapse(chain[Depth / 2]);
    EXPECT_TRUE(t.Expanded(chain[Depth / 2 - 1]));
    // The node before the last is the deepest one that has a child, so it shows that the collapse
    // reached the bottom.
    EXPECT_FALSE(t.Expanded(chain[Depth - 2]));

    std::size_t freed = 0;
    bool childrenFirst = true, unlinked = true;
    // The results are gathered in flags, where one bad node is enough to turn a flag false for
    // good; they are checked once after the deletion.
    t.OnFreeNode = [&](TBaseVirtualTree &, TVirtualNode *n) {
      childrenFirst = childrenFirst && !n->FirstChild;
      unlinked = unlinked && !n->Parent;
      ++freed;
    };
    t.DeleteNode(chain[Depth / 2]);
    // Indexes 100000 to 199999 are freed and 0 to 99999 stay, 100000 on each side.
    EXPECT_EQ(freed, Depth - Depth / 2);
    EXPECT_TRUE(childrenFirst);
    EXPECT_TRUE(unlinked);
    EXPECT_EQ(t.TotalCount(), Depth / 2);
    // The new end of the chain is a tri-state node without children, so that rule is left out of
    // the check.
    EXPECT_TRUE(TreeChecker::IsConsistent(t, {.TriStateConsistent = false}));

    // Deleting the children of a node with the focus deep below drops the focus once.
    std::size_t focusChanges = 0;
    t.OnFocusChanged = [&](TBaseVirtualTree &, TVirtualNode *) { ++focusChanges; };
    t.SetFocusedNode(chain[Depth / 2 - 1]);
    t.DeleteChildren(chain[3]);
    EXPECT_EQ(t.FocusedNode(), nullptr);
    // One change for setting the focus and one for losing it, however many levels lie between the
    // focus and the deleted children.
    EXPECT_EQ(focusChanges, 2u);
    // chain[0] to chain[3] are left, as `DeleteChildren` keeps the node it is given.
    EXPECT_EQ(t.TotalCount(), 4u);
    t.Clear();
    EXPECT_EQ(t.TotalCount(), 0u);
  });
}

TEST(VirtualTreeUpdate, NestedUpdatesGatherRepaintsIntoOne) {
  TShape s;
  TTree &t = s.Tree;
  std::vector<TRepaintRequest> repaints;
  std::vector<std::pair<TTreeStates, TTreeStates>> states;
  t.OnRepaint = [&](TBaseVirtualTree &, const TRepaintRequest &r) { repaints.push_back(r); };
  t.OnStateChange = [&](TBaseVirtualTree &, TTreeStates e, TTreeStates l) { states.emplace_back(e, l); };
  // Outside an update the request arrives at once and names its node, even though c sits below
  // collapsed parents.
  t.InvalidateNode(s.c);
  ASSERT_EQ(repaints.size(), 1u);
  EXPECT_EQ(repaints[0].Kind, TRepaintRequest::rkNode);
  EXPECT_EQ(repaints[0].Node, s.c);
  repaints.clear();
  t.BeginUpdate();
  t.BeginUpdate();
  t.SetVisible(s.d, false);
  t.InvalidateColumn(0);
  // Takes the count from 2 to 1 only, so the gathered repaints must still be held back.
  t.EndUpdate();
  EXPECT_TRUE(repaints.empty());
  EXPECT_EQ(t.UpdateCount(), 1u);
  t.EndUpdate();
  ASSERT_EQ(repaints.size(), 1u);
  // A visibility change and a column request of different scope are merged into one repaint of the
  // whole tree.
  EXPECT_EQ(repaints[0].Kind, TRepaintRequest::rkTree);
  // The updating state is entered by the first `BeginUpdate` and left by the last `EndUpdate`; the
  // inner pair reports nothing.
  EXPECT_EQ(states, (std::vector<std::pair<TTreeStates, TTreeStates>>{{tsUpdating, 0}, {0, tsUpdating}}));
  t.EndUpdate(); // unbalanced end is harmless
  EXPECT_EQ(t.UpdateCount(), 0u);
}

namespace {
struct TSortFixture : ::testing::Test {
  TTree t;
  void SetUp() override {
    t.AutoSort = true;
    t.Header().AddColumn("Name", 100);
    t.Header().AddColumn("Key", 50, 30);
    // Compares in ascending sense only, with a negative, zero or positive result. The handler is
    // not told the direction, so the tree has to apply it.
    t.OnCompareNodes = [](TBaseVirtualTree &, TVirtualNode *a, TVirtualNode *b, int column, int &r) {
      const TItem &x = TTree::GetNodeData(a), &y = TTree::GetNodeData(b);
      r = column == 0 ? x.Name.compare(y.Name) : x.Key - y.Key;
    };
    // Keys with ties, to see stability: names carry the arrival order.
    for (auto [name, key] : std::vector<std::pair<const char *, int>>{{"d", 2}, {"b", 1}, {"c", 2}, {"a", 1}})
      Add(t, nullptr, name, key);
    // Two children in reverse name order and with equal keys show whether a sort goes below the
    // top level and whether it keeps ties.
    TVirtualNode *d = t.GetFirst();
    Add(t, d, "z", 0);
    Add(t, d, "y", 0);
  }
};
} // namespace

TEST_F(TSortFixture, HeaderChangesSortStablyAndRecursively) {
  EXPECT_EQ(PreOrder(t), "d z y b c a ");
  t.Header().SetSortColumn(1);
  EXPECT_EQ(PreOrder(t), "b a d z y c ") << "ties keep their order";
  t.Header().SetSortDirection(TSortDirection::sdDescending);
  // Not the ascending list reversed: that would give c before d and a before b. Only the groups
  // with keys 2 and 1 change places.
  EXPECT_EQ(PreOrder(t), "d z y c b a ") << "descending keeps ties in order too";
  t.Header().SetSortColumn(0);
  EXPECT_EQ(PreOrder(t), "d z y c b a ");
  t.Header().SetSortDirection(TSortDirection::sdAscending);
  EXPECT_EQ(PreOrder(t), "a b c d y z ");
  EXPECT_TRUE(TreeChecker::IsConsistent(t));
  // Two columns exist, so 0 and 1 are the valid indexes.
  EXPECT_THROW(t.Header().SetSortColumn(2), std::out_of_range);
}

TEST_F(TSortFixture, NewNodesAreSortedInWhenTheUpdateEndsUntilSortingStops) {
  t.Header().SetSortColumn(0);
  auto version = t.OrderVersion();
  t.BeginUpdate();
  Add(t, nullptr, "aa");
  // While the update is open the new node stands at the end, unsorted.
  EXPECT_EQ(PreOrder(t), "a b c d y z aa ");
  t.EndUpdate();
  EXPECT_EQ(PreOrder(t), "a aa b c d y z ");
  EXPECT_GT(t.OrderVersion(), version);
  t.Header().SetSortColumn(NoColumn);
  t.BeginUpdate();
  Add(t, nullptr, "0");
  t.EndUpdate();
  // By name "0" would come first; it stays last because no column asks for sorting.
  EXPECT_EQ(PreOrder(t), "a aa b c d y z 0 ") << "without a sort column nodes are appended";
}

TEST_F(TSortFixture, NewNodesMergeInWhileSiblingsInPlaceKeepTheirOrder) {
  t.Header().SetSortColumn(1); // b a d c (keys 1 1 2 2)
  EXPECT_EQ(PreOrder(t), "b a d z y c ");
  // Written straight into the data, so the tree is not told and b keeps its place until a full
  // sort.
  TTree::GetNodeData(t.GetFirst()).Key = 9; // b changes, but stays where it is
  t.BeginUpdate();
  Add(t, nullptr, "n2", 2);
  Add(t, nullptr, "n0", 0);
  Add(t, nullptr, "n1", 1);
  t.EndUpdate();
  // The order fits comparing from the end: n2 (2) stays behind c (2), n1 (1) passes c and d and
  // stops behind a (1), n0 (0) passes a and b. Comparing from the front would put n1 before b,
  // whose key is now 9.
  EXPECT_EQ(PreOrder(t), "n0 b a n1 d z y c n2 ") << "new nodes go after the equal ones already there";
  EXPECT_TRUE(TreeChecker::IsConsistent(t));

  // When the first new node leaves before the sort, the parent is sorted as a whole.
  t.BeginUpdate();
  TVirtualNode *m = Add(t, nullptr, "m", 5);
  Add(t, nullptr, "k", 1);
  // Takes the first new node out of the top level and puts it below n0, while k is still waiting
  // to be sorted in.
  t.MoveTo(m, t.GetFirst());
  t.EndUpdate();
  EXPECT_EQ(PreOrder(t), "n0 m a n1 k d z y c n2 b ") << "b, changed, moves to its place now";
  EXPECT_TRUE(TreeChecker::IsConsistent(t));
}

// Large sorted parents splice new children in and give them keys between their neighbours'; the order must
// always be what a stable merge of the siblings in place with the sorted new ones gives.
TEST(VirtualTreeSorting, SortingInOnALargeParentIsAStableMerge) {
  // The fixed seed gives the same rounds on every run, so a reported round number can be
  // reproduced.
  std::mt19937 rng(7);
  TTree t;
  t.AutoSort = true;
  t.Header().AddColumn("Key", 50);
  t.OnCompareNodes = [](TBaseVirtualTree &, TVirtualNode *a, TVirtualNode *b, int, int &r) {
    r = TTree::GetNodeData(a).Key - TTree::GetNodeData(b).Key;
  };
  // Must order exactly as `OnCompareNodes` does, since the expected list is built with it.
  auto less = [](TVirtualNode *a, TVirtualNode *b) { return TTree::GetNodeData(a).Key < TTree::GetNodeData(b).Key; };
  TVirtualNode *p = Add(t, nullptr, "p");
  std::vector<TVirtualNode *> expected;
  // 200 nodes share 20 possible keys, so ties are certain and stability matters.
  for (int i = 0; i < 200; ++i)
    expected.push_back(Add(t, p, "", static_cast<int>(rng() % 20)));
  t.Header().SetSortColumn(0);
  std::stable_sort(expected.begin(), expected.end(), less);
  for (int round = 0; round < 300; ++round) {
    std::vector<TVirtualNode *> fresh;
    t.BeginUpdate();
    if (rng() % 7 == 0 && !expected.empty()) { // a sibling in place moves to the end: it counts as new
      auto it = expected.begin() + static_cast<std::ptrdiff_t>(rng() % expected.size());
      // The moved node goes into `fresh` before the added ones, which is also its place among the
      // new siblings; the stable sort below relies on that order for equal keys.
      fresh.push_back(*it);
      t.MoveTo(*it, p);
      expected.erase(it);
    }
    // Every 25th round adds 400 more nodes, so both small and large batches are merged in.
    int count = static_cast<int>(rng() % 30) + (round % 25 == 0 ? 400 : 0);
    for (int i = 0; i < count; ++i)
      fresh.push_back(Add(t, p, "", static_cast<int>(rng() % 20)));
    // The victim is taken from `expected` alone, so no pointer in `fresh` can go stale.
    if (rng() % 5 == 0 && !expected.empty()) {
      auto it = expected.begin() + static_cast<std::ptrdiff_t>(rng() % expected.size());
      t.DeleteNode(*it);
      expected.erase(it);
    }
    t.EndUpdate();
    std::stable_sort(fresh.begin(), fresh.end(), less);
    std::vector<TVirtualNode *> merged;
    // On equal keys `std::merge` takes from the first range, so nodes already in place come before
    // the new ones.
    std::merge(expected.begin(), expected.end(), fresh.begin(), fresh.end(), std::back_inserter(merged), less);
    expected = merged;
    std::vector<TVirtualNode *> actual;
    // The bound lets the list grow to one more than the child count, so a chain that is too long
    // or loops ends here and fails the comparison.
    for (TVirtualNode *c = p->FirstChild; c && actual.size() <= p->ChildCount; c = c->NextSibling)
      actual.push_back(c); // bounded: a broken chain may loop
    // Stops at the first difference, because each round builds on the list of the round before.
    ASSERT_EQ(actual, expected) << "round " << round;
    ASSERT_TRUE(TreeChecker::IsConsistent(t)) << "round " << round;
  }
}

TEST(VirtualTreeHeader, WidthsKeepTheirMinimumAndSplittersAsk) {
  TTree t;
  t.Header().AddColumn("Name", 206);
  // 110 is the starting width and 80 the minimum.
  t.Header().AddColumn("Duration", 110, 80, TAlignment::taRightJustify);
  std::vector<int> resized;
  t.OnColumnResize = [&](TBaseVirtualTree &, int c) { resized.push_back(c); };
  // 20 is raised to 80. That still changes the width from 110, so one resize event is due; setting
  // 80 again gives none.
  t.Header().SetColumnWidth(1, 20);
  EXPECT_EQ(t.Header().ColumnWidth(1), 80);
  t.Header().SetColumnWidth(1, 80);
  EXPECT_EQ(resized, (std::vector<int>{1})) << "no event when nothing changed";
  t.OnCanSplitterResizeColumn = [](TBaseVirtualTree &, int c, bool &allowed) { allowed = c == 0; };
  // 150 is above the minimum, so only the handler's refusal can keep the width at 80.
  t.DragColumnSplitter(1, 150);
  EXPECT_EQ(t.Header().ColumnWidth(1), 80);
  t.DragColumnSplitter(0, 150);
  EXPECT_EQ(t.Header().ColumnWidth(0), 150);
  EXPECT_THROW(t.Header().Column(5), std::out_of_range);
}

TEST(VirtualTreeSelection, FocusAndSelectionFollowDeletes) {
  TShape s;
  TTree &t = s.Tree;
  std::vector<TVirtualNode *> changes, focus;
  t.OnChange = [&](TBaseVirtualTree &, TVirtualNode *n) { changes.push_back(n); };
  t.OnFocusChanged = [&](TBaseVirtualTree &, TVirtualNode *n) { focus.push_back(n); };
  t.SetSelected(s.c, true);
  t.SetSelected(s.d, true);
  t.SetFocusedNode(s.c);
  EXPECT_EQ(t.SelectedCount(), 2u);
  // c goes with its parent and takes the focus and one of the two selections along; d stays
  // selected.
  t.DeleteNode(s.b);
  EXPECT_EQ(t.FocusedNode(), nullptr);
  EXPECT_EQ(t.SelectedCount(), 1u);
  EXPECT_EQ(focus, (std::vector<TVirtualNode *>{s.c, nullptr}));
  EXPECT_TRUE(TreeChecker::IsConsistent(t));
  t.ClearSelection();
  EXPECT_EQ(t.SelectedCount(), 0u);
  // Clearing the selection is reported with a null node, as it concerns no single one.
  EXPECT_EQ(changes.back(), nullptr);
  EXPECT_TRUE(TreeChecker::IsConsistent(t));
}

TEST(TreeCheckerSelfTest, ReportsBrokenLinksAndCounts) {
  TShape s;
  // c now names a as its parent while b still lists it as a child, and the child count of a is one
  // too high: two independent faults, hence at least two problems.
  s.c->Parent = s.a; // break it on purpose
  ++s.a->ChildCount;
  auto problems = TreeChecker::Problems(s.Tree);
  EXPECT_GE(problems.size(), 2u);
  // Both changes are undone before the tree is destroyed, since freeing follows these links. The
  // last check also shows that the checker reports nothing on an intact tree.
  s.c->Parent = s.b;
  --s.a->ChildCount;
  EXPECT_TRUE(TreeChecker::Problems(s.Tree).empty());
}
