/*
 * Builds the main window around an IDE object that it only borrows, and joins panes, menus and
 * docks to it by callbacks. The constructor wires the panes, binds keys, docks the plug-in's form,
 * adds the host's items to the shared menu model and then draws the menu bar from that model.
 * Commands travel from a menu item or key into the IDE or the editors, and their outcome is
 * reported through Tell. The form and its dock keep each other in step through signals and a
 * queued call. On destruction the desktop is saved first, then the build callback and the host's
 * menu items are withdrawn.
 */
#include "IdeWindow.h"

#include "DesktopState.h"
#include "EditorTabs.h"
#include "MenuBar.h"
#include "MessagesPane.h"
#include "OptionsDialog.h"
#include "ProjectPane.h"
#include "Themes.h"
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "ToolsAPI/DockForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>

#include <iostream>

namespace Desktop {

namespace {

using namespace ToolsAPI;

// The explorer's dock: closing it hides the form, as the developer meant.
class TExplorerDock final : public QDockWidget {
public:
  TExplorerDock(const QString &title, QWidget *parent, std::function<void()> onClose)
      : QDockWidget(title, parent), FOnClose(std::move(onClose)) {}

protected:
  // The base class decides first whether the event is accepted, so a refused close leaves the form
  // as it was. Hiding the dock with setVisible sends no close event, so ShowExplorerDock(false)
  // does not come back through here.
  void closeEvent(QCloseEvent *event) override {
    QDockWidget::closeEvent(event);
    if (event->isAccepted() && FOnClose)
      FOnClose();
  }

private:
  std::function<void()> FOnClose;
};

// In pixels; ShowExplorerDock applies it only to a dock at the left or right that has no kept size
// waiting.
constexpr int MinExplorerWidth = 360;
// Where the desktop's sections are kept: one key per window, below the host's base key.
constexpr const char *DesktopKey = "\\Software\\Quorvex\\Desktop\\Desktop";

// Links a theme to its menu item in both directions: a theme called Dark would give
// ViewThemeDarkItem, which AddHostMenuItems uses to create the item and LookOf to recognise it.
std::string ThemeItemName(const std::string &theme) { return "ViewTheme" + theme + "Item"; }

// Accepts exactly one of the four sides. The number comes from stored settings, so it is tested
// before the cast: 3, which is left and right together, fails and LoadDesktop falls back to the
// right.
bool IsDockArea(int area) {
  return area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea || area == Qt::TopDockWidgetArea ||
         area == Qt::BottomDockWidgetArea;
}

// Looks the key up by the item's component name, so renaming an item in AddHostMenuItems without
// changing this table loses its key. A name not in the table gives an empty sequence, which means
// no key.
QKeySequence KeyOf(const std::string &name) {
  struct TKey {
    const char *Name;
    QKeySequence Key;
  };
  static const TKey keys[] = {
      {"FileOpenItem", QKeySequence::Open},
      {"FileSaveItem", QKeySequence::Save},
      {"FileExitItem", QKeySequence::Quit},
      {"RunRunItem", QKeySequence(Qt::Key_F9)},
      {"RunRunNoDebugItem", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F9)},
  };
  for (const TKey &k : keys)
    if (name == k.Name)
      return k.Key;
  return {};
}

// The window owns the dock and the dock takes over the content, so the caller must not delete
// either.
QDockWidget *MakeDock(QMainWindow &window, const QString &title, const char *name, QWidget *content,
                      Qt::DockWidgetArea area) {
  auto *dock = new QDockWidget(title, &window);
  dock->setObjectName(QString::fromLatin1(name));
  dock->setWidget(content);
  window.addDockWidget(area, dock);
  return dock;
}

} // namespace

TIdeWindow::TIdeWindow(Host::THostIde &ide, QWidget *parent)
    : QMainWindow(parent), FIde(ide), FEditors(new TEditorTabs(ide.Editor(), this)), FMessages(new TMessagesPane(this)),
      FProjects(new TProjectPane(this)) {
  setObjectName(QStringLiteral("AppBuilder"));
  setWindowTitle(QStringLiteral("Quorvex IDE"));
  resize(1200, 800);
  setCentralWidget(FEditors);
  FProjectsDock = MakeDock(*this, tr("Project Manager"), "ProjectManagerDock", FProjects, Qt::LeftDockWidgetArea);
  FMessagesDock = MakeDock(*this, tr("Messages"), "MessagesDock", FMessages, Qt::BottomDockWidgetArea);

  // The panes know neither the IDE nor each other; these callbacks are their only link here. They
  // capture the window, which owns the panes.
  FEditors->OnError = [this](const QString &message) { Tell(message); };
  FProjects->OnOpen = [this](const std::string &fileName) { FEditors->OpenFile(fileName); };
  FProjects->MenusOf = [this](const std::shared_ptr<IOTAProject> &project, const std::vector<std::string> &idents) {
    return FIde.ProjectMenus(project, idents);
  };
  FProjects->OnExecute = [this](const std::shared_ptr<IOTAProjectManagerMenu> &item,
                                const std::shared_ptr<IOTAProject> &project) { ExecuteProjectMenu(item, project); };
  // A message without a column arrives with 0, which is raised to 1 because columns count from 1;
  // the line is passed on as it came.
  FMessages->OnOpen = [this](const std::string &fileName, int line, int column) {
    FEditors->OpenFile(fileName, line, std::max(column, 1));
  };
  FIde.Build().OnCompiled = [this](const Host::TCompileResult &result) {
    FMessages->ShowBuild(result);
    // A failed build brings the messages into view even if the developer had closed that dock; a
    // successful one leaves the docks alone.
    if (!result.Succeeded)
      FMessagesDock->show();
    Tell(result.Succeeded ? (result.Skipped ? tr("Up to date") : tr("Build succeeded")) : tr("Build failed"));
  };

  // Comes before DockExplorer so that the renderer already has the host's keys when it renders the
  // form.
  BindIdeKeys();
  DockExplorer();
  // The model must hold the host's items before the renderer is made, because the renderer reads
  // the top level in its constructor. A Tools menu added later would not appear in the bar until
  // the next Refresh.
  AddHostMenuItems();
  // The renderer is a child of the menu bar and goes with it. Without the native services there is
  // no model to draw, and FMenus stays null.
  if (auto native = GetService<INTAServices>())
    FMenus = new TMenuBarRenderer(*menuBar(), native->GetMainMenu(),
                                  [this](const INTAMenuItem &item) { return LookOf(item); });
  ProjectOpened();
}

TIdeWindow::~TIdeWindow() {
  // Must happen while the dock still exists, since its geometry and area are read; Qt deletes the
  // window's children only after this body.
  SaveDesktop();
  // The callback captures this window, so a build that ends after the window has gone must not
  // find it.
  FIde.Build().OnCompiled = nullptr;
  RemoveHostMenuItems();
}

// Called by the menu renderer for each item it draws, at every refill, so the tick follows the
// active theme without being stored. Checked stays unset for items that are not themes, and those
// are then not checkable at all.
TMenuBarRenderer::TItemLook TIdeWindow::LookOf(const INTAMenuItem &item) const {
  TMenuBarRenderer::TItemLook look;
  const std::string name = item.GetName();
  look.Key = KeyOf(name);
  if (const QImage image = ImageOf(FIde.MenuImage(item.GetImageIndex())); !image.isNull())
    look.Icon = QIcon(QPixmap::fromImage(image));
  for (const Host::THostTheme &theme : HostThemes())
    if (name == ThemeItemName(theme.Name))
      look.Checked = theme.Name == FIde.ActiveTheme();
  return look;
}

void TIdeWindow::ProjectOpened() { FProjects->ShowGroup(FIde.Group()); }

// What a project manager command changes in a project is written at once: this host has no project editor in which
// an unsaved change to a project could be seen, or saved later.
void TIdeWindow::ExecuteProjectMenu(const std::shared_ptr<IOTAProjectManagerMenu> &item,
                                    const std::shared_ptr<IOTAProject> &project) {
  // An exception from the command skips the save, so a half-done change is not written by this
  // method. The project pane is redrawn in either case, because the command may have changed the
  // group before it failed.
  try {
    Host::THostIde::ExecuteProjectMenu(item, project);
    // Only the host's own project type can be saved here; another implementation gives a null cast
    // and is passed over.
    if (auto own = std::dynamic_pointer_cast<Hosts::THostProject>(project); own && own->Save())
      Tell(tr("Saved %1").arg(QString::fromStdString(own->GetFileName())));
  } catch (const std::exception &e) {
    Tell(QString::fromUtf8(e.what()));
  }
  ProjectOpened();
}

// Adds an item below the top-level menu with the given component name. If the services, the main
// menu or that menu are absent, nothing is added and nothing is reported, so a menu made by
// AddMenu must come before its items.
void TIdeWindow::AddItem(const std::string &menu, const std::string &name, const std::string &caption,
                         std::function<void()> onClick) {
  const auto native = GetService<INTAServices>();
  const auto root = native ? native->GetMainMenu() : nullptr;
  if (!root)
    return;
  for (int i = 0; i < root->GetCount(); ++i)
    if (auto parent = root->GetItem(i); parent && parent->GetName() == menu) {
      // Moving the callback inside the loop is sound because the method returns right after the
      // first match, so it is moved once at most.
      auto item = native->CreateMenuItem(name, caption, std::move(onClick));
      parent->Add(item);
      FItems.emplace_back(parent, item);
      return;
    }
}

// Creates a top-level menu unless one of that name exists. A menu found in place is not recorded
// in FItems, so RemoveHostMenuItems leaves it for its owner and takes out only what this window
// put there.
void TIdeWindow::AddMenu(const std::string &name, const std::string &caption) {
  const auto native = GetService<INTAServices>();
  const auto root = native ? native->GetMainMenu() : nullptr;
  if (!root)
    return;
  for (int i = 0; i < root->GetCount(); ++i)
    if (auto item = root->GetItem(i); item && item->GetName() == name)
      return;
  auto menu = native->CreateMenuItem(name, caption, nullptr);
  root->Add(menu);
  FItems.emplace_back(root, menu);
}

void TIdeWindow::AddHostMenuItems() {
  AddItem("FileMenu", "FileOpenItem", "&Open...", [this] { OpenFileDialog(); });
  AddItem("FileMenu", "FileSaveItem", "&Save", [this] { FEditors->SaveCurrent(); });
  AddItem("FileMenu", "FileExitItem", "E&xit", [this] { close(); });
  AddItem("ViewsMenu", "ViewProjectManagerItem", "&Project Manager", [this] {
    FProjectsDock->show();
    FProjectsDock->raise();
  });
  AddItem("ViewsMenu", "ViewMessagesItem", "&Messages", [this] {
    FMessagesDock->show();
    FMessagesDock->raise();
  });
  // This item only holds the themes, so it has no click of its own. It must be added before the
  // loop below, which finds it again through FItems.
  AddItem("ViewsMenu", "ViewThemeMenu", "&Theme", nullptr);
  if (const auto native = GetService<INTAServices>())
    for (const auto &[parent, item] : FItems)
      if (item->GetName() == "ViewThemeMenu") {
        // The theme items are not recorded in FItems: they hang below the theme menu and leave the
        // model together with it.
        for (const Host::THostTheme &theme : HostThemes())
          item->Add(native->CreateMenuItem(ThemeItemName(theme.Name), "&" + theme.Name,
                                           [this, name = theme.Name] { SetTheme(name); }));
        break;
      }
  AddItem("RunMenu", "RunRunItem", "&Run", [this] { RunAction(Host::THostBuild::RunActionName); });
  AddItem("RunMenu", "RunRunNoDebugItem", "Run &Without Debugging",
          [this] { RunAction(Host::THostBuild::RunNoDebugActionName); });
  AddMenu("ToolsMenu", "&Tools");
  AddItem("ToolsMenu", "ToolsOptionsItem", "&Options...", [this] { OpenOptions(); });
  AddMenu("HelpMenu", "&Help");
  AddItem("HelpMenu", "HelpAboutItem", "&About...", [this] { OpenAbout(); });
}

// The items' callbacks capture this window, so they must leave the model before it goes. FItems
// holds both parent and item, which keeps a parent such as the Tools menu alive even when it was
// itself taken out a step earlier.
void TIdeWindow::RemoveHostMenuItems() {
  for (const auto &[parent, item] : FItems)
    parent->Remove(item);
  FItems.clear();
}

// The keys of the IDE's key bindings work in every window of the application, the editor's first, as an IDE's do.
void TIdeWindow::BindIdeKeys() {
  std::vector<QKeySequence> keys;
  for (const ToolsAPI::TShortCut key : FIde.BoundKeys()) {
    // A key that has no Qt equivalent gives an empty sequence; it gets no shortcut and is not
    // reported to the renderer.
    const QKeySequence sequence = KeySequenceOf(Vcl::TShortCut{key});
    if (sequence.isEmpty())
      continue;
    auto *shortcut = new QShortcut(sequence, this);
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, key] {
      // Exceptions are caught here because they must not travel through Qt's event loop, which
      // called this handler.
      try {
        FIde.PressKey(key);
      } catch (const std::exception &e) {
        Tell(QString::fromUtf8(e.what()));
      }
    });
    keys.push_back(sequence);
  }
  FRenderer.SetHostKeys(std::move(keys));
}

// Puts the plug-in's form into a dock and ties the two together in both directions. Without such a
// form the window simply has no explorer, and FExplorerDock stays null, which the other methods
// test.
void TIdeWindow::DockExplorer() {
  TDockableForm *form = FIde.FindForm("QuorvexForm");
  if (!form)
    return;
  // The callback looks the form up again on each close instead of keeping the pointer, so a form
  // that is no longer registered is just not found.
  auto *dock = new TExplorerDock(QString::fromStdString(form->Caption()), this, [this] {
    if (TDockableForm *f = FIde.FindForm("QuorvexForm"))
      f->Hide();
  });
  dock->setObjectName(QStringLiteral("QuorvexExplorerDock"));
  FExplorerDock = dock;
  QWidget *content = FRenderer.Render(*form, dock);
  dock->setWidget(content);
  addDockWidget(Qt::RightDockWidgetArea, dock);
  // The dock starts out docked, and the form is told so before LoadDesktop may bring back a
  // floating state.
  form->SetFloating(false);
  // Connected before LoadDesktop, so that a dock set floating there also reports its new state to
  // the form.
  connect(dock, &QDockWidget::topLevelChanged, this, [this](bool floating) {
    if (TDockableForm *f = FIde.FindForm("QuorvexForm"))
      f->SetFloating(floating);
  });
  // The form's wish to be seen is the dock's to carry out; after the property change is through.
  if (TBinding *binding = FRenderer.BindingOf(*form))
    binding->OnRootVisible = [this](bool visible) {
      QMetaObject::invokeMethod(
          this, [this, visible] { ShowExplorerDock(visible); }, Qt::QueuedConnection);
    };
  LoadDesktop();
  // Read after LoadDesktop, since the restored state may have changed the form. A kept docked size
  // is not applied here; it waits in FExplorerSize for ShowExplorerDock.
  dock->setVisible(form->Visible());
}

// Carries out the form's wish to be shown or hidden, and settles the dock's size when it is shown
// docked. A floating dock keeps its own frame.
void TIdeWindow::ShowExplorerDock(bool visible) {
  if (!FExplorerDock)
    return;
  FExplorerDock->setVisible(visible);
  if (!visible)
    return;
  FExplorerDock->raise();
  if (FExplorerDock->isFloating())
    return;
  // resizeDocks changes one direction at a time: the width counts at the left or right, the height
  // at the top or bottom. With a kept size of 420 by 700, a dock at the right becomes 420 wide and
  // one at the bottom 700 high.
  const Qt::Orientation across = dockWidgetArea(FExplorerDock) == Qt::LeftDockWidgetArea ||
                                         dockWidgetArea(FExplorerDock) == Qt::RightDockWidgetArea
                                     ? Qt::Horizontal
                                     : Qt::Vertical;
  if (FExplorerSize.isValid()) {
    // As wide (or high, at the top or bottom) as the desktop kept it, once.
    resizeDocks({FExplorerDock}, {across == Qt::Horizontal ? FExplorerSize.width() : FExplorerSize.height()}, across);
    // Cleared so that later showings respect whatever size the developer has since dragged the
    // dock to.
    FExplorerSize = QSize();
  } else if (across == Qt::Horizontal && FExplorerDock->width() < MinExplorerWidth) {
    // A dock takes its content's small size hint: the explorer opens as wide as its form is.
    if (TDockableForm *f = FIde.FindForm("QuorvexForm"))
      resizeDocks({FExplorerDock}, {std::max(f->Width(), MinExplorerWidth)}, Qt::Horizontal);
  }
}

// The explorer's section of the desktop: what the form keeps (its "TabIndex" among it) and the dock's place: its
// area, or its frame while it floats, and its size.
void TIdeWindow::LoadDesktop() {
  TDockableForm *form = FIde.FindForm("QuorvexForm");
  if (!form || !FExplorerDock || form->DeskSection().empty())
    return;
  try {
    TRegistryDesktop desktop(DesktopKey);
    const std::string section = form->DeskSection();
    // SaveDesktop writes this value near its end, so its presence shows that a frame was kept.
    if (!desktop.ValueExists(section, "DockWidth"))
      return; // never saved: the host's defaults
    // Must come before the Floating test below, which relies on the state just loaded.
    form->LoadWindowState(desktop);
    // A missing width or height reads as 0, which makes the rectangle invalid, and the size is
    // then ignored.
    const QRect frame(desktop.ReadInteger(section, "DockLeft", 0), desktop.ReadInteger(section, "DockTop", 0),
                      desktop.ReadInteger(section, "DockWidth", 0), desktop.ReadInteger(section, "DockHeight", 0));
    if (form->Floating()) {
      FExplorerDock->setFloating(true);
      if (frame.isValid())
        FExplorerDock->setGeometry(frame);
      return;
    }
    // The position is of no use while docked, so only area and size are restored. Adding a dock
    // that is already in the window moves it.
    const int area = desktop.ReadInteger(section, "DockArea", Qt::RightDockWidgetArea);
    addDockWidget(IsDockArea(area) ? static_cast<Qt::DockWidgetArea>(area) : Qt::RightDockWidgetArea, FExplorerDock);
    if (frame.isValid())
      FExplorerSize = frame.size();
  } catch (const std::exception &e) {
    Tell(tr("The desktop could not be restored: %1").arg(QString::fromUtf8(e.what())));
  }
}

// Runs from the destructor, so failures are caught here and go to the error stream only; the
// status bar is about to disappear. A form that does not want AutoSave is left out, though
// LoadDesktop does not ask for that.
void TIdeWindow::SaveDesktop() {
  TDockableForm *form = FIde.FindForm("QuorvexForm");
  if (!form || !FExplorerDock || form->DeskSection().empty() || !form->AutoSave())
    return;
  try {
    TRegistryDesktop desktop(DesktopKey);
    const std::string section = form->DeskSection();
    // The form writes its own values first; the dock's values are then written to the same section
    // and win where names coincide.
    form->SaveWindowState(desktop, false);
    const QRect frame = FExplorerDock->geometry();
    desktop.WriteInteger(section, "DockArea", static_cast<int>(dockWidgetArea(FExplorerDock)));
    desktop.WriteInteger(section, "DockLeft", frame.x());
    desktop.WriteInteger(section, "DockTop", frame.y());
    desktop.WriteInteger(section, "DockWidth", frame.width());
    desktop.WriteInteger(section, "DockHeight", frame.height());
  } catch (const std::exception &e) {
    std::cerr << "quorvex-ide: the desktop could not be saved: " << e.what() << "\n";
  }
}

TOptionsDialog *TIdeWindow::OpenOptions() {
  // FOptions turns null by itself when the dialog is deleted on closing, so the next call builds a
  // new one. open() returns at once, so the caller gets a dialog that is still showing.
  if (!FOptions) {
    FOptions = new TOptionsDialog(FIde.OptionsPages(), &FImages, this);
    FOptions->setAttribute(Qt::WA_DeleteOnClose);
    FOptions->open();
  }
  FOptions->raise();
  FOptions->activateWindow();
  return FOptions;
}

TOptionsDialog *TIdeWindow::OptionsDialog() const { return FOptions; }

QImage ImageOf(const ToolsAPI::TOTABitmap &bitmap) {
  // Rejects sizes that are not positive and pixel lists that are too short; extra pixels are
  // ignored. The product is formed in size_t because two large int values could overflow. A 16 by
  // 16 picture needs 256 entries, and the pixel at x 3, y 2 is entry 2 * 16 + 3 = 35.
  if (!bitmap || bitmap->Width <= 0 || bitmap->Height <= 0 ||
      bitmap->Pixels.size() < static_cast<std::size_t>(bitmap->Width) * static_cast<std::size_t>(bitmap->Height))
    return {};
  QImage image(bitmap->Width, bitmap->Height, QImage::Format_ARGB32);
  for (int y = 0; y < bitmap->Height; ++y)
    for (int x = 0; x < bitmap->Width; ++x)
      image.setPixel(x, y, bitmap->Pixels[static_cast<std::size_t>(y) * bitmap->Width + x]);
  return image;
}

// Each call builds a new box from the current entries. It is window-modal but does not block, so
// the returned pointer is valid only until the box closes.
QDialog *TIdeWindow::OpenAbout() {
  auto *about = new QDialog(this);
  about->setObjectName("AboutBox");
  about->setWindowTitle("About Quorvex IDE");
  about->setAttribute(Qt::WA_DeleteOnClose);
  auto *layout = new QVBoxLayout(about);
  layout->addWidget(new QLabel("Quorvex IDE, a desktop host for Object Pascal test explorers", about));
  for (const Host::THostPluginInfo &entry : FIde.AboutEntries()) {
    auto *row = new QHBoxLayout;
    auto *picture = new QLabel(about);
    picture->setObjectName("AboutPicture");
    if (const QImage image = ImageOf(entry.Image); !image.isNull())
      picture->setPixmap(QPixmap::fromImage(image));
    row->addWidget(picture);
    auto *text = new QLabel(about);
    text->setObjectName("AboutEntry");
    // The entries come from plug-ins; plain text shows any markup in them as typed.
    text->setTextFormat(Qt::PlainText);
    text->setText(QString::fromStdString(entry.Title + "\n" + entry.Description));
    row->addWidget(text, 1);
    layout->addLayout(row);
  }
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, about);
  QObject::connect(buttons, &QDialogButtonBox::accepted, about, &QDialog::accept);
  layout->addWidget(buttons);
  about->open();
  return about;
}

// Finds the action by component name on the IDE's main form. Any missing link in the chain leaves
// action null and ends in the same message, while a false result from Execute means that nothing
// was started.
void TIdeWindow::RunAction(const char *name) {
  const auto native = GetService<INTAServices>();
  const auto form = native ? native->GetMainForm() : nullptr;
  const auto action = form ? std::dynamic_pointer_cast<INTAAction>(form->FindComponent(name)) : nullptr;
  if (!action)
    return Tell(tr("The IDE has no command %1").arg(QString::fromLatin1(name)));
  try {
    if (!action->Execute())
      Tell(tr("Nothing to run (no active project, or a build is under way)"));
  } catch (const std::exception &e) {
    Tell(QString::fromUtf8(e.what()));
  }
}

// The host's palette first, then the IDE tells the plug-in, which sets its own colours over it.
void TIdeWindow::SetTheme(const std::string &theme) {
  // Choosing the active theme again does nothing, so neither the palette nor the stored setting is
  // touched.
  if (theme == FIde.ActiveTheme())
    return;
  qApp->setPalette(PaletteOf(theme));
  FIde.SetActiveTheme(theme);
  // The theme is already in force at this point, so a failure to store it costs only the next
  // start and does not undo the change.
  try {
    SaveTheme(theme);
  } catch (const std::exception &e) {
    Tell(tr("The theme could not be kept for the next start: %1").arg(QString::fromUtf8(e.what())));
  }
}

void TIdeWindow::OpenFileDialog() {
  const QString file = QFileDialog::getOpenFileName(this, tr("Open"), QString(),
                                                    tr("Pascal sources (*.pas *.pp *.inc *.dpr *.lpr);;All files (*)"));
  if (!file.isEmpty())
    FEditors->OpenFile(file.toStdString());
}

// The message stays in the status bar until another replaces it, as no timeout is given; the copy
// on the error stream keeps the earlier ones.
void TIdeWindow::Tell(const QString &message) {
  statusBar()->showMessage(message);
  std::cerr << "quorvex-ide: " << message.toStdString() << "\n";
}

// File > Exit also ends here, since it calls close(). Ignoring the event keeps the window open
// when the editors do not confirm.
void TIdeWindow::closeEvent(QCloseEvent *event) {
  if (FEditors->ConfirmClose())
    event->accept();
  else
    event->ignore();
}

} // namespace Desktop
