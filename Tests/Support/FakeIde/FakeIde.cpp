/*
 * Plays the IDE in memory for tests: it keeps registrations, projects, modules and editors in
 * plain containers, and methods such as Edit, Save, PressKey or StartProcess stand for what a user
 * or the IDE would do. TFakeIde builds the services, enters them in a registry under their
 * interface types and points the global BorlandIDEServices at it; its destructor puts the earlier
 * registry back and drops registrations. Code under test registers notifiers, bindings, pages or
 * menu creators with a service, and a later call on that service runs them in the caller's thread
 * before it returns. State is mostly updated before notifiers hear of a change, so they can query
 * the new state, while closing and ending calls notify first and remove afterwards. Logs such as
 * Executions, Writes, ActivationLog and BadRemovals keep what was asked, for a test to check.
 */
#include "FakeIde.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace FakeIde {

// ---------------------------------------------------------------------------------------------------------------------
// Components

bool TFakeAction::Execute() {
  // The active project and configuration are captured before OnExecute runs, so a handler that
  // switches projects does not alter what is recorded for this execution.
  TExecution execution;
  if (const auto group = FIde->Group(); group && group->Active) {
    execution.ActiveProject = group->Active->GetFileName();
    execution.ActiveConfiguration = group->Active->GetCurrentConfiguration();
  }
  // Recorded ahead of the handler and the throw below, so an execution that fails still counts.
  Executions.push_back(execution);
  if (OnExecute)
    OnExecute();
  // A set RaiseMessage makes the action fail after its handler has done its work; callers see a
  // std::runtime_error instead of a result.
  if (!RaiseMessage.empty())
    throw std::runtime_error(RaiseMessage);
  return true;
}

// The match is exact, the first component of that name wins, and an unknown name gives null.
std::shared_ptr<INTAComponent> TFakeForm::FindComponent(const std::string &name) {
  for (const auto &c : Components)
    if (c->GetName() == name)
      return c;
  return nullptr;
}

// The signed range check comes before the cast; without it an index of -1 would turn into a huge
// unsigned one. Out of range gives null.
std::shared_ptr<INTAMenuItem> TFakeMenuItem::GetItem(int index) const {
  return index >= 0 && index < static_cast<int>(FItems.size()) ? FItems[static_cast<std::size_t>(index)] : nullptr;
}

// Calls shared_from_this, so this menu must already be owned by a shared_ptr: adding items from
// its own constructor would throw. The parent link is set just for items of the fake type; others
// are listed without one.
void TFakeMenuItem::Add(const std::shared_ptr<INTAMenuItem> &item) {
  FItems.push_back(item);
  if (auto fake = std::dynamic_pointer_cast<TFakeMenuItem>(item))
    fake->FParent = shared_from_this();
}

// An item that is not in this menu is left alone, so its link to some other parent survives.
void TFakeMenuItem::Remove(const std::shared_ptr<INTAMenuItem> &item) {
  const auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it == FItems.end())
    return;
  FItems.erase(it);
  if (auto fake = std::dynamic_pointer_cast<TFakeMenuItem>(item))
    fake->FParent.reset();
}

// ---------------------------------------------------------------------------------------------------------------------
// Editors and modules

namespace {

// Holds the editor, not a copy of its text: a reader created before an Edit returns the new text
// afterwards. It also keeps the editor alive as long as the reader exists.
class TFakeEditReader : public IOTAEditReader {
public:
  explicit TFakeEditReader(std::shared_ptr<TFakeSourceEditor> editor) : FEditor(std::move(editor)) {}
  std::string GetText(std::size_t position, std::size_t count) override {
    // Logged before the bounds check, so requests past the end show up in Reads too.
    FEditor->Reads.emplace_back(position, count);
    // substr throws when the position lies beyond the end, so such reads are answered with an
    // empty string here. A count that runs over is simply cut: position 1, count 10 in "abc" gives
    // "bc".
    if (position >= FEditor->Text.size())
      return {};
    return FEditor->Text.substr(position, count);
  }

private:
  std::shared_ptr<TFakeSourceEditor> FEditor;
};

} // namespace

TFakeSourceEditor::TFakeSourceEditor(std::string fileName, std::string text, std::shared_ptr<int> counter)
    : TFakeEditor(std::move(fileName)), Text(std::move(text)), Notifiers(std::move(counter)) {}

std::shared_ptr<IOTAEditReader> TFakeSourceEditor::CreateReader() {
  return std::make_shared<TFakeEditReader>(shared_from_this());
}

// The view is made on first use because shared_from_this does not work inside the constructor. It
// gets a weak pointer back, since the editor owns the view and a strong one would keep both alive
// for good. Later calls return the same object.
std::shared_ptr<TFakeEditView> TFakeSourceEditor::View() {
  if (!FView)
    FView = std::make_shared<TFakeEditView>(std::weak_ptr<IOTASourceEditor>(shared_from_this()));
  return FView;
}

// There is a single view, at index 0. The const_cast is needed because the interface method is
// const while View may have to create the view.
std::shared_ptr<IOTAEditView> TFakeSourceEditor::GetEditView(int index) const {
  return index == 0 ? const_cast<TFakeSourceEditor *>(this)->View() : nullptr;
}

// The text is replaced first, so a notifier that reads the editor from Modified gets the new
// content.
void TFakeSourceEditor::Edit(const std::string &newText) {
  Text = newText;
  for (const auto &n : Notifiers.Items())
    n->Modified();
}

// Two separate loops: the last notifier has had BeforeSave before the first one gets AfterSave.
// Nothing is written to disk.
void TFakeSourceEditor::Save() {
  for (const auto &n : Notifiers.Items())
    n->BeforeSave();
  for (const auto &n : Notifiers.Items())
    n->AfterSave();
}

// Announces the end and does nothing more: the editor stays in its module and the notifier list is
// not emptied here.
void TFakeSourceEditor::Close() {
  for (const auto &n : Notifiers.Items())
    n->Destroyed();
}

void TFakeSourceEditor::NotifyView(TOTAViewOperation operation) {
  const std::shared_ptr<IOTAEditView> view = View();
  for (const auto &n : Notifiers.Items())
    n->ViewNotification(view, operation);
}

void TFakeSourceEditor::ActivateView() {
  const std::shared_ptr<IOTAEditView> view = View();
  for (const auto &n : Notifiers.Items())
    n->ViewActivated(view);
}

TFakeEditWindow::TFakeEditWindow()
    : Form(std::make_shared<TFakeForm>("EditWindow_0")), EditorControl(std::make_shared<TFakeControl>("Editor")) {
  Form->Add(EditorControl);
}

// Searches by type because a module opened with a form has its form editor first in Editors. Null
// when it has no source editor.
std::shared_ptr<TFakeSourceEditor> TFakeModule::SourceEditor() const {
  for (const auto &e : Editors)
    if (auto source = std::dynamic_pointer_cast<TFakeSourceEditor>(e))
      return source;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------------
// Projects

std::string TFakeBuildConfiguration::GetValue(const std::string &key, bool includeInherited) const {
  // A value of the configuration's own is returned raw, with any "$(key)" still in it;
  // includeInherited matters just when there is no such value. Inherited values, in contrast, come
  // back expanded through Resolved.
  if (const auto it = FValues.find(key); it != FValues.end())
    return it->second;
  if (!includeInherited)
    return {};
  const auto parent = std::dynamic_pointer_cast<TFakeBuildConfiguration>(FParent.lock());
  if (!parent)
    return {};
  // Starting the list with this configuration ends the search if the chain of parents leads back
  // here.
  std::vector<const TFakeBuildConfiguration *> seen{this};
  return parent->Resolved(key, seen);
}

// Expands a value along the parent chain. With DCC_Define "A;B" in Base and "DEBUG;$(DCC_Define)"
// in its child Debug, resolving Debug finds the reference, resolves Base to "A;B" and yields
// "DEBUG;A;B". A configuration without the key passes its parent's result through. Callers share
// one list of visited configurations for the whole walk.
std::string TFakeBuildConfiguration::Resolved(const std::string &key,
                                              std::vector<const TFakeBuildConfiguration *> &seen) const {
  // A configuration met a second time contributes an empty string, which stops a circular parent
  // chain from recursing without end.
  if (std::find(seen.begin(), seen.end(), this) != seen.end())
    return {};
  seen.push_back(this);
  const auto parent = std::dynamic_pointer_cast<TFakeBuildConfiguration>(FParent.lock());
  const auto it = FValues.find(key);
  if (it == FValues.end())
    return parent ? parent->Resolved(key, seen) : std::string();
  std::string value = it->second;
  const std::string reference = "$(" + key + ")";
  if (value.find(reference) == std::string::npos)
    return value;
  // The parent is asked only once a reference is known to exist. At the top of the chain the
  // reference becomes empty, so "DEBUG;$(DCC_Define)" without a parent turns into "DEBUG;".
  const std::string inherited = parent ? parent->Resolved(key, seen) : std::string();
  // The search resumes behind the inserted text. Starting over from the front could find a
  // reference inside that text again and loop for ever.
  for (auto pos = value.find(reference); pos != std::string::npos; pos = value.find(reference, pos + inherited.size()))
    value.replace(pos, reference.size(), inherited);
  return value;
}

// A stored value wins over anything computed. Otherwise "Defines", in any letter case, is derived
// from the active configuration's DCC_Define, so it follows a change of configuration. Other
// names, or no active configuration, give an empty TVariant.
TVariant TFakeProjectOptions::GetOptionValue(const std::string &name) const {
  if (const auto it = FValues.find(name); it != FValues.end())
    return it->second;
  if (System::SameText(name, "Defines") && Active) {
    if (const auto fake = std::dynamic_pointer_cast<TFakeBuildConfiguration>(Active))
      return fake->Evaluated("DCC_Define");
    return Active->GetValue("DCC_Define", true);
  }
  return {};
}

std::shared_ptr<IOTABuildConfiguration> TFakeProjectOptions::GetConfiguration(int index) const {
  return index >= 0 && index < static_cast<int>(Configurations.size()) ? Configurations[static_cast<std::size_t>(index)]
                                                                       : nullptr;
}

// Null is accepted and logged as an empty name. Setting the same configuration again adds another
// log entry.
void TFakeProjectOptions::SetActiveConfiguration(const std::shared_ptr<IOTABuildConfiguration> &configuration) {
  Active = configuration;
  ActivationLog.push_back(configuration ? configuration->GetName() : std::string());
}

// The base is whichever configuration was added first, whatever its name, so it has to be added
// before its children.
std::shared_ptr<IOTABuildConfiguration> TFakeProjectOptions::GetBaseConfiguration() const {
  return Configurations.empty() ? nullptr : Configurations.front();
}

// The first configuration added becomes active, by plain assignment and so without an entry in
// ActivationLog. The child refers to its parent weakly; it is the Configurations list that keeps a
// parent alive.
std::shared_ptr<TFakeBuildConfiguration>
TFakeProjectOptions::AddConfiguration(const std::string &name, const std::shared_ptr<IOTABuildConfiguration> &parent) {
  auto configuration = std::make_shared<TFakeBuildConfiguration>(name);
  configuration->SetParent(parent);
  Configurations.push_back(configuration);
  if (!Active)
    Active = configuration;
  return configuration;
}

std::shared_ptr<TFakeBuildConfiguration> TFakeProjectOptions::Configuration(const std::string &name) const {
  for (const auto &c : Configurations)
    if (c->GetName() == name)
      return c;
  return nullptr;
}

// Answers from stored values alone; unlike TFakeProjectOptions it does not derive "Defines" from a
// configuration.
TVariant TFakePlainProjectOptions::GetOptionValue(const std::string &name) const {
  const auto it = FValues.find(name);
  return it == FValues.end() ? TVariant{} : it->second;
}

// OptionsObject begins as the same object as Options. Members are initialised in the order of
// their declaration, so Options has to be declared before OptionsObject for this to hold.
TFakeProject::TFakeProject(std::string fileName, std::shared_ptr<int> counter)
    : TModuleImpl(std::move(fileName), std::move(counter)), Options(std::make_shared<TFakeProjectOptions>()),
      OptionsObject(Options) {}

std::string TFakeProject::GetCurrentConfiguration() const {
  return Options ? Options->GetActiveConfigurationName() : std::string();
}

// Works on a copy: the project file is appended to the result, while Files keeps just what was
// added to it.
std::vector<std::string> TFakeProject::GetCompleteFileList() const {
  std::vector<std::string> result = Files;
  result.push_back(GetFileName());
  return result;
}

// Options and OptionsObject can be different objects once a test swaps in plain options, so the
// name is written to both kinds. A null in either place is skipped.
void TFakeProject::SetTargetName(const std::string &path) {
  if (Options)
    Options->TargetName = path;
  if (auto plain = std::dynamic_pointer_cast<TFakePlainProjectOptions>(OptionsObject))
    plain->TargetName = path;
}

// Base goes in first, which makes it the base configuration and the parent of the other two. With
// baseDefines "A;B", Release resolves to "RELEASE;A;B".
void TFakeProject::AddStandardConfigurations(const std::string &baseDefines) {
  const auto base = Options->AddConfiguration("Base");
  base->SetValue("DCC_Define", baseDefines);
  const auto debug = Options->AddConfiguration("Debug", base);
  debug->SetValue("DCC_Define", "DEBUG;$(DCC_Define)");
  const auto release = Options->AddConfiguration("Release", base);
  release->SetValue("DCC_Define", "RELEASE;$(DCC_Define)");
  // Adding Base to an empty list made it active, so Debug has to be chosen explicitly. The direct
  // assignment leaves no entry in ActivationLog.
  Options->Active = debug;
}

// The file is already in Files when notifiers hear of it. Notifiers without the
// IOTAProjectNotifier interface are not told.
void TFakeProject::AddFile(const std::string &fileName) {
  Files.push_back(fileName);
  for (const auto &n : Notifiers.Items())
    if (auto project = std::dynamic_pointer_cast<IOTAProjectNotifier>(n))
      project->ModuleAdded(fileName);
}

// Removes every entry equal to the name, and sends ModuleRemoved even if there was none.
void TFakeProject::RemoveFile(const std::string &fileName) {
  std::erase(Files, fileName);
  for (const auto &n : Notifiers.Items())
    if (auto project = std::dynamic_pointer_cast<IOTAProjectNotifier>(n))
      project->ModuleRemoved(fileName);
}

// Project notifiers receive both names; the others get the plain ModuleRenamed with the new name
// alone. The file list is changed beforehand.
void TFakeProject::RenameFile(const std::string &oldName, const std::string &newName) {
  std::replace(Files.begin(), Files.end(), oldName, newName);
  for (const auto &n : Notifiers.Items()) {
    if (auto project = std::dynamic_pointer_cast<IOTAProjectNotifier>(n))
      project->ModuleRenamed(oldName, newName);
    else
      n->ModuleRenamed(newName);
  }
}

// The callback runs last, when Active and the log already show the new project. Null means no
// active project and is logged as an empty name.
void TFakeProjectGroup::SetActiveProject(const std::shared_ptr<IOTAProject> &project) {
  Active = project;
  ActivationLog.push_back(project ? project->GetFileName() : std::string());
  if (OnActiveProjectChanged)
    OnActiveProjectChanged();
}

std::shared_ptr<IOTAProject> TFakeProjectGroup::GetProject(int index) const {
  return index >= 0 && index < static_cast<int>(Projects.size()) ? Projects[static_cast<std::size_t>(index)] : nullptr;
}

// ---------------------------------------------------------------------------------------------------------------------
// Services

TFakeEnvironmentOptions::TFakeEnvironmentOptions() {
  // Seeding these names lets them read back as a Boolean or an empty string; names that were not
  // seeded or written give an empty TVariant.
  FValues["BackgroundCompilation"] = false;
  FValues["ShowCompilerProgress"] = true;
  FValues["LibraryPath"] = std::string();
  FValues["BrowsingPath"] = std::string();
}

TVariant TFakeEnvironmentOptions::GetOptionValue(const std::string &name) const {
  const auto it = FValues.find(name);
  return it == FValues.end() ? TVariant{} : it->second;
}

void TFakeEnvironmentOptions::SetOptionValue(const std::string &name, const TVariant &value) {
  // Logged even if the value does not change, so a test sees redundant writes as well.
  Writes.emplace_back(name, value);
  FValues[name] = value;
}

bool TFakeIDEServices::FileNotification(TFileNotification code, const std::string &fileName) {
  // One flag is handed to the notifiers in turn. Each can see and overwrite what an earlier one
  // decided, and a cancellation does not stop the loop.
  bool cancel = false;
  for (const auto &n : Notifiers.Items())
    n->FileNotification(code, fileName, cancel);
  return cancel;
}

// A notifier with the newer interface gets the overload that carries isCodeInsight, and not the
// older one as well. The cancel flag is shared as in FileNotification.
bool TFakeIDEServices::BeforeCompile(const std::shared_ptr<IOTAProject> &project, bool isCodeInsight) {
  bool cancel = false;
  for (const auto &n : Notifiers.Items()) {
    if (auto n50 = std::dynamic_pointer_cast<IOTAIDENotifier50>(n))
      n50->BeforeCompile(project, isCodeInsight, cancel);
    else
      n->BeforeCompile(project, cancel);
  }
  return cancel;
}

void TFakeIDEServices::AfterCompile(const std::shared_ptr<IOTAProject> &project, bool succeeded, bool isCodeInsight) {
  for (const auto &n : Notifiers.Items()) {
    // Tested from the newest interface down: a notifier that also implements IOTAIDENotifier50
    // must get just the richest call, the one that names the project. Reversing the tests would
    // hide that overload from it.
    if (auto n80 = std::dynamic_pointer_cast<IOTAIDENotifier80>(n))
      n80->AfterCompile(project, succeeded, isCodeInsight);
    else if (auto n50 = std::dynamic_pointer_cast<IOTAIDENotifier50>(n))
      n50->AfterCompile(succeeded, isCodeInsight);
    else
      n->AfterCompile(succeeded);
  }
}

// Compares file names without regard to case, unlike the component lookup by name.
std::shared_ptr<IOTAModule> TFakeModuleServices::FindModule(const std::string &fileName) const {
  for (const auto &m : Modules)
    if (System::SameText(m->GetFileName(), fileName))
      return m;
  return nullptr;
}

std::shared_ptr<IOTAModule> TFakeModuleServices::CreateModule(const std::shared_ptr<IOTACreator> &creator) {
  // Recorded before its type is checked, so a creator that yields no module can still be
  // inspected.
  Creators.push_back(creator);
  const auto moduleCreator = std::dynamic_pointer_cast<IOTAModuleCreator>(creator);
  if (!moduleCreator)
    return nullptr;
  // The creator gets empty strings for its arguments. If it returns no source, the module opens
  // with empty text.
  const auto source = moduleCreator->NewImplSource(std::string(), std::string(), std::string());
  return OpenSourceModule(moduleCreator->GetImplFileName(), source ? source->GetSource() : std::string());
}

// Builds a module, registers it and returns it without making it current; that takes ShowModule.
// With a form, "Unit1.pas" gets a form editor for "Unit1.dfm", placed ahead of the source editor.
// No file is read, the text comes from the caller.
std::shared_ptr<TFakeModule> TFakeModuleServices::OpenSourceModule(const std::string &fileName, const std::string &text,
                                                                   bool withForm) {
  auto module = std::make_shared<TFakeModule>(fileName, FCounter);
  if (withForm) {
    std::filesystem::path formFile(fileName);
    formFile.replace_extension(".dfm");
    auto form = std::make_shared<TFakeFormEditor>(formFile.string());
    form->SetModule(module);
    module->Editors.push_back(form);
  }
  auto source = std::make_shared<TFakeSourceEditor>(fileName, text, FCounter);
  source->SetModule(module);
  module->Editors.push_back(source);
  module->CurrentEditor = source;
  // The module stores this callback, so capturing it strongly would make it own itself and never
  // be freed. The services are captured as a bare pointer and must still exist when the callback
  // runs.
  module->OnShow = [this, weak = std::weak_ptr<TFakeModule>(module)](const std::string &) {
    if (auto m = weak.lock())
      ShowModule(m);
  };
  Modules.push_back(module);
  return module;
}

// A module without a source editor becomes current but leaves the top view as it was.
void TFakeModuleServices::ShowModule(const std::shared_ptr<IOTAModule> &module) {
  Current = module;
  if (auto fake = std::dynamic_pointer_cast<TFakeModule>(module))
    if (auto source = fake->SourceEditor())
      FEditors->TopView = source->View();
}

bool TFakeActionServices::OpenFile(const std::string &fileName) {
  // The request is logged whatever its outcome. A test's OnOpenFile then decides the result;
  // without one, success means that the file exists on disk.
  OpenedFiles.push_back(fileName);
  if (OnOpenFile)
    return OnOpenFile(fileName);
  // With the error_code overload a path that cannot be examined counts as false instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(fileName, ec);
}

std::shared_ptr<TFakeProcess> TFakeDebuggerServices::StartProcess(int pid, const std::string &exeName) {
  auto process = std::make_shared<TFakeProcess>(pid, exeName);
  // Set before the notifiers run, so they can already find the process through the service.
  CurrentProcess = process;
  for (const auto &n : Notifiers.Items())
    n->ProcessCreated(process);
  return process;
}

void TFakeDebuggerServices::EndProcess() {
  // CurrentProcess stays set until the last notifier has returned; a handler of ProcessDestroyed
  // can still query it.
  const auto process = CurrentProcess;
  for (const auto &n : Notifiers.Items())
    n->ProcessDestroyed(process);
  CurrentProcess.reset();
}

std::shared_ptr<TFakeBreakpoint> TFakeDebuggerServices::AddBreakpoint(const std::string &fileName, int line) {
  auto breakpoint = std::make_shared<TFakeBreakpoint>(fileName, line);
  Breakpoints.push_back(breakpoint);
  for (const auto &n : Notifiers.Items())
    n->BreakpointAdded(breakpoint);
  return breakpoint;
}

// The breakpoint has left the list by the time BreakpointDeleted arrives, though notifiers still
// receive the object.
void TFakeDebuggerServices::DeleteBreakpoint(const std::shared_ptr<TFakeBreakpoint> &breakpoint) {
  std::erase(Breakpoints, breakpoint);
  for (const auto &n : Notifiers.Items())
    n->BreakpointDeleted(breakpoint);
}

// BindKeyboard calls back into AddKeyBinding, which stamps FBindingIndex on each key it stores.
// The index must therefore be set before the call, and goes back to -1 afterwards so that later
// keys are not credited to this binding.
int TFakeKeyboardServices::AddKeyboardBinding(const std::shared_ptr<IOTAKeyboardBinding> &binding) {
  const int index = Bindings.Add(binding);
  FBindingIndex = index;
  binding->BindKeyboard(*this);
  FBindingIndex = -1;
  return index;
}

// Takes away the keys stamped with this index as well. Keys added outside BindKeyboard carry -1
// and stay.
void TFakeKeyboardServices::RemoveKeyboardBinding(int index) {
  Bindings.Remove(index);
  std::erase_if(Keys, [index](const TKeyBinding &k) { return k.BindingIndex == index; });
}

bool TFakeKeyboardServices::AddKeyBinding(const std::vector<TShortCut> &keys, TKeyBindingProc proc, void *context,
                                          int flags, const std::string &keyboard, const std::string &menuItemName) {
  Keys.push_back({keys, std::move(proc), context, flags, keyboard, menuItemName, FBindingIndex});
  return true;
}

namespace {
class TFakeKeyContext : public IOTAKeyContext {};
} // namespace

// Tries the newest binding first, so a later registration overrides an earlier one for the same
// key. One that does not report Handled passes the key on to the next older one.
TKeyBindingResult TFakeKeyboardServices::PressKey(TShortCut key) {
  TFakeKeyContext context;
  const auto keys = Keys; // a procedure may change the bindings
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    // Bindings made of a sequence of several shortcuts are skipped, as a single key press cannot
    // complete them; so are those without a procedure.
    if (it->Keys.size() != 1 || it->Keys.front() != key || !it->Proc)
      continue;
    // Reset for each binding: a procedure that leaves the result untouched counts as not having
    // handled the key.
    TKeyBindingResult result = TKeyBindingResult::Unhandled;
    it->Proc(context, key, result);
    if (result == TKeyBindingResult::Handled)
      return result;
  }
  return TKeyBindingResult::Unhandled;
}

TFakeNativeServices::TFakeNativeServices() : MainMenu(std::make_shared<TFakeMenuItem>("MainMenu1", "")) {
  // TakeCensus looks up "ViewsMenu" by this name, so renaming it here would make the census count
  // 0 view items.
  for (const char *name : {"FileMenu", "EditMenu", "ViewsMenu", "ProjectMenu", "RunMenu"})
    MainMenu->Add(std::make_shared<TFakeMenuItem>(name, name));
}

// The IDE keeps its own copy of a picture: the plug-in's object, and the code that would free it, may go with the
// plug-in's library.
static TOTABitmap CopyOf(const TOTABitmap &bitmap) {
  return bitmap ? std::make_shared<const TOTAImage>(*bitmap) : nullptr;
}

int TFakeAboutBoxServices::AddPluginInfo(const std::string &title, const std::string &description,
                                         const TOTABitmap &image, bool, const std::string &, const std::string &) {
  return Entries.Add(std::make_shared<TEntry>(TEntry{title, description, CopyOf(image)}));
}

void TFakeSplashScreenServices::AddPluginBitmap(const std::string &caption, const TOTABitmap &bitmap, bool,
                                                const std::string &, const std::string &) {
  Entries.push_back({caption, CopyOf(bitmap)});
}

void TFakeEnvironmentOptionsServices::RegisterAddInOptions(const std::shared_ptr<INTAAddInOptions> &options) {
  Pages.push_back(options);
}

// Pages are matched by object identity, one entry per call. Removing a page that is not registered
// is noted in BadRemovals rather than thrown, so a test can assert that there were none.
void TFakeEnvironmentOptionsServices::UnregisterAddInOptions(const std::shared_ptr<INTAAddInOptions> &options) {
  const auto it = std::find(Pages.begin(), Pages.end(), options);
  if (it == Pages.end())
    BadRemovals.push_back(options);
  else
    Pages.erase(it);
}

// True only if OK was pressed and accepted. A refused OK leaves the dialog open, so it is
// cancelled and the pages hear DialogClosed(false). The early return matters: Cancel throws on a
// dialog that has closed.
bool TFakeEnvironmentOptionsServices::ShowDialog(bool pressOk) {
  TFakeOptionsDialog dialog(*this);
  if (pressOk && dialog.PressOk())
    return true;
  dialog.Cancel();
  return false;
}

// Opens the dialog at once: the window is shown and a frame is made for each registered page,
// without waiting for a page to be selected. A page with no frame class raises std::logic_error.
TFakeOptionsDialog::TFakeOptionsDialog(TFakeEnvironmentOptionsServices &services)
    : FWindow(std::make_unique<Vcl::TForm>()) {
  FWindow->SetName("OptionsDialog");
  FWindow->SetCaption("Options");
  Vcl::TFont font;
  font.Name = "Segoe UI";
  font.Size = 9;
  FWindow->SetFont(font);
  FWindow->Show();
  const auto pages = services.Pages; // a page may register or unregister others meanwhile
  for (const auto &options : pages) {
    const TCustomFrameClass frameClass = options->GetFrameClass();
    if (!frameClass)
      throw std::logic_error("options page \"" + options->GetCaption() + "\" names no frame class");
    FPages.push_back({options, frameClass()});
    // The frame gets its parent before FrameCreated, so the page can rely on it there. A null
    // frame is tolerated, and FrameCreated is called with it all the same.
    if (FPages.back().Frame)
      FPages.back().Frame->SetParent(FWindow.get());
    options->FrameCreated(FPages.back().Frame);
  }
}

// Destroying a dialog that is still open detaches its frames but sends no DialogClosed; pages hear
// that from PressOk or Cancel.
TFakeOptionsDialog::~TFakeOptionsDialog() { FreeFrames(); }

// Null for an unknown caption, and for any caption once the dialog has closed, because closing
// empties FPages.
std::shared_ptr<Vcl::TFrame> TFakeOptionsDialog::Frame(const std::string &caption) const {
  for (const auto &page : FPages)
    if (page.Options->GetCaption() == caption)
      return page.Frame;
  return nullptr;
}

bool TFakeOptionsDialog::PressOk() {
  if (!FOpen)
    throw std::logic_error("the options dialog is closed already");
  // The first page that refuses ends the check: later pages are not asked, the dialog stays open
  // and OK can be pressed again.
  for (const auto &page : FPages)
    if (!page.Options->ValidateContents())
      return false;
  Close(true);
  return true;
}

void TFakeOptionsDialog::Cancel() {
  if (!FOpen)
    throw std::logic_error("the options dialog is closed already");
  Close(false);
}

void TFakeOptionsDialog::Close(bool accepted) {
  // Marked closed first, so a page that calls PressOk or Cancel from DialogClosed gets the
  // exception instead of a second round of notifications.
  FOpen = false;
  // The copy keeps the loop valid if FPages changes during a callback. Frames are released after
  // the loop, so pages can still read their controls in DialogClosed.
  const auto pages = FPages;
  for (const auto &page : pages)
    page.Options->DialogClosed(accepted);
  FreeFrames();
}

void TFakeOptionsDialog::FreeFrames() {
  // A frame that a test still holds must not keep a pointer into the dialog's window.
  for (const auto &page : FPages)
    if (page.Frame)
      page.Frame->SetParent(nullptr);
  // Drops the dialog's own share; a frame lives on only if someone else holds it.
  FPages.clear();
}

// The creators add to one common list in turn, so a later creator sees the items of earlier ones.
TOTAProjectManagerMenuList TFakeProjectManager::QueryMenus(const std::shared_ptr<IOTAProject> &project,
                                                           const std::vector<std::string> &identList,
                                                           bool isMultiSelect) {
  TOTAProjectManagerMenuList menus;
  for (const auto &creator : Creators.Items())
    creator->AddMenu(project, identList, menus, isMultiSelect);
  return menus;
}

// A false from PreExecute vetoes the command, and PostExecute is then skipped too.
void TFakeProjectManager::ExecuteMenu(const std::shared_ptr<IOTAProjectManagerMenu> &menu,
                                      const TOTAMenuContextList &contexts) {
  if (!menu->PreExecute(contexts))
    return;
  menu->Execute(contexts);
  menu->PostExecute(contexts);
}

// An unknown name gives 0, which cannot be told apart from a colour stored as 0.
std::uint32_t TFakeStyleServices::GetSystemColor(const std::string &colorName) const {
  const auto it = Colors.find(colorName);
  return it == Colors.end() ? 0 : it->second;
}

// ChangingTheme is sent while the old theme is still in place, ChangedTheme after both ActiveTheme
// and the style's name have switched.
void TFakeThemingServices::ChangeTheme(const std::string &theme) {
  for (const auto &n : Notifiers.Items())
    n->ChangingTheme();
  ActiveTheme = theme;
  Style->Name = theme;
  for (const auto &n : Notifiers.Items())
    n->ChangedTheme();
}

void TFakeDesktopServices::RegisterFieldAddress(const std::string &name, void *address,
                                                std::function<void()> freeWindow) {
  Fields.push_back({name, address, std::move(freeWindow)});
}

// The address is the key here, not the name. As with option pages, an address that is not
// registered goes to BadRemovals.
void TFakeDesktopServices::UnregisterFieldAddress(void *address) {
  const auto it =
      std::find_if(Fields.begin(), Fields.end(), [address](const TField &f) { return f.Address == address; });
  if (it == Fields.end())
    BadRemovals.push_back(address);
  else
    Fields.erase(it);
}

void TFakeDesktopServices::RegisterDesktopFormClass(const std::string &formClassName, const std::string &name,
                                                    const std::string &ident) {
  FormClasses.push_back({formClassName, name, ident});
}

bool TFakeDesktopServices::FreeWindow(const std::string &name) {
  for (const auto &f : Fields)
    if (f.Name == name && f.FreeWindow) {
      // The function is copied because freeing a window may well unregister its field, which would
      // destroy the stored function while it runs. Returning straight away avoids touching the
      // possibly changed list again.
      const auto freeWindow = f.FreeWindow;
      freeWindow();
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------------------------------------------------
// The IDE

TFakeIde::TFakeIde()
    : Services(std::make_shared<TFakeIDEServices>(Counter)), Editors(std::make_shared<TFakeEditorServices>()),
      Modules(std::make_shared<TFakeModuleServices>(Counter, Editors)),
      Actions(std::make_shared<TFakeActionServices>()), Debugger(std::make_shared<TFakeDebuggerServices>(Counter)),
      Keyboard(std::make_shared<TFakeKeyboardServices>(Counter)), Native(std::make_shared<TFakeNativeServices>()),
      AboutBox(std::make_shared<TFakeAboutBoxServices>(Counter)),
      SplashScreen(std::make_shared<TFakeSplashScreenServices>()),
      OptionsServices(std::make_shared<TFakeEnvironmentOptionsServices>()),
      ProjectManager(std::make_shared<TFakeProjectManager>(Counter)),
      Theming(std::make_shared<TFakeThemingServices>(Counter)), Desktop(std::make_shared<TFakeDesktopServices>()),
      Application(std::make_shared<TFakeApplicationServices>()), FRegistry(std::make_shared<TServiceRegistry>()),
      FPrevious(BorlandIDEServices) {
  Modules->Group = std::make_shared<TFakeProjectGroup>("ProjectGroup1.groupproj", Counter);
  // Each service is entered under its interface type, the one that code under test asks for, not
  // under its fake class.
  FRegistry->Add<IOTAServices>(Services);
  FRegistry->Add<IOTAModuleServices>(Modules);
  FRegistry->Add<IOTAEditorServices>(Editors);
  FRegistry->Add<IOTAActionServices>(Actions);
  FRegistry->Add<IOTADebuggerServices>(Debugger);
  FRegistry->Add<IOTAKeyboardServices>(Keyboard);
  FRegistry->Add<INTAServices>(Native);
  FRegistry->Add<IOTAAboutBoxServices>(AboutBox);
  FRegistry->Add<IOTASplashScreenServices>(SplashScreen);
  FRegistry->Add<INTAEnvironmentOptionsServices>(OptionsServices);
  FRegistry->Add<IOTAProjectManager>(ProjectManager);
  FRegistry->Add<IOTAIDEThemingServices>(Theming);
  FRegistry->Add<INTADesktopServices>(Desktop);
  FRegistry->Add<INTAApplicationServices>(Application);
  // Published last, when the registry is complete. FPrevious took the old value in the initialiser
  // list, so fake IDEs can be nested as long as they are destroyed in reverse order of creation.
  BorlandIDEServices = FRegistry;
}

TFakeIde::~TFakeIde() {
  // Done before the clearing below, so destructors that run during it find the earlier registry in
  // the global and not this one.
  BorlandIDEServices = FPrevious;
  // Notifiers hold their subjects and the IDE holds the notifiers: let go of every registration so that cycles that
  // the plug-in left (a notifier never told Destroyed) do not outlive the IDE.
  Services->Notifiers.Clear();
  Debugger->Notifiers.Clear();
  Keyboard->Bindings.Clear();
  Keyboard->Keys.clear();
  ProjectManager->Creators.Clear();
  Theming->Notifiers.Clear();
  Modules->FileSystems.Clear();
  OptionsServices->Pages.clear();
  Desktop->Fields.clear();
  // Editors and projects have notifier lists of their own, which the services do not reach. The
  // walk covers the modules still listed.
  for (const auto &m : Modules->Modules)
    if (auto module = std::dynamic_pointer_cast<TFakeModule>(m)) {
      module->Notifiers.Clear();
      for (const auto &e : module->Editors)
        if (auto source = std::dynamic_pointer_cast<TFakeSourceEditor>(e))
          source->Notifiers.Clear();
    } else if (auto project = std::dynamic_pointer_cast<TFakeProject>(m)) {
      project->Notifiers.Clear();
    }
  if (Modules->Group)
    Modules->Group->Notifiers.Clear();
}

// The project is entered in the group and in the module list, so FindModule finds it too. The
// first one becomes active by direct assignment, without a log entry, callback or notification;
// ActivateProject provides those.
std::shared_ptr<TFakeProject> TFakeIde::AddProject(const std::string &fileName) {
  auto project = std::make_shared<TFakeProject>(fileName, Counter);
  const auto group = Group();
  group->Projects.push_back(project);
  if (!group->Active)
    group->Active = project;
  Modules->Modules.push_back(project);
  return project;
}

// The group switches first, so a notifier that handles ActiveProjectChanged and asks for the
// active project gets the new one.
void TFakeIde::ActivateProject(const std::shared_ptr<IOTAProject> &project) {
  Group()->SetActiveProject(project);
  Services->FileNotification(TFileNotification::ActiveProjectChanged, project ? project->GetFileName() : std::string());
}

// Notifiers hear FileClosing and then the project's destruction while it is still listed; a
// request to cancel is ignored. If it was active, the first remaining project takes over, or null,
// with no ActiveProjectChanged.
void TFakeIde::CloseProject(const std::shared_ptr<TFakeProject> &project) {
  Services->FileNotification(TFileNotification::FileClosing, project->GetFileName());
  project->NotifyDestroyed();
  const auto group = Group();
  std::erase(group->Projects, project);
  std::erase(Modules->Modules, project);
  if (group->Active == project)
    group->Active = group->Projects.empty() ? nullptr : group->Projects.front();
}

// The action is given this IDE and asks it for the active project in Execute, so it must not be
// executed after the IDE is gone.
std::shared_ptr<TFakeAction> TFakeIde::AddMainFormAction(const std::string &name) {
  return Native->MainForm->Add(std::make_shared<TFakeAction>(name, *this));
}

std::shared_ptr<TFakeComponent> TFakeIde::AddMainFormComponent(const std::string &name) {
  return Native->MainForm->Add(std::make_shared<TFakeComponent>(name));
}

// Null both when the name is unknown and when the component is not a fake action.
std::shared_ptr<TFakeAction> TFakeIde::MainFormAction(const std::string &name) const {
  return std::dynamic_pointer_cast<TFakeAction>(Native->MainForm->FindComponent(name));
}

} // namespace FakeIde
