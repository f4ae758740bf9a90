// The tree control as a headless model: nodes with typed data, visibility, expansion, check boxes with
// automatic tri-state propagation, a header with sortable columns, focus and selection, update mode and
// repaint requests. A view draws from it and feeds user input back through the input methods; nothing here
// draws.
//
// Nodes: every node hangs below the tree's invisible root. Links are first/last child, previous/next sibling
// and parent, so appending, moving a node to the end of another parent and deleting a node cost O(1) per
// node. Each node keeps counts of its children (all, visible, and by check state), so aggregate questions
// about a node's children never walk them.
//
// Initialisation: a node is initialised (OnInitNode) once, the first time its state is asked for or changed
// (check type and state, expansion, height, text) or by InitNode. Pure structure walks (GetFirst, GetNext,
// FindNodeWhere, child links, visibility flags) never initialise. A node gets its check box when initialised,
// so until then it does not count among its parent's checkable children.
//
// Sorting is stable: nodes that compare equal keep their order. With AutoSort on, changing the header's sort
// column or direction re-sorts the whole tree; nodes added or moved in while a column is sorted are sorted in
// among their siblings when the outermost update ends (outside update mode: by SortPending, or at the next
// EndUpdate). Siblings already in place keep their order then, even when their data changed; a new node goes
// after every sibling it does not sort before.
//
// Depth: a tree is as deep as its data makes it, so no walk here recurses per level (freeing, check
// propagation, expanding, searching); the few questions that climb to the root (IsAncestorOf, PreOrderBefore,
// NodeLevel, IsFullyVisible) cost the node's depth, and no walk asks them per node.
//
// Events are std::function members, tested before each call. Main thread only.
#pragma once

#include "Vcl/Controls.h"
#include "Vcl/Graphics.h"
#include "VirtualTrees/TreeLook.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace VirtualTrees {

enum class TCheckType : std::uint8_t { ctNone, ctCheckBox, ctTriStateCheckBox };

enum class TCheckState : std::uint8_t {
  csUncheckedNormal,
  csCheckedNormal,
  csMixedNormal,
  csUncheckedDisabled,
  csCheckedDisabled,
  csMixedDisabled
};

constexpr bool IsDisabled(TCheckState s) noexcept { return s >= TCheckState::csUncheckedDisabled; }
constexpr bool IsChecked(TCheckState s) noexcept {
  return s == TCheckState::csCheckedNormal || s == TCheckState::csCheckedDisabled;
}
constexpr bool IsMixed(TCheckState s) noexcept {
  return s == TCheckState::csMixedNormal || s == TCheckState::csMixedDisabled;
}
constexpr bool IsUnchecked(TCheckState s) noexcept {
  return s == TCheckState::csUncheckedNormal || s == TCheckState::csUncheckedDisabled;
}

enum class TSortDirection : std::uint8_t { sdAscending, sdDescending };
enum class TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle };
enum class TAlignment : std::uint8_t { taLeftJustify, taRightJustify, taCenter };

// Where a mouse position falls, as the view reports it.
enum class THitPosition : std::uint8_t { hiNowhere, hiOnItemLabel, hiOnItemCheckBox, hiOnItemButton, hiOnItemImage };

// Tree states that handlers may watch through OnStateChange.
enum TTreeState : unsigned { tsNone = 0, tsCheckPropagation = 1, tsUpdating = 2 };
using TTreeStates = unsigned;

enum class TImageKind : std::uint8_t { ikNormal, ikSelected, ikState, ikOverlay };

// How a tooltip breaks its text.
enum class THintLineBreakStyle : std::uint8_t { hlbDefault, hlbForceSingleLine, hlbForceMultiLine };

// Behaviour and looks a view takes from the model.
struct TTreeOptions {
  bool FullRowSelect = false;
  bool RightClickSelect = false;
  bool MiddleClickSelect = false;
  bool ShowButtons = true;
  bool ShowRoot = true;
  bool ShowTreeLines = true;
  bool ShowFocusRect = true;
  bool ThemeAware = false;
  bool AutoSpanColumns = false;
  bool VariableNodeHeight = false;
  bool IncrementalSearchAllNodes = false;
  bool HeaderShowImages = false;
  bool HeaderShowSortGlyphs = false;
  bool HeaderColumnsResizable = true;
  bool AutoResizeMainColumn = false; // the main column takes the width left by the others
};

inline constexpr int NoColumn = -1;

class TBaseVirtualTree;

struct TVirtualNode {
  TVirtualNode *Parent = nullptr;
  TVirtualNode *FirstChild = nullptr;
  TVirtualNode *LastChild = nullptr;
  TVirtualNode *PrevSibling = nullptr;
  TVirtualNode *NextSibling = nullptr;
  std::uint32_t ChildCount = 0;
  std::uint32_t VisibleChildCount = 0;
  // Children with a check box, by state category (disabled forms counted with their plain forms).
  std::uint32_t UncheckedChildCount = 0;
  std::uint32_t CheckedChildCount = 0;
  std::uint32_t MixedChildCount = 0;
  // Strictly increasing along the sibling chain; renumbered by sorting. Orders siblings in O(1).
  std::uint32_t OrderKey = 0;
  std::uint16_t Height = 0; // 0: the tree's default height
  std::uint8_t Flags = 0;
  TCheckType CheckType = TCheckType::ctNone;
  TCheckState CheckState = TCheckState::csUncheckedNormal;

  enum : std::uint8_t { nfVisible = 1, nfExpanded = 2, nfMultiline = 4, nfInitialized = 8, nfSelected = 16 };
};

struct THitInfo {
  TVirtualNode *HitNode = nullptr;
  THitPosition HitPosition = THitPosition::hiNowhere;
  int HitColumn = NoColumn;
};

// A repaint the model asks of its view. In update mode requests are gathered into one whole-tree request
// that is made when the outermost update ends.
struct TRepaintRequest {
  enum TKind : std::uint8_t { rkTree, rkNode, rkColumn } Kind = rkTree;
  TVirtualNode *Node = nullptr;
  int Column = NoColumn;
};

struct TVirtualTreeColumn {
  std::string Text;
  int Width = 50;
  int MinWidth = 10;
  TAlignment Alignment = TAlignment::taLeftJustify;
};

// The view's side of a tree: the renderer that shows it hears each change of structure and state, so it can keep a
// picture of the nodes in step without walking them. Changes are told as they happen, also in update mode; what the
// handlers show (texts, images, fonts, check states, heights) is told through the repaint requests, which update
// mode gathers. A tree has at most one, which must not change the tree while it is told something.
class TTreeObserver {
public:
  // node has just become the last child of its parent (AddChild, MoveTo).
  virtual void NodeInserted(TBaseVirtualTree &tree, TVirtualNode *node) = 0;
  // node and its subtree are about to leave their parent (DeleteNode, MoveTo); still linked.
  virtual void NodeRemoving(TBaseVirtualTree &tree, TVirtualNode *node) = 0;
  // Every child of parent (the root included) is about to be deleted; still linked.
  virtual void ChildrenRemoving(TBaseVirtualTree &tree, TVirtualNode *parent) = 0;
  // The children of parent are in a new order; nullptr: of any number of nodes (a recursive sort).
  virtual void ChildrenReordered(TBaseVirtualTree &tree, TVirtualNode *parent) = 0;
  // After node's own visible flag changed.
  virtual void NodeVisibilityChanged(TBaseVirtualTree &tree, TVirtualNode *node) = 0;
  // After node was expanded or collapsed.
  virtual void NodeExpandedChanged(TBaseVirtualTree &tree, TVirtualNode *node) = 0;
  // After node was selected or deselected; nullptr: the whole selection was cleared.
  virtual void SelectionChanged(TBaseVirtualTree &tree, TVirtualNode *node) = 0;
  virtual void FocusChanged(TBaseVirtualTree &tree, TVirtualNode *node) = 0;
  // A column's width changed; NoColumn: the columns, the sort column or the sort direction changed.
  virtual void HeaderChanged(TBaseVirtualTree &tree, int column) = 0;
  // The repaint request the tree makes of its view (after OnRepaint).
  virtual void RepaintRequested(TBaseVirtualTree &tree, const TRepaintRequest &request) = 0;
  // The tree is being destroyed; its nodes are gone (ChildrenRemoving of the root came first).
  virtual void TreeDestroying(TBaseVirtualTree &tree) = 0;

protected:
  ~TTreeObserver() = default;
};

class TVTHeader {
public:
  explicit TVTHeader(TBaseVirtualTree &tree) : FTree(tree) {}

  int AddColumn(std::string text, int width, int minWidth = 10, TAlignment alignment = TAlignment::taLeftJustify);
  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  // Throws std::out_of_range for a column that does not exist.
  const TVirtualTreeColumn &Column(int index) const;
  int ColumnWidth(int index) const { return Column(index).Width; }
  // Programmatic width change, kept at the column's minimum width; OnColumnResize when it changed.
  void SetColumnWidth(int index, int width);
  // A new minimum width; a column now narrower than it widens to it.
  void SetColumnMinWidth(int index, int minWidth);

  int SortColumn() const { return FSortColumn; }
  void SetSortColumn(int column);
  TSortDirection SortDirection() const { return FSortDirection; }
  void SetSortDirection(TSortDirection direction);

  bool Visible = true;

private:
  TBaseVirtualTree &FTree; // owner
  std::vector<TVirtualTreeColumn> FColumns;
  int FSortColumn = NoColumn;
  TSortDirection FSortDirection = TSortDirection::sdAscending;
};

class TBaseVirtualTree : public Vcl::TWinControl {
public:
  TBaseVirtualTree();
  ~TBaseVirtualTree() override;
  TBaseVirtualTree(const TBaseVirtualTree &) = delete;
  TBaseVirtualTree &operator=(const TBaseVirtualTree &) = delete;

  // --- options ---
  bool AutoTriStateTracking = false; // checking a tri-state node checks its children; children update parents
  bool AutoSort = false;
  bool ScrollBarsVisible = true;
  TTreeOptions Options;
  int MainColumn = 0;
  Vcl::TComponent *Images = nullptr;    // not owned; the image list the view draws from
  Vcl::TComponent *PopupMenu = nullptr; // not owned

  // --- structure ---
  TVirtualNode *RootNode() { return &FRoot; }
  const TVirtualNode *RootNode() const { return &FRoot; }
  // New last child of parent (nullptr: the root). Visible, collapsed, not initialised.
  TVirtualNode *AddChild(TVirtualNode *parent);
  // Moves node to be the last child of newParent (nullptr: the root). newParent must not lie in node's subtree.
  void MoveTo(TVirtualNode *node, TVirtualNode *newParent);
  void DeleteChildren(TVirtualNode *node);
  void DeleteNode(TVirtualNode *node);
  void Clear();

  std::uint32_t RootNodeCount() const { return FRoot.ChildCount; }
  std::size_t TotalCount() const { return FTotalCount; }
  // Nodes whose own visible flag is off (their children are not counted for it).
  std::size_t HiddenCount() const { return FHiddenCount; }
  std::uint32_t ChildCount(const TVirtualNode *node) const { return Resolve(node)->ChildCount; }
  bool HasChildren(const TVirtualNode *node) const { return Resolve(node)->ChildCount > 0; }
  unsigned NodeLevel(const TVirtualNode *node) const;
  // Incremented by every change of sibling order (sorting, moving); appends and deletes leave it.
  std::uint64_t OrderVersion() const { return FOrderVersion; }
  // Incremented whenever a node changes its parent (MoveTo).
  std::uint64_t ParentVersion() const { return FParentVersion; }

  // Pre-order walks over every node, hidden ones included; the root itself is never returned.
  TVirtualNode *GetFirst() const { return FRoot.FirstChild; }
  TVirtualNode *GetNext(const TVirtualNode *node) const;
  // The last node in pre-order, and the walk backwards (every node comes after its descendants).
  TVirtualNode *GetLast() const;
  TVirtualNode *GetPrevious(const TVirtualNode *node) const;
  // Next node in pre-order that is not inside node's subtree.
  TVirtualNode *GetNextNoChild(const TVirtualNode *node) const;
  // True when a comes before b in pre-order.
  static bool PreOrderBefore(const TVirtualNode *a, const TVirtualNode *b);
  static bool IsAncestorOf(const TVirtualNode *ancestor, const TVirtualNode *node);

  // First node in pre-order of node's subtree (node included; the whole tree when nullptr) that satisfies
  // predicate, or nullptr. Visits hidden nodes, initialises none.
  TVirtualNode *FindNodeWhere(TVirtualNode *node, const std::function<bool(TVirtualNode *)> &predicate) const;

  // --- per-node flags ---
  bool IsVisible(const TVirtualNode *node) const { return node->Flags & TVirtualNode::nfVisible; }
  void SetVisible(TVirtualNode *node, bool value);
  using Vcl::TWinControl::SetVisible; // the control itself
  // Visible, with every ancestor visible and expanded: the view shows it.
  bool IsFullyVisible(const TVirtualNode *node) const;
  bool Expanded(TVirtualNode *node);
  void SetExpanded(TVirtualNode *node, bool value);
  void ToggleNode(TVirtualNode *node) { SetExpanded(node, !Expanded(node)); }
  void FullExpand(TVirtualNode *node = nullptr);
  void FullCollapse(TVirtualNode *node = nullptr);
  bool IsMultiline(const TVirtualNode *node) const { return node->Flags & TVirtualNode::nfMultiline; }
  void SetMultiline(TVirtualNode *node, bool value);
  bool IsInitialized(const TVirtualNode *node) const { return node->Flags & TVirtualNode::nfInitialized; }
  void InitNode(TVirtualNode *node);

  // Next node that the view shows (fully visible), in pre-order; nullptr at the end.
  TVirtualNode *GetFirstVisible() const;
  TVirtualNode *GetNextVisible(const TVirtualNode *node) const;

  // --- heights ---
  int DefaultNodeHeight() const { return FDefaultNodeHeight; }
  void SetDefaultNodeHeight(int height) { FDefaultNodeHeight = height; }
  // The node's height: measured once through OnMeasureItem, else the default.
  int NodeHeight(TVirtualNode *node);
  // The height of the node's text in column as the tree lays it out: as many lines as the text has line
  // breaks plus one when multi-line (no wrapping at the column edge in this model), else one line, each
  // line as high as the cell's font (after OnPaintText) needs.
  int ComputeNodeHeight(TVirtualNode *node, int column, bool multiline);

  // --- check boxes ---
  TCheckType CheckType(TVirtualNode *node);
  void SetCheckType(TVirtualNode *node, TCheckType type);
  TCheckState CheckState(TVirtualNode *node);
  // A change as the user makes it: OnChecking may adjust or refuse it; with AutoTriStateTracking a tri-state
  // node passes a checked or unchecked state down to its children (each asked through OnChecking, disabled
  // ones left alone) and takes the state its children end in; parents follow their children. Every node that
  // changes is reported by OnChecked. Returns whether node's own state changed.
  bool SetCheckState(TVirtualNode *node, TCheckState state);
  // Sets the state without events or propagation (parents' child counts still follow).
  void ForceCheckState(TVirtualNode *node, TCheckState state);
  // Every checked or mixed node becomes unchecked, as SetCheckState would do it.
  void ClearChecked();
  // The state a tri-state node's children call for: mixed when any child is mixed or children are both
  // checked and unchecked, checked when all checked, else unchecked.
  static TCheckState StateFromChildren(const TVirtualNode *node);

  // --- focus and selection ---
  TVirtualNode *FocusedNode() const { return FFocusedNode; }
  void SetFocusedNode(TVirtualNode *node);
  bool Selected(const TVirtualNode *node) const { return node->Flags & TVirtualNode::nfSelected; }
  void SetSelected(TVirtualNode *node, bool value);
  std::size_t SelectedCount() const { return FSelectedCount; }
  // Deselects everything and reports it through OnChange with nullptr.
  void ClearSelection();

  // --- update mode ---
  void BeginUpdate();
  void EndUpdate();
  unsigned UpdateCount() const { return FUpdateCount; }
  TTreeStates TreeStates() const { return FStates; }

  // --- repaint requests (each also counts as the control's Invalidate) ---
  void Invalidate();
  void InvalidateNode(TVirtualNode *node);
  void InvalidateColumn(int column);
  // Every node marked for repainting: one whole-tree request.
  void InvalidateAll() { Invalidate(); }

  // --- header and sorting ---
  TVTHeader &Header() { return FHeader; }
  const TVTHeader &Header() const { return FHeader; }
  // Sorts node's children (the root's when nullptr), recursively if asked, by OnCompareNodes.
  void Sort(TVirtualNode *node, int column, TSortDirection direction, bool recursive = true);
  void SortTree(int column, TSortDirection direction) { Sort(nullptr, column, direction, true); }
  // Sorts the children of parents that got new children while a column was sorted.
  void SortPending();

  // --- queries that go to the handlers ---
  std::string GetText(TVirtualNode *node, int column);
  int GetImageIndex(TVirtualNode *node, TImageKind kind, int column);
  std::string GetHint(TVirtualNode *node, int column, THintLineBreakStyle *style = nullptr);
  // The font of a cell: the tree's font as OnPaintText leaves it.
  Vcl::TFont GetCellFont(TVirtualNode *node, int column);

  // --- input, as the view reports it ---
  // The position of the mouse as the view last reported it; handlers hit-test with it.
  const THitInfo &MouseHit() const { return FMouseHit; }
  void SetMouseHit(const THitInfo &hit) { FMouseHit = hit; }
  // A click on node's check box: the mouse is over it; unchecked and mixed go to checked, checked to
  // unchecked, through SetCheckState.
  void ClickCheckBox(TVirtualNode *node);
  void MouseDown(TMouseButton button, const THitInfo &hit);
  void DblClick(const THitInfo &hit);
  void HeaderClick(int column, TMouseButton button);
  void HeaderDblClick(int column, TMouseButton button);
  // The user drags the right splitter of column: OnCanSplitterResizeColumn decides, then the width changes.
  void DragColumnSplitter(int column, int width);

  // --- events ---
  std::function<void(TBaseVirtualTree &, TVirtualNode *)> OnInitNode;
  std::function<void(TBaseVirtualTree &, TVirtualNode *)> OnFreeNode;
  std::function<void(TBaseVirtualTree &, TVirtualNode *, TCheckState &newState, bool &allowed)> OnChecking;
  std::function<void(TBaseVirtualTree &, TVirtualNode *)> OnChecked;
  std::function<void(TBaseVirtualTree &, TTreeStates enter, TTreeStates leave)> OnStateChange;
  std::function<void(TBaseVirtualTree &, TVirtualNode *, TVirtualNode *, int column, int &result)> OnCompareNodes;
  std::function<void(TBaseVirtualTree &, TVirtualNode *, int column, std::string &text)> OnGetText;
  std::function<void(TBaseVirtualTree &, TVirtualNode *, TImageKind, int column, int &index)> OnGetImageIndex;
  std::function<void(TBaseVirtualTree &, TVirtualNode *, int column, THintLineBreakStyle &, std::string &hint)>
      OnGetHint;
  std::function<void(TBaseVirtualTree &, Vcl::TFont &, TVirtualNode *, int column)> OnPaintText;
  std::function<void(TBaseVirtualTree &, TVirtualNode *, int &height)> OnMeasureItem;
  std::function<void(TBaseVirtualTree &, TVirtualNode *)> OnChange; // selection; nullptr: cleared
  std::function<void(TBaseVirtualTree &, TVirtualNode *)> OnFocusChanged;
  std::function<void(TBaseVirtualTree &, TMouseButton, const THitInfo &)> OnMouseDown;
  std::function<void(TBaseVirtualTree &)> OnDblClick;
  std::function<void(TBaseVirtualTree &, int column, TMouseButton)> OnHeaderClick;
  std::function<void(TBaseVirtualTree &, int column, TMouseButton)> OnHeaderDblClick;
  std::function<void(TBaseVirtualTree &, int column, bool &allowed)> OnCanSplitterResizeColumn;
  std::function<void(TBaseVirtualTree &, int column)> OnColumnResize;
  std::function<void(TBaseVirtualTree &, const TRepaintRequest &)> OnRepaint;

  // --- the view ---
  TTreeObserver *TreeObserver() const { return FObserver; }
  void SetTreeObserver(TTreeObserver *observer) { FObserver = observer; } // not owned

  // --- looks ---
  TTreeLook &Look() { return FLook; }
  const TTreeLook &Look() const { return FLook; }
  // The button pictures as the owner drew them in OnPrepareButtonBitmaps (blank when nobody draws them).
  TButtonBitmapSet &ButtonBitmaps() { return FButtonBitmaps; }
  // Asks the owner to draw the button pictures again (the view calls it when the style or the colours change).
  void PrepareButtonBitmaps() {
    if (OnPrepareButtonBitmaps) {
      OnPrepareButtonBitmaps(*this, FButtonBitmaps.View());
      ++FButtonBitmapsVersion;
    }
  }
  // Counts the times the owner drew them: a view takes them again only when it changed.
  std::uint64_t ButtonBitmapsVersion() const { return FButtonBitmapsVersion; }
  std::function<void(TBaseVirtualTree &, const TButtonBitmaps &)> OnPrepareButtonBitmaps;

protected:
  virtual TVirtualNode *NewNode() = 0;
  virtual void DisposeNode(TVirtualNode *node) = 0;
  // Frees every node of the subtrees below the root; call from the most derived destructor.
  void FreeAllNodes();

private:
  friend class TVTHeader;
  const TVirtualNode *Resolve(const TVirtualNode *node) const { return node ? node : &FRoot; }
  TVirtualNode *Resolve(TVirtualNode *node) { return node ? node : &FRoot; }
  void Link(TVirtualNode *node, TVirtualNode *parent);
  void Unlink(TVirtualNode *node);
  void CountInParent(TVirtualNode *node, int delta);
  // Frees node (unlinked) and its subtree.
  void FreeSubtree(TVirtualNode *node);
  void FreeNode(TVirtualNode *node);
  void EnsureInitialized(TVirtualNode *node) {
    if (!(node->Flags & TVirtualNode::nfInitialized))
      InitNode(node);
  }
  bool DoChecking(TVirtualNode *node, TCheckState &state);
  void ApplyCheck(TVirtualNode *node, TCheckState state);
  void PropagateUp(TVirtualNode *parent);
  void SetCheckStateRaw(TVirtualNode *node, TCheckState state);
  void ChangeStates(TTreeStates enter, TTreeStates leave);
  void Repaint(const TRepaintRequest &request);
  void MarkSortPending(TVirtualNode *parent, TVirtualNode *child);
  void SortChildren(TVirtualNode *parent, int column, TSortDirection direction);
  // Sorts the children from firstNew on in among the ones before it, which keep their order.
  void MergeNewChildren(TVirtualNode *parent, TVirtualNode *firstNew, int column, TSortDirection direction);
  // Links parent's children in this order and numbers their keys afresh.
  void Relink(TVirtualNode *parent, std::vector<TVirtualNode *> children);
  // Remembers the order of a large parent's children until one of them leaves.
  void KeepChildOrder(TVirtualNode *parent, std::vector<TVirtualNode *> children);

  void ColumnWidthChanged(int column);
  void SortChanged();
  // The focused node went with the nodes deleted.
  void FocusLost();

  TTreeObserver *FObserver = nullptr; // not owned
  TVirtualNode FRoot;
  TVTHeader FHeader;
  std::size_t FTotalCount = 0;
  std::size_t FHiddenCount = 0;
  std::uint64_t FOrderVersion = 0;
  std::uint64_t FParentVersion = 0;
  TVirtualNode *FFocusedNode = nullptr;
  std::size_t FSelectedCount = 0;
  unsigned FUpdateCount = 0;
  TTreeStates FStates = tsNone;
  bool FRepaintPending = false;
  int FDefaultNodeHeight = 18;
  THitInfo FMouseHit;
  struct TPendingSort {
    TVirtualNode *Parent;
    TVirtualNode *FirstNew; // the first child added since the last sort; nullptr: sort all children
  };
  std::vector<TPendingSort> FSortPending; // parents to sort when the update ends
  // Children of large sorted parents in their order as of the last sort; dropped when a child leaves.
  std::unordered_map<const TVirtualNode *, std::vector<TVirtualNode *>> FChildOrder;
  bool FSortAllPending = false;
  TTreeLook FLook;
  TButtonBitmapSet FButtonBitmaps;
  std::uint64_t FButtonBitmapsVersion = 0;
};

// A string tree whose nodes carry a TData each, stored inline in the node and allocated from pools.
template <class TData> class TVirtualStringTree : public TBaseVirtualTree {
public:
  TVirtualStringTree() = default;
  ~TVirtualStringTree() override { FreeAllNodes(); }

  static TData &GetNodeData(TVirtualNode *node) { return static_cast<TNode *>(node)->Data; }
  static const TData &GetNodeData(const TVirtualNode *node) { return static_cast<const TNode *>(node)->Data; }

protected:
  TVirtualNode *NewNode() override {
    if (!FFree) {
      auto block = std::make_unique<TSlot[]>(BlockSize);
      for (std::size_t i = BlockSize; i-- > 0;) {
        block[i].Next = FFree;
        FFree = &block[i];
      }
      FBlocks.push_back(std::move(block));
    }
    TSlot *slot = FFree;
    FFree = slot->Next;
    return new (slot->Storage) TNode();
  }
  void DisposeNode(TVirtualNode *node) override {
    auto *n = static_cast<TNode *>(node);
    n->~TNode();
    auto *slot = reinterpret_cast<TSlot *>(n);
    slot->Next = FFree;
    FFree = slot;
    if (TotalCount() == 0) {
      // Last node gone: give the pools back.
      FBlocks.clear();
      FFree = nullptr;
    }
  }

private:
  struct TNode : TVirtualNode {
    TData Data{};
  };
  union TSlot {
    TSlot() {}
    ~TSlot() {}
    TSlot *Next;
    alignas(TNode) unsigned char Storage[sizeof(TNode)];
  };
  static constexpr std::size_t BlockSize = 256;
  std::vector<std::unique_ptr<TSlot[]>> FBlocks;
  TSlot *FFree = nullptr;
};

} // namespace VirtualTrees
