// The IDE host boundary: every service and object the plug-in asks of the IDE, as abstract interfaces.
//
// Ownership. An interface reference is a std::shared_ptr; the object lives while someone holds one. A host keeps a
// strong reference to each notifier, binding, menu creator or file system registered with it until it is removed by
// the index that the registration returned (or until the host itself goes). A notifier that holds its subject (an
// editor, a project, a service) therefore forms a cycle with it that `Destroyed` breaks, as the host expects.
//
// Reaching the services. The host (or the in-memory IDE of the tests) publishes one `IHostServices` object in
// the global `BorlandIDEServices` before it loads the plug-in and clears it after unloading. Services are queried by
// interface type:
//
//     auto modules = ToolsAPI::GetService<ToolsAPI::IOTAModuleServices>();   // null when there is no such service
//     auto same = ToolsAPI::BorlandIDEServices->GetService<ToolsAPI::IOTAModuleServices>();
//
// A host builds its services object from a `TServiceRegistry`, adding one object per interface type. Objects handed
// out by the services that support further interfaces are queried with `Supports<T>(ptr)` (a dynamic cast), for
// instance an editor for `IOTASourceEditor` or project options for `IOTAProjectOptionsConfigurations`.
//
// Interfaces that several others extend and that an implementation may take from one shared base (IOTANotifier,
// INTAComponent, IOTAEditor, IOTALocalMenu) are virtual bases.
//
// Threads. Everything here is called on the host's main thread only.
//
// The library is shared: the host and the plug-in link the same copy, so both see one `BorlandIDEServices`.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <variant>
#include <vector>

namespace Vcl {
class TMainLoop;
class TDialogService;
class TClipboard;
class TFrame; // the frames of options pages (Vcl/Forms.h)
} // namespace Vcl

namespace ToolsAPI {

// ---------------------------------------------------------------------------------------------------------------------
// Values

// An option value as the IDE hands it out: nothing, a Boolean, an integer or a text.
using TVariant = std::variant<std::monostate, bool, std::int32_t, std::string>;

class EVariantTypeCastError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Boolean value of an option: empty is false, integers are true when not 0, texts "True"/"False" (any case) or an
// integer text; any other text raises EVariantTypeCastError.
bool VarToBool(const TVariant &value);
// Text of an option: empty gives "", Booleans "True"/"False", integers in decimal.
std::string VarToStr(const TVariant &value);

// A picture handed to the IDE (menu icons, About box, splash screen): 32-bit ARGB pixels, row by row. The host copies
// what it is handed and keeps no reference to the plug-in's object, which may go when the plug-in is unloaded.
struct TOTAImage {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint32_t> Pixels;
};
using TOTABitmap = std::shared_ptr<const TOTAImage>;

// A key with its modifiers, in the VCL's shortcut encoding (0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt, low byte the key).
using TShortCut = std::uint16_t;

struct TOTAEditPos {
  std::int16_t Col = 1;
  std::int32_t Line = 1;
  friend bool operator==(const TOTAEditPos &, const TOTAEditPos &) = default;
};

// Codes of IOTAIDENotifier::FileNotification. Only these are named; hosts may send others (static_cast).
enum class TFileNotification : int {
  FileOpening = 0,
  FileOpened = 1,
  FileClosing = 2,
  ActiveProjectChanged = 9,
};

enum class TOTAViewOperation { ViewAdded, ViewRemoved };

// ---------------------------------------------------------------------------------------------------------------------
// Forward declarations

class IOTAProject;
class IOTAModule;
class TDockableForm;
class IOTAEditView;
class IOTAProcess;
class IOTABreakpoint;
class IOTAKeyBindingServices;
class IOTAFormEditor;

// ---------------------------------------------------------------------------------------------------------------------
// Notifiers

// Base of every notifier the plug-in registers. Notifier interfaces derive from it virtually, so an implementation can
// take the four operations from one base class (TNotifierObject) and the rest from the interface.
class IOTANotifier {
public:
  virtual ~IOTANotifier() = default;
  virtual void AfterSave() = 0;
  virtual void BeforeSave() = 0;
  // The subject goes away (or the owner detaches the notifier early): unregister and drop the subject.
  virtual void Destroyed() = 0;
  virtual void Modified() = 0;
};

// Empty implementations of the four notifier operations, as a base class for notifiers that need none of them.
class TNotifierObject : public virtual IOTANotifier {
public:
  void AfterSave() override;
  void BeforeSave() override;
  void Destroyed() override;
  void Modified() override;
};

// IDE-wide events. The host calls the newest form a notifier supports (IOTAIDENotifier80, then 50, then this one).
class IOTAIDENotifier : public virtual IOTANotifier {
public:
  virtual void FileNotification(TFileNotification notifyCode, const std::string &fileName, bool &cancel) = 0;
  virtual void BeforeCompile(const std::shared_ptr<IOTAProject> &project, bool &cancel) = 0;
  virtual void AfterCompile(bool succeeded) = 0;
};

class IOTAIDENotifier50 : public IOTAIDENotifier {
public:
  using IOTAIDENotifier::AfterCompile;
  using IOTAIDENotifier::BeforeCompile;
  virtual void BeforeCompile(const std::shared_ptr<IOTAProject> &project, bool isCodeInsight, bool &cancel) = 0;
  virtual void AfterCompile(bool succeeded, bool isCodeInsight) = 0;
};

class IOTAIDENotifier80 : public IOTAIDENotifier50 {
public:
  using IOTAIDENotifier50::AfterCompile;
  virtual void AfterCompile(const std::shared_ptr<IOTAProject> &project, bool succeeded, bool isCodeInsight) = 0;
};

class IOTAModuleNotifier : public virtual IOTANotifier {
public:
  // Whether the module may be overwritten on save.
  virtual bool CheckOverwrite() = 0;
  virtual void ModuleRenamed(const std::string &newName) = 0;
};

class IOTAProjectNotifier : public IOTAModuleNotifier {
public:
  using IOTAModuleNotifier::ModuleRenamed;
  virtual void ModuleAdded(const std::string &fileName) = 0;
  virtual void ModuleRemoved(const std::string &fileName) = 0;
  virtual void ModuleRenamed(const std::string &oldFileName, const std::string &newFileName) = 0;
};

class IOTAEditorNotifier : public virtual IOTANotifier {
public:
  virtual void ViewNotification(const std::shared_ptr<IOTAEditView> &view, TOTAViewOperation operation) = 0;
  virtual void ViewActivated(const std::shared_ptr<IOTAEditView> &view) = 0;
};

class IOTADebuggerNotifier : public virtual IOTANotifier {
public:
  virtual void ProcessCreated(const std::shared_ptr<IOTAProcess> &process) = 0;
  virtual void ProcessDestroyed(const std::shared_ptr<IOTAProcess> &process) = 0;
  virtual void BreakpointAdded(const std::shared_ptr<IOTABreakpoint> &breakpoint) = 0;
  virtual void BreakpointDeleted(const std::shared_ptr<IOTABreakpoint> &breakpoint) = 0;
};

class INTAIDEThemingServicesNotifier : public virtual IOTANotifier {
public:
  virtual void ChangingTheme() = 0;
  virtual void ChangedTheme() = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// Files and file systems

// A text the IDE takes as file content.
class IOTAFile {
public:
  virtual ~IOTAFile() = default;
  virtual std::string GetSource() = 0;
  // TDateTime of the content, -1 when it has none.
  virtual double GetAge() = 0;
};

// A file with the given text and no age.
std::shared_ptr<IOTAFile> StringToIOTAFile(const std::string &text);

// A virtual file system registered with the module services; modules naming it by identifier live in it.
class IOTAFileSystem {
public:
  virtual ~IOTAFileSystem() = default;
  // A stream over the file, or null.
  virtual std::shared_ptr<std::iostream> GetFileStream(const std::string &fileName, int mode) = 0;
  virtual int FileAge(const std::string &fileName) = 0;
  virtual bool RenameFile(const std::string &oldName, const std::string &newName) = 0;
  virtual bool IsReadonly(const std::string &fileName) = 0;
  virtual bool IsFileBased() = 0;
  virtual bool DeleteFile(const std::string &fileName) = 0;
  virtual bool FileExists(const std::string &fileName) = 0;
  virtual std::string GetTempFileName(const std::string &fileName) = 0;
  virtual std::string GetBackupFileName(const std::string &fileName) = 0;
  virtual std::string GetIDString() = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// Main-form components (the few the plug-in reaches by name)

class INTAComponent {
public:
  virtual ~INTAComponent() = default;
  virtual std::string GetName() const = 0;
};

class INTAControl : public virtual INTAComponent {
public:
  virtual bool CanFocus() const = 0;
  virtual void SetFocus() = 0;
};

// An action of the IDE (for instance the main form's run commands).
class INTAAction : public virtual INTAComponent {
public:
  // Runs the action's command; exceptions of the command pass to the caller. False when the action did nothing.
  virtual bool Execute() = 0;
};

class INTAForm : public INTAControl {
public:
  // The component of that name owned by the form (exact name), or null.
  virtual std::shared_ptr<INTAComponent> FindComponent(const std::string &name) = 0;
  virtual std::string GetFontName() const = 0;
  virtual int GetFontSize() const = 0;
};

class INTAMenuItem : public virtual INTAComponent {
public:
  virtual std::string GetCaption() const = 0;
  virtual int GetCount() const = 0;
  virtual std::shared_ptr<INTAMenuItem> GetItem(int index) const = 0;
  virtual std::shared_ptr<INTAMenuItem> GetParent() const = 0;
  // Appends `item` at the end of this item's submenu.
  virtual void Add(const std::shared_ptr<INTAMenuItem> &item) = 0;
  // Takes `item` out of this item's submenu; nothing when it is not there.
  virtual void Remove(const std::shared_ptr<INTAMenuItem> &item) = 0;
  virtual int GetImageIndex() const = 0;
  virtual void SetImageIndex(int index) = 0;
  // Runs the click handler.
  virtual void Click() = 0;
};

class INTAImageList {
public:
  virtual ~INTAImageList() = default;
  virtual int GetCount() const = 0;
  // Adds an icon and returns its index.
  virtual int AddIcon(const TOTAImage &icon) = 0;
};

// The IDE's style (colours of the active theme).
class INTAStyleServices {
public:
  virtual ~INTAStyleServices() = default;
  virtual std::string GetName() const = 0;
  // Colour (0x00BBGGRR) of a system colour of the style, by its name (for instance "clGrayText").
  virtual std::uint32_t GetSystemColor(const std::string &colorName) const = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// Projects, modules, editors

class IOTAEditor {
public:
  virtual ~IOTAEditor() = default;
  virtual std::string GetFileName() const = 0;
  virtual std::shared_ptr<IOTAModule> GetModule() const = 0;
};

// Reads an editor buffer, unsaved changes included.
class IOTAEditReader {
public:
  virtual ~IOTAEditReader() = default;
  // Up to `count` bytes of the UTF-8 buffer from byte `position`; shorter (possibly empty) at the end.
  virtual std::string GetText(std::size_t position, std::size_t count) = 0;
};

class IOTASourceEditor : public virtual IOTAEditor {
public:
  virtual int AddNotifier(const std::shared_ptr<IOTAEditorNotifier> &notifier) = 0;
  virtual void RemoveNotifier(int index) = 0;
  virtual std::shared_ptr<IOTAEditReader> CreateReader() = 0;
  virtual int GetEditViewCount() const = 0;
  virtual std::shared_ptr<IOTAEditView> GetEditView(int index) const = 0;
};

class IOTAFormEditor : public virtual IOTAEditor {};

class INTAEditWindow {
public:
  virtual ~INTAEditWindow() = default;
  // The form that shows the editor; its control "Editor" is the text area.
  virtual std::shared_ptr<INTAForm> GetForm() = 0;
};

class IOTAEditView {
public:
  virtual ~IOTAEditView() = default;
  virtual TOTAEditPos GetCursorPos() const = 0;
  virtual void SetCursorPos(const TOTAEditPos &pos) = 0;
  // Scrolls so that the cursor is in view.
  virtual void MoveViewToCursor() = 0;
  // Scrolls so that the line and column are in the middle of the view.
  virtual void Center(int line, int col) = 0;
  virtual void Paint() = 0;
  virtual std::shared_ptr<INTAEditWindow> GetEditWindow() = 0;
  virtual std::shared_ptr<IOTASourceEditor> GetBuffer() = 0;
};

class IOTAModule {
public:
  virtual ~IOTAModule() = default;
  virtual std::string GetFileName() const = 0;
  virtual int AddNotifier(const std::shared_ptr<IOTAModuleNotifier> &notifier) = 0;
  virtual void RemoveNotifier(int index) = 0;
  virtual int GetModuleFileCount() const = 0;
  // Editors of the module's files (source, form, ...); null outside 0..count-1.
  virtual std::shared_ptr<IOTAEditor> GetModuleFileEditor(int index) const = 0;
  virtual std::shared_ptr<IOTAEditor> GetCurrentEditor() const = 0;
  virtual void Show() = 0;
  // Shows the module's editor for that file.
  virtual void ShowFilename(const std::string &fileName) = 0;
  virtual void MarkModified() = 0;
};

// A build configuration ("Base", "Debug", "Release", "Test", ...). Values are texts keyed by option names.
class IOTABuildConfiguration {
public:
  virtual ~IOTABuildConfiguration() = default;
  virtual std::string GetName() const = 0;
  virtual std::shared_ptr<IOTABuildConfiguration> GetParent() const = 0;
  // With includeInherited false the configuration's own value ("" when it has none). With includeInherited true the
  // own value when the configuration sets the key, else what its parent gives for it. A value may refer to the
  // parent's value as "$(Key)"; the host leaves such references in own values as they are.
  virtual std::string GetValue(const std::string &key, bool includeInherited) const = 0;
  virtual void SetValue(const std::string &key, const std::string &value) = 0;
};

class IOTAProjectOptions {
public:
  virtual ~IOTAProjectOptions() = default;
  // Value of a project option ("Defines", "GenPackage", ...); empty when unknown.
  virtual TVariant GetOptionValue(const std::string &name) const = 0;
  virtual void SetOptionValue(const std::string &name, const TVariant &value) = 0;
  // Full path of the file that building the project produces.
  virtual std::string GetTargetName() const = 0;
};

// Supported by the project options of projects that have build configurations.
class IOTAProjectOptionsConfigurations {
public:
  virtual ~IOTAProjectOptionsConfigurations() = default;
  virtual int GetConfigurationCount() const = 0;
  virtual std::shared_ptr<IOTABuildConfiguration> GetConfiguration(int index) const = 0;
  virtual std::shared_ptr<IOTABuildConfiguration> GetActiveConfiguration() const = 0;
  virtual void SetActiveConfiguration(const std::shared_ptr<IOTABuildConfiguration> &configuration) = 0;
  virtual std::string GetActiveConfigurationName() const = 0;
  virtual std::shared_ptr<IOTABuildConfiguration> GetBaseConfiguration() const = 0;
};

class IOTAProject : public IOTAModule {
public:
  // Null for a project without options.
  virtual std::shared_ptr<IOTAProjectOptions> GetProjectOptions() const = 0;
  virtual std::string GetCurrentConfiguration() const = 0;
  virtual std::string GetCurrentPlatform() const = 0;
  // Every file of the project (units, resources, the project file), full paths.
  virtual std::vector<std::string> GetCompleteFileList() const = 0;
};

class IOTAProjectGroup : public IOTAModule {
public:
  virtual std::shared_ptr<IOTAProject> GetActiveProject() const = 0;
  virtual void SetActiveProject(const std::shared_ptr<IOTAProject> &project) = 0;
  virtual int GetProjectCount() const = 0;
  virtual std::shared_ptr<IOTAProject> GetProject(int index) const = 0;
};

// Describes a module to create (IOTAModuleServices::CreateModule).
class IOTACreator {
public:
  virtual ~IOTACreator() = default;
  virtual std::string GetCreatorType() = 0;
  virtual bool GetExisting() = 0;
  // Identifier of the file system the module lives in; empty for the disk.
  virtual std::string GetFileSystem() = 0;
  virtual std::shared_ptr<IOTAModule> GetOwner() = 0;
  virtual bool GetUnnamed() = 0;
};

class IOTAModuleCreator : public IOTACreator {
public:
  virtual std::string GetAncestorName() = 0;
  virtual std::string GetImplFileName() = 0;
  virtual std::string GetIntfFileName() = 0;
  virtual std::string GetFormName() = 0;
  virtual bool GetMainForm() = 0;
  virtual bool GetShowForm() = 0;
  virtual bool GetShowSource() = 0;
  virtual std::shared_ptr<IOTAFile> NewFormFile(const std::string &formIdent, const std::string &ancestorIdent) = 0;
  virtual std::shared_ptr<IOTAFile> NewImplSource(const std::string &moduleIdent, const std::string &formIdent,
                                                  const std::string &ancestorIdent) = 0;
  virtual std::shared_ptr<IOTAFile> NewIntfSource(const std::string &moduleIdent, const std::string &formIdent,
                                                  const std::string &ancestorIdent) = 0;
  virtual void FormCreated(const std::shared_ptr<IOTAFormEditor> &formEditor) = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// Debugger

class IOTAProcess {
public:
  virtual ~IOTAProcess() = default;
  virtual int GetProcessId() const = 0;
  virtual std::string GetExeName() const = 0;
};

// How a process that the IDE started ended, where the host knows it: a process handed to ProcessDestroyed may
// also implement IOTAProcessEnd (query it with Supports).
struct TOTAProcessEnd {
  bool Signaled = false; // ended by Signal; otherwise it exited with ExitCode
  int ExitCode = 0;
  int Signal = 0;
  std::string Description; // "ended with signal 6 (SIGABRT)", "exited with code 3"
  std::string Backtrace;   // the debugger's backtrace of the stop that ended it; may be empty
};

class IOTAProcessEnd {
public:
  virtual ~IOTAProcessEnd() = default;
  virtual TOTAProcessEnd GetProcessEnd() const = 0;
};

class IOTABreakpoint {
public:
  virtual ~IOTABreakpoint() = default;
  virtual std::string GetFileName() const = 0;
  virtual int GetLineNumber() const = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// Key bindings

// A complete binding replaces the active key mapping; a partial one adds to it.
enum class TBindingType : std::uint8_t { Complete = 0, Partial = 1 };
// What a key procedure did with the key: not handled (the next binding is tried), handled, or handled and the
// next binding is to run as well.
enum class TKeyBindingResult { Unhandled, Handled, NextProc };

class IOTAKeyContext {
public:
  virtual ~IOTAKeyContext() = default;
};

using TKeyBindingProc =
    std::function<void(const IOTAKeyContext &context, TShortCut keyCode, TKeyBindingResult &bindingResult)>;

class IOTAKeyboardBinding : public virtual IOTANotifier {
public:
  virtual TBindingType GetBindingType() = 0;
  virtual std::string GetDisplayName() = 0;
  virtual std::string GetName() = 0;
  // Called by the host when the binding is installed: the binding adds its keys to `bindingServices`.
  virtual void BindKeyboard(IOTAKeyBindingServices &bindingServices) = 0;
};

class IOTAKeyBindingServices {
public:
  virtual ~IOTAKeyBindingServices() = default;
  // Binds the key sequence `keys` to `proc`. `context` is handed to the procedure's owner untouched (may be null).
  virtual bool AddKeyBinding(const std::vector<TShortCut> &keys, TKeyBindingProc proc, void *context, int flags,
                             const std::string &keyboard, const std::string &menuItemName) = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// Menus of the project manager

class IOTALocalMenu : public virtual IOTANotifier {
public:
  virtual std::string GetCaption() const = 0;
  virtual void SetCaption(const std::string &value) = 0;
  virtual bool GetChecked() const = 0;
  virtual void SetChecked(bool value) = 0;
  virtual bool GetEnabled() const = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual int GetHelpContext() const = 0;
  virtual void SetHelpContext(int value) = 0;
  virtual std::string GetName() const = 0;
  virtual void SetName(const std::string &value) = 0;
  virtual std::string GetParent() const = 0;
  virtual void SetParent(const std::string &value) = 0;
  virtual int GetPosition() const = 0;
  virtual void SetPosition(int value) = 0;
  virtual std::string GetVerb() const = 0;
  virtual void SetVerb(const std::string &value) = 0;
};

class IOTAMenuContext {
public:
  virtual ~IOTAMenuContext() = default;
  virtual std::string GetIdent() const = 0;
  virtual std::string GetVerb() const = 0;
};

class IOTAProjectMenuContext : public IOTAMenuContext {
public:
  virtual std::shared_ptr<IOTAProject> GetProject() const = 0;
};

// The context a project manager hands to the item it executes for a node of project (ident: what the node is).
class TProjectMenuContext final : public IOTAProjectMenuContext {
public:
  explicit TProjectMenuContext(std::shared_ptr<IOTAProject> project, std::string ident = "ProjectContainer")
      : FProject(std::move(project)), FIdent(std::move(ident)) {}
  std::string GetIdent() const override { return FIdent; }
  std::string GetVerb() const override { return {}; }
  std::shared_ptr<IOTAProject> GetProject() const override { return FProject; }

private:
  std::shared_ptr<IOTAProject> FProject;
  std::string FIdent;
};

using TOTAMenuContextList = std::vector<std::shared_ptr<IOTAMenuContext>>;

class IOTAProjectManagerMenu : public virtual IOTALocalMenu {
public:
  virtual bool GetIsMultiSelectable() const = 0;
  virtual void SetIsMultiSelectable(bool value) = 0;
  virtual void Execute(const TOTAMenuContextList &menuContextList) = 0;
  virtual bool PreExecute(const TOTAMenuContextList &menuContextList) = 0;
  virtual bool PostExecute(const TOTAMenuContextList &menuContextList) = 0;
};

using TOTAProjectManagerMenuList = std::vector<std::shared_ptr<IOTAProjectManagerMenu>>;

class IOTAProjectMenuItemCreatorNotifier : public virtual IOTANotifier {
public:
  // The project manager is about to show a menu for a node: add items to `projectManagerMenuList`. `identList` names
  // what the node is ("ProjectContainer" for a project node, ...).
  virtual void AddMenu(const std::shared_ptr<IOTAProject> &project, const std::vector<std::string> &identList,
                       TOTAProjectManagerMenuList &projectManagerMenuList, bool isMultiSelect) = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// Options pages

// The class of an options page's frame. The IDE makes the frame from the class the page names; C++ has no class
// references, so the page names it by a factory that makes a new frame of that class each time it is called.
using TCustomFrameClass = std::function<std::shared_ptr<Vcl::TFrame>()>;

// A page of the IDE's options dialog. Each time the dialog shows the page, the IDE makes the page's frame from
// GetFrameClass, puts it in the dialog and calls FrameCreated; when the developer presses OK it calls ValidateContents
// (false keeps the dialog open), and when the dialog closes DialogClosed with the outcome; then it frees the frame.
// The IDE owns the frame: a page that keeps it between these calls keeps it without owning it.
class INTAAddInOptions {
public:
  virtual ~INTAAddInOptions() = default;
  // The options tree's node under which the page sits; empty for the IDE's third-party node.
  virtual std::string GetArea() = 0;
  virtual std::string GetCaption() = 0;
  virtual TCustomFrameClass GetFrameClass() = 0;
  virtual void FrameCreated(const std::shared_ptr<Vcl::TFrame> &frame) = 0;
  virtual void DialogClosed(bool accepted) = 0;
  virtual bool ValidateContents() = 0;
  virtual int GetHelpContext() = 0;
  virtual bool IncludeInIDEInsight() = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// Services

class IOTAEnvironmentOptions {
public:
  virtual ~IOTAEnvironmentOptions() = default;
  // "BackgroundCompilation", "ShowCompilerProgress", "LibraryPath", "BrowsingPath", ...; empty when unknown.
  virtual TVariant GetOptionValue(const std::string &name) const = 0;
  virtual void SetOptionValue(const std::string &name, const TVariant &value) = 0;
};

class IOTAServices {
public:
  virtual ~IOTAServices() = default;
  virtual int AddNotifier(const std::shared_ptr<IOTAIDENotifier> &notifier) = 0;
  virtual void RemoveNotifier(int index) = 0;
  // The IDE's key below HKEY_CURRENT_USER, without leading or trailing backslash ("Software\\Vendor\\Ide\\1.0").
  virtual std::string GetBaseRegistryKey() const = 0;
  virtual std::shared_ptr<IOTAEnvironmentOptions> GetEnvironmentOptions() const = 0;
};

class IOTAModuleServices {
public:
  virtual ~IOTAModuleServices() = default;
  virtual std::shared_ptr<IOTAProjectGroup> GetMainProjectGroup() const = 0;
  // The active project of the main project group, or null.
  virtual std::shared_ptr<IOTAProject> GetActiveProject() const = 0;
  virtual std::shared_ptr<IOTAModule> CurrentModule() const = 0;
  // The open module of that file (names compared ignoring case), or null.
  virtual std::shared_ptr<IOTAModule> FindModule(const std::string &fileName) const = 0;
  virtual std::shared_ptr<IOTAModule> CreateModule(const std::shared_ptr<IOTACreator> &creator) = 0;
  virtual int AddFileSystem(const std::shared_ptr<IOTAFileSystem> &fileSystem) = 0;
  virtual void RemoveFileSystem(int index) = 0;
};

class IOTAEditorServices {
public:
  virtual ~IOTAEditorServices() = default;
  virtual std::shared_ptr<IOTAEditView> GetTopView() const = 0;
};

class IOTAActionServices {
public:
  virtual ~IOTAActionServices() = default;
  // Opens the file in the IDE; false when it could not be opened.
  virtual bool OpenFile(const std::string &fileName) = 0;
};

class IOTADebuggerServices {
public:
  virtual ~IOTADebuggerServices() = default;
  virtual int AddNotifier(const std::shared_ptr<IOTADebuggerNotifier> &notifier) = 0;
  virtual void RemoveNotifier(int index) = 0;
  // The process being debugged, or null.
  virtual std::shared_ptr<IOTAProcess> GetCurrentProcess() const = 0;
};

class IOTAKeyboardServices {
public:
  virtual ~IOTAKeyboardServices() = default;
  virtual int AddKeyboardBinding(const std::shared_ptr<IOTAKeyboardBinding> &binding) = 0;
  virtual void RemoveKeyboardBinding(int index) = 0;
};

// The IDE's native objects: main form, main menu and its images.
class INTAServices {
public:
  virtual ~INTAServices() = default;
  virtual std::shared_ptr<INTAForm> GetMainForm() const = 0;
  // The main menu's bar: its items are the top-level menus ("ViewsMenu", ...).
  virtual std::shared_ptr<INTAMenuItem> GetMainMenu() const = 0;
  virtual std::shared_ptr<INTAImageList> GetImageList() const = 0;
  // A new, unattached menu item; `onClick` may be empty.
  virtual std::shared_ptr<INTAMenuItem> CreateMenuItem(const std::string &name, const std::string &caption,
                                                       std::function<void()> onClick) = 0;
};

class IOTAAboutBoxServices {
public:
  virtual ~IOTAAboutBoxServices() = default;
  virtual int AddPluginInfo(const std::string &title, const std::string &description, const TOTABitmap &image,
                            bool isUnRegistered = false, const std::string &licenseStatus = {},
                            const std::string &skuName = {}) = 0;
  virtual void RemovePluginInfo(int index) = 0;
};

class IOTASplashScreenServices {
public:
  virtual ~IOTASplashScreenServices() = default;
  virtual void AddPluginBitmap(const std::string &caption, const TOTABitmap &bitmap, bool isUnRegistered = false,
                               const std::string &licenseStatus = {}, const std::string &skuName = {}) = 0;
};

// Where the pages of the IDE's options dialog are registered; a page is unregistered by the same object.
class INTAEnvironmentOptionsServices {
public:
  virtual ~INTAEnvironmentOptionsServices() = default;
  virtual void RegisterAddInOptions(const std::shared_ptr<INTAAddInOptions> &options) = 0;
  virtual void UnregisterAddInOptions(const std::shared_ptr<INTAAddInOptions> &options) = 0;
};

class IOTAProjectManager {
public:
  virtual ~IOTAProjectManager() = default;
  virtual int AddMenuItemCreatorNotifier(const std::shared_ptr<IOTAProjectMenuItemCreatorNotifier> &notifier) = 0;
  virtual void RemoveMenuItemCreatorNotifier(int index) = 0;
};

class IOTAIDEThemingServices {
public:
  virtual ~IOTAIDEThemingServices() = default;
  virtual bool IDEThemingEnabled() const = 0;
  virtual std::string GetActiveTheme() const = 0;
  virtual std::shared_ptr<INTAStyleServices> GetStyleServices() const = 0;
  // Applies the IDE theme to a component of the add-in (its window, toolbar, ...), named by its component name.
  virtual void ApplyTheme(const std::string &componentName) = 0;
  virtual void RegisterFormClass(const std::string &className) = 0;
  virtual int AddNotifier(const std::shared_ptr<INTAIDEThemingServicesNotifier> &notifier) = 0;
  virtual void RemoveNotifier(int index) = 0;
};

// The IDE desktop: where dockable windows are saved, restored and focused.
class INTADesktopServices {
public:
  virtual ~INTADesktopServices() = default;
  // `address` identifies the plug-in's variable holding its window; when the desktop frees that window it calls
  // `freeWindow`, which frees it and clears the variable.
  virtual void RegisterFieldAddress(const std::string &name, void *address, std::function<void()> freeWindow) = 0;
  virtual void UnregisterFieldAddress(void *address) = 0;
  virtual void RegisterDesktopFormClass(const std::string &formClassName, const std::string &name,
                                        const std::string &ident) = 0;
  virtual void FocusWindow(const std::string &formName) = 0;
  // A dockable window of a plug-in was made or goes (TDockableForm, in ToolsAPI/DockForm.h): the desktop shows,
  // docks and draws it. Made is told before the window is complete: a desktop only keeps it until it is shown.
  virtual void DockableFormCreated(TDockableForm &) {}
  virtual void DockableFormDestroyed(TDockableForm &) {}
};

// The host's application: the main loop on which the plug-in's timers fire and its queued work runs, the message
// boxes it shows and the clipboard it copies to. They belong to the host and outlive the plug-in.
class INTAApplicationServices {
public:
  virtual ~INTAApplicationServices() = default;
  virtual Vcl::TMainLoop &GetMainLoop() = 0;
  virtual Vcl::TDialogService &GetDialogs() = 0;
  virtual Vcl::TClipboard &GetClipboard() = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// The host global

class IHostServices {
public:
  virtual ~IHostServices() = default;
  // The object implementing the interface `type`, or null.
  virtual std::shared_ptr<void> QueryService(const std::type_info &type) const = 0;

  template <class T> std::shared_ptr<T> GetService() const {
    return std::static_pointer_cast<T>(QueryService(typeid(T)));
  }
};

// The wizard entry point a plug-in library exports as "INITWIZARD0001" (C linkage). The host passes its services
// (plug-ins reach them through BorlandIDEServices instead), a procedure that registers wizards, and a variable in
// which the plug-in leaves the procedure that the host calls to end it. True when the plug-in started.
using TWizardRegisterProc = bool (*)(void *wizard);
using TWizardTerminateProc = void (*)();
using TWizardInitProc = bool (*)(void *borlandIDEServices, TWizardRegisterProc registerProc,
                                 TWizardTerminateProc *terminate);
inline constexpr const char *WizardEntryPoint = "INITWIZARD0001";

// Set by the host before it loads the plug-in; null outside a host.
extern std::shared_ptr<IHostServices> BorlandIDEServices;

// The service of type T of the current host, or null (also when there is no host).
template <class T> std::shared_ptr<T> GetService() {
  auto services = BorlandIDEServices;
  return services ? services->GetService<T>() : nullptr;
}

// Whether an object also implements interface T: the object as T, or null.
template <class T, class U> std::shared_ptr<T> Supports(const std::shared_ptr<U> &object) {
  return std::dynamic_pointer_cast<T>(object);
}

// A services object made of one object per interface type.
class TServiceRegistry : public IHostServices {
public:
  // T is the interface the service is queried by, always named: Add<IOTAServices>(services).
  template <class T> void Add(const std::type_identity_t<std::shared_ptr<T>> &service) {
    FServices[std::type_index(typeid(T))] = service;
  }
  template <class T> void Remove() { FServices.erase(std::type_index(typeid(T))); }
  std::shared_ptr<void> QueryService(const std::type_info &type) const override;

private:
  std::map<std::type_index, std::shared_ptr<void>> FServices;
};

} // namespace ToolsAPI
