// An in-memory IDE behind the ToolsAPI boundary, for tests.
//
// A TFakeIde publishes its services in ToolsAPI::BorlandIDEServices for its lifetime (and puts back what was there
// before when it goes). Tests build projects, configurations, modules and editors through the concrete fake types,
// drive IDE events through the Fire... operations, and look at what the plug-in did through the recorded state.
//
// Registration indices are unique across the whole fake IDE and start at 0, so code that treats 0 as "none", or that
// removes a registration from the wrong service, shows up. A removal of an index the service does not hold is
// recorded in BadRemovals() of that service.
//
// Main thread only, like the IDE it stands in for.
#pragma once

#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/Classes.h"
#include "Vcl/Clipbrd.h"
#include "Vcl/Dialogs.h"
#include "Vcl/Forms.h"

#include <System/SysUtils.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace FakeIde {

using namespace ToolsAPI;

class TFakeIde;

// Registered objects by index, in registration order.
template <class T> class TRegistrations {
public:
  explicit TRegistrations(std::shared_ptr<int> counter) : FCounter(std::move(counter)) {}
  int Add(const std::shared_ptr<T> &item) {
    const int index = (*FCounter)++;
    FItems.emplace(index, item);
    return index;
  }
  void Remove(int index) {
    if (FItems.erase(index) == 0)
      FBadRemovals.push_back(index);
  }
  std::vector<std::shared_ptr<T>> Items() const {
    std::vector<std::shared_ptr<T>> result;
    for (const auto &[index, item] : FItems)
      result.push_back(item);
    return result;
  }
  std::shared_ptr<T> Find(int index) const {
    const auto it = FItems.find(index);
    return it == FItems.end() ? nullptr : it->second;
  }
  std::size_t Count() const { return FItems.size(); }
  // The index under which `item` is registered, or -1.
  template <class U> int IndexOf(const std::shared_ptr<U> &item) const {
    for (const auto &[index, held] : FItems)
      if (held == item)
        return index;
    return -1;
  }
  const std::vector<int> &BadRemovals() const { return FBadRemovals; }
  void Clear() { FItems.clear(); }

private:
  std::shared_ptr<int> FCounter;
  std::map<int, std::shared_ptr<T>> FItems;
  std::vector<int> FBadRemovals;
};

// ---------------------------------------------------------------------------------------------------------------------
// Components of forms

class TFakeComponent : public virtual INTAComponent {
public:
  explicit TFakeComponent(std::string name) : FName(std::move(name)) {}
  std::string GetName() const override { return FName; }

private:
  std::string FName;
};

class TFakeControl : public TFakeComponent, public INTAControl {
public:
  using TFakeComponent::TFakeComponent;
  bool CanFocus() const override { return Focusable; }
  void SetFocus() override { ++FocusCount; }
  bool Focusable = true;
  int FocusCount = 0;
};

// An action that records every execution with the IDE's selection at that moment.
class TFakeAction : public TFakeComponent, public INTAAction {
public:
  struct TExecution {
    std::string ActiveProject;       // file name of the group's active project, "" when none
    std::string ActiveConfiguration; // name of that project's active configuration, "" when none
  };
  TFakeAction(std::string name, TFakeIde &ide) : TFakeComponent(std::move(name)), FIde(&ide) {}
  // Records the execution, then runs OnExecute (which may raise), then raises RaiseMessage when not empty.
  bool Execute() override;

  std::function<void()> OnExecute;
  std::string RaiseMessage;
  std::vector<TExecution> Executions;

private:
  TFakeIde *FIde; // not owned; the IDE outlives its actions
};

class TFakeForm : public TFakeComponent, public INTAForm {
public:
  using TFakeComponent::TFakeComponent;
  std::shared_ptr<INTAComponent> FindComponent(const std::string &name) override;
  std::string GetFontName() const override { return FontName; }
  int GetFontSize() const override { return FontSize; }
  bool CanFocus() const override { return true; }
  void SetFocus() override { ++FocusCount; }

  template <class T> std::shared_ptr<T> Add(std::shared_ptr<T> component) {
    Components.push_back(component);
    return component;
  }

  std::vector<std::shared_ptr<INTAComponent>> Components;
  std::string FontName = "Segoe UI";
  int FontSize = 9;
  int FocusCount = 0;
};

class TFakeMenuItem : public TFakeComponent, public INTAMenuItem, public std::enable_shared_from_this<TFakeMenuItem> {
public:
  TFakeMenuItem(std::string name, std::string caption, std::function<void()> onClick = {})
      : TFakeComponent(std::move(name)), Caption(std::move(caption)), OnClick(std::move(onClick)) {}
  std::string GetCaption() const override { return Caption; }
  int GetCount() const override { return static_cast<int>(FItems.size()); }
  std::shared_ptr<INTAMenuItem> GetItem(int index) const override;
  std::shared_ptr<INTAMenuItem> GetParent() const override { return FParent.lock(); }
  void Add(const std::shared_ptr<INTAMenuItem> &item) override;
  void Remove(const std::shared_ptr<INTAMenuItem> &item) override;
  int GetImageIndex() const override { return ImageIndex; }
  void SetImageIndex(int index) override { ImageIndex = index; }
  void Click() override {
    if (OnClick)
      OnClick();
  }

  std::string Caption;
  std::function<void()> OnClick;
  int ImageIndex = -1;

private:
  std::vector<std::shared_ptr<INTAMenuItem>> FItems;
  std::weak_ptr<INTAMenuItem> FParent;
};

class TFakeImageList : public INTAImageList {
public:
  int GetCount() const override { return static_cast<int>(Images.size()); }
  int AddIcon(const TOTAImage &icon) override {
    Images.push_back(icon);
    return static_cast<int>(Images.size()) - 1;
  }
  std::vector<TOTAImage> Images;
};

// ---------------------------------------------------------------------------------------------------------------------
// Editors and modules

class TFakeEditView;

class TFakeEditor : public virtual IOTAEditor {
public:
  explicit TFakeEditor(std::string fileName) : FFileName(std::move(fileName)) {}
  std::string GetFileName() const override { return FFileName; }
  std::shared_ptr<IOTAModule> GetModule() const override { return FModule.lock(); }
  void SetModule(const std::shared_ptr<IOTAModule> &module) { FModule = module; }

private:
  std::string FFileName;
  std::weak_ptr<IOTAModule> FModule;
};

class TFakeFormEditor : public TFakeEditor, public IOTAFormEditor {
public:
  using TFakeEditor::TFakeEditor;
};

class TFakeSourceEditor : public TFakeEditor,
                          public IOTASourceEditor,
                          public std::enable_shared_from_this<TFakeSourceEditor> {
public:
  TFakeSourceEditor(std::string fileName, std::string text, std::shared_ptr<int> counter);
  int AddNotifier(const std::shared_ptr<IOTAEditorNotifier> &notifier) override { return Notifiers.Add(notifier); }
  void RemoveNotifier(int index) override { Notifiers.Remove(index); }
  std::shared_ptr<IOTAEditReader> CreateReader() override;
  int GetEditViewCount() const override { return 1; }
  std::shared_ptr<IOTAEditView> GetEditView(int index) const override;
  std::shared_ptr<TFakeEditView> View();

  // The developer edits: the buffer changes and every notifier gets Modified.
  void Edit(const std::string &newText);
  // The developer saves: BeforeSave, AfterSave to every notifier.
  void Save();
  // The editor closes: Destroyed to every notifier (each is expected to remove itself).
  void Close();
  // The editor's view is added or removed (ViewNotification), or becomes the active one (ViewActivated), for every
  // notifier.
  void NotifyView(TOTAViewOperation operation);
  void ActivateView();

  std::string Text;                                       // the buffer, unsaved changes included
  std::vector<std::pair<std::size_t, std::size_t>> Reads; // (position, count) of every reader request
  TRegistrations<IOTAEditorNotifier> Notifiers;

private:
  mutable std::shared_ptr<TFakeEditView> FView;
};

class TFakeEditWindow : public INTAEditWindow {
public:
  TFakeEditWindow();
  std::shared_ptr<INTAForm> GetForm() override { return Form; }
  std::shared_ptr<TFakeForm> Form;
  std::shared_ptr<TFakeControl> EditorControl; // the form's control "Editor"
};

class TFakeEditView : public IOTAEditView {
public:
  explicit TFakeEditView(std::weak_ptr<IOTASourceEditor> buffer) : FBuffer(std::move(buffer)) {}
  TOTAEditPos GetCursorPos() const override { return CursorPos; }
  void SetCursorPos(const TOTAEditPos &pos) override { CursorPos = pos; }
  void MoveViewToCursor() override { ++MoveViewToCursorCount; }
  void Center(int line, int col) override { Centered.push_back({static_cast<std::int16_t>(col), line}); }
  void Paint() override { ++PaintCount; }
  std::shared_ptr<INTAEditWindow> GetEditWindow() override { return EditWindow; }
  std::shared_ptr<IOTASourceEditor> GetBuffer() override { return FBuffer.lock(); }

  TOTAEditPos CursorPos;
  int MoveViewToCursorCount = 0;
  int PaintCount = 0;
  std::vector<TOTAEditPos> Centered;
  std::shared_ptr<TFakeEditWindow> EditWindow = std::make_shared<TFakeEditWindow>();

private:
  std::weak_ptr<IOTASourceEditor> FBuffer;
};

// The module part shared by modules, projects and project groups.
template <class Base> class TModuleImpl : public Base {
public:
  TModuleImpl(std::string fileName, std::shared_ptr<int> counter)
      : Notifiers(std::move(counter)), FFileName(std::move(fileName)) {}
  std::string GetFileName() const override { return FFileName; }
  void SetFileName(std::string fileName) { FFileName = std::move(fileName); }
  int AddNotifier(const std::shared_ptr<IOTAModuleNotifier> &notifier) override { return Notifiers.Add(notifier); }
  void RemoveNotifier(int index) override { Notifiers.Remove(index); }
  int GetModuleFileCount() const override { return static_cast<int>(Editors.size()); }
  std::shared_ptr<IOTAEditor> GetModuleFileEditor(int index) const override {
    return index >= 0 && index < static_cast<int>(Editors.size()) ? Editors[static_cast<std::size_t>(index)] : nullptr;
  }
  std::shared_ptr<IOTAEditor> GetCurrentEditor() const override { return CurrentEditor; }
  void Show() override {
    ++ShowCount;
    if (OnShow)
      OnShow(FFileName);
  }
  void ShowFilename(const std::string &fileName) override {
    ShownFiles.push_back(fileName);
    if (OnShow)
      OnShow(fileName);
  }
  void MarkModified() override { ++MarkModifiedCount; }

  // Every notifier gets Destroyed (the module goes away).
  void NotifyDestroyed() {
    for (const auto &n : Notifiers.Items())
      n->Destroyed();
  }
  // The developer saves the module: BeforeSave, then AfterSave, to every notifier.
  void SaveModule() {
    for (const auto &n : Notifiers.Items())
      n->BeforeSave();
    for (const auto &n : Notifiers.Items())
      n->AfterSave();
  }
  // The module changed (options, files): Modified to every notifier.
  void NotifyModified() {
    for (const auto &n : Notifiers.Items())
      n->Modified();
  }

  std::vector<std::shared_ptr<IOTAEditor>> Editors;
  std::shared_ptr<IOTAEditor> CurrentEditor;
  TRegistrations<IOTAModuleNotifier> Notifiers;
  int ShowCount = 0;
  std::vector<std::string> ShownFiles;
  int MarkModifiedCount = 0;
  std::function<void(const std::string &)> OnShow; // set by the IDE: showing makes the module current

private:
  std::string FFileName;
};

class TFakeModule : public TModuleImpl<IOTAModule> {
public:
  using TModuleImpl::TModuleImpl;
  // The module's source editor (the first editor that is one), or null.
  std::shared_ptr<TFakeSourceEditor> SourceEditor() const;
};

// ---------------------------------------------------------------------------------------------------------------------
// Projects

class TFakeBuildConfiguration : public IOTABuildConfiguration {
public:
  explicit TFakeBuildConfiguration(std::string name) : FName(std::move(name)) {}
  std::string GetName() const override { return FName; }
  std::shared_ptr<IOTABuildConfiguration> GetParent() const override { return FParent.lock(); }
  // Own value when set. Inherited: the parent's value, with the parent's own "$(key)" references resolved through its
  // ancestors, as the IDE evaluates an option that a configuration does not override (cycles of parents end).
  std::string GetValue(const std::string &key, bool includeInherited) const override;
  void SetValue(const std::string &key, const std::string &value) override { FValues[key] = value; }

  // The parent is held weakly: the project's configuration list owns every configuration.
  void SetParent(const std::shared_ptr<IOTABuildConfiguration> &parent) { FParent = parent; }
  bool HasValue(const std::string &key) const { return FValues.count(key) != 0; }
  // The value as the IDE evaluates it for a build: every "$(key)" replaced through the ancestors.
  std::string Evaluated(const std::string &key) const {
    std::vector<const TFakeBuildConfiguration *> seen;
    return Resolved(key, seen);
  }
  void ClearValue(const std::string &key) { FValues.erase(key); }

private:
  std::string Resolved(const std::string &key, std::vector<const TFakeBuildConfiguration *> &seen) const;

  std::string FName;
  std::weak_ptr<IOTABuildConfiguration> FParent;
  std::map<std::string, std::string, System::TextLess> FValues;
};

class TFakeProjectOptions : public IOTAProjectOptions, public IOTAProjectOptionsConfigurations {
public:
  // "Defines": the value set with SetOptionValue, or else the active configuration's "DCC_Define" as the IDE
  // evaluates it for a build (references to the parents' values resolved).
  TVariant GetOptionValue(const std::string &name) const override;
  void SetOptionValue(const std::string &name, const TVariant &value) override { FValues[name] = value; }
  std::string GetTargetName() const override { return TargetName; }

  int GetConfigurationCount() const override { return static_cast<int>(Configurations.size()); }
  std::shared_ptr<IOTABuildConfiguration> GetConfiguration(int index) const override;
  std::shared_ptr<IOTABuildConfiguration> GetActiveConfiguration() const override { return Active; }
  void SetActiveConfiguration(const std::shared_ptr<IOTABuildConfiguration> &configuration) override;
  std::string GetActiveConfigurationName() const override { return Active ? Active->GetName() : std::string(); }
  std::shared_ptr<IOTABuildConfiguration> GetBaseConfiguration() const override;

  // Adds a configuration; the first one added is the base configuration and becomes active.
  std::shared_ptr<TFakeBuildConfiguration> AddConfiguration(const std::string &name,
                                                            const std::shared_ptr<IOTABuildConfiguration> &parent = {});
  std::shared_ptr<TFakeBuildConfiguration> Configuration(const std::string &name) const;
  void ClearOption(const std::string &name) { FValues.erase(name); }

  std::string TargetName;
  std::vector<std::shared_ptr<TFakeBuildConfiguration>> Configurations;
  std::shared_ptr<IOTABuildConfiguration> Active;
  std::vector<std::string> ActivationLog; // names set active, in order

private:
  std::map<std::string, TVariant, System::TextLess> FValues;
};

// Project options without build configurations (they do not support IOTAProjectOptionsConfigurations).
class TFakePlainProjectOptions : public IOTAProjectOptions {
public:
  TVariant GetOptionValue(const std::string &name) const override;
  void SetOptionValue(const std::string &name, const TVariant &value) override { FValues[name] = value; }
  std::string GetTargetName() const override { return TargetName; }
  std::string TargetName;

private:
  std::map<std::string, TVariant, System::TextLess> FValues;
};

class TFakeProject : public TModuleImpl<IOTAProject> {
public:
  TFakeProject(std::string fileName, std::shared_ptr<int> counter);
  std::shared_ptr<IOTAProjectOptions> GetProjectOptions() const override { return OptionsObject; }
  // The active configuration's name (Options->Active), or CurrentConfigurationOverride when set.
  std::string GetCurrentConfiguration() const override;
  std::string GetCurrentPlatform() const override { return Platform; }
  std::vector<std::string> GetCompleteFileList() const override;

  // The project's options with configurations (null after RemoveOptions or UsePlainOptions).
  std::shared_ptr<TFakeProjectOptions> Options;
  // What GetProjectOptions hands out: Options, a plain options object, or null.
  std::shared_ptr<IOTAProjectOptions> OptionsObject;
  std::string Platform = "Win32";
  std::vector<std::string> Files; // besides the project file, which the complete list holds last

  // Convenience for tests.
  void SetTargetName(const std::string &path);
  // Base configuration "Base" with the given "DCC_Define", and "Debug" and "Release" below it.
  void AddStandardConfigurations(const std::string &baseDefines = {});
  void RemoveOptions() {
    Options.reset();
    OptionsObject.reset();
  }
  // Files join, leave or are renamed: project notifiers hear ModuleAdded, ModuleRemoved, ModuleRenamed (old, new);
  // plain module notifiers hear ModuleRenamed (new) on a rename.
  void AddFile(const std::string &fileName);
  void RemoveFile(const std::string &fileName);
  void RenameFile(const std::string &oldName, const std::string &newName);
};

class TFakeProjectGroup : public TModuleImpl<IOTAProjectGroup> {
public:
  using TModuleImpl::TModuleImpl;
  std::shared_ptr<IOTAProject> GetActiveProject() const override { return Active; }
  void SetActiveProject(const std::shared_ptr<IOTAProject> &project) override;
  int GetProjectCount() const override { return static_cast<int>(Projects.size()); }
  std::shared_ptr<IOTAProject> GetProject(int index) const override;

  std::vector<std::shared_ptr<IOTAProject>> Projects;
  std::shared_ptr<IOTAProject> Active;
  std::vector<std::string> ActivationLog; // file names set active, in order
  std::function<void()> OnActiveProjectChanged;
};

// ---------------------------------------------------------------------------------------------------------------------
// Services

class TFakeEnvironmentOptions : public IOTAEnvironmentOptions {
public:
  TFakeEnvironmentOptions();
  TVariant GetOptionValue(const std::string &name) const override;
  // Records the write in Writes.
  void SetOptionValue(const std::string &name, const TVariant &value) override;
  // Sets a value as the developer would, without recording it.
  void Set(const std::string &name, const TVariant &value) { FValues[name] = value; }

  std::vector<std::pair<std::string, TVariant>> Writes;

private:
  std::map<std::string, TVariant, System::TextLess> FValues;
};

class TFakeIDEServices : public IOTAServices {
public:
  explicit TFakeIDEServices(std::shared_ptr<int> counter) : Notifiers(std::move(counter)) {}
  int AddNotifier(const std::shared_ptr<IOTAIDENotifier> &notifier) override { return Notifiers.Add(notifier); }
  void RemoveNotifier(int index) override { Notifiers.Remove(index); }
  std::string GetBaseRegistryKey() const override { return BaseRegistryKey; }
  std::shared_ptr<IOTAEnvironmentOptions> GetEnvironmentOptions() const override { return Environment; }

  // IDE events, delivered to every notifier in its newest form. Return the cancel flag.
  bool FileNotification(TFileNotification code, const std::string &fileName);
  bool BeforeCompile(const std::shared_ptr<IOTAProject> &project, bool isCodeInsight = false);
  void AfterCompile(const std::shared_ptr<IOTAProject> &project, bool succeeded, bool isCodeInsight = false);

  std::string BaseRegistryKey = "Software\\FakeIde\\1.0";
  std::shared_ptr<TFakeEnvironmentOptions> Environment = std::make_shared<TFakeEnvironmentOptions>();
  TRegistrations<IOTAIDENotifier> Notifiers;
};

class TFakeEditorServices : public IOTAEditorServices {
public:
  std::shared_ptr<IOTAEditView> GetTopView() const override { return TopView; }
  std::shared_ptr<IOTAEditView> TopView;
};

class TFakeModuleServices : public IOTAModuleServices {
public:
  TFakeModuleServices(std::shared_ptr<int> counter, std::shared_ptr<TFakeEditorServices> editors)
      : FileSystems(counter), FCounter(std::move(counter)), FEditors(std::move(editors)) {}
  std::shared_ptr<IOTAProjectGroup> GetMainProjectGroup() const override { return Group; }
  std::shared_ptr<IOTAProject> GetActiveProject() const override { return Group ? Group->Active : nullptr; }
  std::shared_ptr<IOTAModule> CurrentModule() const override { return Current; }
  std::shared_ptr<IOTAModule> FindModule(const std::string &fileName) const override;
  // Module creators get a module named by their implementation file with a source editor holding their new
  // implementation source; the module is opened (not shown).
  std::shared_ptr<IOTAModule> CreateModule(const std::shared_ptr<IOTACreator> &creator) override;
  int AddFileSystem(const std::shared_ptr<IOTAFileSystem> &fileSystem) override { return FileSystems.Add(fileSystem); }
  void RemoveFileSystem(int index) override { FileSystems.Remove(index); }

  // Opens a module with one source editor holding `text` (after a form editor when withForm); showing it makes it
  // current.
  std::shared_ptr<TFakeModule> OpenSourceModule(const std::string &fileName, const std::string &text,
                                                bool withForm = false);
  // Makes the module current and its source editor's view the top view.
  void ShowModule(const std::shared_ptr<IOTAModule> &module);

  std::shared_ptr<TFakeProjectGroup> Group; // null: no project group
  std::shared_ptr<IOTAModule> Current;
  std::vector<std::shared_ptr<IOTAModule>> Modules;   // open modules, projects included
  std::vector<std::shared_ptr<IOTACreator>> Creators; // every creator handed to CreateModule
  TRegistrations<IOTAFileSystem> FileSystems;

private:
  std::shared_ptr<int> FCounter;
  std::shared_ptr<TFakeEditorServices> FEditors;
};

class TFakeActionServices : public IOTAActionServices {
public:
  // Records the name; then OnOpenFile decides when set, else the IDE opens files that exist on disk.
  bool OpenFile(const std::string &fileName) override;
  std::function<bool(const std::string &)> OnOpenFile;
  std::vector<std::string> OpenedFiles;
};

class TFakeProcess : public IOTAProcess, public IOTAProcessEnd {
public:
  TFakeProcess(int pid, std::string exeName) : FPid(pid), FExeName(std::move(exeName)) {}
  int GetProcessId() const override { return FPid; }
  std::string GetExeName() const override { return FExeName; }
  TOTAProcessEnd GetProcessEnd() const override { return End; }

  TOTAProcessEnd End{false, 0, 0, "exited with code 0", {}}; // how it ended; a test sets it before EndProcess

private:
  int FPid;
  std::string FExeName;
};

class TFakeBreakpoint : public IOTABreakpoint {
public:
  TFakeBreakpoint(std::string fileName, int line) : FFileName(std::move(fileName)), FLine(line) {}
  std::string GetFileName() const override { return FFileName; }
  int GetLineNumber() const override { return FLine; }

private:
  std::string FFileName;
  int FLine;
};

class TFakeDebuggerServices : public IOTADebuggerServices {
public:
  explicit TFakeDebuggerServices(std::shared_ptr<int> counter) : Notifiers(std::move(counter)) {}
  int AddNotifier(const std::shared_ptr<IOTADebuggerNotifier> &notifier) override { return Notifiers.Add(notifier); }
  void RemoveNotifier(int index) override { Notifiers.Remove(index); }
  std::shared_ptr<IOTAProcess> GetCurrentProcess() const override { return CurrentProcess; }

  // The debugger starts a process (it becomes current; notifiers get ProcessCreated) or it ends (ProcessDestroyed,
  // then no current process).
  std::shared_ptr<TFakeProcess> StartProcess(int pid, const std::string &exeName);
  void EndProcess();
  // The developer sets a breakpoint (notifiers get BreakpointAdded) or deletes it (BreakpointDeleted).
  std::shared_ptr<TFakeBreakpoint> AddBreakpoint(const std::string &fileName, int line);
  void DeleteBreakpoint(const std::shared_ptr<TFakeBreakpoint> &breakpoint);

  std::shared_ptr<IOTAProcess> CurrentProcess;
  std::vector<std::shared_ptr<TFakeBreakpoint>> Breakpoints;
  TRegistrations<IOTADebuggerNotifier> Notifiers;
};

class TFakeKeyboardServices : public IOTAKeyboardServices, public IOTAKeyBindingServices {
public:
  struct TKeyBinding {
    std::vector<TShortCut> Keys;
    TKeyBindingProc Proc;
    void *Context;
    int Flags;
    std::string Keyboard;
    std::string MenuItemName;
    int BindingIndex; // the keyboard binding that added it
  };
  explicit TFakeKeyboardServices(std::shared_ptr<int> counter) : Bindings(std::move(counter)) {}
  // Registers the binding and lets it bind its keys (BindKeyboard).
  int AddKeyboardBinding(const std::shared_ptr<IOTAKeyboardBinding> &binding) override;
  void RemoveKeyboardBinding(int index) override;
  bool AddKeyBinding(const std::vector<TShortCut> &keys, TKeyBindingProc proc, void *context, int flags,
                     const std::string &keyboard, const std::string &menuItemName) override;

  // The developer presses a key: the procedures bound to it run, newest binding first, until one handles it.
  TKeyBindingResult PressKey(TShortCut key);

  TRegistrations<IOTAKeyboardBinding> Bindings;
  std::vector<TKeyBinding> Keys;

private:
  int FBindingIndex = -1;
};

class TFakeNativeServices : public INTAServices {
public:
  TFakeNativeServices();
  std::shared_ptr<INTAForm> GetMainForm() const override { return MainForm; }
  std::shared_ptr<INTAMenuItem> GetMainMenu() const override { return MainMenu; }
  std::shared_ptr<INTAImageList> GetImageList() const override { return ImageList; }
  std::shared_ptr<INTAMenuItem> CreateMenuItem(const std::string &name, const std::string &caption,
                                               std::function<void()> onClick) override {
    return std::make_shared<TFakeMenuItem>(name, caption, std::move(onClick));
  }

  std::shared_ptr<TFakeForm> MainForm = std::make_shared<TFakeForm>("AppBuilder");
  // Bar with the top-level menus "FileMenu", "EditMenu", "ViewsMenu", "ProjectMenu", "RunMenu".
  std::shared_ptr<TFakeMenuItem> MainMenu;
  std::shared_ptr<TFakeImageList> ImageList = std::make_shared<TFakeImageList>();
};

class TFakeAboutBoxServices : public IOTAAboutBoxServices {
public:
  struct TEntry {
    std::string Title, Description;
    TOTABitmap Image;
  };
  explicit TFakeAboutBoxServices(std::shared_ptr<int> counter) : Entries(std::move(counter)) {}
  int AddPluginInfo(const std::string &title, const std::string &description, const TOTABitmap &image,
                    bool isUnRegistered, const std::string &licenseStatus, const std::string &skuName) override;
  void RemovePluginInfo(int index) override { Entries.Remove(index); }
  TRegistrations<TEntry> Entries;
};

class TFakeSplashScreenServices : public IOTASplashScreenServices {
public:
  struct TEntry {
    std::string Caption;
    TOTABitmap Bitmap;
  };
  void AddPluginBitmap(const std::string &caption, const TOTABitmap &bitmap, bool isUnRegistered,
                       const std::string &licenseStatus, const std::string &skuName) override;
  std::vector<TEntry> Entries;
};

class TFakeEnvironmentOptionsServices : public INTAEnvironmentOptionsServices {
public:
  void RegisterAddInOptions(const std::shared_ptr<INTAAddInOptions> &options) override;
  // Unknown options are recorded in BadRemovals.
  void UnregisterAddInOptions(const std::shared_ptr<INTAAddInOptions> &options) override;

  // The developer opens the options dialog (TFakeOptionsDialog) and at once presses OK or Cancel; when a page refuses
  // OK, the developer cancels. Returns whether the dialog closed with OK.
  bool ShowDialog(bool pressOk);

  std::vector<std::shared_ptr<INTAAddInOptions>> Pages;
  std::vector<std::shared_ptr<INTAAddInOptions>> BadRemovals;
};

// The IDE's options dialog while it is open, for tests that edit a page before closing the dialog.
//
// Opening it makes the frame of every registered page, in registration order, from the page's frame class, places it
// in the dialog's window (whose font is the IDE's, not the toolkit's default) and calls FrameCreated. PressOk asks the
// pages to validate, in order, stopping at the first that refuses: then the dialog stays open and PressOk answers
// false; otherwise every page hears DialogClosed(true). Cancel tells every page DialogClosed(false). Once closed, the
// dialog frees the frames. A dialog that goes while open frees the frames without telling the pages.
class TFakeOptionsDialog {
public:
  explicit TFakeOptionsDialog(TFakeEnvironmentOptionsServices &services);
  ~TFakeOptionsDialog();
  TFakeOptionsDialog(const TFakeOptionsDialog &) = delete;
  TFakeOptionsDialog &operator=(const TFakeOptionsDialog &) = delete;

  bool IsOpen() const { return FOpen; }
  Vcl::TForm &Window() { return *FWindow; }
  // The frame of the page with that caption while the dialog is open, else null.
  std::shared_ptr<Vcl::TFrame> Frame(const std::string &caption) const;
  template <class T> std::shared_ptr<T> Frame(const std::string &caption) const {
    return std::dynamic_pointer_cast<T>(Frame(caption));
  }
  // True when the dialog closed. Both raise std::logic_error when the dialog is closed already.
  bool PressOk();
  void Cancel();

private:
  struct TPage {
    std::shared_ptr<INTAAddInOptions> Options;
    std::shared_ptr<Vcl::TFrame> Frame;
  };
  void Close(bool accepted);
  void FreeFrames();

  std::unique_ptr<Vcl::TForm> FWindow; // outlives the frames placed in it
  std::vector<TPage> FPages;
  bool FOpen = true;
};

using TFakeProjectMenuContext = TProjectMenuContext;

class TFakeProjectManager : public IOTAProjectManager {
public:
  explicit TFakeProjectManager(std::shared_ptr<int> counter) : Creators(std::move(counter)) {}
  int AddMenuItemCreatorNotifier(const std::shared_ptr<IOTAProjectMenuItemCreatorNotifier> &notifier) override {
    return Creators.Add(notifier);
  }
  void RemoveMenuItemCreatorNotifier(int index) override { Creators.Remove(index); }

  // The developer right-clicks a node: every creator adds its items.
  TOTAProjectManagerMenuList QueryMenus(const std::shared_ptr<IOTAProject> &project,
                                        const std::vector<std::string> &identList, bool isMultiSelect);
  // The developer picks an item: PreExecute, Execute, PostExecute.
  static void ExecuteMenu(const std::shared_ptr<IOTAProjectManagerMenu> &menu, const TOTAMenuContextList &contexts);

  TRegistrations<IOTAProjectMenuItemCreatorNotifier> Creators;
};

class TFakeStyleServices : public INTAStyleServices {
public:
  std::string GetName() const override { return Name; }
  std::uint32_t GetSystemColor(const std::string &colorName) const override;
  std::string Name = "Dark";
  std::map<std::string, std::uint32_t> Colors{{"clGrayText", 0x808080}};
};

class TFakeThemingServices : public IOTAIDEThemingServices {
public:
  explicit TFakeThemingServices(std::shared_ptr<int> counter) : Notifiers(std::move(counter)) {}
  bool IDEThemingEnabled() const override { return Enabled; }
  std::string GetActiveTheme() const override { return ActiveTheme; }
  std::shared_ptr<INTAStyleServices> GetStyleServices() const override { return Style; }
  void ApplyTheme(const std::string &componentName) override { Applied.push_back(componentName); }
  void RegisterFormClass(const std::string &className) override { FormClasses.push_back(className); }
  int AddNotifier(const std::shared_ptr<INTAIDEThemingServicesNotifier> &notifier) override {
    return Notifiers.Add(notifier);
  }
  void RemoveNotifier(int index) override { Notifiers.Remove(index); }

  // The developer switches themes: ChangingTheme, the switch, ChangedTheme.
  void ChangeTheme(const std::string &theme);

  bool Enabled = true;
  std::string ActiveTheme = "Dark";
  std::shared_ptr<TFakeStyleServices> Style = std::make_shared<TFakeStyleServices>();
  std::vector<std::string> Applied;
  std::vector<std::string> FormClasses;
  TRegistrations<INTAIDEThemingServicesNotifier> Notifiers;
};

class TFakeDesktopServices : public INTADesktopServices {
public:
  struct TField {
    std::string Name;
    void *Address;
    std::function<void()> FreeWindow;
  };
  struct TFormClass {
    std::string FormClassName, Name, Ident;
  };
  void RegisterFieldAddress(const std::string &name, void *address, std::function<void()> freeWindow) override;
  void UnregisterFieldAddress(void *address) override;
  void RegisterDesktopFormClass(const std::string &formClassName, const std::string &name,
                                const std::string &ident) override;
  void FocusWindow(const std::string &formName) override { Focused.push_back(formName); }

  // The desktop frees the window registered under that name (as when a desktop is loaded). False when none is.
  bool FreeWindow(const std::string &name);

  std::vector<TField> Fields;
  std::vector<TFormClass> FormClasses;
  std::vector<std::string> Focused;
  std::vector<void *> BadRemovals;
};

// The host's application: a main loop whose time the test moves, dialogs answered by script, an in-memory clipboard.
class TFakeApplicationServices : public INTAApplicationServices {
public:
  Vcl::TMainLoop &GetMainLoop() override { return Loop; }
  Vcl::TDialogService &GetDialogs() override { return Dialogs; }
  Vcl::TClipboard &GetClipboard() override { return Clipboard; }

  Vcl::TDeterministicLoop Loop;
  Vcl::TScriptedDialogService Dialogs;
  Vcl::TClipboard Clipboard;
};

// ---------------------------------------------------------------------------------------------------------------------
// The IDE

class TFakeIde {
public:
  // Publishes the services in ToolsAPI::BorlandIDEServices, with an empty main project group.
  TFakeIde();
  ~TFakeIde();
  TFakeIde(const TFakeIde &) = delete;
  TFakeIde &operator=(const TFakeIde &) = delete;

  // Adds a project to the main project group (and to the open modules); the first project becomes active. The
  // project has options with no configurations yet.
  std::shared_ptr<TFakeProject> AddProject(const std::string &fileName);
  std::shared_ptr<TFakeModule> OpenSourceModule(const std::string &fileName, const std::string &text,
                                                bool withForm = false) {
    return Modules->OpenSourceModule(fileName, text, withForm);
  }
  void ShowModule(const std::shared_ptr<IOTAModule> &module) { Modules->ShowModule(module); }
  // The developer opens a file: the module opens (as OpenSourceModule), then IDE notifiers hear
  // TFileNotification::FileOpened.
  std::shared_ptr<TFakeModule> OpenFile(const std::string &fileName, const std::string &text, bool withForm = false) {
    auto module = Modules->OpenSourceModule(fileName, text, withForm);
    Services->FileNotification(TFileNotification::FileOpened, fileName);
    return module;
  }
  // A component of the main form: an action, or a plain component (which is no action).
  std::shared_ptr<TFakeAction> AddMainFormAction(const std::string &name);
  std::shared_ptr<TFakeComponent> AddMainFormComponent(const std::string &name);
  std::shared_ptr<TFakeAction> MainFormAction(const std::string &name) const;

  // The developer makes the project active: the group switches, then IDE notifiers hear
  // TFileNotification::ActiveProjectChanged.
  void ActivateProject(const std::shared_ptr<IOTAProject> &project);
  // The developer closes the project: TFileNotification::FileClosing, its notifiers get Destroyed, it leaves the group
  // and the open modules (the group's active project becomes the first remaining one).
  void CloseProject(const std::shared_ptr<TFakeProject> &project);

  // Takes a service away (the host does not offer it); T is the interface type.
  template <class T> void RemoveService() { FRegistry->Remove<T>(); }

  std::shared_ptr<TFakeProjectGroup> Group() const { return Modules->Group; }
  TFakeEnvironmentOptions &Environment() const { return *Services->Environment; }

  std::shared_ptr<int> Counter = std::make_shared<int>(0);
  std::shared_ptr<TFakeIDEServices> Services;
  std::shared_ptr<TFakeEditorServices> Editors;
  std::shared_ptr<TFakeModuleServices> Modules;
  std::shared_ptr<TFakeActionServices> Actions;
  std::shared_ptr<TFakeDebuggerServices> Debugger;
  std::shared_ptr<TFakeKeyboardServices> Keyboard;
  std::shared_ptr<TFakeNativeServices> Native;
  std::shared_ptr<TFakeAboutBoxServices> AboutBox;
  std::shared_ptr<TFakeSplashScreenServices> SplashScreen;
  std::shared_ptr<TFakeEnvironmentOptionsServices> OptionsServices;
  std::shared_ptr<TFakeProjectManager> ProjectManager;
  std::shared_ptr<TFakeThemingServices> Theming;
  std::shared_ptr<TFakeDesktopServices> Desktop;
  std::shared_ptr<TFakeApplicationServices> Application;

private:
  std::shared_ptr<TServiceRegistry> FRegistry;
  std::shared_ptr<IHostServices> FPrevious;
};

} // namespace FakeIde
