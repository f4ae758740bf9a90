// What a tree tells its view: each change of structure and state as it happens, with the nodes in the state the
// view needs them (still linked when they are about to go, in place when they came).
#include "VirtualTrees/VirtualTrees.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace VirtualTrees;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using TTree = TVirtualStringTree<std::string>;

// The null test must come first, and the root test before the data is read: the root is the one
// node without a parent and gets a fixed name here.
std::string NameOf(const TVirtualNode *node) {
  if (!node)
    return "-";
  if (!node->Parent)
    return "root";
  return TTree::GetNodeData(node);
}

// Logs every call as one line; repaint requests only when asked, since nearly every change makes one.
struct TRecorder : TTreeObserver {
  std::vector<std::string> Log;
  bool Repaints = false;
  void Add(std::string line) { Log.push_back(std::move(line)); }

  // The new node's own name is left out because the notice comes from within AddChild, before the
  // caller has filled in the data.
  void NodeInserted(TBaseVirtualTree &, TVirtualNode *node) override {
    // Already in place: the last child of its parent.
    Add("inserted under " + NameOf(node->Parent) + (node->Parent->LastChild == node ? "" : " (not last)"));
  }
  // Reads the parent through the node, which works only while the node is still linked.
  void NodeRemoving(TBaseVirtualTree &, TVirtualNode *node) override {
    Add("removing " + NameOf(node) + " from " + NameOf(node->Parent));
  }
  // One notice stands for all children; the count is read before they go, so it shows how many are
  // about to be removed.
  void ChildrenRemoving(TBaseVirtualTree &, TVirtualNode *parent) override {
    Add("removing children of " + NameOf(parent) + " (" + std::to_string(parent->ChildCount) + ")");
  }
  void ChildrenReordered(TBaseVirtualTree &, TVirtualNode *parent) override { Add("reordered " + NameOf(parent)); }
  // The state is asked from the tree and not passed in, so the log shows that the change was
  // already made when the notice came.
  void NodeVisibilityChanged(TBaseVirtualTree &t, TVirtualNode *node) override {
    Add("visible " + NameOf(node) + " " + std::to_string(t.IsVisible(node)));
  }
  void NodeExpandedChanged(TBaseVirtualTree &t, TVirtualNode *node) override {
    Add("expanded " + NameOf(node) + " " + std::to_string(t.Expanded(node)));
  }
  // A null node means the selection as a whole was cleared.
  void SelectionChanged(TBaseVirtualTree &t, TVirtualNode *node) override {
    Add(node ? "selected " + NameOf(node) + " " + std::to_string(t.Selected(node)) : "selection cleared");
  }
  void FocusChanged(TBaseVirtualTree &, TVirtualNode *node) override { Add("focus " + NameOf(node)); }
  void HeaderChanged(TBaseVirtualTree &, int column) override { Add("header " + std::to_string(column)); }
  void RepaintRequested(TBaseVirtualTree &, const TRepaintRequest &r) override {
    if (Repaints)
      Add(r.Kind == TRepaintRequest::rkNode ? "repaint " + NameOf(r.Node) : "repaint tree");
  }
  void TreeDestroying(TBaseVirtualTree &t) override { Add("destroying, " + std::to_string(t.TotalCount()) + " left"); }
};

//   a ── b
//     └─ c
//   d
struct TFixture {
  // The recorder is declared after the tree and so is destroyed before it; the destructor below
  // depends on this order being known.
  TTree Tree;
  TRecorder Heard;
  TVirtualNode *a, *b, *c, *d;
  TFixture() {
    a = Add(nullptr, "a");
    b = Add(a, "b");
    c = Add(a, "c");
    d = Add(nullptr, "d");
    Tree.Header().AddColumn("Name", 100);
    Tree.OnCompareNodes = [](TBaseVirtualTree &, TVirtualNode *x, TVirtualNode *y, int, int &r) {
      r = TTree::GetNodeData(x).compare(TTree::GetNodeData(y));
    };
    // Attached last, so that building the nodes and the column leaves the log empty.
    Tree.SetTreeObserver(&Heard);
  }
  // Detaches while both members still exist. Otherwise the dying tree would report its end to a
  // recorder that is already gone.
  ~TFixture() { Tree.SetTreeObserver(nullptr); }
  // The node is announced and linked first and gets its name afterwards. The node pointers kept by
  // the fixture are not cleared when a test deletes their nodes.
  TVirtualNode *Add(TVirtualNode *parent, std::string name) {
    TVirtualNode *n = Tree.AddChild(parent);
    TTree::GetNodeData(n) = std::move(name);
    return n;
  }
};

TEST(TreeObserver, EachChangeIsToldOnceWithTheNodesAsTheViewNeedsThem) {
  struct TCase {
    const char *Name;
    std::function<void(TFixture &)> Change;
    std::vector<std::string> Expected;
  };
  // Removing a subtree is told once for its top node: deleting a says nothing of b and c, and
  // Clear counts the two top nodes, not all four. A move is a removal followed by an insertion.
  // Sorting the whole tree passes a null parent, logged as "-", and a header change not tied to
  // one column passes -1.
  const TCase cases[] = {
      {"append", [](TFixture &f) { f.Add(f.a, "e"); }, {"inserted under a"}},
      {"delete a subtree", [](TFixture &f) { f.Tree.DeleteNode(f.a); }, {"removing a from root"}},
      {"delete children", [](TFixture &f) { f.Tree.DeleteChildren(f.a); }, {"removing children of a (2)"}},
      {"delete children of a leaf", [](TFixture &f) { f.Tree.DeleteChildren(f.b); }, {}},
      {"clear", [](TFixture &f) { f.Tree.Clear(); }, {"removing children of root (2)"}},
      {"move", [](TFixture &f) { f.Tree.MoveTo(f.b, f.d); }, {"removing b from a", "inserted under d"}},
      {"sort one parent",
       [](TFixture &f) { f.Tree.Sort(f.a, 0, TSortDirection::sdDescending, false); },
       {"reordered a"}},
      {"sort the tree", [](TFixture &f) { f.Tree.SortTree(0, TSortDirection::sdDescending); }, {"reordered -"}},
      {"hide, show",
       [](TFixture &f) {
         f.Tree.SetVisible(f.b, false);
         // Repeating the same state must stay silent; two lines are expected from three calls.
         f.Tree.SetVisible(f.b, false);
         f.Tree.SetVisible(f.b, true);
       },
       {"visible b 0", "visible b 1"}},
      {"expand, collapse",
       [](TFixture &f) {
         f.Tree.SetExpanded(f.a, true);
         f.Tree.SetExpanded(f.a, true);
         // Collapsing everything reports only a, the one node that was expanded.
         f.Tree.FullCollapse();
       },
       {"expanded a 1", "expanded a 0"}},
      {"select, clear",
       [](TFixture &f) {
         f.Tree.SetSelected(f.c, true);
         f.Tree.ClearSelection();
       },
       {"selected c 1", "selection cleared"}},
      {"focus, then delete the focused node",
       [](TFixture &f) {
         f.Tree.SetFocusedNode(f.c);
         // The focus is lost after the removal is announced, so the view hears the node go first
         // and then gets a null focus.
         f.Tree.DeleteNode(f.c);
       },
       {"focus c", "removing c from a", "focus -"}},
      {"column width", [](TFixture &f) { f.Tree.Header().SetColumnWidth(0, 120); }, {"header 0"}},
      {"sort column and a new column",
       [](TFixture &f) {
         f.Tree.Header().SetSortColumn(0);
         f.Tree.Header().AddColumn("Duration", 50);
       },
       {"header -1", "header -1"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh tree for each case, since many changes delete or move nodes that the next case
    // needs.
    TFixture f;
    c.Change(f);
    EXPECT_THAT(f.Heard.Log, ElementsAreArray(c.Expected));
  }
}

TEST(TreeObserver, StructureIsToldAtOnceInUpdateModeWhileRepaintsWaitForItsEnd) {
  TFixture f;
  f.Heard.Repaints = true;
  f.Tree.AutoSort = true;
  f.Tree.Header().SetSortColumn(0);
  // Drops what setting the sort column has logged, so the log starts with the update.
  f.Heard.Log.clear();
  f.Tree.BeginUpdate();
  f.Add(f.a, "a0"); // sorts before b and c when the update ends
  // Repaints are being logged, yet this request must leave no line until the update ends.
  f.Tree.InvalidateNode(f.b);
  EXPECT_THAT(f.Heard.Log, ElementsAre("inserted under a"));
  f.Tree.EndUpdate();
  // Guards the iterator arithmetic below, and asks for at least one repaint: Each would also
  // accept an empty range.
  ASSERT_GE(f.Heard.Log.size(), 3u);
  EXPECT_THAT(std::vector(f.Heard.Log.begin(), f.Heard.Log.begin() + 2),
              ElementsAre("inserted under a", "reordered a"));
  EXPECT_THAT(std::vector(f.Heard.Log.begin() + 2, f.Heard.Log.end()), Each(std::string("repaint tree")));
  // Reaches the first child through the root as well, which shows that a is still the first top
  // node and that the links agree after the sort.
  EXPECT_EQ(f.a->FirstChild, f.Tree.RootNode()->FirstChild->FirstChild);
  EXPECT_EQ(NameOf(f.a->FirstChild), "a0");
}

TEST(TreeObserver, ADyingTreeRemovesItsNodesBeforeItSaysItGoes) {
  // Declared outside the block so that it outlives the tree and can hear its destructor.
  TRecorder heard;
  {
    TTree tree;
    TTree::GetNodeData(tree.AddChild(nullptr)) = "x";
    // Attached after the node was added, so the insertion is not logged. The count of 0 in the
    // last line shows that the nodes are gone by the time the tree announces its end.
    tree.SetTreeObserver(&heard);
  }
  EXPECT_THAT(heard.Log, ElementsAre("removing children of root (1)", "destroying, 0 left"));
}

} // namespace
