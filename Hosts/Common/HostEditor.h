// The IDE's editor over real files: modules opened from disk with their source editor, edit view and edit window,
// text modules of the plug-in's virtual file systems held in memory, the current module and the top view, and
// files changed on disk by other programs.
//
// A module's buffer is the file's bytes as read (at most MaxFileSize of them; the plug-in reads them as UTF-8) with
// the host's edits on top. The host edits (Edit: Modified to the editor notifiers, then the module notifiers) and
// saves (Save: CheckOverwrite, BeforeSave, the file replaced atomically, AfterSave). A file written on disk by
// another program, while its buffer holds no unsaved change, is read again and reported as a save of its module:
// Modified (when the text differs) and AfterSave, to the editor notifiers, then the module notifiers. A buffer with
// unsaved changes is kept as it is (the host's next save writes over the other program's). Every change seen on
// disk, in the directory of an open module or one the host watches, then reaches OnFileChanged.
//
// IDE notifiers hear FileOpened when a module has opened (so FindModule finds it) and FileClosing before it closes;
// a notifier that sets the cancel flag keeps the module open. Closing tells the editor notifiers ViewRemoved and
// Destroyed, then the module notifiers Destroyed; each is expected to remove itself, and what remains is dropped.
//
// Ownership: a THostEditor is made by Create (it hands itself out as shared_ptr); the host publishes it with AddTo.
// The main loop must outlive it; its watcher thread is joined when it goes. Modules hold their editor, the editor
// its view; the view and the editor reach back weakly. The host should close its modules (CloseAll) while the
// plug-in is loaded: a THostEditor that goes drops the plug-in's remaining registrations without calling them.
//
// Main thread only.
#pragma once

#include "FileWatcher.h"
#include "HostEnvironment.h"
#include "HostNotifierList.h"
#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/Classes.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Host {

// A file that cannot be opened or saved, or a module that cannot be made: says which and why.
class EHostEditorError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class THostEditor;
class THostModule;
class THostSourceEditor;

// ---------------------------------------------------------------------------------------------------------------------
// The edit window and its controls

class THostComponent : public virtual ToolsAPI::INTAComponent {
public:
  explicit THostComponent(std::string name) : FName(std::move(name)) {}
  std::string GetName() const override { return FName; }

private:
  std::string FName;
};

// The edit window's text area, "Editor". Taking the focus is counted and reported.
class THostControl final : public THostComponent, public ToolsAPI::INTAControl {
public:
  using THostComponent::THostComponent;
  bool CanFocus() const override { return true; }
  void SetFocus() override;
  int FocusCount() const { return FFocusCount; }
  std::function<void()> OnFocus;

private:
  int FFocusCount = 0;
};

class THostForm final : public THostComponent, public ToolsAPI::INTAForm {
public:
  explicit THostForm(std::string name);
  std::shared_ptr<ToolsAPI::INTAComponent> FindComponent(const std::string &name) override;
  std::string GetFontName() const override { return "Monospace"; }
  int GetFontSize() const override { return 10; }
  bool CanFocus() const override { return true; }
  void SetFocus() override {}
  // The text area, "Editor".
  const std::shared_ptr<THostControl> &Editor() const { return FEditor; }

private:
  std::shared_ptr<THostControl> FEditor;
};

// The one edit window that shows every module, form "EditWindow_0" with its control "Editor".
class THostEditWindow final : public ToolsAPI::INTAEditWindow {
public:
  THostEditWindow() : FForm(std::make_shared<THostForm>("EditWindow_0")) {}
  std::shared_ptr<ToolsAPI::INTAForm> GetForm() override { return FForm; }
  const std::shared_ptr<THostForm> &Form() const { return FForm; }

private:
  std::shared_ptr<THostForm> FForm;
};

// ---------------------------------------------------------------------------------------------------------------------
// Views, editors, modules

// A source editor's one view: the cursor, and what was asked of the display (nothing is drawn; the requests are
// counted for the host).
class THostEditView final : public ToolsAPI::IOTAEditView {
public:
  THostEditView(std::weak_ptr<THostSourceEditor> buffer, std::shared_ptr<THostEditWindow> window)
      : FBuffer(std::move(buffer)), FWindow(std::move(window)) {}
  ToolsAPI::TOTAEditPos GetCursorPos() const override { return FCursor; }
  // Line and column below 1 become 1.
  void SetCursorPos(const ToolsAPI::TOTAEditPos &pos) override;
  void MoveViewToCursor() override { ++FMoveViewToCursorCount; }
  void Center(int line, int col) override;
  void Paint() override { ++FPaintCount; }
  std::shared_ptr<ToolsAPI::INTAEditWindow> GetEditWindow() override { return FWindow; }
  std::shared_ptr<ToolsAPI::IOTASourceEditor> GetBuffer() override;

  // The cursor was set (by the plug-in or the host): a host that draws the view follows it. May be empty.
  std::function<void()> OnCursorMoved;

  int MoveViewToCursorCount() const { return FMoveViewToCursorCount; }
  int PaintCount() const { return FPaintCount; }
  int CenterCount() const { return FCenterCount; }
  ToolsAPI::TOTAEditPos LastCentered() const { return FLastCentered; }

private:
  std::weak_ptr<THostSourceEditor> FBuffer; // the editor owns its view
  std::shared_ptr<THostEditWindow> FWindow;
  ToolsAPI::TOTAEditPos FCursor;
  ToolsAPI::TOTAEditPos FLastCentered;
  int FMoveViewToCursorCount = 0;
  int FPaintCount = 0;
  int FCenterCount = 0;
};

// The editor of a module's one file: the buffer, its editor notifiers, its view.
class THostSourceEditor final : public ToolsAPI::IOTASourceEditor,
                                public std::enable_shared_from_this<THostSourceEditor> {
public:
  THostSourceEditor(std::string fileName, std::string text, std::shared_ptr<THostEditWindow> window);

  std::string GetFileName() const override { return FFileName; }
  std::shared_ptr<ToolsAPI::IOTAModule> GetModule() const override;
  int AddNotifier(const std::shared_ptr<ToolsAPI::IOTAEditorNotifier> &notifier) override;
  // An index that is not held is ignored.
  void RemoveNotifier(int index) override;
  // Reads the buffer as it is at each request, unsaved changes included.
  std::shared_ptr<ToolsAPI::IOTAEditReader> CreateReader() override;
  int GetEditViewCount() const override { return 1; }
  std::shared_ptr<ToolsAPI::IOTAEditView> GetEditView(int index) const override;

  const std::string &Text() const { return FText; }
  const std::shared_ptr<THostEditView> &View() const;
  std::size_t NotifierCount() const { return FNotifiers.Count(); }

private:
  friend class THostModule;
  friend class THostEditor;

  std::string FFileName;
  std::string FText;
  std::weak_ptr<THostModule> FModule; // the module owns its editor
  std::shared_ptr<THostEditWindow> FWindow;
  mutable std::shared_ptr<THostEditView> FView; // made on first use
  TNotifierList<ToolsAPI::IOTAEditorNotifier> FNotifiers;
};

// A module with one source file: a file on disk, or a text of a virtual file system held in memory.
class THostModule final : public ToolsAPI::IOTAModule, public std::enable_shared_from_this<THostModule> {
public:
  // fileSystem: the identifier of the virtual file system the module lives in, empty for the disk. The buffer starts
  // as text, which is also what the host knows the file on disk to hold. Modules are made by THostEditor.
  THostModule(std::weak_ptr<THostEditor> owner, std::string fileName, std::string fileSystem, std::string text,
              std::shared_ptr<THostEditWindow> window);

  std::string GetFileName() const override { return FEditor->FFileName; }
  int AddNotifier(const std::shared_ptr<ToolsAPI::IOTAModuleNotifier> &notifier) override;
  // An index that is not held is ignored.
  void RemoveNotifier(int index) override;
  int GetModuleFileCount() const override { return 1; }
  std::shared_ptr<ToolsAPI::IOTAEditor> GetModuleFileEditor(int index) const override;
  std::shared_ptr<ToolsAPI::IOTAEditor> GetCurrentEditor() const override { return FEditor; }
  // Makes the module current (its view the top view).
  void Show() override;
  void ShowFilename(const std::string &fileName) override;
  // The buffer counts as changed (a later disk change does not replace it).
  void MarkModified() override { FModified = true; }

  // The host's operations.
  const std::string &Text() const { return FEditor->FText; }
  bool IsModified() const { return FModified; }
  bool IsOnDisk() const { return FFileSystem.empty(); }
  // Empty for a module on disk.
  const std::string &FileSystem() const { return FFileSystem; }
  // The developer changes the buffer: it becomes text and counts as changed; Modified to the editor notifiers, then
  // the module notifiers.
  void Edit(std::string text);
  // The developer saves: false when a module notifier refuses the overwrite (CheckOverwrite), else BeforeSave, the
  // buffer written with System::WriteFileAtomically, AfterSave (editor notifiers, then module notifiers each time).
  // A failed write raises EHostEditorError after BeforeSave; the buffer keeps its changes. A module of a virtual
  // file system cannot be saved (EHostEditorError, nothing told).
  bool Save();
  // The host's own editor saved the module as text (an IDE that keeps its buffers itself): the buffer takes it and
  // counts as unchanged (Modified when the text differs), then AfterSave, as after Save.
  void Saved(std::string text);
  const std::shared_ptr<THostSourceEditor> &SourceEditor() const { return FEditor; }
  const std::shared_ptr<THostEditView> &View() const { return FEditor->View(); }
  std::size_t NotifierCount() const { return FNotifiers.Count(); }

private:
  friend class THostEditor;

  // Buffer := text, Modified to every notifier when it differs.
  void Replace(std::string text);
  void NotifyAll(void (ToolsAPI::IOTANotifier::*operation)());
  // The file changed on disk to text: see the header.
  void DiskChanged(std::string text);
  // ViewRemoved and Destroyed to the editor notifiers, Destroyed to the module notifiers; then drops them all.
  void NotifyClosed();

  std::weak_ptr<THostEditor> FOwner;
  std::string FFileSystem;
  std::string FDiskText;
  bool FModified = false;
  std::shared_ptr<THostSourceEditor> FEditor;
  TNotifierList<ToolsAPI::IOTAModuleNotifier> FNotifiers;
};

// ---------------------------------------------------------------------------------------------------------------------
// The services

class THostEditor final : public ToolsAPI::IOTAModuleServices,
                          public ToolsAPI::IOTAEditorServices,
                          public ToolsAPI::IOTAActionServices,
                          public std::enable_shared_from_this<THostEditor> {
  struct TPassKey {};

public:
  static constexpr std::size_t DefaultMaxFileSize = std::size_t{64} << 20;

  // The main project group of the host (built by the projects side); may be empty or answer null.
  using TProjectGroupProvider = std::function<std::shared_ptr<ToolsAPI::IOTAProjectGroup>()>;

  // loop: where changes seen on disk are reported (not owned; it outlives the editor). notifiers: the IDE notifiers
  // that hear file notifications (may be null: nobody hears them).
  static std::shared_ptr<THostEditor> Create(Vcl::TMainLoop &loop, std::shared_ptr<IHostIdeNotifiers> notifiers,
                                             TProjectGroupProvider projectGroup = {});
  THostEditor(TPassKey, Vcl::TMainLoop &loop, std::shared_ptr<IHostIdeNotifiers> notifiers,
              TProjectGroupProvider projectGroup);
  ~THostEditor() override;
  THostEditor(const THostEditor &) = delete;
  THostEditor &operator=(const THostEditor &) = delete;

  // Publishes the editor as IOTAModuleServices, IOTAEditorServices and IOTAActionServices.
  void AddTo(ToolsAPI::TServiceRegistry &registry);

  // IOTAModuleServices
  std::shared_ptr<ToolsAPI::IOTAProjectGroup> GetMainProjectGroup() const override;
  std::shared_ptr<ToolsAPI::IOTAProject> GetActiveProject() const override;
  std::shared_ptr<ToolsAPI::IOTAModule> CurrentModule() const override { return FCurrent; }
  // The open module of that file, names compared ignoring case (a relative name is taken from the working
  // directory), then the projects of the main project group and the group itself; null when none is.
  std::shared_ptr<ToolsAPI::IOTAModule> FindModule(const std::string &fileName) const override;
  // Module creators only (null for others). A creator naming a file system makes a module in memory that lives in
  // that file system (which must be registered: EHostEditorError otherwise), with the creator's implementation
  // source; one of that name already open gets the new text instead. A creator of the disk opens its file when it
  // exists (OpenModule), else makes a new module of that name, changed and not yet saved. FileOpened is told for a
  // new module; the module is shown when the creator asks to show its source.
  std::shared_ptr<ToolsAPI::IOTAModule> CreateModule(const std::shared_ptr<ToolsAPI::IOTACreator> &creator) override;
  int AddFileSystem(const std::shared_ptr<ToolsAPI::IOTAFileSystem> &fileSystem) override;
  // An index that is not held is ignored.
  void RemoveFileSystem(int index) override;

  // IOTAEditorServices: the view of the module shown last (kept while something else is current), null before.
  std::shared_ptr<ToolsAPI::IOTAEditView> GetTopView() const override { return FTopView; }

  // IOTAActionServices: opens the file (OpenModule) and shows it. False when it cannot be opened; the reason goes to
  // OnError.
  bool OpenFile(const std::string &fileName) override;

  // The host's operations.

  // The module of the file on disk, opened when it is not open yet (the same path, exactly): its buffer holds the
  // file, FileOpened is told, its directory is watched. Not shown. Raises EHostEditorError naming the file and the
  // reason (none there, not a regular file, larger than MaxFileSize, unreadable).
  std::shared_ptr<THostModule> OpenModule(const std::string &fileName);
  // Makes the module current; a module of this editor also gives the top view and tells its editor notifiers
  // ViewActivated when it was not current.
  void ShowModule(const std::shared_ptr<ToolsAPI::IOTAModule> &module);
  // FileClosing, then (unless a notifier cancelled: false) the module closes as the header says. The current module
  // then becomes the module opened last, or none.
  bool CloseModule(const std::shared_ptr<THostModule> &module);
  // Closes every module, newest first; those whose closing is cancelled stay.
  void CloseAll();
  const std::vector<std::shared_ptr<THostModule>> &Modules() const { return FModules; }

  // Watches a directory for changes of files that are not open (OnFileChanged). Counted: as many Unwatch as Watch.
  // Raises EFileWatchError (no such directory, too many watched).
  void WatchDirectory(const std::string &directory);
  void UnwatchDirectory(const std::string &directory);
  bool IsWatching(const std::string &directory) const;

  // The file changed on disk: what the watcher reports on the main loop; a host that learns of a change otherwise
  // may call it too. An open module takes the new text as the header says; then OnFileChanged. Nothing when the
  // file is not there as a regular file any more (a temporary file renamed away, a file removed), or when it holds
  // just what the module's buffer was read from or last saved as.
  void FileChangedOnDisk(const std::string &fileName);

  const std::shared_ptr<THostEditWindow> &EditWindow() const { return FWindow; }
  std::size_t MaxFileSize() const { return FMaxFileSize; }
  void SetMaxFileSize(std::size_t bytes) { FMaxFileSize = bytes; }

  // A file changed on disk (full path, after its open module was told). Every file of a watched directory comes
  // here, other editors' backup and swap files too: the host keeps to the files it cares about. May be empty.
  std::function<void(const std::string &fileName)> OnFileChanged;
  // What a host that draws the modules follows, after the notifiers heard theirs. May be empty.
  // A module was shown (ShowModule), also when it was current already: the plug-in shows a module before it moves
  // the cursor of its view.
  std::function<void(const std::shared_ptr<THostModule> &module)> OnModuleShown;
  // A module closed (CloseModule, after its notifiers heard it).
  std::function<void(const std::shared_ptr<THostModule> &module)> OnModuleClosed;
  // A module's buffer took a new text from disk (not through Edit).
  std::function<void(const std::shared_ptr<THostModule> &module)> OnBufferReplaced;
  // What went wrong where nobody could be told by an exception: a failed OpenFile, a directory that cannot be
  // watched, a changed file that cannot be read, changes lost by the watcher. May be empty.
  std::function<void(const std::string &message)> OnError;

private:
  void Error(const std::string &message);
  std::shared_ptr<THostModule> ModuleAt(const std::string &path) const;
  std::shared_ptr<THostModule> AddModule(std::string fileName, std::string fileSystem, std::string text);
  void FileNotification(ToolsAPI::TFileNotification code, const std::string &fileName, bool &cancel);
  // Counted watches of directories (modules' and the host's); failures of a module's directory go to OnError.
  void AcquireWatch(const std::string &directory);
  void ReleaseWatch(const std::string &directory);
  void WatchesLost();

  Vcl::TMainLoop &FLoop; // not owned; outlives the editor
  std::shared_ptr<IHostIdeNotifiers> FNotifiers;
  TProjectGroupProvider FProjectGroup;
  std::shared_ptr<THostEditWindow> FWindow = std::make_shared<THostEditWindow>();
  std::vector<std::shared_ptr<THostModule>> FModules; // in the order opened
  std::shared_ptr<ToolsAPI::IOTAModule> FCurrent;
  std::shared_ptr<ToolsAPI::IOTAEditView> FTopView;
  TNotifierList<ToolsAPI::IOTAFileSystem> FFileSystems;
  std::map<std::string, int> FWatchCounts; // directory -> modules and host watches
  std::size_t FMaxFileSize = DefaultMaxFileSize;
  std::unique_ptr<TFileWatcher> FWatcher; // made at the first watch; joined when the editor goes
};

// The file's bytes, at most maxSize of them. Raises EHostEditorError "Cannot open '<file>': <reason>".
std::string ReadFileBounded(const std::string &fileName, std::size_t maxSize);

} // namespace Host
