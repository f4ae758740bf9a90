/*
 * Keeps the open modules in one list and moves their text between disk, buffer and notifiers.
 * OpenModule and CreateModule bring a module in, and AddModule lists it and counts a watch on its
 * directory. When the watcher reports a change, FileChangedOnDisk compares the file with
 * FDiskText, the bytes last known to be on disk, and FModified then decides whether the buffer may
 * be replaced. CloseModule undoes this in a fixed order: ask, notify, unlist, release the watch,
 * choose the next current module. Notifiers can call back into these methods, so state is set
 * before they run and lists are copied or searched again.
 */
#include "HostEditor.h"

#include "System/AtomicFile.h"
#include "System/ScopeGuard.h"
#include "System/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Host {

using namespace ToolsAPI;
namespace fs = std::filesystem;

namespace {

// An absolute name without "." and ".." parts, as modules are named and the watcher reports them. Links are not
// resolved: the module keeps the name the developer knows. Without a working directory a relative name stays.
std::string NormalizePath(const std::string &name) {
  fs::path path(name);
  if (path.is_relative()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec)
      path = cwd / path;
  }
  // Works on the text alone, so the file need not exist: "/a/./b/../c.pas" becomes "/a/c.pas".
  return path.lexically_normal().string();
}

// Normalizing keeps a trailing slash, so "/src/" and "/src" would be counted as two watched
// directories. Stripping it gives one key, the same one DirectoryOf yields for a module's file.
// The size test keeps the root "/" from becoming empty.
std::string NormalizeDirectory(const std::string &name) {
  std::string directory = NormalizePath(name);
  while (directory.size() > 1 && directory.back() == '/')
    directory.pop_back();
  return directory;
}

std::string DirectoryOf(const std::string &path) { return fs::path(path).parent_path().string(); }

class THostEditReader final : public IOTAEditReader {
public:
  // The reader shares ownership of the editor, so it can still read the last text after the module
  // has closed.
  explicit THostEditReader(std::shared_ptr<THostSourceEditor> editor) : FEditor(std::move(editor)) {}
  std::string GetText(std::size_t position, std::size_t count) override {
    const std::string &text = FEditor->Text();
    // Positions and counts are bytes. With 10 bytes of text, GetText(8, 5) gives the last 2; from
    // position 10 on the answer is empty, where substr would throw for a position past the end.
    return position >= text.size() ? std::string() : text.substr(position, count);
  }

private:
  std::shared_ptr<THostSourceEditor> FEditor;
};

} // namespace

// The size from fstat is only a first guess, because the file can change while it is read; the
// loop goes on until read reports the end of the file.
std::string ReadFileBounded(const std::string &fileName, std::size_t maxSize) {
  const auto fail = [&fileName](const std::string &reason) {
    return EHostEditorError("Cannot open '" + fileName + "': " + reason);
  };
  // Not blocking: a FIFO planted under a unit's name must not hang the main loop in open.
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    throw fail(errno == ENOENT ? std::string("no such file") : std::strerror(errno));
  // Closes the descriptor on each way out from here, the throws included.
  const System::TScopeGuard closeFile([fd] { close(fd); });
  struct stat status {};
  if (fstat(fd, &status) != 0)
    throw fail(std::strerror(errno));
  // The test is made on the open descriptor, not on the name, so what is checked is what is read.
  // A directory opens without error and is turned away here.
  if (!S_ISREG(status.st_mode))
    throw fail("not a regular file");
  const auto tooLarge = [&](std::size_t size) {
    return fail("it holds " + std::to_string(size) + " bytes, more than the " + std::to_string(maxSize) +
                " an editor buffer may hold");
  };
  // Refuses before any memory is set aside for the text.
  if (static_cast<std::uintmax_t>(status.st_size) > maxSize)
    throw tooLarge(static_cast<std::size_t>(status.st_size));
  std::string text;
  text.resize(static_cast<std::size_t>(status.st_size));
  std::size_t length = 0;
  for (;;) {
    // A full buffer does not mean the end of the file. A 10-byte file fills its 10 bytes, the
    // buffer grows to 4096, the next read returns 0 and the text is cut back to 10. An empty file
    // also has to grow first: asking read for 0 bytes would return 0 and look like the end.
    if (length == text.size()) {
      // The file may have grown since fstat: read on, up to one byte past the limit.
      if (text.size() > maxSize)
        throw tooLarge(text.size());
      // The extra byte is what reveals a file that is too large. With a limit of 10 the buffer
      // stops at 11; once the 11th byte is filled, the test above throws.
      text.resize(std::min(std::max<std::size_t>(text.size() * 2, 4096), maxSize + 1));
    }
    const ssize_t count = read(fd, text.data() + length, text.size() - length);
    if (count < 0) {
      // A signal interrupted the call before anything was read, so it is simply repeated.
      if (errno == EINTR)
        continue;
      throw fail(std::strerror(errno));
    }
    if (count == 0)
      break;
    length += static_cast<std::size_t>(count);
  }
  // Drops the unused tail, also when the file shrank after fstat.
  text.resize(length);
  return text;
}

// ---------------------------------------------------------------------------------------------------------------------
// The edit window

void THostControl::SetFocus() {
  ++FFocusCount;
  if (OnFocus)
    OnFocus();
}

THostForm::THostForm(std::string name)
    : THostComponent(std::move(name)), FEditor(std::make_shared<THostControl>("Editor")) {}

// The name must match exactly, case included; other names give null.
std::shared_ptr<INTAComponent> THostForm::FindComponent(const std::string &name) {
  return name == FEditor->GetName() ? FEditor : nullptr;
}

// ---------------------------------------------------------------------------------------------------------------------
// Views and editors

void THostEditView::SetCursorPos(const TOTAEditPos &pos) {
  // The corrected position is stored before OnCursorMoved runs, so a handler that asks for the
  // cursor gets valid values. The event is also raised when the position did not change.
  FCursor.Line = std::max<std::int32_t>(pos.Line, 1);
  FCursor.Col = std::max<std::int16_t>(pos.Col, 1);
  if (OnCursorMoved)
    OnCursorMoved();
}

void THostEditView::Center(int line, int col) {
  ++FCenterCount;
  FLastCentered.Line = line;
  // Limited before it is narrowed to 16 bits: column 40000 is recorded as 32767, where a bare cast
  // would make it negative. The cursor itself stays where it is.
  FLastCentered.Col = static_cast<std::int16_t>(std::clamp(col, 1, 32767));
}

std::shared_ptr<IOTASourceEditor> THostEditView::GetBuffer() { return FBuffer.lock(); }

THostSourceEditor::THostSourceEditor(std::string fileName, std::string text, std::shared_ptr<THostEditWindow> window)
    : FFileName(std::move(fileName)), FText(std::move(text)), FWindow(std::move(window)) {}

// Null until AddModule has linked the two, and again once the module is gone.
std::shared_ptr<IOTAModule> THostSourceEditor::GetModule() const { return FModule.lock(); }

int THostSourceEditor::AddNotifier(const std::shared_ptr<IOTAEditorNotifier> &notifier) {
  return FNotifiers.Add(notifier);
}

void THostSourceEditor::RemoveNotifier(int index) { FNotifiers.Remove(index); }

std::shared_ptr<IOTAEditReader> THostSourceEditor::CreateReader() {
  return std::make_shared<THostEditReader>(shared_from_this());
}

std::shared_ptr<IOTAEditView> THostSourceEditor::GetEditView(int index) const { return index == 0 ? View() : nullptr; }

// Made on first use, because shared_from_this does not work in the editor's constructor. Later
// calls return the same object, which lets CloseModule compare view pointers. The cast is needed
// because the method is const while the view refers to a changeable editor.
const std::shared_ptr<THostEditView> &THostSourceEditor::View() const {
  if (!FView)
    FView = std::make_shared<THostEditView>(std::const_pointer_cast<THostSourceEditor>(shared_from_this()), FWindow);
  return FView;
}

// ---------------------------------------------------------------------------------------------------------------------
// Modules

THostModule::THostModule(std::weak_ptr<THostEditor> owner, std::string fileName, std::string fileSystem,
                         std::string text, std::shared_ptr<THostEditWindow> window)
    : FOwner(std::move(owner)), FFileSystem(std::move(fileSystem)), FDiskText(text),
      FEditor(std::make_shared<THostSourceEditor>(std::move(fileName), std::move(text), std::move(window))) {}

int THostModule::AddNotifier(const std::shared_ptr<IOTAModuleNotifier> &notifier) { return FNotifiers.Add(notifier); }

void THostModule::RemoveNotifier(int index) { FNotifiers.Remove(index); }

std::shared_ptr<IOTAEditor> THostModule::GetModuleFileEditor(int index) const { return index == 0 ? FEditor : nullptr; }

void THostModule::Show() {
  if (const auto owner = FOwner.lock())
    owner->ShowModule(shared_from_this());
}

// A module has just one file, so the name makes no difference.
void THostModule::ShowFilename(const std::string &) { Show(); }

// Takes an operation of the common base interface, so one call serves both lists, the editor's
// first.
void THostModule::NotifyAll(void (IOTANotifier::*operation)()) {
  FEditor->FNotifiers.ForEach([operation](IOTANotifier &notifier) { (notifier.*operation)(); });
  FNotifiers.ForEach([operation](IOTANotifier &notifier) { (notifier.*operation)(); });
}

// FDiskText is left alone, since the disk has not changed. The flag is set before the notifiers
// run, and it is set even when the new text equals the old.
void THostModule::Edit(std::string text) {
  FEditor->FText = std::move(text);
  FModified = true;
  NotifyAll(&IOTANotifier::Modified);
}

// Changes only the buffer; FModified and FDiskText are left to the caller. An equal text ends
// here, so neither the notifiers nor OnBufferReplaced hear of a change that did not happen.
void THostModule::Replace(std::string text) {
  if (text == FEditor->FText)
    return;
  FEditor->FText = std::move(text);
  NotifyAll(&IOTANotifier::Modified);
  if (const auto owner = FOwner.lock(); owner && owner->OnBufferReplaced)
    owner->OnBufferReplaced(shared_from_this());
}

bool THostModule::Save() {
  if (!IsOnDisk())
    throw EHostEditorError("Cannot save '" + GetFileName() + "': it lives in the file system '" + FFileSystem +
                           "', not on disk");
  bool overwrite = true;
  // The first refusal decides: the notifiers after it are not asked any more.
  FNotifiers.ForEach(
      [&overwrite](IOTAModuleNotifier &notifier) { overwrite = overwrite && notifier.CheckOverwrite(); });
  if (!overwrite)
    return false;
  NotifyAll(&IOTANotifier::BeforeSave);
  const std::string text = FEditor->FText; // as BeforeSave left it
  // Turned into the editor's own error type, so callers handle one kind. On this path FDiskText
  // and FModified keep their values and AfterSave is not told.
  try {
    System::WriteFileAtomically(GetFileName(), text);
  } catch (const System::EFileWriteError &e) {
    throw EHostEditorError(e.what());
  }
  // Must be up to date before the watcher's report of this very write is handled:
  // FileChangedOnDisk then finds equal bytes and stops, instead of telling AfterSave a second
  // time. Clearing FModified before AfterSave lets an edit made by a notifier count as a new
  // change.
  FDiskText = text;
  FModified = false;
  NotifyAll(&IOTANotifier::AfterSave);
  return true;
}

// The disk text is recorded even when the buffer is kept, so a repeated report of the same bytes
// is recognised and dropped.
void THostModule::DiskChanged(std::string text) {
  FDiskText = text;
  // Unsaved changes win: the developer's work is not thrown away for another program's.
  if (FModified)
    return;
  Replace(std::move(text));
  // Told even when Replace found nothing to change, since the file was still written.
  NotifyAll(&IOTANotifier::AfterSave);
}

// The flag has to be cleared first, or DiskChanged would take the old buffer for unsaved work and
// ignore the text. DiskChanged also records it as the disk text, so the watcher's report of that
// save is dropped.
void THostModule::Saved(std::string text) {
  FModified = false;
  DiskChanged(std::move(text));
}

void THostModule::NotifyClosed() {
  // Makes the view if nobody has asked for one yet, so ViewRemoved always names a view.
  const std::shared_ptr<IOTAEditView> view = FEditor->View();
  FEditor->FNotifiers.ForEach(
      [&view](IOTAEditorNotifier &notifier) { notifier.ViewNotification(view, TOTAViewOperation::ViewRemoved); });
  FEditor->FNotifiers.ForEach([](IOTAEditorNotifier &notifier) { notifier.Destroyed(); });
  FNotifiers.ForEach([](IOTAModuleNotifier &notifier) { notifier.Destroyed(); });
  // A notifier that did not remove itself would keep its subject, and so this module, alive for ever.
  FEditor->FNotifiers.Clear();
  FNotifiers.Clear();
}

// ---------------------------------------------------------------------------------------------------------------------
// The services

std::shared_ptr<THostEditor> THostEditor::Create(Vcl::TMainLoop &loop, std::shared_ptr<IHostIdeNotifiers> notifiers,
                                                 TProjectGroupProvider projectGroup) {
  // The editor must be owned by a shared_ptr, because AddTo, AddModule and AcquireWatch take
  // shared or weak pointers to it. The constructor is public only for make_shared; the private key
  // type points callers here.
  return std::make_shared<THostEditor>(TPassKey{}, loop, std::move(notifiers), std::move(projectGroup));
}

THostEditor::THostEditor(TPassKey, Vcl::TMainLoop &loop, std::shared_ptr<IHostIdeNotifiers> notifiers,
                         TProjectGroupProvider projectGroup)
    : FLoop(loop), FNotifiers(std::move(notifiers)), FProjectGroup(std::move(projectGroup)) {}

// By now the weak pointers held by the modules and the watcher's callbacks no longer lock, so none
// of them can reach the half-destroyed editor.
THostEditor::~THostEditor() {
  FWatcher.reset(); // joins the thread before anything it reports to goes
  // The plug-in may be gone: its registrations are dropped, not called.
  for (const auto &module : FModules) {
    module->FEditor->FNotifiers.Clear();
    module->FNotifiers.Clear();
  }
  FFileSystems.Clear();
}

void THostEditor::AddTo(TServiceRegistry &registry) {
  const auto self = shared_from_this();
  registry.Add<IOTAModuleServices>(self);
  registry.Add<IOTAEditorServices>(self);
  registry.Add<IOTAActionServices>(self);
}

std::shared_ptr<IOTAProjectGroup> THostEditor::GetMainProjectGroup() const {
  return FProjectGroup ? FProjectGroup() : nullptr;
}

std::shared_ptr<IOTAProject> THostEditor::GetActiveProject() const {
  const auto group = GetMainProjectGroup();
  return group ? group->GetActiveProject() : nullptr;
}

std::shared_ptr<IOTAModule> THostEditor::FindModule(const std::string &fileName) const {
  if (fileName.empty())
    return nullptr;
  const std::string path = NormalizePath(fileName);
  // A name is tried as given and, for modules on disk, as a full path: with working directory
  // "/work", "unit1.pas" finds "/work/Unit1.pas". Modules of a virtual file system match only as
  // given, since their names are no disk paths.
  for (const auto &module : FModules)
    if (System::SameText(module->GetFileName(), fileName) ||
        (module->IsOnDisk() && System::SameText(module->GetFileName(), path)))
      return module;
  if (const auto group = GetMainProjectGroup()) {
    for (int i = 0, count = group->GetProjectCount(); i < count; ++i)
      if (const auto project = group->GetProject(i); project && System::SameText(project->GetFileName(), fileName))
        return project;
    if (System::SameText(group->GetFileName(), fileName))
      return group;
  }
  return nullptr;
}

std::shared_ptr<IOTAModule> THostEditor::CreateModule(const std::shared_ptr<IOTACreator> &creator) {
  const auto moduleCreator = Supports<IOTAModuleCreator>(creator);
  if (!moduleCreator)
    return nullptr;
  const std::string name = moduleCreator->GetImplFileName();
  if (name.empty())
    throw EHostEditorError("Cannot create a module: its creator names no file");
  // Asked for only where its text is used, so a creator whose file already exists is never asked
  // for source. A creator that returns no file gives an empty text.
  const auto source = [&moduleCreator] {
    const auto file = moduleCreator->NewImplSource(std::string(), std::string(), std::string());
    return file ? file->GetSource() : std::string();
  };
  std::shared_ptr<THostModule> module;
  if (const std::string fileSystem = moduleCreator->GetFileSystem(); !fileSystem.empty()) {
    bool registered = false;
    FFileSystems.ForEach(
        [&](IOTAFileSystem &system) { registered = registered || system.GetIDString() == fileSystem; });
    if (!registered)
      throw EHostEditorError("Cannot create module '" + name + "': no file system '" + fileSystem + "' is registered");
    // File system and name must both match: the same name in two file systems makes two modules.
    for (const auto &open : FModules)
      if (open->FileSystem() == fileSystem && open->GetFileName() == name)
        module = open;
    // The open module is kept, so its view and registered notifiers survive the new text, and
    // FileOpened is not told again.
    if (module) {
      module->Replace(source());
    } else {
      module = AddModule(name, fileSystem, source());
      // The call needs the flag, but the answer is not looked at: an opening cannot be cancelled.
      bool cancel = false;
      FileNotification(TFileNotification::FileOpened, name, cancel);
    }
  } else {
    const std::string path = NormalizePath(name);
    std::error_code ec;
    // Open modules are asked first, because one that was created but never saved has no file yet;
    // a second creation of that name must find it. An error from exists counts as no file.
    if (ModuleAt(path) || fs::exists(path, ec)) {
      module = OpenModule(path); // the file on disk is not overwritten by a creator's text
    } else {
      module = AddModule(path, std::string(), source());
      // AddModule took the source for the disk's content, but nothing has been written. Marking
      // the buffer as changed keeps a file that appears later from replacing it.
      module->FDiskText.clear();
      module->FModified = true;
      bool cancel = false;
      FileNotification(TFileNotification::FileOpened, path, cancel);
    }
  }
  if (moduleCreator->GetShowSource())
    ShowModule(module);
  return module;
}

int THostEditor::AddFileSystem(const std::shared_ptr<IOTAFileSystem> &fileSystem) {
  return FFileSystems.Add(fileSystem);
}

void THostEditor::RemoveFileSystem(int index) { FFileSystems.Remove(index); }

bool THostEditor::OpenFile(const std::string &fileName) {
  std::shared_ptr<THostModule> module;
  try {
    module = OpenModule(fileName);
  } catch (const EHostEditorError &e) {
    Error(e.what());
    return false;
  }
  ShowModule(module);
  return true;
}

std::shared_ptr<THostModule> THostEditor::OpenModule(const std::string &fileName) {
  if (fileName.empty())
    throw EHostEditorError("Cannot open a file: no file name given");
  const std::string path = NormalizePath(fileName);
  if (auto module = ModuleAt(path))
    return module;
  // The file is read before AddModule runs, so a failed read leaves neither a listed module nor a
  // counted watch.
  auto module = AddModule(path, std::string(), ReadFileBounded(path, FMaxFileSize));
  bool cancel = false;
  FileNotification(TFileNotification::FileOpened, path, cancel);
  return module;
}

void THostEditor::ShowModule(const std::shared_ptr<IOTAModule> &module) {
  if (!module)
    return;
  const auto own = std::dynamic_pointer_cast<THostModule>(module);
  // Someone may still hold a closed module; showing it would make it current although the list no
  // longer has it.
  if (own && std::find(FModules.begin(), FModules.end(), own) == FModules.end())
    return; // closed already
  // Compared before the assignment below. Current module and top view are both set before any
  // notifier runs, so a nested call sees the new state.
  const bool changed = FCurrent != module;
  FCurrent = module;
  // A module that is not the editor's own, such as a project, becomes current but leaves the top
  // view as it was.
  if (!own)
    return;
  const std::shared_ptr<IOTAEditView> view = own->View();
  FTopView = view;
  if (changed)
    own->FEditor->FNotifiers.ForEach([&view](IOTAEditorNotifier &notifier) { notifier.ViewActivated(view); });
  if (OnModuleShown)
    OnModuleShown(own);
}

bool THostEditor::CloseModule(const std::shared_ptr<THostModule> &module) {
  if (!module || std::find(FModules.begin(), FModules.end(), module) == FModules.end())
    return false;
  bool cancel = false;
  FileNotification(TFileNotification::FileClosing, module->GetFileName(), cancel);
  if (cancel)
    return false;
  module->NotifyClosed();
  // Searched again, because the notifiers may have opened or closed modules and so invalidated an
  // earlier position.
  const auto it = std::find(FModules.begin(), FModules.end(), module);
  if (it == FModules.end())
    return true; // a notifier closed it meanwhile
  FModules.erase(it);
  // Gives back the count that AddModule took.
  if (module->IsOnDisk())
    ReleaseWatch(DirectoryOf(module->GetFileName()));
  const std::shared_ptr<IOTAEditView> view = module->View();
  // With A, B and C open and C current, closing C shows B. If a project is current and C only
  // gives the top view, the project stays current and B's view moves up without ViewActivated.
  // When no module is left, there is no top view.
  if (FCurrent == module || FTopView == view) {
    const bool wasCurrent = FCurrent == module;
    FTopView.reset();
    if (wasCurrent)
      FCurrent.reset();
    if (!FModules.empty() && wasCurrent)
      ShowModule(FModules.back());
    else if (!FModules.empty())
      FTopView = FModules.back()->View();
  }
  if (OnModuleClosed)
    OnModuleClosed(module);
  return true;
}

void THostEditor::CloseAll() {
  // A copy, since CloseModule erases from FModules. A module that a notifier closed meanwhile is
  // no longer listed and is skipped by CloseModule.
  const auto modules = FModules;
  for (auto it = modules.rbegin(); it != modules.rend(); ++it)
    CloseModule(*it);
}

void THostEditor::WatchDirectory(const std::string &directory) { AcquireWatch(NormalizeDirectory(directory)); }

void THostEditor::UnwatchDirectory(const std::string &directory) { ReleaseWatch(NormalizeDirectory(directory)); }

bool THostEditor::IsWatching(const std::string &directory) const {
  return FWatcher && FWatcher->Watches(NormalizeDirectory(directory));
}

void THostEditor::FileChangedOnDisk(const std::string &fileName) {
  const std::string path = NormalizePath(fileName);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return;
  if (const auto module = ModuleAt(path)) {
    // Keeps a failed read apart from an empty file, which is a valid new text.
    std::optional<std::string> text;
    try {
      text = ReadFileBounded(path, FMaxFileSize);
    } catch (const EHostEditorError &e) {
      Error(e.what()); // the module keeps what it had; the change is still reported
    }
    if (text) {
      // Leaves before OnFileChanged too, so the host does not hear of its own save.
      if (*text == module->FDiskText)
        return; // this editor's own save, or a write of the same bytes
      module->DiskChanged(std::move(*text));
    }
  }
  if (OnFileChanged)
    OnFileChanged(path);
}

void THostEditor::Error(const std::string &message) {
  if (OnError)
    OnError(message);
}

// Compares case exactly, unlike FindModule: on a case-sensitive disk "Unit1.pas" and "unit1.pas"
// are two files and need two modules.
std::shared_ptr<THostModule> THostEditor::ModuleAt(const std::string &path) const {
  for (const auto &module : FModules)
    if (module->IsOnDisk() && module->GetFileName() == path)
      return module;
  return nullptr;
}

std::shared_ptr<THostModule> THostEditor::AddModule(std::string fileName, std::string fileSystem, std::string text) {
  auto module = std::make_shared<THostModule>(weak_from_this(), std::move(fileName), std::move(fileSystem),
                                              std::move(text), FWindow);
  // Linked here because the module has no shared_ptr to itself while it is being constructed.
  module->FEditor->FModule = module;
  FModules.push_back(module);
  if (module->IsOnDisk()) {
    try {
      AcquireWatch(DirectoryOf(module->GetFileName()));
    } catch (const EFileWatchError &e) {
      Error(e.what()); // the module works without; only changes made by other programs go unseen
    }
  }
  return module;
}

void THostEditor::FileNotification(TFileNotification code, const std::string &fileName, bool &cancel) {
  if (FNotifiers)
    FNotifiers->FileNotification(code, fileName, cancel);
}

// Only the first user of a directory reaches the watcher. Two modules in "/src" and one host watch
// bring the count to 3 with a single Add, and only the third ReleaseWatch calls Remove.
void THostEditor::AcquireWatch(const std::string &directory) {
  const auto [it, inserted] = FWatchCounts.try_emplace(directory, 0);
  if (it->second == 0) {
    // If making the watcher or adding the directory throws, the entry with count 0 is removed, so
    // the next call tries again.
    System::TScopeGuard forget([this, it] { FWatchCounts.erase(it); });
    if (!FWatcher) {
      // Weak, so that the watcher the editor owns does not keep the editor alive, and a late
      // report finds nobody and does nothing.
      const std::weak_ptr<THostEditor> weak = weak_from_this();
      FWatcher = std::make_unique<TFileWatcher>(
          FLoop,
          [weak](const std::string &path) {
            if (const auto self = weak.lock())
              self->FileChangedOnDisk(path);
          },
          [weak] {
            if (const auto self = weak.lock())
              self->WatchesLost();
          });
    }
    FWatcher->Add(directory);
    forget.Dismiss();
  }
  ++it->second;
}

// A directory without an entry is ignored. The watcher object stays after the last release and
// serves the next watch.
void THostEditor::ReleaseWatch(const std::string &directory) {
  const auto it = FWatchCounts.find(directory);
  if (it == FWatchCounts.end())
    return;
  if (--it->second > 0)
    return;
  FWatchCounts.erase(it);
  if (FWatcher)
    FWatcher->Remove(directory);
}

void THostEditor::WatchesLost() {
  Error("Some changes of files on disk were missed (too many at once); the open files are read again");
  // A copy, because notifiers told during the loop may open or close modules. Files that did not
  // change are dropped by the comparison with FDiskText, so reading all of them again raises no
  // false reports.
  const auto modules = FModules;
  for (const auto &module : modules)
    if (module->IsOnDisk())
      FileChangedOnDisk(module->GetFileName());
}

} // namespace Host
