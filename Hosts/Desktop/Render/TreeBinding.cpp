// The tree control as a QTreeView over the tree's item model: expansion, selection, focus, column widths and the
// sort indicator both ways; header clicks, double-clicks, mouse presses and the context menu go to the tree.
#include "Bindings.h"
#include "TreeModel.h"

#include "Vcl/Menus.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeView>

#include <chrono>

namespace Desktop {

using namespace VirtualTrees;

namespace {

TMouseButton ButtonOf(Qt::MouseButton b) {
  return b == Qt::RightButton    ? TMouseButton::mbRight
         : b == Qt::MiddleButton ? TMouseButton::mbMiddle
                                 : TMouseButton::mbLeft;
}

class TTreeBinding : public TBinding {
public:
  TTreeBinding(TRenderer &r, TBaseVirtualTree &tree, QWidget *parent)
      : TBinding(r, tree, new QTreeView(parent)), FTree(&tree), FModel(new TTreeItemModel(tree, &r, FWidget)) {
    QTreeView &v = View();
    // Before the view's own connections, so the frame limit is in place before the view asks for a repaint.
    for (auto signal : {&QAbstractItemModel::rowsAboutToBeInserted, &QAbstractItemModel::rowsAboutToBeRemoved})
      QObject::connect(FModel, signal, &FConnections, [this] { LimitFrames(); });
    QObject::connect(FModel, &QAbstractItemModel::rowsAboutToBeMoved, &FConnections, [this] { LimitFrames(); });
    QObject::connect(FModel, &QAbstractItemModel::dataChanged, &FConnections, [this] { LimitFrames(); });
    QObject::connect(FModel, &QAbstractItemModel::layoutAboutToBeChanged, &FConnections, [this] { LimitFrames(); });
    FFrameDue.setSingleShot(true);
    QObject::connect(&FFrameDue, &QTimer::timeout, &FConnections, [this] {
      if (FWidget)
        View().viewport()->setUpdatesEnabled(true); // repaints the whole viewport
    });
    v.setModel(FModel);
    v.setExpandsOnDoubleClick(false); // the tree decides what a double-click does
    v.setContextMenuPolicy(Qt::CustomContextMenu);
    v.setSelectionMode(QAbstractItemView::SingleSelection);
    v.setAllColumnsShowFocus(tree.Options.FullRowSelect);
    v.setSelectionBehavior(tree.Options.FullRowSelect ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    v.setUniformRowHeights(!tree.Options.VariableNodeHeight);
    v.setRootIsDecorated(tree.Options.ShowRoot);
    v.header()->setStretchLastSection(false);
    v.header()->setSectionsClickable(true);
    v.header()->setSortIndicatorShown(false);
    v.header()->setSectionResizeMode(tree.Options.HeaderColumnsResizable ? QHeaderView::Interactive
                                                                         : QHeaderView::Fixed);
    v.viewport()->installEventFilter(&FMouse);

    FModel->OnExpandedChanged = [this](const QModelIndex &i, bool expanded) {
      Quietly([&] { View().setExpanded(i, expanded); });
    };
    FModel->OnRowsShown = [this](const QModelIndex &parent, int first, int last) {
      ExpandAsTheTree(parent, first, last);
    };
    FModel->OnSelectionChanged = [this](const QModelIndex &i, bool selected) {
      Quietly([&] {
        if (!i.isValid())
          View().selectionModel()->clearSelection();
        else
          View().selectionModel()->select(i, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                                 QItemSelectionModel::Rows);
      });
    };
    FModel->OnFocusChanged = [this](const QModelIndex &i) {
      Quietly([&] { View().selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate); });
    };
    FModel->OnHeaderChanged = [this](int column) {
      Quietly([&] {
        if (column == NoColumn)
          SyncHeader();
        else
          SyncWidth(column);
      });
    };

    QObject::connect(&v, &QTreeView::expanded, &FConnections, [this](const QModelIndex &i) { Expand(i, true); });
    QObject::connect(&v, &QTreeView::collapsed, &FConnections, [this](const QModelIndex &i) { Expand(i, false); });
    QObject::connect(&v, &QTreeView::doubleClicked, &FConnections, [this](const QModelIndex &i) {
      if (!FSyncing && FTree)
        FTree->DblClick(THitInfo{TTreeItemModel::NodeOf(i), THitPosition::hiOnItemLabel, i.column()});
    });
    QObject::connect(v.selectionModel(), &QItemSelectionModel::selectionChanged, &FConnections,
                     [this](const QItemSelection &selected, const QItemSelection &deselected) {
                       if (FSyncing || !FTree)
                         return;
                       Quietly([&] {
                         for (const QModelIndex &i : deselected.indexes())
                           if (i.column() == 0)
                             FTree->SetSelected(TTreeItemModel::NodeOf(i), false);
                         for (const QModelIndex &i : selected.indexes())
                           if (i.column() == 0)
                             FTree->SetSelected(TTreeItemModel::NodeOf(i), true);
                       });
                     });
    QObject::connect(v.selectionModel(), &QItemSelectionModel::currentChanged, &FConnections,
                     [this](const QModelIndex &current) {
                       if (!FSyncing && FTree)
                         Quietly([&] { FTree->SetFocusedNode(TTreeItemModel::NodeOf(current)); });
                     });
    QObject::connect(v.header(), &QHeaderView::sectionClicked, &FConnections, [this](int section) {
      if (!FSyncing && FTree)
        FTree->HeaderClick(section, TMouseButton::mbLeft);
    });
    QObject::connect(v.header(), &QHeaderView::sectionDoubleClicked, &FConnections, [this](int section) {
      if (!FSyncing && FTree)
        FTree->HeaderDblClick(section, TMouseButton::mbLeft);
    });
    QObject::connect(v.header(), &QHeaderView::sectionResized, &FConnections, [this](int section, int, int width) {
      if (FSyncing || !FTree || section >= FTree->Header().ColumnCount())
        return;
      FTree->DragColumnSplitter(section, width);
      Quietly([&] { SyncWidth(section); }); // the tree may refuse the width or keep it at its minimum
    });
    QObject::connect(&v, &QWidget::customContextMenuRequested, &FConnections, [this](const QPoint &at) {
      auto *menu = FTree ? dynamic_cast<Vcl::TPopupMenu *>(FTree->PopupMenu) : nullptr;
      if (!menu)
        return;
      FRenderer.MenuOf(*menu); // the menu is shown once it says it opens
      const QPoint p = View().viewport()->mapTo(&View(), at);
      menu->SetPopupComponent(FTree);
      menu->Popup(p.x(), p.y());
    });
  }
  ~TTreeBinding() override {
    // The view goes with its widget; the model must not hear the tree after this binding.
    delete FModel.data();
  }

  TTreeItemModel &Model() { return *FModel; }

  void SyncAll() override {
    TBinding::SyncAll();
    Quietly([&] {
      SyncHeader();
      ExpandAsTheTree({}, 0, FModel->rowCount() - 1);
      if (FTree->FocusedNode())
        View().selectionModel()->setCurrentIndex(FModel->IndexOf(FTree->FocusedNode()), QItemSelectionModel::NoUpdate);
    });
  }

protected:
  QTreeView &View() { return static_cast<QTreeView &>(*FWidget); }

  void Sync(std::string_view p) override {
    TBinding::Sync(p);
    if (p == "Font")
      View().header()->setFont(View().font());
  }

  template <class F> void Quietly(F f) {
    const bool was = FSyncing;
    FSyncing = true;
    f();
    FSyncing = was;
  }

  void Expand(const QModelIndex &i, bool expanded) {
    if (FSyncing || !FTree)
      return;
    Quietly([&] { FTree->SetExpanded(TTreeItemModel::NodeOf(i), expanded); });
  }

  // The view shows expanded what the tree has expanded, in the rows just shown and below them. Reads the flags only,
  // so no node is initialised for it.
  void ExpandAsTheTree(const QModelIndex &parent, int first, int last) {
    std::vector<QModelIndex> stack;
    for (int row = first; row <= last; ++row)
      stack.push_back(FModel->index(row, 0, parent));
    Quietly([&] {
      while (!stack.empty()) {
        const QModelIndex i = stack.back();
        stack.pop_back();
        const TVirtualNode *n = TTreeItemModel::NodeOf(i);
        if (!n || !(n->Flags & TVirtualNode::nfExpanded) || n->VisibleChildCount == 0)
          continue;
        View().setExpanded(i, true);
        for (int row = 0, rows = FModel->rowCount(i); row < rows; ++row)
          stack.push_back(FModel->index(row, 0, i));
      }
    });
  }

  void SyncWidth(int column) {
    if (!FTree || column >= FTree->Header().ColumnCount())
      return;
    if (View().header()->sectionSize(column) != FTree->Header().ColumnWidth(column))
      View().header()->resizeSection(column, FTree->Header().ColumnWidth(column));
  }

  void SyncHeader() {
    if (!FTree)
      return;
    const TVTHeader &h = FTree->Header();
    View().setHeaderHidden(!h.Visible);
    for (int c = 0; c < h.ColumnCount(); ++c) {
      SyncWidth(c);
      View().header()->setMinimumSectionSize(std::min(View().header()->minimumSectionSize(), h.Column(c).MinWidth));
    }
    const bool sorted = h.SortColumn() != NoColumn;
    View().header()->setSortIndicatorShown(sorted && FTree->Options.HeaderShowSortGlyphs);
    if (sorted)
      View().header()->setSortIndicator(
          h.SortColumn(), h.SortDirection() == TSortDirection::sdAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  }

  // A tree fed at full speed changes far more often than a screen shows: a change within a frame of the last paint
  // holds the viewport's repaints until the frame is due, so the view paints at most once a frame however often
  // the loop turns, and the loop's time goes to the changes and to input.
  void LimitFrames() {
    QWidget *viewport = View().viewport();
    if (!viewport->updatesEnabled() || !viewport->isVisible())
      return;
    const auto since = std::chrono::steady_clock::now() - FLastPaint;
    if (since >= FrameTime)
      return;
    viewport->setUpdatesEnabled(false);
    FFrameDue.start(std::chrono::ceil<std::chrono::milliseconds>(FrameTime - since));
  }
  static constexpr std::chrono::milliseconds FrameTime{16};

  // Mouse presses reach the tree with what lies under them (its handlers hit-test with MouseHit).
  struct TMouseFilter : QObject {
    explicit TMouseFilter(TTreeBinding &owner) : Owner(owner) {}
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() == QEvent::Paint)
        Owner.FLastPaint = std::chrono::steady_clock::now();
      if (e->type() != QEvent::MouseButtonPress || !Owner.FTree)
        return false;
      const auto *me = static_cast<QMouseEvent *>(e);
      const QModelIndex i = Owner.View().indexAt(me->position().toPoint());
      THitInfo hit;
      if (i.isValid())
        hit = THitInfo{TTreeItemModel::NodeOf(i), THitPosition::hiOnItemLabel, i.column()};
      Owner.FTree->MouseDown(ButtonOf(me->button()), hit);
      return false;
    }
    TTreeBinding &Owner;
  };

  TBaseVirtualTree *FTree; // not owned
  QPointer<TTreeItemModel> FModel;
  TMouseFilter FMouse{*this};
  std::chrono::steady_clock::time_point FLastPaint; // of the viewport
  QTimer FFrameDue;                                 // while the viewport's repaints are held
};

} // namespace

std::unique_ptr<TBinding> MakeTreeBinding(TRenderer &r, Vcl::TControl &c, QWidget *parent) {
  if (auto *tree = dynamic_cast<TBaseVirtualTree *>(&c))
    return std::make_unique<TTreeBinding>(r, *tree, parent);
  return nullptr;
}

TTreeItemModel *TreeModelOf(TBinding &binding) {
  auto *tree = dynamic_cast<TTreeBinding *>(&binding);
  return tree ? &tree->Model() : nullptr;
}

} // namespace Desktop
