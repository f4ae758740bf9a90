/*
 * Ties the plug-in to the IDE: the constructor creates the window and the engine and registers
 * menu items, shortcuts, notifiers and pages, and the destructor takes them back. IDE events
 * arrive through callbacks bound to a weak token, and the handlers pass them to the window, its
 * delegate or the engine. The window lives in a global that the IDE desktop may clear, so code
 * looks it up through Explorer() at the time of use and tests for null. The active test project is
 * tracked in FProject, with one notifier attached to it at a time.
 */
#include "Quorvex.Expert.h"

#include <algorithm>
#include <filesystem>

#include "Quorvex.Engine.Impl.h"
#include "Quorvex.Expert.Options.h"
#include "Quorvex.Resources.h"
#include "Quorvex.Utils.h"
#include "System/SysUtils.h"
#include "ToolsAPI.DebuggerNotifier.h"
#include "ToolsAPI.IDENotifier.h"
#include "ToolsAPI.KeyBinding.h"
#include "ToolsAPI.ModuleCreator.h"
#include "ToolsAPI.ProjectManagerMenu.h"
#include "Vcl/Classes.h"

namespace Quorvex {

using namespace ToolsAPI;

namespace {

// The window as the IDE desktop knows it: its address is registered, and the desktop may free it.
std::unique_ptr<TQuorvexForm> GQuorvexForm;
// Set as the constructor's last step and cleared as the destructor's first, so Current() does not
// hand out an expert that is half built or being torn down.
TQuorvexExpert *GCurrentExpert = nullptr; // not owned

constexpr const char *FormName = "QuorvexForm";
constexpr TShortCut ShortCutShiftAltF9 = 0x2000 | 0x8000 | 0x78; // 41080
constexpr TShortCut ShortCutAltF9 = 0x8000 | 0x78;               // 32888
constexpr int ProjectMenuPosition = 1500000;

// Null when the IDE offers no application services; callers must test for it.
Vcl::TMainLoop *MainLoop() {
  auto application = GetService<INTAApplicationServices>();
  return application ? &application->GetMainLoop() : nullptr;
}

} // namespace

std::string PluginTitle(const TFileVersion &v) {
  return "Quorvex " + std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Release) + "." +
         std::to_string(v.Build);
}

std::string AboutDescription() {
  return "Continuous unit testing integration for Delphi\r\n"
         "\r\n"
         "Made by the Quorvex developers\r\n"
         "Source, documentation and issues: the Quorvex repository\r\n"
         "\r\n"
         "Powered by:\r\n"
         "DelphiAST, Indy, JsonDataObjects, Virtual Treeview\r\n"
         "\r\n"
         "Thanks to everyone who reported a fault, tried a build or sent a fix.";
}

// Switches the define on or off in a semicolon-separated list: "DEBUG" becomes "DEBUG;QUORVEX",
// and "DEBUG;QUORVEX" becomes "DEBUG;". Separators are left in place when the define is removed,
// and an empty value becomes ";QUORVEX".
std::string ToggledDefineValue(const std::string &value) {
  constexpr std::string_view define = "QUORVEX";
  if (System::FindText(value, define) == std::string::npos)
    return value + ";" + std::string(define);
  std::string result;
  std::string_view rest = value;
  // Removes every occurrence, not just the first. With "A;QUORVEX;B" the match is at 2: "A;" is
  // copied, 2 + 7 characters are dropped, and the remaining ";B" is appended after the loop,
  // giving "A;;B".
  for (std::size_t at; (at = System::FindText(rest, define)) != std::string_view::npos;) {
    result.append(rest.substr(0, at));
    rest.remove_prefix(at + define.size());
  }
  return result.append(rest);
}

// ---- project manager menu

void TProjectMenuItemCreatorNotifier::AddMenu(const std::shared_ptr<IOTAProject> &project,
                                              const std::vector<std::string> &identList,
                                              TOTAProjectManagerMenuList &projectManagerMenuList, bool isMultiSelect) {
  // The item toggles one project's define, so a multiple selection gets no item; ToggleDefine
  // likewise accepts exactly one context.
  if (isMultiSelect || !project)
    return;
  const auto options = project->GetProjectOptions();
  // The define is stored in a build configuration, so a project whose options offer no
  // configurations cannot be toggled.
  if (!options || !Supports<IOTAProjectOptionsConfigurations>(options) || IsPackageProject(project))
    return;
  // The IDE asks for menus on many kinds of nodes; only the project node itself carries this
  // identifier.
  if (std::find(identList.begin(), identList.end(), "ProjectContainer") == identList.end())
    return;
  auto item = std::make_shared<TProjectManagerMenu>();
  item->SetCaption("Quorvex Project");
  item->SetEnabled(true);
  item->SetPosition(ProjectMenuPosition);
  item->SetChecked(IsTestProject(project));
  // Captures nothing, so the menu item may outlive the notifier and the expert; ToggleDefine looks
  // the expert up when it runs.
  item->OnExecute = [](const TOTAMenuContextList &contexts) { ToggleDefine(contexts); };
  projectManagerMenuList.push_back(item);
}

void TProjectMenuItemCreatorNotifier::ToggleDefine(const TOTAMenuContextList &menuContextList) {
  if (menuContextList.size() != 1)
    return;
  const auto context = Supports<IOTAProjectMenuContext>(menuContextList.front());
  if (!context)
    return;
  if (const auto project = context->GetProject()) {
    const auto configurations = Supports<IOTAProjectOptionsConfigurations>(project->GetProjectOptions());
    // The define goes into the base configuration. Without one nothing is changed, and the project
    // is not marked as modified.
    if (const auto base = configurations ? configurations->GetBaseConfiguration() : nullptr) {
      const std::string property = IsTMSWebProject(project) ? "TMSWebDefines" : "DCC_Define";
      base->SetValue(property, ToggledDefineValue(base->GetValue(property, false)));
      project->MarkModified();
    }
  }
  // Changing the define may turn the project into a test project or back, and the IDE reports no
  // change of the active project for that. The handler is therefore called directly to update the
  // window and the project notifier.
  if (TQuorvexExpert *expert = TQuorvexExpert::Current())
    expert->HandleActiveProjectChanged();
}

// ---- theming notifier

std::shared_ptr<TThemingServicesNotifier>
TThemingServicesNotifier::Create(const std::shared_ptr<IOTAIDEThemingServices> &services) {
  auto notifier = std::make_shared<TThemingServicesNotifier>(TToken{});
  if (services) {
    notifier->FServices = services;
    // AddNotifier needs the finished shared pointer, so this cannot happen in the constructor. The
    // index is kept because removal works by index.
    notifier->FNotifierIndex = services->AddNotifier(notifier);
  }
  return notifier;
}

void TThemingServicesNotifier::Destroyed() {
  const auto self = shared_from_this(); // the services may hold the last reference
  // FServices is emptied before the call, so a repeated or nested Destroyed finds null and removes
  // nothing twice.
  if (auto services = std::exchange(FServices, nullptr); services && FNotifierIndex >= 0)
    services->RemoveNotifier(FNotifierIndex);
}

void TThemingServicesNotifier::ChangedTheme() {
  if (TQuorvexForm *form = TQuorvexExpert::Explorer())
    form->ApplyTheme();
}

// ---- expert

template <class F> auto TQuorvexExpert::Guarded(F f) const {
  // Wraps a member function as a callback that holds the expert only through a weak token. The
  // destructor resets the token, after which a callback the IDE still keeps returns without
  // touching the expert. The token carries a plain pointer and does not keep the expert alive, so
  // the expert must not be destroyed on another thread during a call.
  return [token = std::weak_ptr<TToken>(FToken), f](auto &&...args) {
    if (auto alive = token.lock())
      (alive->Expert->*f)(std::forward<decltype(args)>(args)...);
  };
}

// FToken is created in the initializer list because the registrations below bind their callbacks
// to it. EnsureExplorer runs before them so that the window and the engine exist when the first
// event arrives; it throws when the application services are missing, and that leaves the
// constructor.
TQuorvexExpert::TQuorvexExpert(const TPluginBuild &build)
    : FBuild(build), FToken(std::make_shared<TToken>(TToken{this})) {
  try {
    FHistory = std::make_unique<TRunHistory>();
  } catch (const std::exception &) {
    // A history that cannot be opened (no data directory, a damaged or newer file) costs only the history.
  }
  EnsureExplorer();
  FModuleServices = GetService<IOTAModuleServices>();
  AddViewMenuItem();

  AddKeyBinding("RunSelectedTests", "Run selected tests", ShortCutShiftAltF9, &TQuorvexForm::actRunSelectedTests);
  AddKeyBinding("RunTestAtCursor", "Run test at cursor", ShortCutAltF9, &TQuorvexForm::actDebugTestAtCursor);

  auto debugger = TDebuggerNotifier::Create(GetService<IOTADebuggerServices>());
  debugger->OnProcessDestroyed = Guarded(&TQuorvexExpert::HandleProcessDestroyed);
  FNotifiers.push_back(debugger);

  auto files = TIDENotifier::Create(GetService<IOTAServices>());
  files->OnFileNotification = Guarded(&TQuorvexExpert::HandleFileNotification);
  FNotifiers.push_back(files);

  FTitle = PluginTitle(FBuild.Version);
  if (auto about = GetService<IOTAAboutBoxServices>())
    FAboutBoxIndex = about->AddPluginInfo(FTitle, AboutDescription(), LoadBitmapResource("QuorvexLogo"));
  if (auto splash = GetService<IOTASplashScreenServices>())
    splash->AddPluginBitmap(FTitle, LoadBitmapResource("QuorvexLogo"));

  if (auto application = GetService<INTAApplicationServices>()) {
    auto options = TQuorvexOptions::Create(GetService<INTAEnvironmentOptionsServices>(), application->GetDialogs());
    // Looks the window up on each call instead of capturing it, since the desktop may have freed
    // it or OpenExplorer may have made a new one.
    options->OnApplySettings = [](const TQuorvexSettings &settings) {
      if (TQuorvexForm *form = Explorer())
        form->ApplySettings(settings);
    };
    FNotifiers.push_back(options);
  }

  if (auto projectManager = GetService<IOTAProjectManager>())
    FProjectMenuIndex = projectManager->AddMenuItemCreatorNotifier(std::make_shared<TProjectMenuItemCreatorNotifier>());

  // Needs both the build's theming flag and theming enabled in the IDE at this moment; it is not
  // checked again later.
  if (FBuild.Theming)
    if (auto theming = GetService<IOTAIDEThemingServices>(); theming && theming->IDEThemingEnabled())
      FNotifiers.push_back(TThemingServicesNotifier::Create(theming));

  if (FModuleServices)
    FFileSystemIndex = FModuleServices->AddFileSystem(std::make_shared<TTextFileSystem>());

  GCurrentExpert = this;
}

// The order matters: callbacks are disabled first, then the registrations are withdrawn, and only
// then are the window and the engine released. FModuleServices goes last because removing the file
// system still needs it.
TQuorvexExpert::~TQuorvexExpert() {
  if (GCurrentExpert == this)
    GCurrentExpert = nullptr;
  FToken.reset(); // handlers still held by the IDE do nothing from here on

  if (FViewMenuItem)
    if (auto parent = FViewMenuItem->GetParent())
      parent->Remove(FViewMenuItem);
  FViewMenuItem.reset();

  for (const auto &notifier : FNotifiers) {
    try {
      notifier->Destroyed();
    } catch (...) {
      // One registration that fails to go must not keep the others in place.
    }
  }
  FNotifiers.clear();

  // A negative index means that the registration was not made, so there is nothing to remove; the
  // same holds for the two indexes below.
  if (FProjectMenuIndex >= 0)
    if (auto projectManager = GetService<IOTAProjectManager>())
      projectManager->RemoveMenuItemCreatorNotifier(FProjectMenuIndex);
  DetachProjectNotifier();
  FProject.reset();
  // Editors that are still open would otherwise call into a plug-in that is no longer loaded.
  for (const auto &weak : FEditorNotifiers)
    if (auto notifier = weak.lock())
      notifier->Destroyed();
  FEditorNotifiers.clear();

  if (FAboutBoxIndex >= 0)
    if (auto about = GetService<IOTAAboutBoxServices>())
      about->RemovePluginInfo(FAboutBoxIndex);
  if (FModuleServices && FFileSystemIndex >= 0)
    FModuleServices->RemoveFileSystem(FFileSystemIndex);

  // The window was given the engine and a plain pointer to FHistory, so it goes before both;
  // FHistory is a member and is destroyed after this body.
  FreeExplorer();
  FListenerDelegate.reset();
  FEngine.reset();
  FModuleServices.reset();
}

TQuorvexExpert *TQuorvexExpert::Current() { return GCurrentExpert; }

TQuorvexForm *TQuorvexExpert::Explorer() { return GQuorvexForm.get(); }

void TQuorvexExpert::AddViewMenuItem() {
  auto native = GetService<INTAServices>();
  const auto mainMenu = native ? native->GetMainMenu() : nullptr;
  if (!mainMenu)
    return;
  std::shared_ptr<INTAMenuItem> views;
  // The Views menu is found by its component name, which does not depend on the caption. Without
  // it the plug-in runs with no menu item, which is why the destructor tests FViewMenuItem.
  for (int i = 0; i < mainMenu->GetCount() && !views; ++i)
    if (auto item = mainMenu->GetItem(i); item && item->GetName() == "ViewsMenu")
      views = item;
  if (!views)
    return;
  FViewMenuItem =
      native->CreateMenuItem("QuorvexExplorerItem", "Quorvex Explorer", Guarded(&TQuorvexExpert::OpenExplorer));
  if (auto images = native->GetImageList())
    FViewMenuItem->SetImageIndex(images->AddIcon(ExplorerIcon()));
  views->Add(FViewMenuItem);
}

void TQuorvexExpert::AddKeyBinding(const std::string &name, const std::string &displayName, TShortCut shortCut,
                                   Vcl::TAction &(TQuorvexForm::*action)()) {
  auto binding = TKeyBinding::Create();
  binding->BindingType = TBindingType::Partial;
  binding->Name = name;
  binding->DisplayName = displayName;
  binding->ShortCut = shortCut;
  binding->KeyProc = [token = std::weak_ptr<TToken>(FToken), action](const IOTAKeyContext &, TShortCut,
                                                                     TKeyBindingResult &result) {
    // Set before the token is tested, so the key counts as handled even when the expert or the
    // window is gone.
    result = TKeyBindingResult::Handled;
    if (token.expired())
      return;
    // The action is fetched from the current window at each key press, so the shortcut keeps
    // working after the window was recreated.
    if (TQuorvexForm *form = Explorer())
      (form->*action)().Execute();
  };
  binding->Install(GetService<IOTAKeyboardServices>());
  FNotifiers.push_back(binding);
}

// Creates the window and its engine together, or does nothing while a window exists. OpenExplorer
// calls it again because the desktop may have freed the window; a new engine then replaces the one
// in FEngine.
void TQuorvexExpert::EnsureExplorer() {
  if (GQuorvexForm)
    return;
  auto application = GetService<INTAApplicationServices>();
  // Checked before anything is created, so a failure leaves neither a window nor an engine behind.
  if (!application)
    throw std::runtime_error("Quorvex: the IDE offers no application services (main loop, dialogs)");
  GQuorvexForm = std::make_unique<TQuorvexForm>(nullptr, TIdeFeatures{FBuild.Theming});
  FEngine = TQuorvexEngine::Create(application->GetMainLoop(), application->GetDialogs());
  GQuorvexForm->SetEngine(FEngine);
  // Null when the history could not be opened. The window does not own it.
  GQuorvexForm->SetHistory(FHistory.get());
  FEngine->SetOnProcessEnded(Guarded(&TQuorvexExpert::HandleTestProcessEnded));
  GQuorvexForm->LoadState();
  if (FBuild.Theming)
    GQuorvexForm->ApplyTheme();
  FListenerDelegate = GQuorvexForm->Delegate();
  if (auto desktop = GetService<INTADesktopServices>()) {
    // The desktop gets the address of the global pointer and a callback that clears it, so after
    // the desktop frees the window Explorer() returns null instead of a dangling pointer.
    desktop->RegisterFieldAddress(FormName, &GQuorvexForm, [] { GQuorvexForm.reset(); });
    desktop->RegisterDesktopFormClass("TQuorvexForm", FormName, FormName);
  }
}

void TQuorvexExpert::OpenExplorer() {
  EnsureExplorer();
  GQuorvexForm->ShowExplorer();
}

void TQuorvexExpert::FreeExplorer() {
  if (!GQuorvexForm)
    return;
  // The desktop must forget the address before the window is destroyed, or it could still act on
  // it after the plug-in is gone.
  if (auto desktop = GetService<INTADesktopServices>())
    desktop->UnregisterFieldAddress(&GQuorvexForm);
  GQuorvexForm.reset();
}

// ---- IDE events

void TQuorvexExpert::HandleFileNotification(TFileNotification notifyCode, const std::string &fileName, bool &) {
  switch (notifyCode) {
  case TFileNotification::FileOpened:
    HandleFileOpened(fileName);
    break;
  case TFileNotification::FileClosing:
    HandleFileClosing(fileName);
    break;
  case TFileNotification::ActiveProjectChanged:
    HandleActiveProjectChanged();
    break;
  default:
    break;
  }
}

// Attaches a notifier to each source editor of the opened module; other editors, such as form
// designers, are skipped. The notifiers are remembered only weakly, so that the destructor can
// detach those whose editors are still open.
void TQuorvexExpert::HandleFileOpened(const std::string &fileName) {
  const auto module = FModuleServices ? FModuleServices->FindModule(fileName) : nullptr;
  if (!module)
    return;
  // Drops the entries of editors closed since the last call, so the list does not grow with every
  // file opened.
  std::erase_if(FEditorNotifiers, [](const auto &weak) { return weak.expired(); });
  for (int i = 0; i < module->GetModuleFileCount(); ++i) {
    auto source = Supports<IOTASourceEditor>(module->GetModuleFileEditor(i));
    if (!source)
      continue;
    auto notifier = TEditorNotifier::Create(source);
    // The save event has no arguments, so the file name is bound here for HandleSourceSaved.
    notifier->OnAfterSave = [saved = Guarded(&TQuorvexExpert::HandleSourceSaved), file = source->GetFileName()] {
      saved(file);
    };
    notifier->OnModified = Guarded(&TQuorvexExpert::HandleSourceModified);
    FEditorNotifiers.push_back(notifier);
  }
}

void TQuorvexExpert::HandleFileClosing(const std::string &fileName) {
  const auto testProject = FindTestProject();
  const auto delegate = Delegate();
  if (testProject && fileName == testProject->GetFileName()) {
    if (delegate)
      delegate->SetProject(testProject);
  } else if (!testProject) {
    // With no test project left, closing a Delphi or C++Builder project file clears the window's
    // project; closing any other file does not.
    const std::string extension = std::filesystem::path(fileName).extension().string();
    if ((System::SameText(extension, ".dproj") || System::SameText(extension, ".cbproj")) && delegate)
      delegate->SetProject(nullptr);
  }
  // Releases the tracked project when its own file closes, so the expert does not keep a closed
  // project alive.
  if (FProject && FProject->GetFileName() == fileName) {
    DetachProjectNotifier();
    FProject.reset();
  }
}

// Brings the window and the project notifier in line with the current test project, which may be
// null. It may run repeatedly for the same project: the old notifier is detached before a new one
// is attached, so a save is not reported twice.
void TQuorvexExpert::HandleActiveProjectChanged() {
  const auto testProject = FindTestProject();
  if (const auto delegate = Delegate())
    delegate->SetProject(testProject);
  if (FProject)
    DetachProjectNotifier();
  if (testProject) {
    FProjectNotifier = TProjectNotifier::Create(testProject);
    FProjectNotifier->OnAfterSave = [saved = Guarded(&TQuorvexExpert::HandleSourceSaved),
                                     file = testProject->GetFileName()] { saved(file); };
    FProjectNotifier->OnModified = Guarded(&TQuorvexExpert::HandleProjectModified);
    // The compile notifier belongs to the IDE, not to a project, so it is added once, with the
    // first test project, and stays until the expert is destroyed. Adding it on each project
    // change would report each compile several times.
    if (!FCompileNotifierAdded) {
      auto compiles = TIDENotifier::Create(GetService<IOTAServices>());
      compiles->OnBeforeCompile = Guarded(&TQuorvexExpert::HandleBeforeCompile);
      compiles->OnAfterCompile = Guarded(&TQuorvexExpert::HandleAfterCompile);
      FNotifiers.push_back(compiles);
      FCompileNotifierAdded = true;
    }
  }
  FProject = testProject;
}

void TQuorvexExpert::HandleBeforeCompile(const std::shared_ptr<IOTAProject> &project, bool isCodeInsight,
                                         bool &cancel) {
  // Code insight compiles in the background while the developer types; letting those through could
  // raise the engine's question about a running test. The engine reports a refusal through cancel.
  if (!isCodeInsight && FEngine)
    FEngine->BeforeCompile(project, cancel);
}

void TQuorvexExpert::HandleAfterCompile(const std::shared_ptr<IOTAProject> &project, bool succeeded,
                                        bool isCodeInsight) {
  // Only a real compile of the current test project counts; the comparison is by object, not by
  // file name.
  if (isCodeInsight || !project || project != FindTestProject())
    return;
  // The engine is looked up when the call runs: the expert (or its engine) may be gone by then.
  auto call = [token = std::weak_ptr<TToken>(FToken), succeeded] {
    if (auto alive = token.lock(); alive && alive->Expert->FEngine)
      alive->Expert->FEngine->AfterCompile(succeeded);
  };
  // The engine works on the main loop, so a notification from another thread is queued there. On
  // the main thread, or without a loop, the call runs at once.
  Vcl::TMainLoop *loop = MainLoop();
  if (!loop || loop->InMainThread())
    call();
  else
    loop->Queue(std::move(call));
}

// Serves both source editors and the project file. The window learns the file name before the
// engine is told of the save, so it knows what changed when a save-triggered run asks it for
// tests.
void TQuorvexExpert::HandleSourceSaved(const std::string &fileName) {
  if (TQuorvexForm *form = Explorer())
    form->SourceSaved(fileName);
  if (FEngine)
    FEngine->Saved();
}

void TQuorvexExpert::HandleSourceModified() {
  if (FEngine)
    FEngine->Modified();
}

void TQuorvexExpert::HandleProjectModified() {
  // An edit may have added or removed the define, so the project is tested again instead of being
  // assumed to be a test project.
  if (TQuorvexForm *form = Explorer())
    form->UpdateActions(IsTestProject(FProject));
}

// Handles processes reported by the debugger services, while HandleTestProcessEnded also serves
// the engine's own process event. Without end information only the plain TestsFinished can be
// sent.
void TQuorvexExpert::HandleProcessDestroyed(const std::shared_ptr<IOTAProcess> &process) {
  // A host that knows how the process ended lets the window name the tests it was running.
  if (const auto end = Supports<IOTAProcessEnd>(process)) {
    HandleTestProcessEnded(end->GetProcessEnd());
    return;
  }
  DeliverQueuedResults();
  if (const auto delegate = Delegate())
    delegate->TestsFinished();
}

void TQuorvexExpert::HandleTestProcessEnded(const TOTAProcessEnd &end) {
  DeliverQueuedResults();
  if (TQuorvexForm *form = Explorer())
    form->TestProcessEnded(end);
}

void TQuorvexExpert::DeliverQueuedResults() {
  // The process had its answers as soon as its posts were queued, so what it sent last (its results, the end of its
  // run) may still wait for the main loop: the window takes it all in first, or it would close a run that finished.
  if (TQuorvexForm *form = Explorer())
    for (const auto &listener : form->Listeners())
      listener->DeliverQueued();
}

// Empties the member before calling Destroyed, so calling this without a notifier, or twice, does
// nothing.
void TQuorvexExpert::DetachProjectNotifier() {
  if (auto notifier = std::exchange(FProjectNotifier, nullptr))
    notifier->Destroyed();
}

} // namespace Quorvex
