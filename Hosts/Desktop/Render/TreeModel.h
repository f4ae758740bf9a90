// A headless tree as a QAbstractItemModel: one row per visible node, one column per header column. Texts, images,
// check states, fonts, colours, hints and heights come from the tree's handlers when a view asks; the user's check
// goes back as a click on the node's check box, so the tree's tri-state propagation decides what changes.
//
// The adapter keeps its own picture of the rows it has shown (the visible children of each parent a view has looked
// into) and follows the tree's notifications with the matching begin/end signals: inserts, removals, visibility as
// inserts and removals, reorders as layout changes with the persistent indexes moved, repaint requests as data
// changes (those of the whole tree at most once a frame, the last one within a frame after it). Nothing that can be
// told in place resets the model; only a change of the set of columns does.
//
// Rows: a parent's rows are its visible children in sibling order. Siblings carry increasing order keys, so a node's
// row is found by halving, and appending (the common case while results stream in) costs one push.
//
// Lifetime: the tree may die first (it tells the adapter, which then shows nothing). Threads: the GUI thread only.
#pragma once

#include "VirtualTrees/VirtualTrees.h"

#include <QAbstractItemModel>

#include <chrono>
#include <functional>
#include <unordered_map>
#include <vector>

namespace Desktop {

class TRenderer;

class TTreeItemModel final : public QAbstractItemModel, private VirtualTrees::TTreeObserver {
public:
  using TNode = VirtualTrees::TVirtualNode;

  TTreeItemModel(VirtualTrees::TBaseVirtualTree &tree, const TRenderer *renderer, QObject *parent = nullptr);
  ~TTreeItemModel() override;

  VirtualTrees::TBaseVirtualTree *Tree() const { return FTree; }
  // The node of an index; nullptr for the root (an invalid index).
  static TNode *NodeOf(const QModelIndex &index) { return static_cast<TNode *>(index.internalPointer()); }
  // The index of a node that has a row in the picture, else an invalid one.
  QModelIndex IndexOf(const TNode *node, int column = 0) const;

  // --- what the view binding hears besides the model signals ---
  std::function<void(const QModelIndex &index, bool expanded)> OnExpandedChanged;
  std::function<void(const QModelIndex &index, bool selected)> OnSelectionChanged; // invalid: all cleared
  std::function<void(const QModelIndex &index)> OnFocusChanged;                    // invalid: none
  std::function<void(int column)> OnHeaderChanged;                                 // NoColumn: sort or columns
  // After rows were inserted: the view expands those the tree has expanded.
  std::function<void(const QModelIndex &parent, int first, int last)> OnRowsShown;

  // --- QAbstractItemModel ---
  QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  QModelIndex sibling(int row, int column, const QModelIndex &index) const override;
  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
  using TRows = std::vector<TNode *>;

  // --- TTreeObserver ---
  void NodeInserted(VirtualTrees::TBaseVirtualTree &tree, TNode *node) override;
  void NodeRemoving(VirtualTrees::TBaseVirtualTree &tree, TNode *node) override;
  void ChildrenRemoving(VirtualTrees::TBaseVirtualTree &tree, TNode *parent) override;
  void ChildrenReordered(VirtualTrees::TBaseVirtualTree &tree, TNode *parent) override;
  void NodeVisibilityChanged(VirtualTrees::TBaseVirtualTree &tree, TNode *node) override;
  void NodeExpandedChanged(VirtualTrees::TBaseVirtualTree &tree, TNode *node) override;
  void SelectionChanged(VirtualTrees::TBaseVirtualTree &tree, TNode *node) override;
  void FocusChanged(VirtualTrees::TBaseVirtualTree &tree, TNode *node) override;
  void HeaderChanged(VirtualTrees::TBaseVirtualTree &tree, int column) override;
  void RepaintRequested(VirtualTrees::TBaseVirtualTree &tree, const VirtualTrees::TRepaintRequest &request) override;
  void TreeDestroying(VirtualTrees::TBaseVirtualTree &tree) override;

  TNode *Resolve(const QModelIndex &index) const;
  // Whether node's children are in the picture: the root, or a node with a row.
  bool Shown(const TNode *node) const;
  // The picture of parent's rows, made from the tree when there is none yet: its visible children without skip, and
  // with also (the rows as they were before a change that the tree tells afterwards).
  TRows &Rows(const TNode *parent, const TNode *skip = nullptr, const TNode *also = nullptr) const;
  // Row of node among its parent's rows, or -1.
  int RowOf(const TNode *node) const;
  // Forgets the pictures of node's subtree (it left the picture, or its memory may be used again).
  void Forget(const TNode *node);
  void ResetPicture();
  // Tells the views that every top row may have changed.
  void RepaintAll();

  VirtualTrees::TBaseVirtualTree *FTree; // not owned; nullptr once it died
  const TRenderer *FRenderer;            // not owned; for the icons
  mutable std::unordered_map<const TNode *, TRows> FRows;
  int FColumns = 1;
  // Set while a view's question runs: a node initialised by it asks for a repaint, which the answer already shows.
  mutable int FAnswering = 0;
  // Repaints of the whole tree come at most once a frame (a view measures every row it shows for each one).
  std::chrono::steady_clock::time_point FLastRepaintAll;
  bool FRepaintAllDue = false;
};

} // namespace Desktop
