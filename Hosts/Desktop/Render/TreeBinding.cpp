// The tree control as a QTreeView over the tree's item model: expansion, selection, focus, column widths and the
// sort indicator both ways; header clicks, double-clicks, mouse presses and the context menu go to the tree. The
// expand buttons are the tree's own pictures when its owner draws them, and the main column takes the width the
// others leave when the tree says so.
#include "Bindings.h"
#include "TreeModel.h"

#include "Vcl/Menus.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTimer>
#include <QTreeView>

#include <array>
#include <chrono>
#include <memory>

namespace Desktop {

using namespace VirtualTrees;

namespace {

TMouseButton ButtonOf(Qt::MouseButton b) {
  return b == Qt::RightButton    ? TMouseButton::mbRight
         : b == Qt::MiddleButton ? TMouseButton::mbMiddle
                                 : TMouseButton::mbLeft;
}

// A picture the tree's owner drew: the brush's fill is the background, so it stays the row's (selected or not).
QPixmap PixmapOf(const Vcl::TBitmap &bitmap) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0)
    return {};
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_ARGB32);
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const Vcl::TColor c = bitmap.Pixel(x, y);
      const QColor colour = c == bitmap.BrushColor ? QColor(Qt::transparent) : QColorOf(c);
      image.setPixelColor(x, y, colour.isValid() ? colour : QColor(Qt::transparent));
    }
  return QPixmap::fromImage(image);
}

// Draws the tree's expand buttons from the owner's pictures in place of the style's: plus for collapsed nodes and
// minus for expanded ones, each normal, under the mouse, and under the mouse while selected.
class TButtonStyle final : public QProxyStyle {
public:
  TButtonStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}
  // In the tree's order: plus, plus hot, plus selected hot, minus, minus hot, minus selected hot. Nulls: the style's.
  std::array<QPixmap, 6> Buttons;

  void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
    if (element != PE_IndicatorBranch || Buttons[0].isNull() || !(option->state & State_Children))
      return QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool hot = option->state & State_MouseOver;
    const std::size_t index =
        (option->state & State_Open ? 3 : 0) + (hot ? (option->state & State_Selected ? 2 : 1) : 0);
    const QPixmap &button = Buttons[index].isNull() ? Buttons[index < 3 ? 0 : 3] : Buttons[index];
    QRect at(QPoint(), button.size());
    at.moveCenter(option->rect.center());
    painter->drawPixmap(at, button);
  }
};

// Told of a change across several rows, QTreeView measures again every row between the first and the last of the
// range, finding the last by a linear search, and none below the last: a whole-tree repaint of an expanded tree of
// 100 000 results cost 2.6 ms each frame at the end of a run, and missed the children of the last top row. This
// view repaints what it shows and measures again the rows it shows that lie in the range or below it; the others
// keep the heights measured when they were shown, as a tree's node keeps its height once measured.
class TTreeView final : public QTreeView {
public:
  using QTreeView::QTreeView;

protected:
  void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) override {
    if (!topLeft.isValid() || topLeft.row() == bottomRight.row())
      return QTreeView::dataChanged(topLeft, bottomRight, roles);
    // Not QAbstractItemView's either: it works out the range's rectangle by the heights of every row above its
    // last. The tree's rows are never edited in place, so there is no editor to refresh.
    viewport()->update();
    const QModelIndex parent = topLeft.parent();
    const int bottom = viewport()->height();
    for (QModelIndex i = indexAt(QPoint(0, 0)); i.isValid() && visualRect(i).top() < bottom; i = indexBelow(i)) {
      QModelIndex at = i;
      while (at.isValid() && at.parent() != parent)
        at = at.parent();
      if (at.isValid() && at.row() >= topLeft.row() && at.row() <= bottomRight.row())
        QTreeView::dataChanged(i, i, roles);
    }
  }
};

class TTreeBinding : public TBinding {
public:
  TTreeBinding(TRenderer &r, TBaseVirtualTree &tree, QWidget *parent)
      : TBinding(r, tree, new TTreeView(parent)), FTree(&tree), FModel(new TTreeItemModel(tree, &r, FWidget)),
        FButtonStyle(std::make_unique<TButtonStyle>()) {
    QTreeView &v = View();
    v.setStyle(FButtonStyle.get());
    // Before the view's own connections, so the frame limit is in place before the view asks for a repaint.
    for (auto signal : {&QAbstractItemModel::rowsAboutToBeInserted, &QAbstractItemModel::rowsAboutToBeRemoved})
      QObject::connect(FModel, signal, &FConnections, [this] { LimitFrames(); });
    QObject::connect(FModel, &QAbstractItemModel::rowsAboutToBeMoved, &FConnections, [this] { LimitFrames(); });
    QObject::connect(FModel, &QAbstractItemModel::dataChanged, &FConnections, [this] { LimitFrames(); });
    QObject::connect(FModel, &QAbstractItemModel::layoutAboutToBeChanged, &FConnections, [this] { LimitFrames(); });
    FFrameDue.setSingleShot(true);
    QObject::connect(&FFrameDue, &QTimer::timeout, &FConnections, [this] {
      if (FWidget)
        HoldRepaints(false); // repaints the whole viewport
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
      if (FTree && column != FTree->MainColumn)
        FitMainColumn();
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
      if (FTree && section == FTree->MainColumn)
        GiveNeighbourTheRest();
      FitMainColumn();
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
    // The tree may be half gone (a binding ends as its tree leaves its parent while it dies): nothing the view does
    // from here on reaches it.
    FTree = nullptr;
    // Nor is the view still one when the binding ends because it is being destroyed.
    auto *view = qobject_cast<QTreeView *>(FWidget.data());
    if (view)
      view->viewport()->removeEventFilter(&FMouse);
    // The view goes with its widget; the model must not hear the tree after this binding.
    delete FModel.data();
    // A view that stays a moment longer draws in the application's style, not in this binding's.
    if (view)
      view->setStyle(nullptr);
  }

  TTreeItemModel &Model() { return *FModel; }

  void SyncAll() override {
    TBinding::SyncAll();
    FTree->PrepareButtonBitmaps();
    SyncButtons();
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
    else if (p == "Paint")
      SyncButtons(); // the owner draws its buttons again as it changes its looks, then asks to be painted
  }

  void SyncButtons() {
    if (!FTree || FTree->ButtonBitmapsVersion() == FButtonsShown)
      return;
    FButtonsShown = FTree->ButtonBitmapsVersion();
    const auto &bitmaps = FTree->ButtonBitmaps().Bitmaps;
    for (std::size_t i = 0; i < bitmaps.size(); ++i)
      FButtonStyle->Buttons[i] = PixmapOf(bitmaps[i]);
    View().viewport()->update();
  }

  // With AutoResizeMainColumn the main column takes what the other columns leave of the view's width; only while
  // the view is shown, so that a hidden tree of the same owner does not fight the shown one over shared widths.
  void FitMainColumn() {
    if (!FTree || !FTree->Options.AutoResizeMainColumn || !View().isVisible())
      return;
    TVTHeader &h = FTree->Header();
    const int main = FTree->MainColumn;
    if (main < 0 || main >= h.ColumnCount())
      return;
    int others = 0;
    for (int c = 0; c < h.ColumnCount(); ++c)
      others += c == main ? 0 : h.ColumnWidth(c);
    const int width = View().viewport()->width() - others;
    if (width != h.ColumnWidth(main))
      h.SetColumnWidth(main, width);
  }
  // The developer moved the main column's edge: the column beside it takes the difference.
  void GiveNeighbourTheRest() {
    if (!FTree || !FTree->Options.AutoResizeMainColumn || !View().isVisible())
      return;
    TVTHeader &h = FTree->Header();
    const int neighbour = FTree->MainColumn + 1;
    if (neighbour >= h.ColumnCount())
      return;
    int rest = View().viewport()->width();
    for (int c = 0; c < h.ColumnCount(); ++c)
      rest -= c == neighbour ? 0 : h.ColumnWidth(c);
    h.SetColumnWidth(neighbour, rest);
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
  // the loop turns, and the loop's time goes to the changes and to input. The vertical scroll bar, whose range
  // grows with every row, waits with it: painted on every turn it took a third of the painting.
  void LimitFrames() {
    QWidget *viewport = View().viewport();
    if (!viewport->updatesEnabled() || !viewport->isVisible())
      return;
    const auto since = std::chrono::steady_clock::now() - FLastPaint;
    if (since >= FrameTime)
      return;
    HoldRepaints(true);
    FFrameDue.start(std::chrono::ceil<std::chrono::milliseconds>(FrameTime - since));
  }
  void HoldRepaints(bool hold) {
    View().viewport()->setUpdatesEnabled(!hold);
    View().verticalScrollBar()->setUpdatesEnabled(!hold);
  }
  static constexpr std::chrono::milliseconds FrameTime{16};

  // Mouse presses reach the tree with what lies under them (its handlers hit-test with MouseHit).
  struct TMouseFilter : QObject {
    explicit TMouseFilter(TTreeBinding &owner) : Owner(owner) {}
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() == QEvent::Paint)
        Owner.FLastPaint = std::chrono::steady_clock::now();
      if (e->type() == QEvent::Resize || e->type() == QEvent::Show)
        Owner.FitMainColumn();
      if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) {
        if (Owner.FTree)
          Owner.FTree->PrepareButtonBitmaps();
        Owner.SyncButtons();
      }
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
  std::unique_ptr<TButtonStyle> FButtonStyle; // the view's style while the binding lasts
  std::uint64_t FButtonsShown = 0;            // the tree's ButtonBitmapsVersion the style shows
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
