// The main window of quorvex-ide: the host's main menu (the IDE's menu model, with the plug-in's items in it), the
// editor tabs in the middle, the project manager, the compiler's messages and the plug-in's explorer as docks.
//
// The host's own commands are items of the same menu model the plug-in adds to (File > Open, Save, Exit; View >
// Project Manager, Messages; Run > Run and Run Without Debugging, which execute the IDE's run actions on the main
// form; Tools > Options with the pages the plug-in registered), so the bar shows one model. The explorer is the
// plug-in's dockable form found through the desktop services and drawn by the renderer into a dock: the form asks to be
// shown (View > Quorvex Explorer) and the dock shows; the developer closes the dock and the form hides; docking and
// floating go back to the form.
//
// Lifetime: the IDE and its plug-in outlive the window (it takes the IDE's events and gives them back as it goes).
// Threads: the GUI thread only.
#pragma once

#include "HostIde.h"
#include "MenuBar.h"
#include "Renderer.h"
#include "SvgImages.h"

#include <QDialog>
#include <QImage>
#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include <QDockWidget>

namespace Desktop {

class TEditorTabs;
class TOptionsDialog;
class TMessagesPane;
class TProjectPane;

// A picture handed to the IDE (32-bit ARGB pixels, row by row) as a Qt image; null when it holds none.
QImage ImageOf(const ToolsAPI::TOTABitmap &bitmap);

class TIdeWindow final : public QMainWindow {
public:
  explicit TIdeWindow(Host::THostIde &ide, QWidget *parent = nullptr);
  ~TIdeWindow() override;

  // Shows the IDE's project group afresh (after a project was opened).
  void ProjectOpened();

  TEditorTabs &Editors() const { return *FEditors; }
  TMessagesPane &Messages() const { return *FMessages; }
  TProjectPane &Projects() const { return *FProjects; }
  TMenuBarRenderer &Menus() const { return *FMenus; }
  TRenderer &Renderer() { return FRenderer; }
  // The dock of the plug-in's explorer, or nullptr when the plug-in made none.
  QDockWidget *ExplorerDock() const { return FExplorerDock; }
  // Tools > Options: opens the options dialog with the plug-in's pages (window-modal; it deletes itself as it
  // closes), or raises the one that is open.
  TOptionsDialog *OpenOptions();
  // The options dialog while it is open, or nullptr.
  TOptionsDialog *OptionsDialog() const;
  // Help > About: the host's box with every plug-in's entry (its picture, title and description); deletes itself as
  // it closes.
  QDialog *OpenAbout();

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  void AddHostMenuItems();
  void RemoveHostMenuItems();
  void AddMenu(const std::string &name, const std::string &caption);
  void AddItem(const std::string &menu, const std::string &name, const std::string &caption,
               std::function<void()> onClick);
  TMenuBarRenderer::TItemLook LookOf(const ToolsAPI::INTAMenuItem &item) const;
  void BindIdeKeys();
  void ExecuteProjectMenu(const std::shared_ptr<ToolsAPI::IOTAProjectManagerMenu> &item,
                          const std::shared_ptr<ToolsAPI::IOTAProject> &project);
  void DockExplorer();
  void LoadDesktop();
  void SaveDesktop();
  void ShowExplorerDock(bool visible);
  void RunAction(const char *name);
  void OpenFileDialog();
  void SetTheme(const std::string &theme);
  void Tell(const QString &message);

  Host::THostIde &FIde;          // not owned; outlives the window
  TSvgImageSource FImages;       // before the renderer, which draws with it
  TRenderer FRenderer{&FImages}; // before the docks' widgets go: the bindings let go of the controls first
  TEditorTabs *FEditors;         // owned by the window (Qt parent), as are the panes and docks
  TMessagesPane *FMessages;
  TProjectPane *FProjects;
  QDockWidget *FMessagesDock;
  QDockWidget *FProjectsDock;
  QPointer<QDockWidget> FExplorerDock;
  QSize FExplorerSize; // from the desktop, for the explorer's first showing docked; invalid otherwise
  QPointer<TOptionsDialog> FOptions;
  TMenuBarRenderer *FMenus = nullptr;
  // The host's items in the IDE's menu model, with the menu each went into: taken out again as the window goes.
  std::vector<std::pair<std::shared_ptr<ToolsAPI::INTAMenuItem>, std::shared_ptr<ToolsAPI::INTAMenuItem>>> FItems;
};

} // namespace Desktop
