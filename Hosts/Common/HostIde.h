// The whole IDE of a host: every Open Tools API service the plug-in asks for, made of the project, editor, build,
// debugger and notifier pieces of Hosts/Common plus small recorders for the registrations a terminal has no use
// for (About box, splash screen, options pages, project manager menus, theming). The host publishes it in
// BorlandIDEServices, loads the plug-in library and drives it through these services and the window's actions.
//
// Ownership: the IDE owns its services, and the main loop they run on unless the host hands in one of its own (a
// desktop's event loop), which then outlives the IDE; the plug-in's dockable windows are the plug-in's and only seen
// here while they exist. Main thread only, but for what the pieces say of themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HostBuild.h"
#include "HostDebugger.h"
#include "HostEditor.h"
#include "HostEnvironment.h"
#include "HostMainForm.h"
#include "HostNotifiers.h"
#include "HostProjects.h"
#include "ToolsAPI/DockForm.h"
#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/Classes.h"
#include "Vcl/Clipbrd.h"
#include "Vcl/Dialogs.h"

namespace Host {

// Message boxes of a terminal host: each becomes a line through Print; the box's first button is the answer.
class TLineDialogs : public Vcl::TDialogService {
public:
  explicit TLineDialogs(std::function<void(const std::string &)> print) : FPrint(std::move(print)) {}
  Vcl::TModalResult MessageDlg(const std::string &msg, Vcl::TMsgDlgType type, Vcl::TMsgDlgButtons buttons) override;

private:
  std::function<void(const std::string &)> FPrint;
};

// A theme of a host that draws themes: its name (the one the theming services report) and the colours of its style
// by system colour name ("clGrayText"), as 0x00BBGGRR.
struct THostTheme {
  std::string Name;
  std::map<std::string, std::uint32_t> SystemColors;
};

// What a plug-in shows of itself in the About box or on the splash screen; the picture is the host's copy.
struct THostPluginInfo {
  std::string Title;
  std::string Description;
  ToolsAPI::TOTABitmap Image;
};

class THostIde {
public:
  // hostName names the registry key of the settings ("Software\Quorvex\<hostName>"); print shows a message box.
  // The IDE runs on an asio loop of its own, which the host runs (Loop).
  THostIde(std::string hostName, std::function<void(const std::string &)> print);
  // The IDE on the host's main loop (not owned; it outlives the IDE). shutdown drops what is queued on the loop and
  // stops its timers: the IDE calls it as it ends, before its parts go, so that nothing queued for them runs later.
  THostIde(std::string hostName, std::function<void(const std::string &)> print, Vcl::TMainLoop &loop,
           std::function<void()> shutdown);
  ~THostIde();
  THostIde(const THostIde &) = delete;
  THostIde &operator=(const THostIde &) = delete;

  // Opens a project or a project group as the main project group (EProjectFileError when it cannot be read) and
  // tells the IDE notifiers that the active project changed.
  void OpenProject(const std::string &fileName);
  // What the IDE around this one knows of the projects it has open, for the projects opened from now on.
  void SetIdeProject(Hosts::TIdeProject ide) { FIdeProject = std::move(ide); }
  // Publishes the services in ToolsAPI::BorlandIDEServices (and takes them back in the destructor).
  void Publish();

  // The loop of an IDE that has its own; only for one made without the host's loop.
  Vcl::TAsioLoop &Loop() { return *FOwnLoop; }
  Vcl::TMainLoop &MainLoop() { return FLoop; }
  THostBuild &Build() { return *FBuild; }
  THostEditor &Editor() { return *FEditor; }
  // For a host whose own IDE builds and debugs (the compile and debugger events come from it).
  THostNotifiers &Notifiers() { return *FNotifiers; }
  THostDebuggerServices &Debugger() { return *FDebugger; }
  const std::shared_ptr<Hosts::THostProjectGroup> &Group() const { return FGroup; }
  // The host's own message boxes for the IDE's dialog service (not owned; it outlives the IDE or is set back to null
  // first); null, as at first, prints them. The service the plug-in holds stays the same and follows.
  void SetDialogs(Vcl::TDialogService *dialogs) { FDialogs.Host = dialogs; }
  // The About box's entries of the plug-ins (title, description, picture), and the splash screen's pictures (caption
  // as title), in the order they were added.
  std::vector<THostPluginInfo> AboutEntries() const;
  std::vector<THostPluginInfo> SplashBitmaps() const;
  // The picture at index of the main menu's image list (the host's copy of what a plug-in added); null for none.
  ToolsAPI::TOTABitmap MenuImage(int index) const;
  // The pages of the options dialog that the plug-in registered, in the order it did.
  std::vector<std::shared_ptr<ToolsAPI::INTAAddInOptions>> OptionsPages() const;
  // The plug-in's dockable window of that component name, while it exists; null otherwise.
  ToolsAPI::TDockableForm *FindForm(const std::string &name) const;

  // The project manager's menu for a node of project: every registered creator adds its items, which come ordered by
  // position. identList says what the node is ("ProjectContainer" for a project's own node).
  ToolsAPI::TOTAProjectManagerMenuList ProjectMenus(const std::shared_ptr<ToolsAPI::IOTAProject> &project,
                                                    const std::vector<std::string> &identList,
                                                    bool isMultiSelect = false) const;
  // The developer picked item on project's node (ident as in identList): PreExecute, and unless it refuses, Execute and
  // PostExecute, each with the one project context.
  static void ExecuteProjectMenu(const std::shared_ptr<ToolsAPI::IOTAProjectManagerMenu> &item,
                                 const std::shared_ptr<ToolsAPI::IOTAProject> &project,
                                 const std::string &ident = "ProjectContainer");

  // The first key of every key sequence the installed key bindings added, each once, in the order they came.
  std::vector<ToolsAPI::TShortCut> BoundKeys() const;
  // The developer pressed key: the procedures bound to it run in the order they were added, each one told the key,
  // until one handles it without asking for the next (TKeyBindingResult::NextProc). True when one handled it.
  bool PressKey(ToolsAPI::TShortCut key);

  // Themes, for a host that draws them (a terminal has none): from here the theming services report theming on, with
  // the first theme active. Before the plug-in loads: it asks once, as it starts, whether the IDE is themed.
  void EnableThemes(std::vector<THostTheme> themes);
  // Makes the theme of that name active (one EnableThemes gave) and tells the theming notifiers, changing then
  // changed; false, and nothing told, for an unknown name or the active one.
  bool SetActiveTheme(const std::string &name);
  // The active theme's name; empty while themes are off.
  std::string ActiveTheme() const;

private:
  class TDesktop;
  class TKeyboard;
  class TNative;
  class TRecorders;

  THostIde(std::string hostName, std::function<void(const std::string &)> print,
           std::unique_ptr<Vcl::TAsioLoop> ownLoop, Vcl::TMainLoop *loop, std::function<void()> shutdown);

  std::unique_ptr<Vcl::TAsioLoop> FOwnLoop; // null when the host's loop is used
  Vcl::TMainLoop &FLoop;                    // the own loop or the host's
  std::function<void()> FShutdownLoop;
  // The IDE's dialog service: the host's boxes when it has them, lines otherwise.
  struct TDialogs final : Vcl::TDialogService {
    explicit TDialogs(std::function<void(const std::string &)> print) : Lines(std::move(print)) {}
    Vcl::TModalResult MessageDlg(const std::string &msg, Vcl::TMsgDlgType type, Vcl::TMsgDlgButtons buttons) override {
      return Host ? Host->MessageDlg(msg, type, buttons) : Lines.MessageDlg(msg, type, buttons);
    }
    TLineDialogs Lines;
    Vcl::TDialogService *Host = nullptr; // not owned
  };
  TDialogs FDialogs;
  Vcl::TClipboard FClipboard;
  std::shared_ptr<THostNotifiers> FNotifiers;
  std::shared_ptr<THostServices> FServices;
  std::shared_ptr<THostEditor> FEditor;
  std::shared_ptr<THostDebuggerServices> FDebugger;
  std::shared_ptr<THostBuild> FBuild;
  std::shared_ptr<TNative> FNative;
  std::shared_ptr<TDesktop> FDesktop;
  std::shared_ptr<TKeyboard> FKeyboard;
  std::shared_ptr<TRecorders> FRecorders;
  std::shared_ptr<ToolsAPI::TServiceRegistry> FRegistry;
  std::shared_ptr<ToolsAPI::IHostServices> FPrevious;
  std::shared_ptr<Hosts::THostProjectGroup> FGroup;
  Hosts::TIdeProject FIdeProject;
  bool FPublished = false;
};

} // namespace Host
