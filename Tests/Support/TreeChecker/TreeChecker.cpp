/*
 * Walks a tree once and collects a message for each mismatch instead of stopping at the first.
 * Walk goes through the nodes in pre-order and has CheckChildren compare each node's links and
 * counts with its actual child chain, while it keeps Path current for the messages and adds up
 * totals. Problems then compares those totals with the tree's own, so it must read them after the
 * walk. IsConsistent turns the list into a test result. Bounds taken from the tree's total count
 * make the walk end even when links form a cycle.
 */
#include "TreeChecker.h"

#include <cstdint>
#include <sstream>

namespace TreeChecker {

using namespace VirtualTrees;

namespace {

struct TWalker {
  const TBaseVirtualTree &Tree;
  TOptions Options;
  std::vector<std::string> Out;
  // These totals leave out the root, which Walk checks but doesn't count.
  std::size_t Nodes = 0;
  std::size_t Selected = 0;
  std::size_t Hidden = 0;
  bool FocusedSeen = false;
  // Child positions from the root down to the node being checked; names it in a message ("0/3/1").
  std::vector<std::uint32_t> Path;

  // Names the node that the first entries of Path lead to: with Path 0, 3, 1, two levels give
  // "0/3". levels must not exceed the length of Path.
  std::string Where(std::size_t levels) const {
    if (levels == 0)
      return "root";
    std::string s;
    for (std::size_t i = 0; i < levels; ++i)
      s += (i ? "/" : "") + std::to_string(Path[i]);
    return s;
  }
  void Fail(const std::string &where, const std::string &what) { Out.push_back(where + ": " + what); }

  // The node's links to its children and the counts it keeps of them. Returns false when the sibling chain
  // does not end, so that the walk does not follow it.
  bool CheckChildren(const TVirtualNode *node) {
    const std::size_t level = Path.size();
    auto where = [&](std::uint32_t child) {
      std::string s = level == 0 ? "" : Where(level) + "/";
      return s + std::to_string(child);
    };
    std::uint32_t count = 0, visible = 0, checked = 0, mixed = 0, unchecked = 0;
    const TVirtualNode *prev = nullptr;
    for (const TVirtualNode *c = node->FirstChild; c; c = c->NextSibling) {
      // count holds the children already passed. With a total of 3 the fifth step fails, which a
      // chain without a repeat can't reach if the total is right. The checks after the loop are
      // then skipped, as the counts would mean nothing.
      if (count > Tree.TotalCount()) {
        Fail(where(count), "sibling chain does not end (cycle?)");
        return false;
      }
      if (c->Parent != node)
        Fail(where(count), "parent link does not point to the parent");
      if (c->PrevSibling != prev)
        Fail(where(count), "previous-sibling link is wrong");
      // Keys must rise strictly; two equal neighbours are reported too.
      if (prev && !(prev->OrderKey < c->OrderKey))
        Fail(where(count), "order key not above the previous sibling's");
      ++count;
      if (Tree.IsVisible(c))
        ++visible;
      // A child without a check type belongs to none of the three counts, so their sum may be
      // below the child count.
      if (c->CheckType != TCheckType::ctNone) {
        if (IsChecked(c->CheckState))
          ++checked;
        else if (IsMixed(c->CheckState))
          ++mixed;
        else
          ++unchecked;
      }
      prev = c;
    }
    // Named only when something is wrong: a name costs the node's depth.
    auto self = [&] { return Where(level); };
    // prev is now the last child reached, or null without children, in which case LastChild must
    // be null as well.
    if (node->LastChild != prev)
      Fail(self(), "last-child link is wrong");
    if ((node->FirstChild == nullptr) != (count == 0))
      Fail(self(), "first-child link is wrong");
    if (node->ChildCount != count)
      Fail(self(), "child count " + std::to_string(node->ChildCount) + ", has " + std::to_string(count));
    if (node->VisibleChildCount != visible)
      Fail(self(),
           "visible child count " + std::to_string(node->VisibleChildCount) + ", has " + std::to_string(visible));
    if (node->CheckedChildCount != checked || node->MixedChildCount != mixed || node->UncheckedChildCount != unchecked)
      Fail(self(), "check counts of the children are wrong");
    // The root, disabled nodes and nodes without a checkable child are exempt: their state need
    // not follow from children.
    if (Options.TriStateConsistent && node != Tree.RootNode() && node->CheckType == TCheckType::ctTriStateCheckBox &&
        !IsDisabled(node->CheckState) && checked + mixed + unchecked > 0 &&
        node->CheckState != TBaseVirtualTree::StateFromChildren(node))
      Fail(self(), "tri-state check state does not follow the children");
    return true;
  }

  // Pre-order over the child links, with a stack of its own (trees may be deeper than the call stack allows)
  // and without trusting the parent links that it checks.
  void Walk() {
    // Holds the parent of the current node on top, with the root at the bottom. In the loop it is
    // as long as Path, so both are pushed and popped together.
    std::vector<const TVirtualNode *> ancestors{Tree.RootNode()};
    if (!CheckChildren(Tree.RootNode()))
      return;
    const TVirtualNode *n = Tree.RootNode()->FirstChild;
    if (n)
      Path.push_back(0);
    while (n) {
      // Stops a descent through child links that lead back to an ancestor, which the bound on a
      // single sibling chain can't see.
      if (++Nodes > Tree.TotalCount() + 1) {
        Fail("tree", "more nodes than the total count (cycle?)");
        return;
      }
      if (Tree.Selected(n))
        ++Selected;
      if (!Tree.IsVisible(n))
        ++Hidden;
      if (n == Tree.FocusedNode())
        FocusedSeen = true;
      const bool chainEnds = CheckChildren(n);
      // A node whose child chain doesn't end is not entered, but the walk goes on with its
      // siblings.
      if (chainEnds && n->FirstChild) {
        ancestors.push_back(n);
        Path.push_back(0);
        n = n->FirstChild;
        continue;
      }
      // Climbs to the nearest ancestor with a next sibling. From a last child 0/3/1 it returns to
      // 0/3, and the step below moves on to 0/4. The root is never popped; after the last
      // top-level node n becomes null and the walk ends.
      while (!n->NextSibling && ancestors.size() > 1) {
        n = ancestors.back();
        ancestors.pop_back();
        Path.pop_back();
      }
      n = n->NextSibling;
      ++Path.back();
    }
  }
};

} // namespace

std::vector<std::string> Problems(const TBaseVirtualTree &tree, TOptions options) {
  // The values follow the order of TWalker's fields, so a field added or moved there must be
  // matched here.
  TWalker w{tree, options, {}, 0, 0, 0, false, {}};
  const TVirtualNode *root = tree.RootNode();
  if (root->Parent || root->PrevSibling || root->NextSibling)
    w.Fail("root", "root has a parent or siblings");
  w.Walk();
  // After a walk that was cut short these totals are incomplete, so such a tree can also draw
  // count messages that only follow from the first problem.
  if (w.Nodes != tree.TotalCount())
    w.Fail("tree", "total count " + std::to_string(tree.TotalCount()) + ", has " + std::to_string(w.Nodes));
  if (w.Hidden != tree.HiddenCount())
    w.Fail("tree", "hidden count " + std::to_string(tree.HiddenCount()) + ", has " + std::to_string(w.Hidden));
  if (w.Selected != tree.SelectedCount())
    w.Fail("tree", "selected count " + std::to_string(tree.SelectedCount()) + ", has " + std::to_string(w.Selected));
  if (tree.FocusedNode() && !w.FocusedSeen)
    w.Fail("tree", "focused node is not in the tree");
  // Checked in one direction only: an update count above zero without the state flag is not
  // reported.
  if (tree.UpdateCount() == 0 && (tree.TreeStates() & tsUpdating))
    w.Fail("tree", "updating state without an update");
  return w.Out;
}

::testing::AssertionResult IsConsistent(const TBaseVirtualTree &tree, TOptions options) {
  auto problems = Problems(tree, options);
  if (problems.empty())
    return ::testing::AssertionSuccess();
  std::ostringstream s;
  for (const auto &p : problems)
    s << "\n  " << p;
  return ::testing::AssertionFailure() << problems.size() << " tree problem(s):" << s.str();
}

} // namespace TreeChecker
