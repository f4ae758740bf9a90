/*
 * Presents a virtual tree to Qt's views as an item model. FRows holds the picture: for each parent
 * asked about, the visible children in the order last told to the views. It is filled on demand
 * and then changed only in step with the tree's notifications, so row numbers stay consistent
 * between a begin call and its end call even though the tree itself has already moved on. Texts,
 * icons and states are not stored but read from the tree when a view asks. Each index carries its
 * node's pointer, so pictures of nodes that go away must be dropped with them.
 */
#include "TreeModel.h"

#include "Bindings.h"
#include "Renderer.h"

#include <QBrush>
#include <QFont>
#include <QIcon>
#include <QSize>
#include <QTimer>

#include <algorithm>

namespace Desktop {

using namespace VirtualTrees;

namespace {

// The order of siblings in a picture; the binary searches below rely on the rows ascending by this
// key.
bool KeyBefore(const TVirtualNode *a, const TVirtualNode *b) { return a->OrderKey < b->OrderKey; }

// Counts the answers in progress while it lives. Handlers run by the tree to answer may ask for a
// repaint, and RepaintRequested drops such requests while the count is above zero; otherwise
// painting would cause painting without end. A count, unlike a flag, survives nested answers.
struct TAnswering {
  explicit TAnswering(int &depth) : Depth(depth) { ++Depth; }
  ~TAnswering() { --Depth; }
  int &Depth;
};

} // namespace

TTreeItemModel::TTreeItemModel(TBaseVirtualTree &tree, const TRenderer *renderer, QObject *parent)
    : QAbstractItemModel(parent), FTree(&tree), FRenderer(renderer),
      FColumns(std::max(1, tree.Header().ColumnCount())) {
  tree.SetTreeObserver(this);
}

TTreeItemModel::~TTreeItemModel() {
  // Another observer may have taken this one's place, and must then be left registered.
  if (FTree && FTree->TreeObserver() == this)
    FTree->SetTreeObserver(nullptr);
}

// ---------------------------------------------------------------- the picture

TTreeItemModel::TNode *TTreeItemModel::Resolve(const QModelIndex &index) const {
  if (!FTree)
    return nullptr;
  return index.isValid() ? NodeOf(index) : FTree->RootNode();
}

// Returns the parent's picture, making it if there is none. The tree reports some changes after
// making them, so a picture made at that moment would already show the result: skip leaves out a
// node that has just appeared, and also keeps one that has just been hidden. Both matter only when
// the picture is made here; an existing one is returned as it is.
TTreeItemModel::TRows &TTreeItemModel::Rows(const TNode *parent, const TNode *skip, const TNode *also) const {
  auto [it, made] = FRows.try_emplace(parent);
  if (made) {
    TRows &rows = it->second;
    rows.reserve(parent->VisibleChildCount + (also ? 1 : 0));
    for (TNode *c = parent->FirstChild; c; c = c->NextSibling)
      if (c == also || (c != skip && FTree->IsVisible(c)))
        rows.push_back(c);
  }
  return it->second;
}

// Only looks, and never makes a picture: -1 means that the node is hidden or that its parent has
// no picture yet. Callers that need a certain answer call Rows on the parent first.
int TTreeItemModel::RowOf(const TNode *node) const {
  if (!node || !node->Parent)
    return -1;
  const auto it = FRows.find(node->Parent);
  if (it == FRows.end())
    return -1;
  const TRows &rows = it->second;
  const auto at = std::lower_bound(rows.begin(), rows.end(), node, KeyBefore);
  if (at != rows.end() && *at == node)
    return static_cast<int>(at - rows.begin());
  // Between a reorder and its notification the keys follow the new order while the picture still has the old one.
  const auto found = std::find(rows.begin(), rows.end(), node);
  return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
}

// The root has no row but counts as shown. Any other node needs a row in its parent's picture, so
// changes below a node no view has been given are ignored.
bool TTreeItemModel::Shown(const TNode *node) const { return FTree && (node == FTree->RootNode() || RowOf(node) >= 0); }

QModelIndex TTreeItemModel::IndexOf(const TNode *node, int column) const {
  if (!FTree || !node || node == FTree->RootNode())
    return {};
  const int row = RowOf(node);
  return row < 0 ? QModelIndex() : createIndex(row, column, const_cast<TNode *>(node));
}

// Drops the pictures of the node and of the shown nodes below it. The keys are node pointers, so
// an entry left behind could be mistaken for that of a later node at the same address.
void TTreeItemModel::Forget(const TNode *node) {
  std::vector<const TNode *> stack{node};
  while (!stack.empty()) {
    const TNode *n = stack.back();
    stack.pop_back();
    const auto it = FRows.find(n);
    if (it == FRows.end())
      continue;
    // The children are taken before the erase, which destroys the list they come from.
    stack.insert(stack.end(), it->second.begin(), it->second.end());
    FRows.erase(it);
  }
}

void TTreeItemModel::ResetPicture() {
  beginResetModel();
  FRows.clear();
  FColumns = FTree ? std::max(1, FTree->Header().ColumnCount()) : 1;
  endResetModel();
}

// ---------------------------------------------------------------- QAbstractItemModel

QModelIndex TTreeItemModel::index(int row, int column, const QModelIndex &parent) const {
  // Only column 0 has children, as Qt's views expect; FColumns is at least 1, so a tree without
  // header columns still shows its nodes.
  if (!FTree || row < 0 || column < 0 || column >= FColumns || (parent.isValid() && parent.column() != 0))
    return {};
  const TRows &rows = Rows(Resolve(parent));
  if (row >= static_cast<int>(rows.size()))
    return {};
  return createIndex(row, column, rows[static_cast<std::size_t>(row)]);
}

QModelIndex TTreeItemModel::parent(const QModelIndex &child) const {
  if (!FTree || !child.isValid())
    return {};
  return IndexOf(NodeOf(child)->Parent);
}

QModelIndex TTreeItemModel::sibling(int row, int column, const QModelIndex &index) const {
  if (!FTree || !index.isValid())
    return {};
  // The cells of a row share one node, so another column needs no lookup through the parent.
  if (row == index.row() && column >= 0 && column < FColumns)
    return createIndex(row, column, index.internalPointer());
  return QAbstractItemModel::sibling(row, column, index);
}

int TTreeItemModel::rowCount(const QModelIndex &parent) const {
  if (!FTree || (parent.isValid() && parent.column() != 0))
    return 0;
  const TNode *p = Resolve(parent);
  // Without a picture yet, the picture is what the tree holds now: every change to a shown parent makes one first.
  const auto it = FRows.find(p);
  // Counting makes no picture, which spares listing the children of nodes whose rows are never
  // asked for.
  return it != FRows.end() ? static_cast<int>(it->second.size()) : static_cast<int>(p->VisibleChildCount);
}

int TTreeItemModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() && parent.column() != 0 ? 0 : FColumns;
}

QVariant TTreeItemModel::data(const QModelIndex &index, int role) const {
  if (!FTree || !index.isValid())
    return {};
  TAnswering answering(FAnswering);
  TNode *node = NodeOf(index);
  const int column = index.column();
  const bool main = column == std::max(0, FTree->MainColumn);
  switch (role) {
  case Qt::DisplayRole:
    return QStringOf(FTree->GetText(node, column));
  case Qt::DecorationRole: {
    const QIcon icon =
        FRenderer ? FRenderer->Icon(FTree->Images, FTree->GetImageIndex(node, TImageKind::ikNormal, column)) : QIcon();
    // An empty value rather than a null icon, so that the view leaves no room for one.
    return icon.isNull() ? QVariant() : QVariant(icon);
  }
  case Qt::CheckStateRole: {
    if (!main || FTree->CheckType(node) == TCheckType::ctNone)
      return {};
    const TCheckState s = FTree->CheckState(node);
    return IsChecked(s) ? Qt::Checked : IsMixed(s) ? Qt::PartiallyChecked : Qt::Unchecked;
  }
  case Qt::FontRole:
    return QFontOf(FTree->GetCellFont(node, column));
  case Qt::ForegroundRole: {
    const QColor color = QColorOf(FTree->GetCellFont(node, column).Color);
    return color.isValid() ? QVariant(QBrush(color)) : QVariant();
  }
  case Qt::ToolTipRole: {
    if (!FTree->ShowHint())
      return {};
    const std::string hint = FTree->GetHint(node, column);
    return hint.empty() ? QVariant() : QVariant(QStringOf(hint));
  }
  case Qt::SizeHintRole:
    return QSize(FTree->Header().ColumnCount() > column ? FTree->Header().ColumnWidth(column) : 100,
                 FTree->NodeHeight(node));
  case Qt::TextAlignmentRole: {
    if (column >= FTree->Header().ColumnCount())
      return {};
    switch (FTree->Header().Column(column).Alignment) {
    case TAlignment::taRightJustify:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    case TAlignment::taCenter:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    default:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
  }
  default:
    return {};
  }
}

bool TTreeItemModel::setData(const QModelIndex &index, const QVariant &, int role) {
  if (!FTree || !index.isValid() || role != Qt::CheckStateRole)
    return false;
  // The user's click on the check box: the tree decides the new state and tells every node that changed.
  FTree->ClickCheckBox(NodeOf(index));
  return true;
}

Qt::ItemFlags TTreeItemModel::flags(const QModelIndex &index) const {
  if (!FTree || !index.isValid())
    return Qt::NoItemFlags;
  TAnswering answering(FAnswering);
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  TNode *node = NodeOf(index);
  if (index.column() == std::max(0, FTree->MainColumn) && FTree->CheckType(node) != TCheckType::ctNone &&
      !IsDisabled(FTree->CheckState(node)))
    f |= Qt::ItemIsUserCheckable;
  // Goes by all children, not the visible ones: a node whose children are all hidden may show them
  // again later.
  if (node->ChildCount == 0)
    f |= Qt::ItemNeverHasChildren;
  return f;
}

QVariant TTreeItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (!FTree || orientation != Qt::Horizontal || section < 0 || section >= FTree->Header().ColumnCount())
    return {};
  const TVirtualTreeColumn &column = FTree->Header().Column(section);
  if (role == Qt::DisplayRole)
    return QStringOf(column.Text);
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::Alignment((column.Alignment == TAlignment::taRightJustify ? Qt::AlignRight
                                              : column.Alignment == TAlignment::taCenter     ? Qt::AlignHCenter
                                                                                             : Qt::AlignLeft) |
                                             Qt::AlignVCenter));
  return {};
}

// ---------------------------------------------------------------- what the tree tells

void TTreeItemModel::NodeInserted(TBaseVirtualTree &, TNode *node) {
  TNode *parent = node->Parent;
  if (!Shown(parent) || !FTree->IsVisible(node))
    return;
  const QModelIndex parentIndex = IndexOf(parent);
  // The node is already linked into the tree. With three visible children including the new one, a
  // picture made here holds two, the insertion is announced at row 2, and only then does the count
  // become three.
  TRows &rows = Rows(parent, node);
  // A new node is its parent's last child.
  const int row = static_cast<int>(rows.size());
  beginInsertRows(parentIndex, row, row);
  rows.push_back(node);
  endInsertRows();
  if (OnRowsShown)
    OnRowsShown(parentIndex, row, row);
}

void TTreeItemModel::NodeRemoving(TBaseVirtualTree &, TNode *node) {
  // Rows is called for its effect: RowOf finds nothing unless the parent's picture exists.
  const int row = Shown(node->Parent) ? (Rows(node->Parent), RowOf(node)) : -1;
  if (row < 0) {
    Forget(node);
    return;
  }
  beginRemoveRows(IndexOf(node->Parent), row, row);
  TRows &rows = FRows[node->Parent];
  rows.erase(rows.begin() + row);
  Forget(node);
  endRemoveRows();
}

void TTreeItemModel::ChildrenRemoving(TBaseVirtualTree &, TNode *parent) {
  if (!Shown(parent)) {
    Forget(parent);
    return;
  }
  TRows &rows = Rows(parent);
  if (rows.empty())
    return;
  beginRemoveRows(IndexOf(parent), 0, static_cast<int>(rows.size()) - 1);
  // The children's list is kept aside for Forget, while the parent keeps an empty picture. Without
  // that entry rowCount would fall back to the tree's own count, which may still include the
  // children being removed.
  const TRows gone = std::move(rows);
  FRows[parent].clear();
  for (const TNode *n : gone)
    Forget(n);
  endRemoveRows();
}

void TTreeItemModel::ChildrenReordered(TBaseVirtualTree &, TNode *parent) {
  // A null parent means that every picture may have a new order. A parent without a picture has
  // given out no rows, so there is nothing to correct.
  if (parent && (!Shown(parent) || FRows.find(parent) == FRows.end()))
    return;
  QList<QPersistentModelIndex> parents;
  if (parent && parent != FTree->RootNode())
    parents.push_back(IndexOf(parent));
  emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
  // Read after the signal, because views may make persistent indexes in answer to it.
  const QModelIndexList before = persistentIndexList();
  // The pictures of the parents that were reordered, afresh in the new order (their members stay the same).
  auto refill = [this](const TNode *p, TRows &rows) {
    rows.clear();
    for (TNode *c = p->FirstChild; c; c = c->NextSibling)
      if (FTree->IsVisible(c))
        rows.push_back(c);
  };
  if (parent)
    refill(parent, FRows[parent]);
  else
    for (auto &[p, rows] : FRows)
      refill(p, rows);
  // The old indexes still carry their nodes, and IndexOf now finds those in the new order: if A,
  // B, C becomes C, B, A, an index on A moves from row 0 to row 2.
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex &i : before)
    after.push_back(IndexOf(NodeOf(i), i.column()));
  changePersistentIndexList(before, after);
  emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
}

void TTreeItemModel::NodeVisibilityChanged(TBaseVirtualTree &, TNode *node) {
  TNode *parent = node->Parent;
  if (!Shown(parent))
    return;
  const QModelIndex parentIndex = IndexOf(parent);
  if (FTree->IsVisible(node)) {
    TRows &rows = Rows(parent, node);
    // The key gives the place among the shown siblings: between keys 10 and 30, a node with key 20
    // goes in at row 1.
    const auto at = std::lower_bound(rows.begin(), rows.end(), node, KeyBefore);
    if (at != rows.end() && *at == node)
      return;
    const int row = static_cast<int>(at - rows.begin());
    beginInsertRows(parentIndex, row, row);
    rows.insert(at, node);
    endInsertRows();
    if (OnRowsShown)
      OnRowsShown(parentIndex, row, row);
  } else {
    // The tree already calls the node hidden, so a picture made now must be told to include it;
    // otherwise there would be no row to announce as removed.
    Rows(parent, nullptr, node);
    const int row = RowOf(node);
    if (row < 0)
      return;
    beginRemoveRows(parentIndex, row, row);
    TRows &rows = FRows[parent];
    rows.erase(rows.begin() + row);
    Forget(node);
    endRemoveRows();
  }
}

void TTreeItemModel::NodeExpandedChanged(TBaseVirtualTree &, TNode *node) {
  if (OnExpandedChanged)
    if (const QModelIndex i = IndexOf(node); i.isValid())
      OnExpandedChanged(i, (node->Flags & TVirtualNode::nfExpanded) != 0);
}

void TTreeItemModel::SelectionChanged(TBaseVirtualTree &, TNode *node) {
  if (!OnSelectionChanged)
    return;
  // No node means the selection as a whole, passed on as an invalid index.
  if (!node)
    OnSelectionChanged({}, false);
  else if (const QModelIndex i = IndexOf(node); i.isValid())
    OnSelectionChanged(i, FTree->Selected(node));
}

void TTreeItemModel::FocusChanged(TBaseVirtualTree &, TNode *node) {
  if (OnFocusChanged)
    OnFocusChanged(IndexOf(node));
}

void TTreeItemModel::HeaderChanged(TBaseVirtualTree &tree, int column) {
  if (column == NoColumn && std::max(1, tree.Header().ColumnCount()) != FColumns)
    ResetPicture(); // the set of columns: made before a tree is shown, so nothing is lost
  else if (column == NoColumn)
    emit headerDataChanged(Qt::Horizontal, 0, FColumns - 1);
  // Comes after any reset, so the listener finds the new columns in place.
  if (OnHeaderChanged)
    OnHeaderChanged(column);
}

void TTreeItemModel::RepaintRequested(TBaseVirtualTree &, const TRepaintRequest &request) {
  if (FAnswering > 0)
    return;
  if (request.Kind == TRepaintRequest::rkNode) {
    const QModelIndex first = IndexOf(request.Node);
    if (first.isValid())
      emit dataChanged(first, first.siblingAtColumn(FColumns - 1));
    return;
  }
  // The whole tree: a change across the top rows makes a view measure every row it shows, so a tree repainted on
  // every result streaming in is told once a frame; the views read the data live meanwhile.
  if (FRepaintAllDue)
    return;
  constexpr std::chrono::milliseconds frame{16};
  const auto since = std::chrono::steady_clock::now() - FLastRepaintAll;
  if (since >= frame) {
    RepaintAll();
    return;
  }
  // Requests until the timer fires are covered by this one. If the last repaint was 5 ms ago, it
  // waits 11 ms; rounding up keeps it from firing early. With the model as context, the timer's
  // call is dropped if the model dies first.
  FRepaintAllDue = true;
  QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(frame - since), this, [this] {
    FRepaintAllDue = false;
    RepaintAll();
  });
}

void TTreeItemModel::RepaintAll() {
  FLastRepaintAll = std::chrono::steady_clock::now();
  const int rows = rowCount();
  if (FTree && rows > 0)
    emit dataChanged(index(0, 0), index(rows - 1, FColumns - 1));
}

void TTreeItemModel::TreeDestroying(TBaseVirtualTree &) {
  // Its nodes went before (the root's children were removed first).
  beginResetModel();
  // Cleared within the reset, so views asking again find no rows, and the destructor leaves the
  // dead tree alone.
  FTree = nullptr;
  FRows.clear();
  endResetModel();
}

} // namespace Desktop
