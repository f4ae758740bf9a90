#include "TreeChecker.h"

#include <sstream>

namespace TreeChecker {

using namespace VirtualTrees;

namespace {

struct TWalker {
  const TBaseVirtualTree &Tree;
  TOptions Options;
  std::vector<std::string> Out;
  std::size_t Nodes = 0;
  std::size_t Selected = 0;
  bool FocusedSeen = false;

  void Fail(const std::string &where, const std::string &what) { Out.push_back(where + ": " + what); }

  void Walk(const TVirtualNode *node, const std::string &where) {
    std::uint32_t count = 0, visible = 0, checked = 0, mixed = 0, unchecked = 0;
    const TVirtualNode *prev = nullptr;
    for (const TVirtualNode *c = node->FirstChild; c; c = c->NextSibling) {
      std::string at = where.empty() ? std::to_string(count) : where + "/" + std::to_string(count);
      if (count > Tree.TotalCount()) {
        Fail(at, "sibling chain does not end (cycle?)");
        return;
      }
      if (c->Parent != node)
        Fail(at, "parent link does not point to the parent");
      if (c->PrevSibling != prev)
        Fail(at, "previous-sibling link is wrong");
      if (prev && !(prev->OrderKey < c->OrderKey))
        Fail(at, "order key not above the previous sibling's");
      ++count;
      ++Nodes;
      if (Tree.IsVisible(c))
        ++visible;
      if (Tree.Selected(c))
        ++Selected;
      if (c == Tree.FocusedNode())
        FocusedSeen = true;
      if (c->CheckType != TCheckType::ctNone) {
        if (IsChecked(c->CheckState))
          ++checked;
        else if (IsMixed(c->CheckState))
          ++mixed;
        else
          ++unchecked;
      }
      Walk(c, at);
      prev = c;
    }
    std::string self = where.empty() ? "root" : where;
    if (node->LastChild != prev)
      Fail(self, "last-child link is wrong");
    if ((node->FirstChild == nullptr) != (count == 0))
      Fail(self, "first-child link is wrong");
    if (node->ChildCount != count)
      Fail(self, "child count " + std::to_string(node->ChildCount) + ", has " + std::to_string(count));
    if (node->VisibleChildCount != visible)
      Fail(self, "visible child count " + std::to_string(node->VisibleChildCount) + ", has " + std::to_string(visible));
    if (node->CheckedChildCount != checked || node->MixedChildCount != mixed || node->UncheckedChildCount != unchecked)
      Fail(self, "check counts of the children are wrong");
    if (Options.TriStateConsistent && node != Tree.RootNode() && node->CheckType == TCheckType::ctTriStateCheckBox &&
        !IsDisabled(node->CheckState) && checked + mixed + unchecked > 0 &&
        node->CheckState != TBaseVirtualTree::StateFromChildren(node))
      Fail(self, "tri-state check state does not follow the children");
  }
};

} // namespace

std::vector<std::string> Problems(const TBaseVirtualTree &tree, TOptions options) {
  TWalker w{tree, options, {}};
  const TVirtualNode *root = tree.RootNode();
  if (root->Parent || root->PrevSibling || root->NextSibling)
    w.Fail("root", "root has a parent or siblings");
  w.Walk(root, "");
  if (w.Nodes != tree.TotalCount())
    w.Fail("tree", "total count " + std::to_string(tree.TotalCount()) + ", has " + std::to_string(w.Nodes));
  if (w.Selected != tree.SelectedCount())
    w.Fail("tree", "selected count " + std::to_string(tree.SelectedCount()) + ", has " + std::to_string(w.Selected));
  if (tree.FocusedNode() && !w.FocusedSeen)
    w.Fail("tree", "focused node is not in the tree");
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
