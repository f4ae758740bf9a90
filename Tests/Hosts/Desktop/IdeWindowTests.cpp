// quorvex-ide's main window with the plug-in library loaded over a copy of the Calculator example: the View menu's
// plug-in item shows the explorer's dock, the rendered "Run all" builds and runs the tests with fpc and fills the
// trees, a double-click on the failing test opens its file in an editor tab at its line, typing edits the host's
// buffer and Ctrl+S saves through the host so that the plug-in hears it. Each wait has a bounded deadline.
#include "EditorTabs.h"
#include "HostEditor.h"
#include "IdeSession.h"
#include "MenuBar.h"
#include "MessagesPane.h"
#include "OptionsDialog.h"
#include "ProjectPane.h"

#include "System/Environment.h"
#include "System/Registry.h"

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto Deadline = 90s;

// A developer's double-click on a row: a view takes a double-click only on the row it was pressed on.
void DoubleClick(QTreeView &view, const QModelIndex &index) {
  view.scrollTo(index);
  const QRect shown = view.visualRect(index).intersected(view.viewport()->rect());
  ASSERT_FALSE(shown.isEmpty()) << "the row is not on screen";
  const QPoint at = shown.center();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
}

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The user's answer to the next message box, given when it shows: the box's text and icon are kept, and a box
// that does not come within the tries (or before the test lets go of the answer) leaves Answered false.
struct TBoxAnswer {
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  bool Answered = false;
};
void AnswerNextBox(const std::shared_ptr<TBoxAnswer> &answer, QMessageBox::StandardButton button, int tries = 500) {
  QTimer::singleShot(10, qApp, [answer, button, tries] {
    if (answer.use_count() == 1)
      return; // the test is over
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->button(button)) {
        answer->Text = box->text();
        answer->Icon = box->icon();
        answer->Answered = true;
        box->button(button)->click();
        return;
      }
    if (tries > 0)
      AnswerNextBox(answer, button, tries - 1);
  });
}

class IdeWindow : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvex-ide-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    // The project as a developer has it: the example beside the reporter unit it names in its search path.
    fs::create_directories(FDir / "Examples");
    fs::copy(fs::path(QUORVEX_SOURCE_DIR) / "Examples" / "Calculator", FDir / "Examples" / "Calculator",
             fs::copy_options::recursive);
    fs::copy(fs::path(QUORVEX_SOURCE_DIR) / "Clients", FDir / "Clients", fs::copy_options::recursive);
    // Settings, history and locks of this test only.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const fs::path dir = FDir / "xdg" / name;
      fs::create_directories(dir);
      fs::permissions(dir, fs::perms::owner_all);
      setenv(name, dir.c_str(), 1);
    }
    FSession = std::make_unique<Desktop::TIdeSession>(Project().string(), QUORVEX_PLUGIN);
    Window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
  }
  void TearDown() override {
    FSession.reset();
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
  }

  // The developer closes the IDE and opens it again on the same project, with the same settings.
  void Restart() {
    FSession.reset();
    FSession = std::make_unique<Desktop::TIdeSession>(Project().string(), QUORVEX_PLUGIN);
    Window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
  }
  // The grouping the explorer's "Group by" drop-down shows ticked, as the developer opens it.
  QString GroupedBy() {
    QToolButton *button = ExplorerButton(QStringLiteral("Group by"));
    QMenu *menu = button ? button->menu() : nullptr;
    if (!menu)
      return {};
    emit menu->aboutToShow();
    for (QAction *a : menu->actions())
      if (a->isChecked())
        return a->text();
    return {};
  }

  fs::path Project() const { return FDir / "Examples" / "Calculator" / "CalculatorTests.dproj"; }
  Desktop::TIdeWindow &Window() { return FSession->Window(); }
  Host::THostIde &Ide() { return FSession->Ide(); }
  QDockWidget *Explorer() { return Window().ExplorerDock(); }
  template <class T> T *InExplorer(const char *name) {
    return Explorer() ? Explorer()->findChild<T *>(QString::fromLatin1(name)) : nullptr;
  }
  // The rendered button of the explorer's toolbar that shows that text.
  QToolButton *ExplorerButton(const QString &text) {
    for (QToolBar *bar : Explorer()->findChildren<QToolBar *>())
      for (QAction *a : bar->actions())
        if (a->text() == text)
          return qobject_cast<QToolButton *>(bar->widgetForAction(a));
    return nullptr;
  }
  void ShowExplorer() {
    QAction *item = Window().Menus().ActionOf("QuorvexExplorerItem");
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Explorer()->isVisible(); }, 5000));
  }
  // Runs every test through the rendered "Run all" and waits for the run's summary on the status label.
  void RunAll() {
    // Results one by one: the example's test configuration ends its process in its last test, and what was reported
    // before stays.
    QToolButton *progress = ExplorerButton(QStringLiteral("Show progress"));
    ASSERT_NE(progress, nullptr);
    if (!progress->isChecked())
      QTest::mouseClick(progress, Qt::LeftButton);
    ASSERT_TRUE(progress->isChecked());
    QToolButton *runAll = ExplorerButton(QStringLiteral("Run all"));
    ASSERT_NE(runAll, nullptr);
    ASSERT_TRUE(runAll->isEnabled());
    QTest::mouseClick(runAll, Qt::LeftButton);
    QLabel *status = InExplorer<QLabel>("StatusLabel");
    ASSERT_NE(status, nullptr);
    // Over when the test process has ended and the run's summary ("12 tests (9 passed, ...") is on the status label.
    const QRegularExpression summary(QStringLiteral(R"(^\d+ tests \(\d+ passed, \d+ failed, \d+ skipped\))"));
    const bool finished = QTest::qWaitFor(
        [&] {
          const auto &processes = Ide().Build().Processes();
          return !processes.empty() && !processes.back().Running && summary.match(status->text()).hasMatch();
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline).count());
    ASSERT_TRUE(finished) << "status: " << status->text().toStdString();
  }

  fs::path FDir;
  std::unique_ptr<Desktop::TIdeSession> FSession;
};

TEST_F(IdeWindow, TheViewMenuHoldsThePluginsExplorerAndShowsItsDock) {
  QMenu *view = Window().Menus().MenuOf("ViewsMenu");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->title(), "&View");
  emit view->aboutToShow(); // made afresh from the model, as when the developer opens it
  QStringList items;
  for (QAction *a : view->actions())
    items << a->text();
  EXPECT_TRUE(items.contains("Quorvex Explorer")) << items.join(", ").toStdString();
  // The plug-in's item shows the picture it added to the main menu's images; the host's own items have none.
  QAction *explorerItem = Window().Menus().ActionOf("QuorvexExplorerItem");
  ASSERT_NE(explorerItem, nullptr);
  const auto native = ToolsAPI::GetService<ToolsAPI::INTAServices>();
  std::shared_ptr<ToolsAPI::INTAMenuItem> model;
  for (int i = 0; i < native->GetMainMenu()->GetCount() && !model; ++i)
    if (auto menu = native->GetMainMenu()->GetItem(i); menu->GetName() == "ViewsMenu")
      for (int j = 0; j < menu->GetCount() && !model; ++j)
        if (menu->GetItem(j)->GetName() == "QuorvexExplorerItem")
          model = menu->GetItem(j);
  ASSERT_NE(model, nullptr);
  const QImage added = Desktop::ImageOf(Ide().MenuImage(model->GetImageIndex()));
  ASSERT_FALSE(added.isNull()) << "image index " << model->GetImageIndex();
  ASSERT_FALSE(explorerItem->icon().isNull());
  EXPECT_EQ(explorerItem->icon().pixmap(added.size(), 1.0).toImage().convertToFormat(QImage::Format_ARGB32), added);
  EXPECT_TRUE(Window().Menus().ActionOf("ViewMessagesItem")->icon().isNull());
  // The host's run commands are in the Run menu, with their keys.
  QAction *run = Window().Menus().ActionOf("RunRunItem");
  QAction *runPlain = Window().Menus().ActionOf("RunRunNoDebugItem");
  ASSERT_NE(run, nullptr);
  ASSERT_NE(runPlain, nullptr);
  EXPECT_EQ(run->shortcut(), QKeySequence(Qt::Key_F9));
  EXPECT_EQ(runPlain->text(), "Run &Without Debugging");

  ASSERT_NE(Explorer(), nullptr);
  ToolsAPI::TDockableForm *form = Ide().FindForm("QuorvexForm");
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(Explorer()->isVisible());
  EXPECT_FALSE(form->Floating()) << "the host docked it";
  ShowExplorer();
  EXPECT_TRUE(form->Visible());
  EXPECT_NE(InExplorer<QTreeView>("ResultsTree"), nullptr) << "the dock shows the form's own controls";
  // Closing the dock hides the form; the menu item shows it again.
  Explorer()->close();
  EXPECT_FALSE(form->Visible());
  ShowExplorer();
  EXPECT_TRUE(form->Visible());
}

TEST_F(IdeWindow, RunAllFillsTheTreesAndTheFailingTestOpensAtItsLine) {
  ShowExplorer();
  RunAll();
  ASSERT_TRUE(Ide().Build().LastCompile().has_value());
  EXPECT_TRUE(Ide().Build().LastCompile()->Succeeded);
  EXPECT_EQ(Window().Messages().topLevelItemCount(), static_cast<int>(Ide().Build().LastCompile()->Messages.size()))
      << "the messages pane shows the build's messages";

  // By type: a group per outcome, the failing test below "Failed".
  QTreeView *results = InExplorer<QTreeView>("ResultsTree");
  ASSERT_NE(results, nullptr);
  QAbstractItemModel *model = results->model();
  QModelIndex failed, test;
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->index(row, 0).data().toString().startsWith("Failed"))
      failed = model->index(row, 0);
  ASSERT_TRUE(failed.isValid()) << "no Failed group among " << model->rowCount() << " groups";
  results->expand(failed);
  for (int row = 0; row < model->rowCount(failed); ++row)
    if (model->index(row, 0, failed).data().toString().contains("TestAverage"))
      test = model->index(row, 0, failed);
  ASSERT_TRUE(test.isValid());

  DoubleClick(*results, test);
  const fs::path unit = FDir / "Examples" / "Calculator" / "ArithmeticTests.pas";
  Desktop::TEditorTabs &tabs = Window().Editors();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return tabs.CurrentModule() && fs::path(tabs.CurrentModule()->GetFileName()) == unit; }, 5000));
  const auto module = tabs.CurrentModule();
  QsciScintilla *edit = tabs.EditorOf(*module);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text().toStdString(), ReadFile(unit));
  int line = 0, index = 0;
  edit->getCursorPosition(&line, &index);
  // The caret is where the plug-in put the view's cursor: the failing assertion of the test.
  EXPECT_EQ(line + 1, module->View()->GetCursorPos().Line);
  EXPECT_NE(edit->text(line).indexOf("AssertEquals('average of 1, 2 and 2'"), -1) << edit->text(line).toStdString();

  // The window with its results, as the README shows it: where QUORVEX_SCREENSHOT says (scripts/screenshot), else
  // beside the copied example. A PNG of the whole window, drawn (not one colour).
  const char *target = std::getenv("QUORVEX_SCREENSHOT");
  const fs::path shot = target && *target ? fs::path(target) : FDir / "quorvex-ide.png";
  ASSERT_TRUE(Window().grab().save(QString::fromStdString(shot.string()), "PNG")) << shot;
  const QImage image(QString::fromStdString(shot.string()), "PNG");
  ASSERT_FALSE(image.isNull()) << shot;
  EXPECT_EQ(image.size() / image.devicePixelRatio(), Window().size());
  std::set<QRgb> colours;
  for (int y = 0; y < image.height() && colours.size() < 16; y += 7)
    for (int x = 0; x < image.width() && colours.size() < 16; x += 7)
      colours.insert(image.pixel(x, y));
  EXPECT_GE(colours.size(), 16u) << "a window with trees, text and pictures has many colours";
}

TEST_F(IdeWindow, HelpAboutShowsThePluginsEntryAndTheSplashItsPicture) {
  QDialog *about = Window().OpenAbout();
  ASSERT_NE(about, nullptr);
  const QList<QLabel *> entries = about->findChildren<QLabel *>("AboutEntry");
  ASSERT_EQ(entries.size(), 1) << "one plug-in, one entry";
  EXPECT_TRUE(QRegularExpression(R"(^Quorvex \d+\.\d+\.\d+\.\d+\n)").match(entries[0]->text()).hasMatch())
      << entries[0]->text().toStdString();
  const QList<QLabel *> pictures = about->findChildren<QLabel *>("AboutPicture");
  ASSERT_EQ(pictures.size(), 1);
  EXPECT_FALSE(pictures[0]->pixmap().isNull()) << "the plug-in's logo";
  about->close();

  const auto splash = Ide().SplashBitmaps();
  ASSERT_EQ(splash.size(), 1u);
  EXPECT_EQ(splash[0].Title, entries[0]->text().split('\n').front().toStdString());
  EXPECT_FALSE(Desktop::ImageOf(splash[0].Image).isNull());
}

TEST_F(IdeWindow, InputInTheWindowIsTheIdesLastInput) {
  // Without a desktop that tells its idle time (the offscreen platform has none), the window's own input counts.
  System::SetLastInputTick(0);
  Vcl::TClock &clock = FSession->Loop().Clock();
  ASSERT_EQ(clock.GetLastInputTick(), 0u);
  const std::uint32_t before = clock.GetTickCount();
  QTest::keyClick(&Window(), Qt::Key_Shift);
  EXPECT_GE(clock.GetLastInputTick(), before);
  EXPECT_LE(clock.GetLastInputTick(), clock.GetTickCount());
}

TEST_F(IdeWindow, TypingEditsTheHostsBufferAndCtrlSSavesThroughTheHost) {
  // The project manager lists the project's files; a double-click opens one.
  Desktop::TProjectPane &projects = Window().Projects();
  QAbstractItemModel *model = projects.model();
  ASSERT_EQ(model->rowCount(), 1);
  const QModelIndex project = model->index(0, 0, model->index(0, 0));
  EXPECT_EQ(project.data().toString(), "CalculatorTests.dproj");
  QModelIndex calculator;
  for (int row = 0; row < model->rowCount(project); ++row)
    if (model->index(row, 0, project).data().toString() == "Calculator.pas")
      calculator = model->index(row, 0, project);
  ASSERT_TRUE(calculator.isValid());
  DoubleClick(projects, calculator);
  Desktop::TEditorTabs &tabs = Window().Editors();
  const auto module = tabs.CurrentModule();
  ASSERT_NE(module, nullptr);
  const fs::path file = FDir / "Examples" / "Calculator" / "Calculator.pas";
  EXPECT_EQ(fs::path(module->GetFileName()), file);
  QsciScintilla *edit = tabs.EditorOf(*module);
  ASSERT_NE(edit, nullptr);

  // Continuous testing after a save: the plug-in starts a build once it heard the save.
  ShowExplorer();
  QToolButton *afterSave = ExplorerButton(QStringLiteral("Run test after saving"));
  ASSERT_NE(afterSave, nullptr);
  QTest::mouseClick(afterSave, Qt::LeftButton);
  ASSERT_TRUE(afterSave->isChecked());

  Window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
  edit->setFocus();
  edit->setCursorPosition(0, 0);
  QTest::keyClicks(edit, "{ edited }");
  const std::string before = ReadFile(file);
  EXPECT_TRUE(module->IsModified());
  EXPECT_EQ(module->Text(), "{ edited }" + before);
  // QScintilla tells where the caret went when it updates its display.
  EXPECT_TRUE(QTest::qWaitFor([&] { return module->View()->GetCursorPos().Col == 11; }, 5000))
      << "the caret is not the view's cursor";
  EXPECT_TRUE(tabs.tabText(tabs.currentIndex()).endsWith('*'));

  ASSERT_FALSE(Ide().Build().IsCompiling());
  QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(ReadFile(file), "{ edited }" + before);
  EXPECT_FALSE(module->IsModified());
  EXPECT_FALSE(tabs.tabText(tabs.currentIndex()).endsWith('*'));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Ide().Build().IsCompiling() || Ide().Build().LastCompile(); }, 10000))
      << "the plug-in did not hear the save";
}

// The project manager's context menu on a project node holds the plug-in's "Quorvex Project", ticked while the project
// is a test project; picking it takes the define out of the project's own value, or puts it back, in the file on disk
// and nowhere else there, and the explorer's run commands follow. Files have no such item.
TEST_F(IdeWindow, TheQuorvexProjectItemOnAProjectNodeTogglesTheDefineInTheProjectFile) {
  Desktop::TProjectPane &projects = Window().Projects();
  QAbstractItemModel *model = projects.model();
  const QModelIndex project = model->index(0, 0, model->index(0, 0));
  ASSERT_EQ(project.data().toString(), "CalculatorTests.dproj");
  // The developer right-clicks a row: the item of that caption in the menu it opens, or nullptr.
  const auto itemOn = [&](const QModelIndex &row) -> QAction * {
    projects.scrollTo(row);
    const QPoint at = projects.visualRect(row).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, projects.viewport()->mapToGlobal(at));
    QApplication::sendEvent(projects.viewport(), &event);
    QMenu *menu = projects.ContextMenu();
    for (QAction *a : menu ? menu->actions() : QList<QAction *>())
      if (a->text() == "Quorvex Project")
        return a;
    return nullptr;
  };
  EXPECT_EQ(itemOn(model->index(0, 0, project)), nullptr) << "a file's menu";

  const std::string original = ReadFile(Project());
  const std::string own = "<DCC_Define>QUORVEX;$(DCC_Define)</DCC_Define>";
  const std::size_t at = original.find(own);
  ASSERT_NE(at, std::string::npos);
  const auto withOwnValue = [&](const std::string &value) {
    return std::string(original).replace(at, own.size(), "<DCC_Define>" + value + "</DCC_Define>");
  };
  const struct {
    bool Ticked; // as the menu shows it before the click
    std::string ValueAfter;
  } cases[] = {{true, ";$(DCC_Define)"}, {false, ";$(DCC_Define);QUORVEX"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ValueAfter);
    QAction *item = itemOn(Window().Projects().model()->index(0, 0, Window().Projects().model()->index(0, 0)));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(item->isChecked(), c.Ticked);
    EXPECT_EQ(ExplorerButton(QStringLiteral("Run all"))->isEnabled(), c.Ticked);
    const std::string before = ReadFile(Project());
    item->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(Project()) != before; }, 5000)) << "the file did not change";
    EXPECT_EQ(ReadFile(Project()), withOwnValue(c.ValueAfter));
    EXPECT_EQ(ExplorerButton(QStringLiteral("Run all"))->isEnabled(), !c.Ticked) << "the explorer follows";
  }
  QAction *item = itemOn(Window().Projects().model()->index(0, 0, Window().Projects().model()->index(0, 0)));
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isChecked());
}

// Tools > Options shows the plug-in's page drawn from its frame; ticking a box there and pressing OK stores it in
// the host's registry, Cancel stores nothing.
TEST_F(IdeWindow, ToolsOptionsShowsThePluginsPageAndOkStoresWhatWasTicked) {
  const auto storedRunAffectedFirst = [] {
    System::TRegistry registry;
    return registry.OpenKey("\\Software\\Quorvex\\Desktop\\Quorvex", false) &&
           registry.ValueExists("RunAffectedFirst") && registry.ReadBool("RunAffectedFirst");
  };
  // Opens the dialog from the menu and returns its rendered check box.
  const auto open = [this]() -> QCheckBox * {
    QAction *item = Window().Menus().ActionOf("ToolsOptionsItem");
    if (!item)
      return nullptr;
    item->trigger();
    Desktop::TOptionsDialog *dialog = Window().OptionsDialog();
    if (!dialog || !dialog->isVisible())
      return nullptr;
    QWidget *page = dialog->PageWidget("Quorvex");
    return page ? page->findChild<QCheckBox *>(QStringLiteral("cbRunAffectedFirst")) : nullptr;
  };
  const auto press = [this](QDialogButtonBox::StandardButton which) {
    QPointer<Desktop::TOptionsDialog> dialog = Window().OptionsDialog();
    auto *buttons = dialog ? dialog->findChild<QDialogButtonBox *>() : nullptr;
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(which), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000)) << "the dialog goes as it closes";
  };

  for (const auto &[button, stored] : {std::pair{QDialogButtonBox::Cancel, false}, {QDialogButtonBox::Ok, true}}) {
    SCOPED_TRACE(button == QDialogButtonBox::Ok ? "OK" : "Cancel");
    QCheckBox *box = open();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    auto *then = box->parentWidget()->findChild<QCheckBox *>(QStringLiteral("cbRunAllAfterAffected"));
    ASSERT_NE(then, nullptr);
    EXPECT_FALSE(then->isEnabled());
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(then->isEnabled()) << "the page's own reaction to the tick is drawn";
    press(button);
    EXPECT_EQ(storedRunAffectedFirst(), stored);
  }
  // The page shows what was stored when it opens again.
  QCheckBox *box = open();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isChecked());
  press(QDialogButtonBox::Cancel);
}

// The plug-in's message boxes are the host's: an upper port below the lower one on its page is refused with an error
// box, and the dialog stays open with nothing stored.
TEST_F(IdeWindow, ThePluginsMessagesAreMessageBoxesOverTheWindow) {
  Window().Menus().ActionOf("ToolsOptionsItem")->trigger();
  QPointer<Desktop::TOptionsDialog> dialog = Window().OptionsDialog();
  ASSERT_FALSE(dialog.isNull());
  QWidget *page = dialog->PageWidget("Quorvex");
  ASSERT_NE(page, nullptr);
  auto *min = page->findChild<QLineEdit *>(QStringLiteral("edPortMin"));
  auto *max = page->findChild<QLineEdit *>(QStringLiteral("edPortMax"));
  ASSERT_NE(min, nullptr);
  ASSERT_NE(max, nullptr);
  for (auto [edit, text] : {std::pair{min, "9100"}, {max, "9000"}}) {
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromLatin1(text));
  }
  auto answer = std::make_shared<TBoxAnswer>();
  AnswerNextBox(answer, QMessageBox::Ok);
  QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
  ASSERT_TRUE(answer->Answered) << "no message box showed";
  EXPECT_EQ(answer->Text, "Please enter a valid port range.");
  EXPECT_EQ(answer->Icon, QMessageBox::Critical);
  ASSERT_FALSE(dialog.isNull());
  EXPECT_TRUE(dialog->isVisible()) << "a refused page keeps the dialog open";
  System::TRegistry registry;
  EXPECT_FALSE(registry.OpenKey("\\Software\\Quorvex\\Desktop\\Quorvex", false) && registry.ValueExists("PortMax"));
  dialog->reject();
}

TEST_F(IdeWindow, TheMenuBarFollowsItemsAddedLaterAndHandsClicksToTheModel) {
  const auto native = ToolsAPI::GetService<ToolsAPI::INTAServices>();
  ASSERT_NE(native, nullptr);
  std::shared_ptr<ToolsAPI::INTAMenuItem> views;
  for (int i = 0; i < native->GetMainMenu()->GetCount(); ++i)
    if (native->GetMainMenu()->GetItem(i)->GetName() == "ViewsMenu")
      views = native->GetMainMenu()->GetItem(i);
  ASSERT_NE(views, nullptr);
  int clicks = 0;
  auto item = native->CreateMenuItem("LateItem", "&Late", [&] { ++clicks; });
  views->Add(item);
  QMenu *menu = Window().Menus().MenuOf("ViewsMenu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Window().Menus().ActionOf("LateItem"), nullptr) << "the model told nobody yet";
  emit menu->aboutToShow();
  QAction *late = Window().Menus().ActionOf("LateItem");
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->text(), "&Late");
  late->trigger();
  EXPECT_EQ(clicks, 1);
  views->Remove(item);
  emit menu->aboutToShow();
  EXPECT_EQ(Window().Menus().ActionOf("LateItem"), nullptr);
}

TEST_F(IdeWindow, ABrokenBuildShowsTheCompilersMessageWhichOpensAtItsLine) {
  // A statement that is no Pascal, in the body of TCalculator.Add.
  const fs::path unit = FDir / "Examples" / "Calculator" / "Calculator.pas";
  std::string text = ReadFile(unit);
  const std::string body = "  Result := A + B;\n";
  const std::size_t at = text.find(body);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + body.size(), "  this is no pascal;\n");
  std::ofstream(unit, std::ios::binary | std::ios::trunc) << text;
  const int brokenLine = static_cast<int>(std::count(text.begin(), text.begin() + at, '\n')) + 2;

  // Run > Run Without Debugging: the IDE's run action builds the project.
  QAction *run = Window().Menus().ActionOf("RunRunNoDebugItem");
  ASSERT_NE(run, nullptr);
  run->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Ide().Build().LastCompile().has_value(); },
                              std::chrono::duration_cast<std::chrono::milliseconds>(Deadline).count()));
  ASSERT_FALSE(Ide().Build().LastCompile()->Succeeded);

  Desktop::TMessagesPane &messages = Window().Messages();
  QTreeWidgetItem *error = nullptr;
  for (int row = 0; row < messages.topLevelItemCount() && !error; ++row)
    if (messages.topLevelItem(row)->text(Desktop::TMessagesPane::colKind) == "Error")
      error = messages.topLevelItem(row);
  ASSERT_NE(error, nullptr) << "no error among " << messages.topLevelItemCount() << " messages";
  EXPECT_EQ(error->text(Desktop::TMessagesPane::colFile), "Calculator.pas");
  EXPECT_EQ(error->text(Desktop::TMessagesPane::colLine).toInt(), brokenLine);
  EXPECT_FALSE(error->text(Desktop::TMessagesPane::colText).isEmpty());

  DoubleClick(messages, messages.indexFromItem(error));
  Desktop::TEditorTabs &tabs = Window().Editors();
  const auto module = tabs.CurrentModule();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(fs::path(module->GetFileName()), unit);
  EXPECT_EQ(module->View()->GetCursorPos().Line, brokenLine);
  int line = 0, index = 0;
  tabs.EditorOf(*module)->getCursorPosition(&line, &index);
  EXPECT_EQ(line + 1, brokenLine);
}

// The plug-in's key bindings reach it from the editor, through the IDE's keyboard services: Shift+Alt+F9 runs the
// selected tests, Alt+F9 debugs the test method the cursor is in; each starts a run through the IDE's run commands,
// under the debugger only for Alt+F9. The explorer's own buttons for the same actions must not take the keys away.
TEST_F(IdeWindow, ThePluginsKeysRunSelectedAndDebugTheTestAtTheCursor) {
  const fs::path unit = FDir / "Examples" / "Calculator" / "ArithmeticTests.pas";
  const std::string text = ReadFile(unit);
  const std::size_t at = text.find("AssertEquals('average of 1, 2 and 2'");
  ASSERT_NE(at, std::string::npos);
  const int line = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
  Desktop::TEditorTabs &tabs = Window().Editors();
  ASSERT_TRUE(tabs.OpenFile(unit.string(), line, 5));
  QsciScintilla *edit = tabs.EditorOf(*tabs.CurrentModule());
  ASSERT_NE(edit, nullptr);
  Window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
  edit->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tabs.CurrentModule()->View()->GetCursorPos().Line == line; }, 5000));

  const struct {
    Qt::KeyboardModifiers Modifiers;
    bool Debugged;
  } cases[] = {{Qt::ShiftModifier | Qt::AltModifier, false}, {Qt::AltModifier, true}};
  // With the explorer hidden only the IDE's binding can take the key; shown, its buttons carry the same keys.
  for (const bool shown : {false, true}) {
    if (shown) {
      ShowExplorer();
      edit->setFocus();
    }
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.Debugged ? "Alt+F9" : "Shift+Alt+F9") + (shown ? ", explorer shown" : ""));
      const auto &processes = Ide().Build().Processes();
      const int before = processes.empty() ? 0 : processes.back().Serial;
      QTest::keyClick(edit, Qt::Key_F9, c.Modifiers);
      EXPECT_TRUE(Ide().Build().IsCompiling()) << "the key started no build";
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return !processes.empty() && processes.back().Serial > before && !processes.back().Running; },
          std::chrono::duration_cast<std::chrono::milliseconds>(Deadline).count()))
          << "no test process ran to its end";
      EXPECT_EQ(processes.back().Debugged, c.Debugged);
    }
  }
}

// The explorer's dock (its area and size) and the window's grouping (its "TabIndex") are the desktop's: kept in the
// host's registry as the IDE closes, and the same when it opens again.
TEST_F(IdeWindow, TheExplorersDockAndGroupingSurviveARestart) {
  const struct {
    Qt::DockWidgetArea Area;
    int Size; // across the area: a width at the sides, a height at the bottom
    const char *GroupBy;
  } cases[] = {{Qt::LeftDockWidgetArea, 480, "Fixture"}, {Qt::BottomDockWidgetArea, 260, "Type"}};
  ShowExplorer();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.GroupBy);
    const Qt::Orientation across = c.Area == Qt::BottomDockWidgetArea ? Qt::Vertical : Qt::Horizontal;
    const auto sizeOf = [&] { return across == Qt::Horizontal ? Explorer()->width() : Explorer()->height(); };
    Window().addDockWidget(c.Area, Explorer());
    Window().resizeDocks({Explorer()}, {c.Size}, across);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sizeOf() == c.Size; }, 5000)) << "size " << sizeOf();
    if (GroupedBy() != c.GroupBy)
      QTest::mouseClick(ExplorerButton(QStringLiteral("Group by")), Qt::LeftButton);
    ASSERT_EQ(GroupedBy(), c.GroupBy);

    Restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Explorer()->isVisible(); }, 5000)) << "the explorer was open";
    EXPECT_EQ(Window().dockWidgetArea(Explorer()), c.Area);
    EXPECT_FALSE(Explorer()->isFloating());
    EXPECT_TRUE(QTest::qWaitFor([&] { return sizeOf() == c.Size; }, 5000)) << "size " << sizeOf();
    EXPECT_EQ(GroupedBy(), c.GroupBy);
  }
}

// The theme chosen under View > Theme is ticked there, and the IDE starts in it again: the host's palette, the theming
// services (the plug-in's trees take its colours as they are made) and the tick.
TEST_F(IdeWindow, TheChosenThemeIsTickedAndSurvivesARestart) {
  const auto ticked = [this] {
    emit Window().Menus().MenuOf("ViewsMenu")->aboutToShow();
    QStringList names;
    for (const char *theme : {"Light", "Dark"})
      if (QAction *item = Window().Menus().ActionOf(std::string("ViewTheme") + theme + "Item");
          item && item->isCheckable() && item->isChecked())
        names << theme;
    return names.join(",").toStdString();
  };
  EXPECT_EQ(ticked(), "Light") << "the first start";
  const struct {
    const char *Theme;
    QColor Selection; // the plug-in's for the theme
  } cases[] = {{"Dark", QColor(53, 101, 142)}, {"Light", QColor(204, 232, 255)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Theme);
    emit Window().Menus().MenuOf("ViewsMenu")->aboutToShow();
    Window().Menus().ActionOf(std::string("ViewTheme") + c.Theme + "Item")->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked() == c.Theme; }, 5000)) << ticked();
    Restart();
    EXPECT_EQ(Ide().ActiveTheme(), c.Theme);
    EXPECT_EQ(ticked(), c.Theme);
    EXPECT_EQ(QApplication::palette().color(QPalette::Base).lightness() < 128, std::string(c.Theme) == "Dark");
    ShowExplorer();
    QTreeView *results = InExplorer<QTreeView>("ResultsTree");
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->palette().color(QPalette::Active, QPalette::Highlight), c.Selection);
  }
}

// View > Theme: the host's widgets take the theme's palette, the IDE tells the plug-in through its theming services,
// and the rendered trees show the colours the plug-in sets for that theme over the host's background.
TEST_F(IdeWindow, TheThemeMenuRecoloursTheHostAndTheExplorerFollows) {
  ShowExplorer();
  QTreeView *results = InExplorer<QTreeView>("ResultsTree");
  ASSERT_NE(results, nullptr);
  const struct {
    const char *Theme;
    QColor Selection, UnfocusedSelection, UnfocusedText;
    bool DarkBackground;
  } cases[] = {{"Dark", QColor(53, 101, 142), QColor(52, 70, 85), Qt::white, true},
               {"Light", QColor(204, 232, 255), QColor(238, 244, 249), Qt::black, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Theme);
    QMenu *view = Window().Menus().MenuOf("ViewsMenu");
    ASSERT_NE(view, nullptr);
    emit view->aboutToShow();
    QAction *item = Window().Menus().ActionOf(std::string("ViewTheme") + c.Theme + "Item");
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_EQ(Ide().ActiveTheme(), c.Theme);
    // Qt hands the application's palette to the widgets by event.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (Window().palette().color(QPalette::Base).lightness() < 128) == c.DarkBackground; }, 5000));
    const QPalette tree = results->palette();
    EXPECT_EQ(tree.color(QPalette::Active, QPalette::Highlight), c.Selection);
    EXPECT_EQ(tree.color(QPalette::Inactive, QPalette::Highlight), c.UnfocusedSelection);
    EXPECT_EQ(tree.color(QPalette::Inactive, QPalette::HighlightedText), c.UnfocusedText);
    // The background is the window's system colour: the host's, under the theme.
    EXPECT_EQ(tree.color(QPalette::Base), Window().palette().color(QPalette::Base));
  }
}

} // namespace
