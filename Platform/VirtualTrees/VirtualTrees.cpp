/*
 * Keeps a tree of linked nodes with check boxes, selection, expansion, cached heights and a
 * sortable header, and asks its owner for texts, images and comparisons through handlers. Link and
 * Unlink hold the sibling links and the parents' counters together, and check box propagation
 * reads those counters instead of walking the children. Between BeginUpdate and EndUpdate repaints
 * and sorting are put off, then settled when the outermost update ends. Siblings carry rising
 * order keys, which let two nodes be compared by position without walking lists. The observer
 * hears of a removal before the links change and of an insertion after.
 */
#include "VirtualTrees/VirtualTrees.h"

#include "System/ScopeGuard.h"

#include <algorithm>
#include <stdexcept>

namespace VirtualTrees {

// ---------------------------------------------------------------- header

int TVTHeader::AddColumn(std::string text, int width, int minWidth, TAlignment alignment) {
  // A width below the minimum is raised to it: width 20 with minimum 50 gives 50.
  FColumns.push_back(TVirtualTreeColumn{std::move(text), std::max(width, minWidth), minWidth, alignment});
  if (FTree.FObserver)
    FTree.FObserver->HeaderChanged(FTree, NoColumn);
  return static_cast<int>(FColumns.size()) - 1;
}

const TVirtualTreeColumn &TVTHeader::Column(int index) const {
  if (index < 0 || index >= ColumnCount())
    throw std::out_of_range("tree header: no column " + std::to_string(index));
  return FColumns[static_cast<std::size_t>(index)];
}

void TVTHeader::SetColumnWidth(int index, int width) {
  Column(index); // range check
  auto &col = FColumns[static_cast<std::size_t>(index)];
  width = std::max(width, col.MinWidth);
  if (width == col.Width)
    return;
  col.Width = width;
  FTree.ColumnWidthChanged(index);
}

void TVTHeader::SetColumnMinWidth(int index, int minWidth) {
  Column(index); // range check
  FColumns[static_cast<std::size_t>(index)].MinWidth = minWidth;
  // Passing the current width back applies the new minimum: a column of 40 with a new minimum of
  // 60 grows to 60 and reports it, while a lower minimum changes no width.
  SetColumnWidth(index, FColumns[static_cast<std::size_t>(index)].Width);
}

void TVTHeader::SetSortColumn(int column) {
  if (column != NoColumn)
    Column(column);
  if (column == FSortColumn)
    return;
  FSortColumn = column;
  FTree.SortChanged();
}

void TVTHeader::SetSortDirection(TSortDirection direction) {
  if (direction == FSortDirection)
    return;
  FSortDirection = direction;
  FTree.SortChanged();
}

// ---------------------------------------------------------------- structure

TBaseVirtualTree::TBaseVirtualTree() : FHeader(*this) {
  // The root is not a node of the owner's. It counts as visible and expanded so that its children
  // are not hidden by it, and as initialized so that it is not taken for a node awaiting
  // OnInitNode.
  FRoot.Flags = TVirtualNode::nfVisible | TVirtualNode::nfExpanded | TVirtualNode::nfInitialized;
}

TBaseVirtualTree::~TBaseVirtualTree() {
  if (FObserver)
    FObserver->TreeDestroying(*this);
}

void TBaseVirtualTree::FreeAllNodes() {
  // Handlers belong to the owner, which may be half gone by now.
  OnFreeNode = nullptr;
  OnChange = nullptr;
  OnFocusChanged = nullptr;
  OnRepaint = nullptr;
  // One report covers the whole tree and goes out while the nodes are still linked, so the
  // observer can still walk them.
  if (FObserver && FRoot.FirstChild)
    FObserver->ChildrenRemoving(*this, &FRoot);
  while (FRoot.FirstChild) {
    TVirtualNode *child = FRoot.FirstChild;
    // FreeSubtree does not unlink the node it is given, so the caller must; otherwise FirstChild
    // would keep pointing at freed memory and this loop would not advance.
    Unlink(child);
    FreeSubtree(child);
  }
}

// Adds or takes away one node's share in its parent's counters. The share follows from the node's
// visible flag, check type and check state, so these must not change between the +1 and the
// matching -1 unless the counters are corrected with them.
void TBaseVirtualTree::CountInParent(TVirtualNode *node, int delta) {
  TVirtualNode *p = node->Parent;
  auto add = [delta](std::uint32_t &c) { c = static_cast<std::uint32_t>(static_cast<std::int64_t>(c) + delta); };
  add(p->ChildCount);
  if (node->Flags & TVirtualNode::nfVisible)
    add(p->VisibleChildCount);
  // Nodes without a check box enter none of the three counters, so their sum can be smaller than
  // ChildCount.
  if (node->CheckType != TCheckType::ctNone) {
    if (IsChecked(node->CheckState))
      add(p->CheckedChildCount);
    else if (IsMixed(node->CheckState))
      add(p->MixedChildCount);
    else
      add(p->UncheckedChildCount);
  }
}

// Appends node as the last child. Totals of the whole tree are left alone here, because MoveTo
// links a node that was counted already.
void TBaseVirtualTree::Link(TVirtualNode *node, TVirtualNode *parent) {
  node->Parent = parent;
  node->NextSibling = nullptr;
  node->PrevSibling = parent->LastChild;
  if (parent->LastChild) {
    parent->LastChild->NextSibling = node;
    if (parent->LastChild->OrderKey == UINT32_MAX) {
      // Keys exhausted by appends: renumber once.
      std::uint32_t k = 0;
      for (TVirtualNode *c = parent->FirstChild; c; c = c->NextSibling)
        c->OrderKey = k++;
    }
    // Appending needs no gap: after a last key of 2048 the new node gets 2049. A later sort
    // spreads the keys again or finds room between them.
    node->OrderKey = parent->LastChild->OrderKey + 1;
  } else {
    parent->FirstChild = node;
    node->OrderKey = 0;
  }
  parent->LastChild = node;
  CountInParent(node, +1);
  MarkSortPending(parent, node);
}

void TBaseVirtualTree::Unlink(TVirtualNode *node) {
  TVirtualNode *p = node->Parent;
  // The kept order holds plain pointers to the children, so it must go before one of them leaves.
  if (!FChildOrder.empty())
    FChildOrder.erase(p);
  for (TPendingSort &pending : FSortPending)
    if (pending.FirstNew == node)
      pending.FirstNew = nullptr; // the new ones cannot be told apart any more: sort them all
  // Must run while node->Parent is still set and before the owner or a sort sees the shorter list.
  CountInParent(node, -1);
  if (node->PrevSibling)
    node->PrevSibling->NextSibling = node->NextSibling;
  else
    p->FirstChild = node->NextSibling;
  if (node->NextSibling)
    node->NextSibling->PrevSibling = node->PrevSibling;
  else
    p->LastChild = node->PrevSibling;
  node->Parent = node->PrevSibling = node->NextSibling = nullptr;
}

TVirtualNode *TBaseVirtualTree::AddChild(TVirtualNode *parent) {
  parent = Resolve(parent);
  TVirtualNode *node = NewNode();
  // A new node starts visible, collapsed and uninitialized; OnInitNode is not raised at this
  // point.
  node->Flags = TVirtualNode::nfVisible;
  ++FTotalCount;
  Link(node, parent);
  if (FObserver)
    FObserver->NodeInserted(*this, node);
  // A collapsed parent counts as well, since IsFullyVisible does not look at the node's own
  // expansion; its first child may change how the parent itself is drawn.
  if (IsFullyVisible(parent))
    InvalidateNode(parent);
  return node;
}

void TBaseVirtualTree::MoveTo(TVirtualNode *node, TVirtualNode *newParent) {
  newParent = Resolve(newParent);
  // Linking a node below itself would close a ring cut off from the root, and walks up the parents
  // would not end.
  if (node == newParent || IsAncestorOf(node, newParent))
    throw std::invalid_argument("tree: a node cannot move into its own subtree");
  TVirtualNode *old = node->Parent;
  // The observer sees a move as a removal at the old place, with the links still intact, followed
  // by an insertion at the new one. The node itself is not freed, so selection, focus and totals
  // stay.
  if (FObserver)
    FObserver->NodeRemoving(*this, node);
  Unlink(node);
  Link(node, newParent);
  if (FObserver)
    FObserver->NodeInserted(*this, node);
  ++FOrderVersion;
  ++FParentVersion;
  // Both parents had a counted child leave or arrive, so either chain may need a new tri-state
  // value.
  PropagateUp(old);
  PropagateUp(newParent);
  Invalidate();
}

void TBaseVirtualTree::FreeSubtree(TVirtualNode *top) {
  // Children first, so a handler sees a node whose children are already gone, and each node unlinked as the
  // handler sees it. Without recursion: the depth of a tree comes from its data.
  TVirtualNode *node = top;
  for (;;) {
    while (node->FirstChild)
      node = node->FirstChild;
    // The caller has unlinked top already, so reaching it ends the loop. Any other node is
    // unlinked here, which makes the next descent from its parent start at the following child.
    TVirtualNode *parent = node == top ? nullptr : node->Parent;
    if (parent)
      Unlink(node);
    FreeNode(node);
    if (!parent)
      return;
    node = parent;
  }
}

// Takes the node out of everything that refers to it or counts it, then disposes of it. The node
// must be unlinked and childless by now. The totals change here and not in Unlink, because a moved
// node is unlinked without leaving the tree.
void TBaseVirtualTree::FreeNode(TVirtualNode *node) {
  if (node == FFocusedNode)
    FFocusedNode = nullptr;
  if (!FChildOrder.empty())
    FChildOrder.erase(node);
  // A pending sort that names this node as parent would otherwise follow a freed pointer at the
  // end of the update.
  if (!FSortPending.empty())
    FSortPending.erase(std::remove_if(FSortPending.begin(), FSortPending.end(),
                                      [node](const TPendingSort &p) { return p.Parent == node; }),
                       FSortPending.end());
  if (node->Flags & TVirtualNode::nfSelected)
    --FSelectedCount;
  // The handler runs before DisposeNode, so the owner can still reach the node's data to release
  // it.
  if (OnFreeNode)
    OnFreeNode(*this, node);
  --FTotalCount;
  if (!(node->Flags & TVirtualNode::nfVisible))
    --FHiddenCount;
  DisposeNode(node);
}

void TBaseVirtualTree::DeleteChildren(TVirtualNode *node) {
  node = Resolve(node);
  if (!node->FirstChild)
    return;
  // Freeing the focused node drops the focus: whether it was inside shows without climbing from it.
  const bool focused = FFocusedNode;
  if (FObserver)
    FObserver->ChildrenRemoving(*this, node);
  while (node->FirstChild) {
    TVirtualNode *child = node->FirstChild;
    Unlink(child);
    FreeSubtree(child);
  }
  // The root has no check box, so nothing is passed up from it.
  if (node != &FRoot)
    PropagateUp(node);
  // Reported after the last node is freed, so handlers do not meet a half-deleted tree.
  if (focused && !FFocusedNode)
    FocusLost();
  Invalidate();
}

void TBaseVirtualTree::DeleteNode(TVirtualNode *node) {
  if (!node || node == &FRoot)
    return;
  // Unlink clears node->Parent, and PropagateUp needs the parent afterwards.
  TVirtualNode *parent = node->Parent;
  const bool focused = FFocusedNode;
  if (FObserver)
    FObserver->NodeRemoving(*this, node);
  Unlink(node);
  FreeSubtree(node);
  PropagateUp(parent);
  if (focused && !FFocusedNode)
    FocusLost();
  Invalidate();
}

void TBaseVirtualTree::Clear() {
  BeginUpdate();
  // The guard ends the update even if a handler throws, so the tree is not left frozen in update
  // mode.
  System::TScopeGuard endUpdate([this] { EndUpdate(); });
  DeleteChildren(&FRoot);
  // Runs before the guard calls EndUpdate, so no sort is started for the entries left.
  FSortPending.clear();
}

// Top-level nodes have level 0, because the root is not counted.
unsigned TBaseVirtualTree::NodeLevel(const TVirtualNode *node) const {
  unsigned level = 0;
  for (const TVirtualNode *p = node->Parent; p && p != &FRoot; p = p->Parent)
    ++level;
  return level;
}

TVirtualNode *TBaseVirtualTree::GetNext(const TVirtualNode *node) const {
  if (node->FirstChild)
    return node->FirstChild;
  return GetNextNoChild(node);
}

// Climbs until an ancestor has a next sibling, which skips the whole subtree of node. Past the
// last node it gives null, and FullExpand and FullCollapse use the result as the end of a subtree.
TVirtualNode *TBaseVirtualTree::GetNextNoChild(const TVirtualNode *node) const {
  while (node && node != &FRoot) {
    if (node->NextSibling)
      return node->NextSibling;
    node = node->Parent;
  }
  return nullptr;
}

TVirtualNode *TBaseVirtualTree::GetLast() const {
  TVirtualNode *n = FRoot.LastChild;
  while (n && n->LastChild)
    n = n->LastChild;
  return n;
}

// The node before this one in tree order is the last descendant of the previous sibling, found by
// following LastChild; without such a sibling it is the parent. The first top-level node gives
// null, not the root.
TVirtualNode *TBaseVirtualTree::GetPrevious(const TVirtualNode *node) const {
  if (node->PrevSibling) {
    TVirtualNode *n = node->PrevSibling;
    while (n->LastChild)
      n = n->LastChild;
    return n;
  }
  return node->Parent == &FRoot ? nullptr : node->Parent;
}

// A node is not its own ancestor, so callers that must rule that out compare the two separately,
// as MoveTo does.
bool TBaseVirtualTree::IsAncestorOf(const TVirtualNode *ancestor, const TVirtualNode *node) {
  for (const TVirtualNode *p = node->Parent; p; p = p->Parent)
    if (p == ancestor)
      return true;
  return false;
}

// Tells whether a comes before b in tree order. Both are lifted to the same depth and then
// together until they are siblings, where the order keys decide. The two must belong to the same
// tree, or the joint climb would find no common parent.
bool TBaseVirtualTree::PreOrderBefore(const TVirtualNode *a, const TVirtualNode *b) {
  if (a == b)
    return false;
  auto depth = [](const TVirtualNode *n) {
    unsigned d = 0;
    for (; n->Parent; n = n->Parent)
      ++d;
    return d;
  };
  unsigned da = depth(a), db = depth(b);
  // Lift the deeper one; an ancestor comes before its descendants.
  while (da > db) {
    a = a->Parent;
    --da;
    // b is an ancestor of a and therefore comes first.
    if (a == b)
      return false;
  }
  while (db > da) {
    b = b->Parent;
    --db;
    if (a == b)
      return true;
  }
  while (a->Parent != b->Parent) {
    a = a->Parent;
    b = b->Parent;
  }
  // Relies on the keys rising strictly from each sibling to the next, which Link, Relink and
  // MergeNewChildren keep up.
  return a->OrderKey < b->OrderKey;
}

TVirtualNode *TBaseVirtualTree::FindNodeWhere(TVirtualNode *node,
                                              const std::function<bool(TVirtualNode *)> &predicate) const {
  // Null searches the whole tree. Given a node, the search tests that node first and then its
  // descendants.
  if (!node) {
    for (TVirtualNode *n = FRoot.FirstChild; n; n = GetNext(n))
      if (predicate(n))
        return n;
    return nullptr;
  }
  if (predicate(node))
    return node;
  // Walk node's subtree without leaving it.
  TVirtualNode *n = node->FirstChild;
  while (n) {
    if (predicate(n))
      return n;
    if (n->FirstChild) {
      n = n->FirstChild;
      continue;
    }
    // Climb to the nearest node with a next sibling; arriving back at node means that its subtree
    // is used up.
    while (n != node && !n->NextSibling)
      n = n->Parent;
    n = n == node ? nullptr : n->NextSibling;
  }
  return nullptr;
}

// ---------------------------------------------------------------- flags

void TBaseVirtualTree::SetVisible(TVirtualNode *node, bool value) {
  if (IsVisible(node) == value)
    return;
  if (value) {
    node->Flags |= TVirtualNode::nfVisible;
    // The parent's visible count, the tree's hidden count and the flag must change together:
    // GetNextVisible trusts the first to decide whether to look among the children.
    ++node->Parent->VisibleChildCount;
    --FHiddenCount;
  } else {
    node->Flags &= static_cast<std::uint8_t>(~TVirtualNode::nfVisible);
    --node->Parent->VisibleChildCount;
    ++FHiddenCount;
  }
  if (FObserver)
    FObserver->NodeVisibilityChanged(*this, node);
  Invalidate();
}

// Says whether no hidden node and no collapsed ancestor keeps node out of view. Its own expansion
// is not looked at, and scrolling plays no part.
bool TBaseVirtualTree::IsFullyVisible(const TVirtualNode *node) const {
  if (node == &FRoot)
    return true;
  if (!IsVisible(node))
    return false;
  for (const TVirtualNode *p = node->Parent; p != &FRoot; p = p->Parent)
    if (!(p->Flags & TVirtualNode::nfVisible) || !(p->Flags & TVirtualNode::nfExpanded))
      return false;
  return true;
}

bool TBaseVirtualTree::Expanded(TVirtualNode *node) {
  EnsureInitialized(node);
  return node->Flags & TVirtualNode::nfExpanded;
}

void TBaseVirtualTree::SetExpanded(TVirtualNode *node, bool value) {
  // Initialized before the comparison, because OnInitNode may itself set the expansion.
  EnsureInitialized(node);
  if (static_cast<bool>(node->Flags & TVirtualNode::nfExpanded) == value)
    return;
  if (value)
    node->Flags |= TVirtualNode::nfExpanded;
  else
    node->Flags &= static_cast<std::uint8_t>(~TVirtualNode::nfExpanded);
  if (FObserver)
    FObserver->NodeExpandedChanged(*this, node);
  Invalidate();
}

void TBaseVirtualTree::FullExpand(TVirtualNode *node) {
  BeginUpdate();
  System::TScopeGuard endUpdate([this] { EndUpdate(); });
  TVirtualNode *start = Resolve(node);
  if (start != &FRoot)
    SetExpanded(start, true);
  // The end is the first node after the subtree, so the walk stays inside start; for the root it
  // is null and the walk runs to the last node. Nodes that have no children when reached keep
  // their state.
  for (TVirtualNode *n = start->FirstChild, *end = start == &FRoot ? nullptr : GetNextNoChild(start); n && n != end;
       n = GetNext(n))
    if (n->FirstChild)
      SetExpanded(n, true);
}

void TBaseVirtualTree::FullCollapse(TVirtualNode *node) {
  BeginUpdate();
  System::TScopeGuard endUpdate([this] { EndUpdate(); });
  TVirtualNode *start = Resolve(node);
  if (start != &FRoot)
    SetExpanded(start, false);
  // Reads the flag rather than calling Expanded, so nodes that are not expanded are passed over
  // without being initialized.
  for (TVirtualNode *n = start->FirstChild, *end = start == &FRoot ? nullptr : GetNextNoChild(start); n && n != end;
       n = GetNext(n))
    if (n->Flags & TVirtualNode::nfExpanded)
      SetExpanded(n, false);
}

void TBaseVirtualTree::SetMultiline(TVirtualNode *node, bool value) {
  if (value)
    node->Flags |= TVirtualNode::nfMultiline;
  else
    node->Flags &= static_cast<std::uint8_t>(~TVirtualNode::nfMultiline);
  // Zero means "not measured", so the next NodeHeight call asks for the height again.
  node->Height = 0;
}

void TBaseVirtualTree::InitNode(TVirtualNode *node) {
  if (node == &FRoot || (node->Flags & TVirtualNode::nfInitialized))
    return;
  // Set before the handler runs, so a call from inside the handler that needs an initialized node
  // does not start initialization again.
  node->Flags |= TVirtualNode::nfInitialized;
  if (OnInitNode)
    OnInitNode(*this, node);
}

TVirtualNode *TBaseVirtualTree::GetFirstVisible() const {
  for (TVirtualNode *n = FRoot.FirstChild; n; n = n->NextSibling)
    if (IsVisible(n))
      return n;
  return nullptr;
}

TVirtualNode *TBaseVirtualTree::GetNextVisible(const TVirtualNode *node) const {
  // Into the children when the view shows them, else on to the next visible sibling up the chain.
  if ((node->Flags & TVirtualNode::nfExpanded) && node->VisibleChildCount > 0)
    for (TVirtualNode *c = node->FirstChild; c; c = c->NextSibling)
      if (IsVisible(c))
        return c;
  // Only siblings are tested on the way up; the ancestors of node are taken to be shown. From a
  // node inside a collapsed branch the result may lie in that branch too.
  for (const TVirtualNode *n = node; n && n != &FRoot; n = n->Parent)
    for (TVirtualNode *s = n->NextSibling; s; s = s->NextSibling)
      if (IsVisible(s))
        return s;
  return nullptr;
}

int TBaseVirtualTree::NodeHeight(TVirtualNode *node) {
  EnsureInitialized(node);
  if (node->Height == 0) {
    int h = FDefaultNodeHeight;
    if (OnMeasureItem)
      OnMeasureItem(*this, node, h);
    // Zero is kept for "not measured" and the field has 16 bits: a handler that answers 0 gives 1,
    // and 70000 gives 65535.
    node->Height = static_cast<std::uint16_t>(std::clamp(h, 1, 65535));
  }
  return node->Height;
}

// ---------------------------------------------------------------- check boxes

TCheckType TBaseVirtualTree::CheckType(TVirtualNode *node) {
  EnsureInitialized(node);
  return node->CheckType;
}

void TBaseVirtualTree::SetCheckType(TVirtualNode *node, TCheckType type) {
  if (node->CheckType == type)
    return;
  // The node leaves the counters under its old type and enters under the new one. Going from
  // ctNone to a check box thus adds to a counter without taking from another.
  CountInParent(node, -1);
  node->CheckType = type;
  CountInParent(node, +1);
  InvalidateNode(node);
}

TCheckState TBaseVirtualTree::CheckState(TVirtualNode *node) {
  EnsureInitialized(node);
  return node->CheckState;
}

// Sets the state and moves the node between its parent's counters, with no handler asked and
// nothing passed up or down. Callers that want those effects add them around it.
void TBaseVirtualTree::SetCheckStateRaw(TVirtualNode *node, TCheckState state) {
  if (node->CheckState == state)
    return;
  if (node->CheckType != TCheckType::ctNone) {
    TVirtualNode *p = node->Parent;
    auto bucket = [p](TCheckState s) -> std::uint32_t & {
      return IsChecked(s) ? p->CheckedChildCount : IsMixed(s) ? p->MixedChildCount : p->UncheckedChildCount;
    };
    --bucket(node->CheckState);
    ++bucket(state);
  }
  node->CheckState = state;
  InvalidateNode(node);
}

// Lets the owner set a state without OnChecking, OnChecked or tri-state propagation, as when it
// loads stored states.
void TBaseVirtualTree::ForceCheckState(TVirtualNode *node, TCheckState state) {
  EnsureInitialized(node);
  SetCheckStateRaw(node, state);
}

// Two checked children and one unchecked give mixed, three checked give checked, and a single
// mixed child gives mixed. With no counted children the answer is unchecked, so callers test for
// that case first.
TCheckState TBaseVirtualTree::StateFromChildren(const TVirtualNode *node) {
  if (node->MixedChildCount > 0 || (node->CheckedChildCount > 0 && node->UncheckedChildCount > 0))
    return TCheckState::csMixedNormal;
  if (node->CheckedChildCount > 0)
    return TCheckState::csCheckedNormal;
  return TCheckState::csUncheckedNormal;
}

// The handler may refuse the change or put another state in its place through the reference;
// without a handler the change goes ahead unaltered.
bool TBaseVirtualTree::DoChecking(TVirtualNode *node, TCheckState &state) {
  bool allowed = true;
  if (OnChecking)
    OnChecking(*this, node, state, allowed);
  return allowed;
}

void TBaseVirtualTree::ChangeStates(TTreeStates enter, TTreeStates leave) {
  // The new states are in force before the handler is told. A state named in both arguments ends
  // up cleared.
  FStates = (FStates | enter) & ~leave;
  if (OnStateChange)
    OnStateChange(*this, enter, leave);
}

void TBaseVirtualTree::ApplyCheck(TVirtualNode *top, TCheckState topState) {
  // A tri-state node passes a plain checked or unchecked state down; each child is asked, takes its own state
  // (and passes it on), and the node then takes the state its children ended in. Depth first with a stack of
  // its own, since the depth of a tree comes from its data.
  struct TStep {
    TVirtualNode *Node;
    TCheckState State;
    bool PassDown;
    TVirtualNode *Next; // the next child to pass the state to
  };
  auto start = [this](TVirtualNode *node, TCheckState state) {
    // A mixed state is not passed down, since it does not say what any one child should become.
    bool passDown = AutoTriStateTracking && node->CheckType == TCheckType::ctTriStateCheckBox &&
                    (state == TCheckState::csCheckedNormal || state == TCheckState::csUncheckedNormal);
    return TStep{node, state, passDown, passDown ? node->FirstChild : nullptr};
  };
  std::vector<TStep> steps{start(top, topState)};
  while (!steps.empty()) {
    if (TVirtualNode *c = steps.back().Next) {
      const TCheckState passed = steps.back().State;
      EnsureInitialized(c);
      TCheckState s = passed;
      // A child without a check box, disabled, already in the state or refused by the handler is
      // skipped together with its descendants.
      if (c->CheckType == TCheckType::ctNone || IsDisabled(c->CheckState) || c->CheckState == passed ||
          !DoChecking(c, s)) {
        steps.back().Next = c->NextSibling;
        continue;
      }
      steps.back().Next = nullptr; // goes on after c, once c is done
      // The child starts with s, which OnChecking may have changed, so its own children receive
      // that state and not the one passed from above.
      steps.push_back(start(c, s));
      continue;
    }
    const TStep done = steps.back();
    steps.pop_back();
    if (!steps.empty())
      steps.back().Next = done.Node->NextSibling;
    TCheckState state = done.State;
    TVirtualNode *node = done.Node;
    // The children have the last word: if checked was asked for and one of three children refused
    // and stayed unchecked, the node ends up mixed.
    if (done.PassDown && node->CheckedChildCount + node->UncheckedChildCount + node->MixedChildCount > 0)
      state = StateFromChildren(node);
    // No change means no OnChecked, so the handler hears of a node only when its state really
    // moved.
    if (node->CheckState == state)
      continue;
    SetCheckStateRaw(node, state);
    if (OnChecked)
      OnChecked(*this, node);
  }
}

// Recomputes the tri-state ancestors from their counters, starting at parent. The climb ends at
// the first one that has no tri-state box, is disabled, has no counted children, keeps its state
// or is refused, because from there on nothing changes for the nodes above.
void TBaseVirtualTree::PropagateUp(TVirtualNode *parent) {
  if (!AutoTriStateTracking)
    return;
  for (TVirtualNode *p = parent; p && p != &FRoot; p = p->Parent) {
    if (p->CheckType != TCheckType::ctTriStateCheckBox || IsDisabled(p->CheckState))
      return;
    if (p->CheckedChildCount + p->UncheckedChildCount + p->MixedChildCount == 0)
      return;
    TCheckState s = StateFromChildren(p);
    if (s == p->CheckState)
      return;
    // The handler may have turned the new state back into the current one, which ends the climb
    // like a refusal.
    if (!DoChecking(p, s) || s == p->CheckState)
      return;
    SetCheckStateRaw(p, s);
    if (OnChecked)
      OnChecked(*this, p);
  }
}

bool TBaseVirtualTree::SetCheckState(TVirtualNode *node, TCheckState state) {
  EnsureInitialized(node);
  if (node->CheckType == TCheckType::ctNone)
    return false;
  // The node itself is asked here; ApplyCheck asks just for the children below it.
  if (!DoChecking(node, state))
    return false;
  TCheckState before = node->CheckState;
  // A handler may call SetCheckState while a propagation is running. Such an inner call must not
  // clear the flag that the outer one still needs, so the call that set the state is the one that
  // leaves it.
  const bool outer = AutoTriStateTracking && !(FStates & tsCheckPropagation);
  if (outer)
    ChangeStates(tsCheckPropagation, tsNone);
  System::TScopeGuard leave([this, outer] {
    if (outer)
      ChangeStates(tsNone, tsCheckPropagation);
  });
  ApplyCheck(node, state);
  PropagateUp(node->Parent);
  // Compares with the state from before, not with the one asked for: a tri-state node may end up
  // mixed, or back where it was, once its children have answered.
  return node->CheckState != before;
}

void TBaseVirtualTree::ClearChecked() {
  BeginUpdate();
  System::TScopeGuard endUpdate([this] { EndUpdate(); });
  for (TVirtualNode *n = FRoot.FirstChild; n; n = GetNext(n))
    if (n->CheckType != TCheckType::ctNone && (IsChecked(n->CheckState) || IsMixed(n->CheckState)) &&
        !IsDisabled(n->CheckState))
      SetCheckState(n, TCheckState::csUncheckedNormal);
}

// ---------------------------------------------------------------- focus and selection

void TBaseVirtualTree::SetFocusedNode(TVirtualNode *node) {
  // The root stands for "no focus", so callers may pass it in place of null.
  if (node == &FRoot)
    node = nullptr;
  if (node == FFocusedNode)
    return;
  FFocusedNode = node;
  Invalidate();
  if (FObserver)
    FObserver->FocusChanged(*this, node);
  if (OnFocusChanged)
    OnFocusChanged(*this, node);
}

// FreeNode has already cleared FFocusedNode, so SetFocusedNode(nullptr) would see no change and
// stay silent; this sends the reports instead.
void TBaseVirtualTree::FocusLost() {
  if (FObserver)
    FObserver->FocusChanged(*this, nullptr);
  if (OnFocusChanged)
    OnFocusChanged(*this, nullptr);
}

void TBaseVirtualTree::SetSelected(TVirtualNode *node, bool value) {
  if (Selected(node) == value)
    return;
  if (value) {
    node->Flags |= TVirtualNode::nfSelected;
    ++FSelectedCount;
  } else {
    node->Flags &= static_cast<std::uint8_t>(~TVirtualNode::nfSelected);
    --FSelectedCount;
  }
  InvalidateNode(node);
  if (FObserver)
    FObserver->SelectionChanged(*this, node);
  if (OnChange)
    OnChange(*this, node);
}

void TBaseVirtualTree::ClearSelection() {
  // The walk stops as soon as the count reaches zero, so the rest of a large tree is not visited.
  if (FSelectedCount > 0)
    for (TVirtualNode *n = FRoot.FirstChild; n && FSelectedCount > 0; n = GetNext(n))
      if (n->Flags & TVirtualNode::nfSelected) {
        n->Flags &= static_cast<std::uint8_t>(~TVirtualNode::nfSelected);
        --FSelectedCount;
      }
  Invalidate();
  // One report with a null node stands for the whole selection, in place of one per node. It is
  // sent even when nothing was selected.
  if (FObserver)
    FObserver->SelectionChanged(*this, nullptr);
  if (OnChange)
    OnChange(*this, nullptr);
}

// ---------------------------------------------------------------- update mode and repaint

void TBaseVirtualTree::BeginUpdate() {
  // Updates nest; the outermost one enters the state, and the inner ones just raise the count.
  if (FUpdateCount++ == 0)
    ChangeStates(tsUpdating, tsNone);
}

void TBaseVirtualTree::EndUpdate() {
  // An EndUpdate too many is ignored, since the unsigned count would otherwise wrap round.
  if (FUpdateCount == 0)
    return;
  if (--FUpdateCount > 0)
    return;
  ChangeStates(tsNone, tsUpdating);
  // Sorting needs the count at zero already, as SortPending does nothing during an update, and
  // comes before the held-back repaint so that the final order is drawn.
  SortPending();
  if (FRepaintPending) {
    FRepaintPending = false;
    Repaint(TRepaintRequest{TRepaintRequest::rkTree, nullptr, NoColumn});
  }
}

void TBaseVirtualTree::Repaint(const TRepaintRequest &request) {
  if (FUpdateCount > 0) {
    // Which node or column was asked for is not kept: any number of requests in an update become
    // one repaint of the whole tree.
    FRepaintPending = true;
    return;
  }
  // The base class is named on purpose: the tree's own Invalidate calls Repaint, and an
  // unqualified call would recurse without end.
  Vcl::TWinControl::Invalidate();
  if (OnRepaint)
    OnRepaint(*this, request);
  if (FObserver)
    FObserver->RepaintRequested(*this, request);
}

void TBaseVirtualTree::Invalidate() { Repaint(TRepaintRequest{TRepaintRequest::rkTree, nullptr, NoColumn}); }

void TBaseVirtualTree::InvalidateNode(TVirtualNode *node) {
  if (!node || node == &FRoot) {
    Invalidate();
    return;
  }
  Repaint(TRepaintRequest{TRepaintRequest::rkNode, node, NoColumn});
}

void TBaseVirtualTree::InvalidateColumn(int column) {
  Repaint(TRepaintRequest{TRepaintRequest::rkColumn, nullptr, column});
}

// ---------------------------------------------------------------- sorting

void TBaseVirtualTree::MarkSortPending(TVirtualNode *parent, TVirtualNode *child) {
  // With a full sort pending there is nothing to note, since it will cover this parent too.
  if (!AutoSort || FHeader.SortColumn() == NoColumn || FSortAllPending)
    return;
  for (const TPendingSort &p : FSortPending)
    if (p.Parent == parent)
      return; // child came after the first new one, so it is among the new ones already
  FSortPending.push_back(TPendingSort{parent, child});
  // The list is searched on every insertion, so it is kept short: the 65th parent replaces it with
  // one sort of the whole tree.
  if (FSortPending.size() > 64) {
    FSortPending.clear();
    FSortAllPending = true;
  }
}

void TBaseVirtualTree::SortPending() {
  if (FUpdateCount > 0)
    return;
  if (!AutoSort || FHeader.SortColumn() == NoColumn) {
    FSortPending.clear();
    FSortAllPending = false;
    return;
  }
  if (FSortAllPending) {
    FSortAllPending = false;
    FSortPending.clear();
    SortTree(FHeader.SortColumn(), FHeader.SortDirection());
    return;
  }
  std::vector<TPendingSort> pending;
  // Taken out of the member first, so entries that a compare handler causes during the sort go
  // into a new list and do not disturb this loop.
  pending.swap(FSortPending);
  for (const TPendingSort &p : pending) {
    // FirstNew is null once that node was unlinked; the children are then sorted in full instead
    // of merged.
    if (p.FirstNew && p.FirstNew->Parent == p.Parent)
      MergeNewChildren(p.Parent, p.FirstNew, FHeader.SortColumn(), FHeader.SortDirection());
    else
      SortChildren(p.Parent, FHeader.SortColumn(), FHeader.SortDirection());
  }
  if (!pending.empty()) {
    ++FOrderVersion;
    // A single sorted parent is named to the observer; for several, null says that the order may
    // have changed anywhere.
    if (FObserver)
      FObserver->ChildrenReordered(*this, pending.size() == 1 ? pending.front().Parent : nullptr);
    Invalidate();
  }
}

namespace {
// Keys of sorted siblings leave room between them, so that a node sorted in later gets a key of its own
// without renumbering the others.
std::uint32_t KeySpacing(std::size_t count) {
  // With 99 children the room would be far above 1024, so the cap applies; with 5,000,000 it comes
  // to 858. The division keeps the last key below UINT32_MAX.
  std::uint64_t room = (std::uint64_t(UINT32_MAX) - 1) / (count + 1);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(room, 1024)));
}
constexpr std::size_t ChildOrderCacheMin = 64; // parents with fewer children are simply walked
} // namespace

// Rebuilds the links and keys from children, which must hold every child of parent exactly once.
// Three children get the keys 0, 1024 and 2048. The parent's counters are not touched, as the set
// of children stays the same.
void TBaseVirtualTree::Relink(TVirtualNode *parent, std::vector<TVirtualNode *> children) {
  TVirtualNode *prev = nullptr;
  const std::uint32_t spacing = KeySpacing(children.size());
  std::uint32_t key = 0;
  for (TVirtualNode *c : children) {
    c->PrevSibling = prev;
    c->NextSibling = nullptr;
    c->OrderKey = key;
    key += spacing;
    if (prev)
      prev->NextSibling = c;
    prev = c;
  }
  parent->FirstChild = children.empty() ? nullptr : children.front();
  parent->LastChild = children.empty() ? nullptr : children.back();
  KeepChildOrder(parent, std::move(children));
}

void TBaseVirtualTree::KeepChildOrder(TVirtualNode *parent, std::vector<TVirtualNode *> children) {
  if (children.size() >= ChildOrderCacheMin)
    FChildOrder[parent] = std::move(children);
  else
    FChildOrder.erase(parent);
}

void TBaseVirtualTree::SortChildren(TVirtualNode *parent, int column, TSortDirection direction) {
  if (parent->ChildCount < 2 || !OnCompareNodes)
    return;
  std::vector<TVirtualNode *> children;
  children.reserve(parent->ChildCount);
  for (TVirtualNode *c = parent->FirstChild; c; c = c->NextSibling)
    children.push_back(c);
  bool descending = direction == TSortDirection::sdDescending;
  // Descending turns the test round instead of reversing the result, so nodes that compare equal
  // keep their present order in both directions.
  std::stable_sort(children.begin(), children.end(), [&](TVirtualNode *a, TVirtualNode *b) {
    int r = 0;
    OnCompareNodes(*this, a, b, column, r);
    return descending ? r > 0 : r < 0;
  });
  Relink(parent, std::move(children));
}

// Merges the children from firstNew to the end into the sorted ones before it. firstNew must be a
// child of parent, and the ones before it must be in order for this column and direction, or the
// halving search would place nodes wrongly.
void TBaseVirtualTree::MergeNewChildren(TVirtualNode *parent, TVirtualNode *firstNew, int column,
                                        TSortDirection direction) {
  if (!OnCompareNodes)
    return;
  // The siblings in place: from the order kept at the last sort when it still holds (no child left since,
  // so they are exactly the ones before firstNew), else by walking them.
  std::vector<TVirtualNode *> old;
  auto kept = FChildOrder.find(parent);
  if (kept != FChildOrder.end() && !kept->second.empty() && kept->second.back()->NextSibling == firstNew) {
    old = std::move(kept->second);
    FChildOrder.erase(kept);
  } else {
    old.reserve(parent->ChildCount);
    for (TVirtualNode *c = parent->FirstChild; c != firstNew; c = c->NextSibling)
      old.push_back(c);
  }
  std::vector<TVirtualNode *> fresh;
  for (TVirtualNode *c = firstNew; c; c = c->NextSibling)
    fresh.push_back(c);
  bool descending = direction == TSortDirection::sdDescending;
  auto before = [&](TVirtualNode *a, TVirtualNode *b) {
    int r = 0;
    OnCompareNodes(*this, a, b, column, r);
    return descending ? r > 0 : r < 0;
  };
  std::stable_sort(fresh.begin(), fresh.end(), before);
  // Each new node goes after every node already there that it does not sort before, found by halving:
  // compares grow with the new nodes, not with the siblings already in place.
  std::vector<TVirtualNode *> merged;
  std::vector<std::size_t> placed; // positions of the new nodes in merged
  merged.reserve(old.size() + fresh.size());
  placed.reserve(fresh.size());
  std::size_t from = 0;
  // Old 10, 20, 30 and new 15, 20, 40 give 10, 15, 20, 20, 30, 40, with the new nodes at positions
  // 1, 3 and 5. The new 20 lands after the old one. As the new nodes are sorted, each search
  // starts where the previous one ended.
  for (TVirtualNode *f : fresh) {
    std::size_t lo = from, hi = old.size();
    while (lo < hi) {
      std::size_t mid = lo + (hi - lo) / 2;
      if (before(f, old[mid]))
        hi = mid;
      else
        lo = mid + 1;
    }
    merged.insert(merged.end(), old.begin() + static_cast<std::ptrdiff_t>(from),
                  old.begin() + static_cast<std::ptrdiff_t>(lo));
    placed.push_back(merged.size());
    merged.push_back(f);
    from = lo;
  }
  merged.insert(merged.end(), old.begin() + static_cast<std::ptrdiff_t>(from), old.end());

  // Splice the new nodes in; the links between siblings that stay neighbours do not change. Each new node
  // takes a key between its neighbours'; where there is no room, all are renumbered.
  bool renumber = false;
  auto link = [&](std::size_t i) {
    TVirtualNode *c = merged[i];
    c->PrevSibling = i > 0 ? merged[i - 1] : nullptr;
    c->NextSibling = i + 1 < merged.size() ? merged[i + 1] : nullptr;
  };
  // If the last old sibling is last again, no new node follows it to repair its link, so its
  // NextSibling is set to null here.
  if (!old.empty() && merged.back() == old.back())
    link(merged.size() - 1); // it led to the first new one before
  for (std::size_t i : placed) {
    link(i);
    if (i > 0)
      link(i - 1);
    if (i + 1 < merged.size())
      link(i + 1);
  }
  parent->FirstChild = merged.front();
  parent->LastChild = merged.back();
  // Between the keys 1024 and 2048 one new node has 1023 free keys from 1025 on and takes 1025 +
  // 1023 / 2 = 1536. Two new nodes in the same gap take 1366 and then 1707.
  for (std::size_t p = 0; p < placed.size() && !renumber; ++p) {
    std::size_t i = placed[p];
    std::uint64_t lo = i > 0 ? std::uint64_t(merged[i - 1]->OrderKey) + 1 : 0;
    // Bounded by the next sibling that was in place before (new ones after this get their keys later).
    std::size_t next = i + 1;
    for (std::size_t q = p + 1; q < placed.size() && placed[q] == next; ++q)
      ++next;
    // After the last sibling the room reaches to the end of the 32-bit range. Before a first
    // sibling with key 0 there is none, so a node sorted to the front leads to renumbering.
    std::uint64_t hi = next < merged.size() ? merged[next]->OrderKey : std::uint64_t(UINT32_MAX) + 1;
    std::uint64_t room = hi > lo ? hi - lo : 0;
    std::uint64_t runs = next - i; // this node and the new ones right after it share the room
    if (room < runs) {
      renumber = true;
      break;
    }
    // The cap of 1024 stops a node at the end from using up half of the remaining range at once.
    merged[i]->OrderKey = static_cast<std::uint32_t>(lo + std::min<std::uint64_t>((room / (runs + 1)), 1024));
  }
  if (renumber)
    Relink(parent, std::move(merged));
  else
    KeepChildOrder(parent, std::move(merged));
}

void TBaseVirtualTree::Sort(TVirtualNode *node, int column, TSortDirection direction, bool recursive) {
  TVirtualNode *start = Resolve(node);
  if (column == NoColumn)
    return;
  if (!recursive) {
    SortChildren(start, column, direction);
  } else {
    // The stack holds parents still to be sorted, which avoids recursion on deep trees. Their
    // order does not matter, because sorting one parent does not affect the children of another.
    std::vector<TVirtualNode *> stack{start};
    while (!stack.empty()) {
      TVirtualNode *p = stack.back();
      stack.pop_back();
      SortChildren(p, column, direction);
      for (TVirtualNode *c = p->FirstChild; c; c = c->NextSibling)
        if (c->FirstChild)
          stack.push_back(c);
    }
  }
  ++FOrderVersion;
  if (FObserver)
    FObserver->ChildrenReordered(*this, recursive ? nullptr : start);
  Invalidate();
}

void TBaseVirtualTree::SortChanged() {
  // Pending merges assume siblings sorted by the former column and direction, so they are dropped
  // together with the kept orders; the full sort below includes the new nodes.
  FSortPending.clear();
  FSortAllPending = false;
  FChildOrder.clear();
  if (AutoSort && FHeader.SortColumn() != NoColumn)
    SortTree(FHeader.SortColumn(), FHeader.SortDirection());
  else
    Invalidate();
  if (FObserver)
    FObserver->HeaderChanged(*this, NoColumn);
}

void TBaseVirtualTree::ColumnWidthChanged(int column) {
  // The owner's handler comes last, when the observer knows the new width and the repaint has been
  // asked for.
  if (FObserver)
    FObserver->HeaderChanged(*this, column);
  Invalidate();
  if (OnColumnResize)
    OnColumnResize(*this, column);
}

// ---------------------------------------------------------------- handler queries

std::string TBaseVirtualTree::GetText(TVirtualNode *node, int column) {
  // Initialized first, so that the handler can rely on whatever OnInitNode has set up for the
  // node.
  EnsureInitialized(node);
  std::string text;
  if (OnGetText)
    OnGetText(*this, node, column, text);
  return text;
}

int TBaseVirtualTree::GetImageIndex(TVirtualNode *node, TImageKind kind, int column) {
  EnsureInitialized(node);
  int index = -1;
  if (OnGetImageIndex)
    OnGetImageIndex(*this, node, kind, column, index);
  return index;
}

std::string TBaseVirtualTree::GetHint(TVirtualNode *node, int column, THintLineBreakStyle *style) {
  EnsureInitialized(node);
  std::string hint;
  THintLineBreakStyle s = THintLineBreakStyle::hlbDefault;
  if (OnGetHint)
    OnGetHint(*this, node, column, s, hint);
  // Callers that do not need the line break style may pass null.
  if (style)
    *style = s;
  return hint;
}

Vcl::TFont TBaseVirtualTree::GetCellFont(TVirtualNode *node, int column) {
  EnsureInitialized(node);
  // The handler changes a copy, so one cell's font does not affect the tree's or another cell's.
  Vcl::TFont font = Font();
  if (OnPaintText)
    OnPaintText(*this, font, node, column);
  return font;
}

int TBaseVirtualTree::ComputeNodeHeight(TVirtualNode *node, int column, bool multiline) {
  std::string text = GetText(node, column);
  int lines = 1;
  // "\r\n" counts once, at the '\n', and a lone '\r' counts as a break of its own: "a\r\nb\rc" has
  // three lines. Empty text still takes one line.
  if (multiline)
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
        ++lines;
  // A line of text takes the font's character height and a little leading.
  int lineHeight = GetCellFont(node, column).PixelHeight() + 3;
  return lines * lineHeight;
}

// ---------------------------------------------------------------- input

void TBaseVirtualTree::ClickCheckBox(TVirtualNode *node) {
  FMouseHit = THitInfo{node, THitPosition::hiOnItemCheckBox, 0};
  // CheckState initializes the node, so the check type tested next is the one that OnInitNode may
  // have chosen.
  TCheckState s = CheckState(node);
  if (node->CheckType == TCheckType::ctNone || IsDisabled(s))
    return;
  // A mixed box becomes checked on a click, because IsChecked is false for it; the next click then
  // unchecks it.
  SetCheckState(node, IsChecked(s) ? TCheckState::csUncheckedNormal : TCheckState::csCheckedNormal);
}

void TBaseVirtualTree::MouseDown(TMouseButton button, const THitInfo &hit) {
  // Stored before the handler runs, so the owner can ask for the current hit from inside it;
  // DblClick depends on this, as its handler gets no hit passed in.
  FMouseHit = hit;
  if (OnMouseDown)
    OnMouseDown(*this, button, hit);
}

void TBaseVirtualTree::DblClick(const THitInfo &hit) {
  FMouseHit = hit;
  if (OnDblClick)
    OnDblClick(*this);
}

void TBaseVirtualTree::HeaderClick(int column, TMouseButton button) {
  if (OnHeaderClick)
    OnHeaderClick(*this, column, button);
}

void TBaseVirtualTree::HeaderDblClick(int column, TMouseButton button) {
  if (OnHeaderDblClick)
    OnHeaderDblClick(*this, column, button);
}

void TBaseVirtualTree::DragColumnSplitter(int column, int width) {
  // Called for its range check, so a bad column throws before the handler is asked about it.
  FHeader.Column(column);
  bool allowed = true;
  if (OnCanSplitterResizeColumn)
    OnCanSplitterResizeColumn(*this, column, allowed);
  // The minimum width still applies: dragging to 10 a column whose minimum is 30 leaves it at 30.
  if (allowed)
    FHeader.SetColumnWidth(column, width);
}

} // namespace VirtualTrees
