// The expert: the one object that wires the plug-in into the IDE, and undoes it all when the plug-in is unloaded.
//
// It creates the explorer window and the engine, the View menu item "Quorvex Explorer", the key bindings
// "RunSelectedTests" (Shift+Alt+F9) and "RunTestAtCursor" (Alt+F9), the About box entry and splash bitmap, the
// options page, the project manager's check item "Quorvex Project", the theming notifier (newer IDE only) and the
// virtual file system for text tabs, and it routes the IDE's events (files opened and closing, the active project,
// compiles, saves, edits, the end of a test process) to the engine and the window.
//
// Ownership. The entry point owns the expert; the expert owns the run history (opened at the default store; a history
// that cannot be opened leaves the plug-in without one, and runs go on unrecorded) and the window (kept in a
// module-level reference that the IDE desktop may clear, freeing the window) and every registration it lists in
// Notifiers; it holds the engine, as the window does. Editor notifiers are not owned: the expert keeps them weakly and
// detaches those still attached at tear-down, so that no IDE editor calls into an unloaded plug-in. Every handler given
// to the IDE reaches the expert through a token that dies with it, so a late call (or a queued one) does nothing.
//
// Threads: main thread only; the after-compile notification may arrive elsewhere and is handed to the main loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Quorvex.Engine.Intf.h"
#include "Quorvex.GUI.ExplorerForm.h"
#include "Quorvex.History.h"
#include "Quorvex.Listener.Intf.h"
#include "ToolsAPI.EditorNotifier.h"
#include "ToolsAPI.ProjectNotifier.h"
#include "ToolsAPI/ToolsAPI.h"

namespace Quorvex {

// The four numbers of a module's file version; all 0 when it has none.
struct TFileVersion {
  std::uint16_t Major = 0, Minor = 0, Release = 0, Build = 0;
};

// What differs between the builds for the two IDE versions, and what the library knows of itself.
struct TPluginBuild {
  int PackageVersion = 290; // of the IDE's runtime packages (290, or 250 for the older IDE)
  bool Theming = true;      // IDE theming: the theming notifier, ApplyTheme, chevron buttons (newer IDE only)
  TFileVersion Version;     // the library's own file version
};

// "Quorvex %d.%d.%d.%d".
std::string PluginTitle(const TFileVersion &version);
// The About box text, lines separated by CR LF.
std::string AboutDescription();

// The project manager's item "Quorvex Project" on project nodes, which switches the define QUORVEX.
class TProjectMenuItemCreatorNotifier final : public ToolsAPI::TNotifierObject,
                                              public ToolsAPI::IOTAProjectMenuItemCreatorNotifier {
public:
  void AddMenu(const std::shared_ptr<ToolsAPI::IOTAProject> &project, const std::vector<std::string> &identList,
               ToolsAPI::TOTAProjectManagerMenuList &projectManagerMenuList, bool isMultiSelect) override;
  // The item's execute handler: toggles QUORVEX in the base configuration's own value of the project's defines.
  static void ToggleDefine(const ToolsAPI::TOTAMenuContextList &menuContextList);
};

// The value a define list takes when QUORVEX is switched: every occurrence (ignoring case) cut out when there is
// one, else ";QUORVEX" appended. Nothing else of the text changes.
std::string ToggledDefineValue(const std::string &value);

class TThemingServicesNotifier final : public ToolsAPI::TNotifierObject,
                                       public ToolsAPI::INTAIDEThemingServicesNotifier,
                                       public std::enable_shared_from_this<TThemingServicesNotifier> {
  struct TToken {};

public:
  static std::shared_ptr<TThemingServicesNotifier> Create(const std::shared_ptr<ToolsAPI::IOTAIDEThemingServices> &);
  explicit TThemingServicesNotifier(TToken) {}
  void Destroyed() override;
  void ChangingTheme() override {}
  void ChangedTheme() override;

private:
  std::shared_ptr<ToolsAPI::IOTAIDEThemingServices> FServices; // until Destroyed
  int FNotifierIndex = -1;
};

class TQuorvexExpert {
public:
  explicit TQuorvexExpert(const TPluginBuild &build = {});
  ~TQuorvexExpert();
  TQuorvexExpert(const TQuorvexExpert &) = delete;
  TQuorvexExpert &operator=(const TQuorvexExpert &) = delete;

  // The expert published by the last constructor, until its destructor; null otherwise.
  static TQuorvexExpert *Current();

  void EnsureExplorer();
  void OpenExplorer();
  void FreeExplorer();
  // The window, or null (before EnsureExplorer, or after the IDE desktop freed it).
  static TQuorvexForm *Explorer();

  // --- IDE events ---
  void HandleFileNotification(ToolsAPI::TFileNotification notifyCode, const std::string &fileName, bool &cancel);
  void HandleFileOpened(const std::string &fileName);
  void HandleFileClosing(const std::string &fileName);
  void HandleActiveProjectChanged();
  void HandleBeforeCompile(const std::shared_ptr<ToolsAPI::IOTAProject> &project, bool isCodeInsight, bool &cancel);
  void HandleAfterCompile(const std::shared_ptr<ToolsAPI::IOTAProject> &project, bool succeeded, bool isCodeInsight);
  // A source file (or the project file) was saved.
  void HandleSourceSaved(const std::string &fileName);
  void HandleSourceModified();
  void HandleProjectModified();
  void HandleProcessDestroyed(const std::shared_ptr<ToolsAPI::IOTAProcess> &process);
  // A test process ended, as the host's debugger or the engine (for the runs it starts itself) tells.
  void HandleTestProcessEnded(const ToolsAPI::TOTAProcessEnd &end);
  void DeliverQueuedResults();

  // --- state, for the host and for checks ---
  const std::vector<std::shared_ptr<ToolsAPI::IOTANotifier>> &Notifiers() const { return FNotifiers; }
  const IQuorvexEnginePtr &Engine() const { return FEngine; }
  const std::shared_ptr<ToolsAPI::IOTAProject> &Project() const { return FProject; }
  const std::shared_ptr<ToolsAPI::TProjectNotifier> &ProjectNotifier() const { return FProjectNotifier; }
  bool CompileNotifierAdded() const { return FCompileNotifierAdded; }
  const std::shared_ptr<ToolsAPI::INTAMenuItem> &ViewMenuItem() const { return FViewMenuItem; }
  const std::string &Title() const { return FTitle; }
  const TPluginBuild &Build() const { return FBuild; }
  // Null when the history could not be opened.
  TRunHistory *History() const { return FHistory.get(); }

private:
  // Reaches the expert from handlers the IDE holds; empty once the expert is gone.
  struct TToken {
    TQuorvexExpert *Expert;
  };
  template <class F> auto Guarded(F f) const;
  void AddViewMenuItem();
  void AddKeyBinding(const std::string &name, const std::string &displayName, ToolsAPI::TShortCut shortCut,
                     Vcl::TAction &(TQuorvexForm::*action)());
  void DetachProjectNotifier();
  IQuorvexListenerDelegatePtr Delegate() const { return FListenerDelegate.lock(); }

  TPluginBuild FBuild;
  std::unique_ptr<TRunHistory> FHistory; // owned; outlives the window, which FreeExplorer frees first
  std::shared_ptr<TToken> FToken;
  std::vector<std::shared_ptr<ToolsAPI::IOTANotifier>> FNotifiers; // owned: undone by Destroyed at tear-down
  std::weak_ptr<IQuorvexListenerDelegate> FListenerDelegate;       // the window's; not owned
  IQuorvexEnginePtr FEngine;
  std::shared_ptr<ToolsAPI::IOTAModuleServices> FModuleServices;
  int FAboutBoxIndex = -1;
  std::shared_ptr<ToolsAPI::IOTAProject> FProject;
  std::shared_ptr<ToolsAPI::TProjectNotifier> FProjectNotifier;
  bool FCompileNotifierAdded = false;
  int FFileSystemIndex = -1;
  std::shared_ptr<ToolsAPI::INTAMenuItem> FViewMenuItem; // owned: removed from the View menu at tear-down
  int FProjectMenuIndex = -1;
  std::vector<std::weak_ptr<ToolsAPI::TEditorNotifier>> FEditorNotifiers; // not owned; detached at tear-down
  std::string FTitle;
};

} // namespace Quorvex
