// The plug-in's own explorer window, made in the in-memory IDE and rendered with the host's pictures: the widgets
// mirror its toolbar and its two trees, every image of its lists has a picture, the rendered "Run all" button runs
// the window's action, and results arriving fill the trees under Qt's model tester.
#include "Quorvex.GUI.ExplorerForm.h"

#include "FakeIde.h"
#include "PluginSandbox.h"
#include "Renderer.h"
#include "SvgImages.h"
#include "TreeModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Quorvex;

// Stands in for the engine behind the window. It keeps the project, the before-run handler and the
// requested runs; the other setters and notifications do nothing, and the other getters give
// neutral values such as false, 0 or empty.
class TRecordingEngine : public IQuorvexEngine {
public:
  void AfterCompile(bool) override {}
  void Saved() override {}
  void BeforeCompile(const IOTAProjectPtr &, bool &) override {}
  void Modified() override {}
  IOTAProjectPtr GetProject() const override { return Project; }
  void SetProject(const IOTAProjectPtr &project) override { Project = project; }
  TProjectNotifyEvent GetOnBeforeRun() const override { return OnBeforeRun; }
  void SetOnBeforeRun(TProjectNotifyEvent handler) override { OnBeforeRun = std::move(handler); }
  TProcessEndEvent GetOnProcessEnded() const override { return {}; }
  void SetOnProcessEnded(TProcessEndEvent) override {}
  std::string GetConfiguration() const override { return {}; }
  void SetConfiguration(const std::string &) override {}
  std::int32_t GetIdleTime() const override { return 0; }
  void SetIdleTime(std::int32_t) override {}
  bool GetRunSilent() const override { return false; }
  void SetRunSilent(bool) override {}
  TRunTriggers GetRunTriggers() const override { return {}; }
  void SetRunTriggers(TRunTriggers) override {}
  bool IsDebugging() const override { return false; }
  bool IsProjectRunning(const IOTAProjectPtr &) const override { return false; }
  // Only notes the request. Nothing is started, so a test has to supply the results of a run
  // itself.
  void Run(const IOTAProjectPtr &project, bool debug) override { Runs.emplace_back(project, debug); }

  IOTAProjectPtr Project;
  TProjectNotifyEvent OnBeforeRun;
  std::vector<std::pair<IOTAProjectPtr, bool>> Runs;
};

TTestResult Result(const std::string &path, const std::string &test, TResultType type) {
  TTestResult r;
  r.ResultType = type;
  r.Path = path;
  r.TestName = test;
  r.FullName = path + "." + test;
  // "U.TFix" gives "TFix". A path without a dot is taken whole, because npos + 1 wraps to 0.
  r.FixtureName = path.substr(path.rfind('.') + 1);
  return r;
}

// Collects what Qt's model tester reports (through warnings).
std::vector<std::string> &TesterComplaints() {
  // Static because Qt takes a plain function as its message handler, which has no object to store
  // into. It outlives each test, so SetUp clears it.
  static std::vector<std::string> heard;
  return heard;
}
void CollectComplaints(QtMsgType, const QMessageLogContext &, const QString &message) {
  // Keeps only what contains "FAIL"; all other Qt messages are dropped while this handler is
  // installed.
  if (message.contains("FAIL"))
    TesterComplaints().push_back(message.toStdString());
}

// Builds the window as the plug-in would have it, with a project and an engine in place, and
// renders it once. Tests then drive the form or its widgets and look at the other side.
class ExplorerRender : public ::testing::Test {
protected:
  void SetUp() override {
    FOldHandler = qInstallMessageHandler(&CollectComplaints);
    TesterComplaints().clear();
    FProject = FIde.AddProject((FSandbox.Dir / "src" / "Tests.dproj").string());
    FProject->AddStandardConfigurations("QUORVEX");
    FProject->SetTargetName((FSandbox.Dir / "out" / "Tests").string());
    FEngine = std::make_shared<TRecordingEngine>();
    FForm = std::make_unique<TQuorvexForm>(nullptr);
    FForm->SetEngine(FEngine);
    FForm->LoadState();
    FForm->SetProject(FProject);
    FForm->Show();
    // Held by a QPointer and not owned here: the widgets go with the form.
    FWindow = FRenderer.Render(*FForm);
  }
  void TearDown() override {
    // The testers watch models that belong to the rendered trees, so they go before the form does.
    FTesters.clear();
    FForm.reset();
    // Restored last, so that messages from taking the form down still go to the collector.
    qInstallMessageHandler(FOldHandler);
  }
  QTreeView *View(const Vcl::TComponent &tree) { return qobject_cast<QTreeView *>(FRenderer.WidgetOf(tree)); }
  void Watch(const Vcl::TComponent &tree) {
    // Warning mode makes a broken model rule a Qt message instead of an abort. The message lands
    // in TesterComplaints, which the test has to check at its end.
    FTesters.push_back(std::make_unique<QAbstractItemModelTester>(
        TreeModelOf(*FRenderer.BindingOf(tree)), QAbstractItemModelTester::FailureReportingMode::Warning));
  }

  FakeIde::TFakeIde FIde; // first: the sandbox stores the port range under the IDE's registry key
  Sandbox::TPluginSandbox FSandbox;
  std::shared_ptr<FakeIde::TFakeProject> FProject;
  std::shared_ptr<TRecordingEngine> FEngine;
  Desktop::TSvgImageSource FImages;
  // Declared after the pictures it draws from and before the form, so it is still alive when the
  // form is destroyed.
  Desktop::TRenderer FRenderer{&FImages};
  std::unique_ptr<TQuorvexForm> FForm;
  QPointer<QWidget> FWindow;
  std::vector<std::unique_ptr<QAbstractItemModelTester>> FTesters;
  QtMessageHandler FOldHandler = nullptr;
};

TEST_F(ExplorerRender, TheWidgetsMirrorTheWindowsToolbarAndTrees) {
  ASSERT_FALSE(FWindow.isNull());
  EXPECT_EQ(FWindow->windowTitle(), "Quorvex");
  auto *bar = qobject_cast<QToolBar *>(FRenderer.WidgetOf(FForm->ToolBar1()));
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(FWindow->isAncestorOf(bar));
  const QList<QAction *> actions = bar->actions();
  // Separators count on both sides; only with equal numbers does index i mean the same button in
  // the loop below.
  ASSERT_EQ(static_cast<std::size_t>(actions.size()), FForm->ToolBar1().ButtonCount());
  for (std::size_t i = 0; i < FForm->ToolBar1().ButtonCount(); ++i) {
    const Vcl::TToolButton &b = FForm->ToolBar1().Buttons(i);
    const QAction &a = *actions[static_cast<int>(i)];
    SCOPED_TRACE(b.Caption());
    EXPECT_EQ(a.isSeparator(), b.Style() == Vcl::TToolButtonStyle::tbsSeparator);
    if (a.isSeparator())
      continue;
    EXPECT_EQ(a.text().toStdString(), b.Caption());
    EXPECT_EQ(a.isEnabled(), b.Enabled());
    EXPECT_EQ(a.isChecked(), b.Down());
    // A shortcut is expected only where the button's action has one; nothing is said here about
    // the others.
    if (b.Action() && !b.Action()->ShortCut().Empty()) {
      EXPECT_FALSE(a.shortcut().isEmpty());
    }
  }
  // The group-by button opens the window's own menu of groupings.
  const auto groupBy = std::find_if(actions.begin(), actions.end(), [](QAction *a) { return a->text() == "Group by"; });
  ASSERT_NE(groupBy, actions.end());
  auto *groupButton = qobject_cast<QToolButton *>(bar->widgetForAction(*groupBy));
  ASSERT_NE(groupButton, nullptr);
  ASSERT_NE(groupButton->menu(), nullptr);
  EXPECT_EQ(groupButton->menu()->actions().size(), 2);

  // Both trees are there; only the one of the current grouping shows.
  QTreeView *results = View(FForm->ResultsFrame().ResultsTree());
  QTreeView *fixtures = View(FForm->ResultsFrame().FixturesTree());
  ASSERT_NE(results, nullptr);
  ASSERT_NE(fixtures, nullptr);
  EXPECT_TRUE(FWindow->isAncestorOf(results));
  EXPECT_EQ(results->isVisible(), FForm->ResultsFrame().ResultsTree().Showing());
  EXPECT_EQ(fixtures->isVisible(), FForm->ResultsFrame().FixturesTree().Showing());
  // Exactly one of the two may show. The checks before this one would also pass if both or neither
  // did.
  EXPECT_NE(results->isVisible(), fixtures->isVisible());
  EXPECT_EQ(results->model()->headerData(0, Qt::Horizontal).toString(), "Name");
  EXPECT_EQ(results->model()->headerData(1, Qt::Horizontal).toString(), "Duration");
}

// The picture drawn at size x size logical pixels on a screen of that density: drawn at the full device size (not a
// small one scaled up), and not blank.
void ExpectDrawn(const QIcon &icon, int size, qreal density) {
  SCOPED_TRACE(testing::Message() << size << " px at density " << density);
  ASSERT_FALSE(icon.isNull());
  const QImage image = icon.pixmap(QSize(size, size), density).toImage();
  // Size 16 at density 2.0 has to give 32 by 32 device pixels.
  EXPECT_EQ(image.size(), QSize(size, size) * density);
  bool ink = false;
  // Both loops stop at the first pixel that is not fully transparent.
  for (int y = 0; y < image.height() && !ink; ++y)
    for (int x = 0; x < image.width() && !ink; ++x)
      ink = qAlpha(image.pixel(x, y)) > 0;
  EXPECT_TRUE(ink) << "a blank picture";
}

TEST_F(ExplorerRender, EveryImageOfThePluginsListsHasAPicture) {
  for (const Vcl::TImageList *list : {&FForm->ImageList(), &FForm->ResultsFrame().TreeImages()}) {
    ASSERT_GT(list->Count(), 0);
    for (int i = 0; i < list->Count(); ++i) {
      SCOPED_TRACE(list->Name() + "[" + std::to_string(i) + "] " + list->Role(i));
      const QIcon icon = FRenderer.Icon(list, i);
      // Size 32 at density 1.0 and 16 at 2.0 both need 32 device pixels, but they ask the icon in
      // different ways, so both are tried.
      for (const auto &[size, density] : {std::pair{16, 1.0}, {32, 1.0}, {16, 2.0}})
        ExpectDrawn(icon, size, density);
    }
  }
  // The status line's animation turns: each frame differs from the one before.
  const std::vector<QIcon> frames = FRenderer.Animation(FForm->ResultsFrame().ProgressImage().AnimationName());
  ASSERT_EQ(frames.size(), 12u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("progress frame " + std::to_string(i + 1));
    ExpectDrawn(frames[i], 16, 1.0);
    // The index wraps around, so the twelfth frame is compared with the first and the animation
    // also moves where it starts over.
    EXPECT_NE(frames[i].pixmap(16).toImage(), frames[(i + 1) % frames.size()].pixmap(16).toImage());
  }
  ExpectDrawn(Desktop::TSvgImageSource::IconOf("QuorvexLogo"), 48, 2.0);
  // What is not drawn is no picture (the view then shows text), not a blank one.
  for (const char *role : {"", "NoSuchRole", "progress", "../Images/Passed"})
    EXPECT_TRUE(Desktop::TSvgImageSource::IconOf(role).isNull()) << role;
  // Count is one past the last valid index.
  EXPECT_TRUE(FRenderer.Icon(&FForm->ImageList(), FForm->ImageList().Count()).isNull());
  EXPECT_TRUE(FRenderer.Animation("spinner").empty());
}

TEST_F(ExplorerRender, TheToolbarAndThePicturesShowTheImages) {
  auto *bar = qobject_cast<QToolBar *>(FRenderer.WidgetOf(FForm->ToolBar1()));
  ASSERT_NE(bar, nullptr);
  for (std::size_t i = 0; i < FForm->ToolBar1().ButtonCount(); ++i) {
    const Vcl::TToolButton &b = FForm->ToolBar1().Buttons(i);
    if (b.Style() == Vcl::TToolButtonStyle::tbsSeparator)
      continue;
    SCOPED_TRACE(b.Caption());
    QAction *a = bar->actions()[static_cast<int>(i)];
    // Every button that is not a separator must have an image, since the toolbar shows icons
    // without text.
    ASSERT_GE(b.ImageIndex(), 0);
    // Icons cannot be compared directly, so both are drawn at the same size and compared as
    // images.
    EXPECT_EQ(a->icon().pixmap(16).toImage(), FRenderer.Icon(&FForm->ImageList(), b.ImageIndex()).pixmap(16).toImage());
    auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(a));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly) << "a button with a picture shows the picture";
  }
  // The status line plays the progress animation during a run, and shows the run's outcome after it.
  auto *progress = qobject_cast<QLabel *>(FRenderer.WidgetOf(FForm->ResultsFrame().ProgressImage()));
  auto *status = qobject_cast<QLabel *>(FRenderer.WidgetOf(FForm->ResultsFrame().StatusImage()));
  ASSERT_NE(progress, nullptr);
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(progress->pixmap().isNull());
  FForm->TestsStarted(1);
  // The first frame has to appear with the start itself; no events are processed in between.
  EXPECT_FALSE(progress->pixmap().isNull());
  FForm->AddResults({Result("U.TFix", "A", TResultType::Failed)});
  FForm->TestsFinished();
  EXPECT_TRUE(progress->pixmap().isNull());
  ASSERT_FALSE(status->pixmap().isNull());
  // Drawn at the label's own pixel density, as the same icon at another density would give a
  // different image.
  EXPECT_EQ(status->pixmap().toImage(),
            FRenderer.Icon(&FForm->ResultsFrame().TreeImages(), ToInt(TImageIndex::iiFailed))
                .pixmap(QSize(16, 16), status->devicePixelRatioF())
                .toImage());
}

TEST_F(ExplorerRender, ClickingTheRenderedRunAllRunsTheWindowsAction) {
  auto *bar = qobject_cast<QToolBar *>(FRenderer.WidgetOf(FForm->ToolBar1()));
  ASSERT_NE(bar, nullptr);
  QToolButton *runAll = nullptr;
  for (QAction *a : bar->actions())
    if (a->text() == "Run all")
      runAll = qobject_cast<QToolButton *>(bar->widgetForAction(a));
  ASSERT_NE(runAll, nullptr);
  ASSERT_TRUE(runAll->isEnabled());
  // Placed straight into the frame, without a run, as an old result that the new run has to clear
  // away.
  FForm->ResultsFrame().AddResults({Result("U.TFix", "A", TResultType::Failed)});
  QTest::mouseClick(runAll, Qt::LeftButton);
  ASSERT_EQ(FEngine->Runs.size(), 1u);
  EXPECT_EQ(FEngine->Runs[0].first, FProject);
  // The second value is the debug flag: "Run all" runs without debugging.
  EXPECT_FALSE(FEngine->Runs[0].second);
  EXPECT_EQ(FForm->ResultsFrame().FindResultNode("U.TFix.A"), nullptr) << "a run starts from a clean view";
}

TEST_F(ExplorerRender, ResultsFillTheTreesAndGroupingSwitchesTheView) {
  // The testers are attached before the first result, so that each insertion is checked as it
  // happens and not just the finished tree.
  Watch(FForm->ResultsFrame().ResultsTree());
  Watch(FForm->ResultsFrame().FixturesTree());
  FForm->TestsStarted(4);
  FForm->AddResults({Result("U.TFix", "A", TResultType::Failed), Result("U.TFix", "B", TResultType::Passed),
                     Result("U.TOther", "C", TResultType::Error)});
  // A second batch brings the total to the four announced and adds to trees that already hold
  // rows.
  FForm->AddResults({Result("U.TOther", "D", TResultType::Skipped)});
  FForm->TestsFinished();
  QTreeView *results = View(FForm->ResultsFrame().ResultsTree());
  ASSERT_NE(results, nullptr);
  // The top rows are the tree's visible top nodes, with the texts the window gives them.
  VirtualTrees::TBaseVirtualTree &tree = FForm->ResultsFrame().ResultsTree();
  std::vector<std::string> expected, shown;
  // Walks only the top level, from sibling to sibling, and skips hidden nodes, which must have no
  // row in the Qt model.
  for (VirtualTrees::TVirtualNode *n = tree.GetFirst(); n; n = n->NextSibling)
    if (tree.IsVisible(n))
      expected.push_back(tree.GetText(n, 0));
  for (int row = 0; row < results->model()->rowCount(); ++row)
    shown.push_back(results->model()->index(row, 0).data().toString().toStdString());
  EXPECT_EQ(shown, expected);
  // Two empty lists would be equal as well, so this makes sure there was something to compare.
  EXPECT_FALSE(shown.empty());

  // The hide flags of the toolbar hide rows in place; the other grouping shows the other view.
  FForm->actShowPassed().Execute();
  FForm->mniFixture().Click();
  EXPECT_TRUE(View(FForm->ResultsFrame().FixturesTree())->isVisible());
  EXPECT_FALSE(results->isVisible());
  FForm->ClearResults();
  // The groups may stay in the tree as hidden nodes; what counts is that the view has no row for
  // them.
  EXPECT_EQ(results->model()->rowCount(), 0) << "no group shows without results";
  // The text after the check is evaluated only when the check fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(TesterComplaints().empty()) << TesterComplaints().front();
}

} // namespace
