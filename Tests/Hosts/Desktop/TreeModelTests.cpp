// The tree's item model and its view: Qt's model tester watches every change (insert, delete, clear, sort, hide,
// check, move), the picture is compared with the tree after each, nothing that can be updated in place resets the
// model, and the view's state (expansion, selection, focus, column widths, sort indicator) goes both ways.
#include "Renderer.h"
#include "TreeModel.h"

#include "VirtualTrees/VirtualTrees.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QTest>
#include <QTreeView>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Desktop;
using namespace VirtualTrees;
using TTree = TVirtualStringTree<std::string>;

// What Qt's model tester reports while it is installed (it reports through warnings).
class TTesterComplaints {
public:
  TTesterComplaints() { FOld = qInstallMessageHandler(&Handler); }
  ~TTesterComplaints() { qInstallMessageHandler(FOld); }
  static std::vector<std::string> &Heard() {
    static std::vector<std::string> heard;
    return heard;
  }

private:
  static void Handler(QtMsgType, const QMessageLogContext &, const QString &message) {
    if (message.contains("FAIL"))
      Heard().push_back(message.toStdString());
  }
  QtMessageHandler FOld;
};

//   g0 (a0 a1 a2)   g1 (b0 b1 b2)   g2 (c0 c1 c2)    tri-state check boxes, sorted by name on a header click
struct TTreeFixture {
  TTreeFixture() {
    TTesterComplaints::Heard().clear();
    tree.SetName("Tree");
    tree.SetBounds(0, 0, 300, 400);
    tree.Header().AddColumn("Name", 150);
    tree.Header().AddColumn("Length", 60, 40, TAlignment::taRightJustify);
    tree.AutoTriStateTracking = true;
    tree.AutoSort = true;
    tree.SetShowHint(true);
    tree.OnInitNode = [](TBaseVirtualTree &t, TVirtualNode *n) { t.SetCheckType(n, TCheckType::ctTriStateCheckBox); };
    tree.OnGetText = [](TBaseVirtualTree &, TVirtualNode *n, int column, std::string &text) {
      text = column == 0 ? TTree::GetNodeData(n) : std::to_string(TTree::GetNodeData(n).size());
    };
    tree.OnGetHint = [](TBaseVirtualTree &, TVirtualNode *n, int, THintLineBreakStyle &, std::string &hint) {
      hint = "about " + TTree::GetNodeData(n);
    };
    tree.OnCompareNodes = [](TBaseVirtualTree &, TVirtualNode *a, TVirtualNode *b, int, int &r) {
      r = TTree::GetNodeData(a).compare(TTree::GetNodeData(b));
    };
    tree.OnHeaderClick = [](TBaseVirtualTree &t, int column, TMouseButton) {
      if (t.Header().SortColumn() == column)
        t.Header().SetSortDirection(t.Header().SortDirection() == TSortDirection::sdAscending
                                        ? TSortDirection::sdDescending
                                        : TSortDirection::sdAscending);
      else
        t.Header().SetSortColumn(column);
    };
    tree.OnDblClick = [this](TBaseVirtualTree &t) { doubleClicked = t.MouseHit().HitNode; };
    for (char g = 'a'; g <= 'c'; ++g) {
      TVirtualNode *group = Add(nullptr, std::string("g") + char('0' + (g - 'a')));
      for (int i = 0; i < 3; ++i)
        Add(group, std::string(1, g) + std::to_string(i));
    }
    tree.SetExpanded(tree.GetFirst(), true);
    view = qobject_cast<QTreeView *>(renderer.Render(tree));
    model = TreeModelOf(*renderer.BindingOf(tree));
    tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, [this] { ++resets; });
    view->show();
  }
  ~TTreeFixture() {
    tester.reset();
    delete view.data();
  }
  TVirtualNode *Add(TVirtualNode *parent, std::string name) {
    TVirtualNode *n = tree.AddChild(parent);
    TTree::GetNodeData(n) = std::move(name);
    return n;
  }
  TVirtualNode *Find(const std::string &name) {
    return tree.FindNodeWhere(nullptr, [&](TVirtualNode *n) { return TTree::GetNodeData(n) == name; });
  }
  QModelIndex IndexOf(const std::string &name, int column = 0) { return model->IndexOf(Find(name), column); }

  // The picture against the tree: every parent the model shows has the tree's visible children as rows, in order,
  // with their texts and check states.
  void ExpectMirrors() {
    std::vector<QModelIndex> parents{QModelIndex()};
    while (!parents.empty()) {
      const QModelIndex p = parents.back();
      parents.pop_back();
      TVirtualNode *node = p.isValid() ? TTreeItemModel::NodeOf(p) : tree.RootNode();
      std::vector<std::string> expected, shown;
      for (TVirtualNode *c = node->FirstChild; c; c = c->NextSibling)
        if (tree.IsVisible(c))
          expected.push_back(TTree::GetNodeData(c));
      for (int row = 0; row < model->rowCount(p); ++row) {
        const QModelIndex i = model->index(row, 0, p);
        shown.push_back(i.data().toString().toStdString());
        EXPECT_EQ(i.data(Qt::CheckStateRole).toInt(),
                  IsChecked(tree.CheckState(TTreeItemModel::NodeOf(i))) ? Qt::Checked
                  : IsMixed(tree.CheckState(TTreeItemModel::NodeOf(i))) ? Qt::PartiallyChecked
                                                                        : Qt::Unchecked)
            << shown.back();
        parents.push_back(i);
      }
      EXPECT_EQ(shown, expected) << "below " << (p.isValid() ? p.data().toString().toStdString() : "the root");
    }
  }

  TTesterComplaints complaints; // first: catches what the tester says while the view is made
  TTree tree;
  TRenderer renderer;
  QPointer<QTreeView> view;
  TTreeItemModel *model = nullptr;
  std::unique_ptr<QAbstractItemModelTester> tester;
  int resets = 0;
  TVirtualNode *doubleClicked = nullptr;
};

TEST(TreeModel, FollowsEveryChangeUnderTheModelTesterWithoutResetting) {
  struct TCase {
    const char *Name;
    std::function<void(TTreeFixture &)> Change;
  };
  const TCase cases[] = {
      {"append to an expanded group", [](TTreeFixture &f) { f.Add(f.Find("g0"), "a3"); }},
      {"append to a collapsed group", [](TTreeFixture &f) { f.Add(f.Find("g1"), "b3"); }},
      {"children below a leaf", [](TTreeFixture &f) { f.Add(f.Add(f.Find("a1"), "a10"), "a100"); }},
      {"append at the top", [](TTreeFixture &f) { f.Add(nullptr, "g3"); }},
      {"delete a node", [](TTreeFixture &f) { f.tree.DeleteNode(f.Find("a1")); }},
      {"delete an expanded group", [](TTreeFixture &f) { f.tree.DeleteNode(f.Find("g0")); }},
      {"delete children", [](TTreeFixture &f) { f.tree.DeleteChildren(f.Find("g0")); }},
      {"clear, then fill again",
       [](TTreeFixture &f) {
         f.tree.Clear();
         f.Add(f.Add(nullptr, "x"), "y");
       }},
      {"sort by a header click, both ways",
       [](TTreeFixture &f) {
         f.tree.HeaderClick(0, TMouseButton::mbLeft);
         f.tree.HeaderClick(0, TMouseButton::mbLeft);
       }},
      {"new nodes sorted in when the update ends",
       [](TTreeFixture &f) {
         f.tree.HeaderClick(0, TMouseButton::mbLeft);
         f.tree.BeginUpdate();
         f.Add(f.Find("g0"), "a");
         f.Add(f.Find("g1"), "b");
         f.Add(nullptr, "f");
         f.tree.EndUpdate();
       }},
      {"hide and show",
       [](TTreeFixture &f) {
         f.tree.SetVisible(f.Find("a1"), false);
         f.tree.SetVisible(f.Find("g1"), false);
         f.tree.SetVisible(f.Find("a0"), false);
         f.Add(f.Find("g1"), "hidden parent's child");
         f.tree.SetVisible(f.Find("a1"), true);
         f.tree.SetVisible(f.Find("g1"), true);
       }},
      {"a hidden node's children and removal",
       [](TTreeFixture &f) {
         TVirtualNode *n = f.Add(f.Find("g0"), "a3");
         f.tree.SetVisible(n, false);
         f.Add(n, "a30");
         f.tree.DeleteNode(n);
       }},
      {"check a group: its children follow", [](TTreeFixture &f) { f.tree.ClickCheckBox(f.Find("g0")); }},
      {"check one child: its group is mixed",
       [](TTreeFixture &f) { f.model->setData(f.IndexOf("a1"), Qt::Checked, Qt::CheckStateRole); }},
      {"move between groups", [](TTreeFixture &f) { f.tree.MoveTo(f.Find("a1"), f.Find("g2")); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TTreeFixture f;
    c.Change(f);
    f.ExpectMirrors();
    EXPECT_EQ(f.resets, 0);
    EXPECT_TRUE(TTesterComplaints::Heard().empty()) << TTesterComplaints::Heard().front();
  }
}

TEST(TreeModel, TheUsersCheckGoesThroughTheTreesPropagation) {
  TTreeFixture f;
  std::vector<QModelIndex> changed;
  QObject::connect(f.model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex &first, const QModelIndex &) { changed.push_back(first); });
  EXPECT_TRUE(f.model->flags(f.IndexOf("a1")) & Qt::ItemIsUserCheckable);
  f.model->setData(f.IndexOf("g0"), Qt::Checked, Qt::CheckStateRole);
  for (const char *name : {"g0", "a0", "a1", "a2"})
    EXPECT_TRUE(IsChecked(f.tree.CheckState(f.Find(name)))) << name;
  // Each node that changed was told to the view.
  for (const char *name : {"g0", "a0", "a1", "a2"})
    EXPECT_NE(std::find(changed.begin(), changed.end(), f.IndexOf(name)), changed.end()) << name;
  f.model->setData(f.IndexOf("a1"), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_EQ(f.IndexOf("g0").data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  EXPECT_TRUE(TTesterComplaints::Heard().empty());
}

TEST(TreeModel, CellsShowTextsAlignmentHintsAndHeights) {
  TTreeFixture f;
  f.tree.OnMeasureItem = [](TBaseVirtualTree &, TVirtualNode *, int &height) { height = 31; };
  EXPECT_EQ(f.model->headerData(1, Qt::Horizontal).toString(), "Length");
  EXPECT_EQ(f.IndexOf("a1", 1).data().toString(), "2");
  EXPECT_TRUE(f.IndexOf("a1", 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
  EXPECT_EQ(f.IndexOf("a1").data(Qt::ToolTipRole).toString(), "about a1");
  EXPECT_EQ(f.IndexOf("b1").data(Qt::SizeHintRole).toSize().height(), 31);
  f.tree.SetShowHint(false);
  EXPECT_FALSE(f.IndexOf("a1").data(Qt::ToolTipRole).isValid());
}

TEST(TreeModel, TheViewsStateGoesBothWays) {
  TTreeFixture f;
  QTreeView &v = *f.view;
  // Expansion.
  EXPECT_TRUE(v.isExpanded(f.IndexOf("g0")));
  EXPECT_FALSE(v.isExpanded(f.IndexOf("g1")));
  f.tree.SetExpanded(f.Find("g1"), true);
  EXPECT_TRUE(v.isExpanded(f.IndexOf("g1")));
  v.collapse(f.IndexOf("g0"));
  EXPECT_FALSE(f.tree.Expanded(f.Find("g0")));
  // A node shown again comes back expanded as the tree has it.
  f.tree.SetVisible(f.Find("g1"), false);
  f.tree.SetVisible(f.Find("g1"), true);
  EXPECT_TRUE(v.isExpanded(f.IndexOf("g1")));

  // Selection and focus.
  v.selectionModel()->setCurrentIndex(f.IndexOf("b1"), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(f.tree.FocusedNode(), f.Find("b1"));
  EXPECT_TRUE(f.tree.Selected(f.Find("b1")));
  f.tree.SetFocusedNode(f.Find("b2"));
  EXPECT_EQ(v.currentIndex(), f.IndexOf("b2"));
  f.tree.ClearSelection();
  EXPECT_FALSE(v.selectionModel()->isSelected(f.IndexOf("b1")));
  f.tree.SetSelected(f.Find("c0"), true);
  EXPECT_TRUE(v.selectionModel()->isSelected(f.IndexOf("c0")));

  // Column widths: the tree's, and the user's through the tree (which keeps its minimum).
  EXPECT_EQ(v.header()->sectionSize(0), 150);
  f.tree.Header().SetColumnWidth(1, 80);
  EXPECT_EQ(v.header()->sectionSize(1), 80);
  v.header()->resizeSection(1, 20);
  EXPECT_EQ(f.tree.Header().ColumnWidth(1), 40);
  EXPECT_EQ(v.header()->sectionSize(1), 40);

  // The header's click sorts through the tree, and the indicator shows it.
  f.tree.Options.HeaderShowSortGlyphs = true;
  emit v.header()->sectionClicked(0);
  EXPECT_EQ(f.tree.Header().SortColumn(), 0);
  emit v.header()->sectionClicked(0);
  EXPECT_EQ(v.header()->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(f.model->index(0, 0).data().toString(), "g2");

  // A double-click goes to the tree with the node under it.
  emit v.doubleClicked(f.IndexOf("b1"));
  EXPECT_EQ(f.doubleClicked, f.Find("b1"));
  EXPECT_TRUE(TTesterComplaints::Heard().empty()) << TTesterComplaints::Heard().front();
}

// A change across the top rows (the model's whole-tree repaint) shows the rows in sight as they are now, their
// heights measured again, wherever they lie below those rows: the view takes such a change by the rows it shows.
TEST(TreeModel, AChangeAcrossTheTopRowsMeasuresTheRowsInSightAgain) {
  TTreeFixture f;
  f.view->setUniformRowHeights(false);
  for (const char *group : {"g1", "g2"})
    f.tree.SetExpanded(f.Find(group), true);
  for (int i = 3; i < 40; ++i) // more than the view shows
    f.Add(f.Find("g2"), "c" + std::to_string(i));
  f.view->resize(300, 300);
  QCoreApplication::processEvents();
  const std::set<std::string> taller{"a0", "b1", "c2"};
  for (const std::string &name : taller)
    ASSERT_NE(f.view->visualRect(f.IndexOf(name)).height(), 40);
  f.tree.OnMeasureItem = [&](TBaseVirtualTree &, TVirtualNode *n, int &height) {
    if (taller.count(TTree::GetNodeData(n)))
      height = 40;
  };
  for (const std::string &name : taller)
    f.tree.SetMultiline(f.Find(name), false); // measured again when next asked
  emit f.model->dataChanged(f.model->index(0, 0), f.model->index(f.model->rowCount() - 1, 1));
  QCoreApplication::processEvents();
  for (const std::string &name : taller) {
    SCOPED_TRACE(name);
    ASSERT_LT(f.view->visualRect(f.IndexOf(name)).top(), f.view->viewport()->height()) << "in sight";
    EXPECT_EQ(f.view->visualRect(f.IndexOf(name)).height(), 40);
  }
}

// The owner's button pictures replace the style's once it draws them: plus on a collapsed parent, minus on an
// expanded one, none on a leaf, and the brush's fill left to the row's background.
TEST(TreeModel, TheViewDrawsTheButtonsTheTreesOwnerDraws) {
  TTreeFixture f;
  const QColor plus(255, 0, 0), minus(0, 0, 255), brush(0, 255, 0);
  f.tree.OnPrepareButtonBitmaps = [](TBaseVirtualTree &, const TButtonBitmaps &b) {
    for (Vcl::TBitmap *bitmap :
         {&b.PlusBM, &b.PlusHotBM, &b.PlusSelectedHotBM, &b.MinusBM, &b.MinusHotBM, &b.MinusSelectedHotBM}) {
      const bool isPlus = bitmap == &b.PlusBM || bitmap == &b.PlusHotBM || bitmap == &b.PlusSelectedHotBM;
      bitmap->SetSize(12, 12);
      bitmap->BrushColor = Vcl::RGB(0, 255, 0);
      bitmap->Fill();
      bitmap->PenColor = isPlus ? Vcl::RGB(255, 0, 0) : Vcl::RGB(0, 0, 255);
      bitmap->Polyline(isPlus ? std::vector<Vcl::TPoint>{{6, 0}, {6, 12}} : std::vector<Vcl::TPoint>{{0, 6}, {12, 6}});
    }
  };
  // The colours in the button area of a row (left of its cell).
  const auto coloursBeside = [&](const std::string &name) {
    const QImage shot = f.view->viewport()->grab().toImage();
    const QRect cell = f.view->visualRect(f.IndexOf(name));
    std::set<QRgb> colours;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = 0; x < cell.left(); ++x)
        colours.insert(shot.pixelColor(x, y).rgb());
    return colours;
  };
  EXPECT_FALSE(coloursBeside("g1").count(plus.rgb())) << "nobody drew them yet: the style's";
  // As the owner does when its looks change: draws them, then asks to be painted.
  f.tree.PrepareButtonBitmaps();
  f.tree.Invalidate();
  const struct {
    const char *Row;
    bool Plus, Minus;
  } cases[] = {{"g1", true, false}, {"g0", false, true}, {"a0", false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Row);
    const std::set<QRgb> colours = coloursBeside(c.Row);
    EXPECT_EQ(colours.count(plus.rgb()) > 0, c.Plus);
    EXPECT_EQ(colours.count(minus.rgb()) > 0, c.Minus);
    EXPECT_FALSE(colours.count(brush.rgb())) << "the fill is the row's background";
  }
}

// With AutoResizeMainColumn the main column takes the width the others leave, as the view grows and shrinks; moving
// its edge gives the difference to the column beside it, which keeps its minimum. Without it the widths stay.
TEST(TreeModel, TheMainColumnTakesTheWidthTheOthersLeave) {
  for (const bool autoResize : {true, false}) {
    SCOPED_TRACE(autoResize ? "auto-resized" : "fixed");
    TTreeFixture f;
    f.tree.Options.AutoResizeMainColumn = autoResize;
    QTreeView &v = *f.view;
    QHeaderView &header = *v.header();
    for (const int width : {400, 320}) {
      v.resize(width, 300);
      const int shown = v.viewport()->width();
      EXPECT_EQ(f.tree.Header().ColumnWidth(0), autoResize ? shown - 60 : 150) << "view " << width;
      EXPECT_EQ(header.sectionSize(0), f.tree.Header().ColumnWidth(0));
    }
    const int shown = v.viewport()->width();
    const struct { int Dragged, Main, Beside; } drags[] = {{200, 200, shown - 200}, {shown - 10, shown - 40, 40}};
    for (const auto &d : drags) {
      header.resizeSection(0, d.Dragged);
      EXPECT_EQ(f.tree.Header().ColumnWidth(0), autoResize ? d.Main : d.Dragged);
      EXPECT_EQ(f.tree.Header().ColumnWidth(1), autoResize ? d.Beside : 60);
      EXPECT_EQ(header.sectionSize(1), f.tree.Header().ColumnWidth(1));
    }
  }
  EXPECT_TRUE(TTesterComplaints::Heard().empty()) << TTesterComplaints::Heard().front();
}

TEST(TreeModel, ATreeThatDiesFirstLeavesAnEmptyModel) {
  TTesterComplaints complaints;
  TTesterComplaints::Heard().clear();
  TRenderer renderer;
  QPointer<QWidget> view;
  QPointer<TTreeItemModel> model;
  std::unique_ptr<QAbstractItemModelTester> tester;
  {
    TTree tree;
    tree.Header().AddColumn("Name", 100);
    TTree::GetNodeData(tree.AddChild(nullptr)) = "x";
    view = renderer.Render(tree);
    model = TreeModelOf(*renderer.BindingOf(tree));
    tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(model->rowCount(), 1);
  }
  EXPECT_TRUE(view.isNull());
  EXPECT_TRUE(model.isNull());
  EXPECT_TRUE(TTesterComplaints::Heard().empty());
}

} // namespace
