/*
 * Puts a set of host services between a plug-in library and an IDE that is reached through a
 * struct of C callbacks. The constructor copies the callbacks, builds and publishes the services,
 * hooks their events and loads the plug-in last, so the services are there when its code first
 * runs. IDE events then enter through the public methods and are passed to notifiers, editor or
 * debugger, at once or queued on the loop that Pump drives. What the plug-in does in return is
 * gathered in flags and sent back when the outermost TEntry ends. FFromIde keeps the IDE's own
 * editor events from returning to it as navigation.
 */
#include "Shim.h"

#include "HostEditor.h"
#include "HostMainForm.h"

#include "System/Environment.h"
#include "System/ScopeGuard.h"
#include "ToolsAPI/DockForm.h"
#include "Vcl/ComCtrls.h"
#include "Vcl/Dialogs.h"
#include "Vcl/Forms.h"
#include "Vcl/StdCtrls.h"
#include "VirtualTrees/VirtualTrees.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

namespace Lazarus {

namespace fs = std::filesystem;
using namespace ToolsAPI;

// Message boxes through the IDE's callback; without one, the first button answers (as a terminal host's lines do).
class TShim::TDialogs final : public Vcl::TDialogService {
public:
  explicit TDialogs(const QxHostCallbacks &callbacks) : FCallbacks(callbacks) {}
  Vcl::TModalResult MessageDlg(const std::string &msg, Vcl::TMsgDlgType type, Vcl::TMsgDlgButtons buttons) override {
    using Vcl::TMsgDlgBtn;
    // The bit values are the ones the IDE's callback receives and answers with. The order matters
    // only through the values: the lowest set bit counts as the first button.
    static constexpr std::pair<TMsgDlgBtn, int> Bits[] = {
        {TMsgDlgBtn::mbYes, 1}, {TMsgDlgBtn::mbNo, 2}, {TMsgDlgBtn::mbOK, 4}, {TMsgDlgBtn::mbCancel, 8}};
    int bits = 0;
    for (const auto &[button, bit] : Bits)
      if (buttons.Contains(button))
        bits |= bit;
    // A box with none of these four buttons still needs an answer, so it is shown with OK alone.
    if (bits == 0)
      bits = 4;
    // Keeps the lowest set bit: Yes and Cancel give 1 | 8 = 9, and 9 & -9 = 1, so Yes; OK and
    // Cancel give 12, so 4, OK.
    int pressed = bits & -bits; // the first button
    if (FCallbacks.message_box) {
      int kind = 2;
      switch (type) {
      case Vcl::TMsgDlgType::mtWarning:
        kind = 0;
        break;
      case Vcl::TMsgDlgType::mtError:
        kind = 1;
        break;
      case Vcl::TMsgDlgType::mtConfirmation:
        kind = 3;
        break;
      default:
        break;
      }
      pressed = FCallbacks.message_box(FCallbacks.context, msg.c_str(), kind, bits);
    }
    for (const auto &[button, bit] : Bits)
      if (pressed == bit)
        return Vcl::ModalResultOf(button);
    // Reached when the callback's answer is not exactly one of the four bits, such as 0 for a box
    // closed without a button.
    return Vcl::TModalResult::mrCancel;
  }

private:
  // Refers to the shim's own copy of the callbacks, which is declared before the dialogs there and
  // so outlives them.
  const QxHostCallbacks &FCallbacks;
};

namespace {

// The plug-in is looked for beside this library, not beside the IDE's program.
std::string PluginPath(const std::string &given) {
  // dladdr is asked about a function of this library, so the path it gives is this library's. If
  // it finds nothing, FindPlugin gets an empty directory.
  Dl_info info{};
  const bool found = dladdr(reinterpret_cast<void *>(&qx_shim_create), &info) && info.dli_fname;
  return Host::FindPlugin(given, found ? fs::path(info.dli_fname).parent_path().string() : std::string());
}

// Visits the control itself before its children, depth first, so a parent is handled ahead of what
// it holds.
template <class F> void ForEachControl(Vcl::TControl &control, const F &f) {
  f(control);
  if (auto *win = dynamic_cast<Vcl::TWinControl *>(&control))
    for (std::size_t i = 0; i < win->ControlCount(); ++i)
      ForEachControl(win->Controls(i), f);
}

// Serves both as the name the form is found by and as the name given to the IDE in show_window.
constexpr const char *ExplorerFormName = "QuorvexForm";

} // namespace

// The count is raised before the entry does its work, so inside a single entry FDepth is 1 and
// anything higher means a nested one.
TShim::TEntry::TEntry(TShim &shim) : FShim(shim) { ++FShim.FDepth; }

// Only the outermost entry reports back: with two nested, the inner one takes FDepth from 2 to 1
// and does nothing more. An exception leaving a destructor would end the process, so it is logged
// here instead.
TShim::TEntry::~TEntry() {
  if (--FShim.FDepth == 0) {
    try {
      FShim.AfterPlugin();
    } catch (const std::exception &e) {
      FShim.Log(e.what());
    }
  }
}

TShim::TShim(const QxHostCallbacks &callbacks, const std::string &pluginPath) : FCallbacks{} {
  // Copies no more than both sides know. An IDE with a shorter struct leaves the remaining
  // callbacks null from the initialisation above, which is why each is tested before it is called.
  std::memcpy(&FCallbacks, &callbacks, std::min<std::size_t>(callbacks.size, sizeof(QxHostCallbacks)));
  FCallbacks.size = sizeof(QxHostCallbacks);
  FDialogs = std::make_unique<TDialogs>(FCallbacks);
  FIde = std::make_unique<Host::THostIde>("Lazarus", [this](const std::string &text) { Log(text); });
  FIde->SetDialogs(FDialogs.get());
  FIde->SetIdeProject(IdeProject());
  // Work run from the loop has no caller that could take its exception. Rethrowing it here is the
  // way to reach its message, and the last handler covers types not derived from std::exception.
  FIde->Loop().OnException = [this](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception &e) {
      Log(std::string("Quorvex: ") + e.what());
    } catch (...) {
      Log("Quorvex: an unknown error");
    }
  };

  // Published ahead of the service lookup below and of the plug-in's loading at the end of the
  // constructor.
  FIde->Publish();
  // The IDE builds and runs: its run commands replace the host's own Free Pascal builds.
  const auto native = GetService<INTAServices>();
  const auto form = std::dynamic_pointer_cast<Host::THostMainForm>(native ? native->GetMainForm() : nullptr);
  if (!form)
    throw std::runtime_error("the host has no main form for the run commands");
  form->Add(std::make_shared<Host::THostAction>(Host::THostBuild::RunNoDebugActionName,
                                                [this] { return RunCommand(false); }));
  form->Add(std::make_shared<Host::THostAction>(Host::THostBuild::RunActionName, [this] { return RunCommand(true); }));
  // Only marks that navigation is due; AfterPlugin sends it once the entry ends, with the cursor
  // where the plug-in finally left it. Several modules shown in one entry thus give one
  // navigation, to the top view.
  FIde->Editor().OnModuleShown = [this](const std::shared_ptr<Host::THostModule> &) {
    if (!FFromIde)
      FNavigate = true;
  };
  FIde->Editor().OnError = [this](const std::string &message) { Log("Quorvex: " + message); };
  // The IDE's messages say what became of the programs started here.
  FIde->Build().OnProcessStarted = [this](const Host::TTestProcess &process) {
    Log("Quorvex: started " + process.ExeName);
  };
  FIde->Build().OnProcessEnded = [this](const Host::TTestProcess &process) {
    // An empty Exit means that the program never ran, so Error is told instead. The output is
    // added for a failed start or an ending other than a normal exit, and is cut to its first 4096
    // bytes.
    std::string text = "Quorvex: " + process.ExeName + " ";
    text += process.Exit ? Host::DescribeExit(*process.Exit) : "could not be started: " + process.Error;
    Log(text);
    if (!process.Output.empty() && (!process.Exit || process.Exit->Kind != Host::TProcessExit::TKind::Exited))
      Log(process.Output.substr(0, 4096)); // what a program that crashed printed says where it was
  };

  // Loading runs plug-in code, so it counts as an entry too. When this goes out of scope at the
  // end of the constructor, AfterPlugin tells the IDE about a window or module the plug-in has
  // already shown.
  const TEntry entry(*this);
  FPlugin = std::make_unique<Host::TPlugin>(PluginPath(pluginPath));
}

TShim::~TShim() {
  // What the plug-in left queued holds its code: dropped after it ended, before it is unloaded.
  FOptionFrames.clear();
  // The services and dialogs are still alive here, since members are destroyed after this body, so
  // the plug-in can use them while it terminates.
  if (FPlugin) {
    FPlugin->Terminate();
    FIde->Loop().Shutdown();
    FPlugin.reset();
  }
}

// Asks with 256 bytes first and, if that is too small, once more with the size the IDE named. The
// callback returns the full length without the closing zero, or a negative number for no value.
// For 300 characters the first call returns 300, which is not below 256; the second gets 301
// bytes, and 300 < 301 ends the search. A value that grows between the two calls is given up with
// a log line, as is one of 1 << 20 or more.
std::optional<std::string> TShim::AskIde(const std::string &what,
                                         const std::function<std::int32_t(char *, std::int32_t)> &ask) const {
  // Longer values are no paths or options a build would use.
  constexpr std::int32_t Longest = 1 << 20;
  std::string value(256, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::int32_t length = ask(value.data(), static_cast<std::int32_t>(value.size()));
    if (length < 0)
      return std::nullopt;
    // Strictly less, because the closing zero needs a byte as well: a length of 256 in 256 bytes
    // means that the text was cut.
    if (length < static_cast<std::int32_t>(value.size())) {
      value.resize(static_cast<std::size_t>(length));
      return value;
    }
    if (length >= Longest)
      break;
    value.assign(static_cast<std::size_t>(length) + 1, '\0');
  }
  Log("Quorvex: " + what + " is left as the project file has it: its value is too long or keeps growing");
  return std::nullopt;
}

// Sets a function only where the IDE has the callback, so an empty one tells the services that the
// IDE cannot be asked. The functions capture this, which owns the services they are given to.
Hosts::TIdeProject TShim::IdeProject() {
  Hosts::TIdeProject ide;
  if (FCallbacks.macro_value)
    ide.Macro = [this](std::string_view name) {
      // A string_view need not end in a zero, so the C callback gets a copy that does.
      const std::string asked(name);
      return AskIde("the IDE's macro " + asked, [&](char *buffer, std::int32_t size) {
        return FCallbacks.macro_value(FCallbacks.context, asked.c_str(), buffer, size);
      });
    };
  if (FCallbacks.project_option)
    ide.Option = [this](const std::string &project, std::string_view mode, std::string_view option) {
      const std::string modeName(mode), optionName(option);
      return AskIde("the option " + optionName + " of build mode " + modeName, [&](char *buffer, std::int32_t size) {
        return FCallbacks.project_option(FCallbacks.context, project.c_str(), modeName.c_str(), optionName.c_str(),
                                         buffer, size);
      });
    };
  if (FCallbacks.set_project_option)
    ide.SetOption = [this](const std::string &project, std::string_view mode, std::string_view option,
                           std::string_view value) {
      // The temporary strings live until the end of the whole expression, so their pointers hold
      // throughout the call.
      return FCallbacks.set_project_option(FCallbacks.context, project.c_str(), std::string(mode).c_str(),
                                           std::string(option).c_str(), std::string(value).c_str()) != 0;
    };
  return ide;
}

void TShim::Log(const std::string &text) const {
  if (FCallbacks.log)
    FCallbacks.log(FCallbacks.context, text.c_str());
}

// There is one slot for the kept text: the next call replaces it and ends the life of the pointer
// returned before. A caller that needs two texts has to copy the first.
const char *TShim::Keep(std::string text) {
  FKept = std::move(text);
  return FKept.c_str();
}

// Runs the queued work, including compile results and program starts. The entry around this call
// accounts for a depth of 1, so only 2 or more means nesting. A budget of zero or less is raised
// to one millisecond.
void TShim::Pump(int budgetMs) {
  if (FDepth > 1) // the IDE processes messages inside one of our calls: the plug-in is not re-entered
    return;
  FIde->Loop().Poll(std::chrono::milliseconds(std::max(1, budgetMs)));
}

void TShim::AfterPlugin() {
  if (FNavigate && FCallbacks.open_file_at) {
    // Cleared before the callback: the IDE may call in again while it opens the file, and the end
    // of that entry, back at depth zero, would otherwise navigate a second time.
    FNavigate = false;
    if (const auto view = FIde->Editor().GetTopView())
      if (const auto buffer = view->GetBuffer()) {
        const TOTAEditPos pos = view->GetCursorPos();
        FCallbacks.open_file_at(FCallbacks.context, buffer->GetFileName().c_str(), pos.Line, pos.Col);
      }
  }
  const TDockableForm *form = FIde->FindForm(ExplorerFormName);
  // Has three states: no form, hidden and visible. Starting from no form, a form created hidden is
  // a change and is told as false; a visible form that is destroyed is told as false too.
  const std::optional<bool> shown = form ? std::optional<bool>(form->Visible()) : std::nullopt;
  if (shown == FExplorerShown)
    return;
  // Stored before show_window is called, so an entry made from inside that callback sees no change
  // and does not report it again.
  FExplorerShown = shown;
  FControls.Touch();
  if (FCallbacks.show_window)
    FCallbacks.show_window(FCallbacks.context, ExplorerFormName, shown.value_or(false));
}

// Returns false when the IDE offers no run callback or no project is active, and otherwise whether
// the IDE accepted. The mode stays empty if the project has no active configuration.
bool TShim::RunCommand(bool debug) {
  if (!FCallbacks.run_project)
    return false;
  const auto modules = GetService<IOTAModuleServices>();
  const auto project = modules ? modules->GetActiveProject() : nullptr;
  if (!project)
    return false;
  std::string mode;
  if (const auto configurations = Supports<IOTAProjectOptionsConfigurations>(project->GetProjectOptions()))
    if (const auto active = configurations->GetActiveConfiguration())
      mode = active->GetName();
  return FCallbacks.run_project(FCallbacks.context, debug ? 1 : 0, mode.c_str()) != 0;
}

void TShim::ProjectOpened(const std::string &projectFile) {
  if (projectFile.empty())
    return;
  FIde->OpenProject(projectFile);
}

// Follows a switch already made in the IDE. Names are compared without regard to case, so "debug"
// finds "Debug". Notifiers hear of it only if the active configuration really changes; being told
// the current mode again does nothing.
void TShim::BuildModeChanged(const std::string &mode) {
  const auto modules = GetService<IOTAModuleServices>();
  const auto project = modules ? modules->GetActiveProject() : nullptr;
  const auto configurations =
      Supports<IOTAProjectOptionsConfigurations>(project ? project->GetProjectOptions() : nullptr);
  if (!configurations)
    throw std::invalid_argument("no project is open");
  for (int i = 0; i < configurations->GetConfigurationCount(); ++i) {
    const auto configuration = configurations->GetConfiguration(i);
    if (!System::SameText(configuration->GetName(), mode))
      continue;
    if (configurations->GetActiveConfiguration() != configuration) {
      configurations->SetActiveConfiguration(configuration);
      bool cancel = false;
      FIde->Notifiers().FileNotification(TFileNotification::ActiveProjectChanged, project->GetFileName(), cancel);
    }
    return;
  }
  throw std::invalid_argument("the project has no build mode '" + mode + "'");
}

// Runs the notifiers at once, because the IDE waits for the answer: true means that one of them
// asked to cancel the build.
bool TShim::BeforeCompile() {
  const auto modules = GetService<IOTAModuleServices>();
  bool cancel = false;
  FIde->Notifiers().BeforeCompile(modules ? modules->GetActiveProject() : nullptr, false, cancel);
  return cancel;
}

void TShim::AfterCompile(bool succeeded) {
  // As a build that finishes later: after the command that started it has returned.
  FIde->Loop().Queue([this, succeeded] {
    // The active project is looked up when the queued call runs, not when the build ended, so it
    // is the one active at that later time.
    const auto modules = GetService<IOTAModuleServices>();
    FIde->Notifiers().AfterCompile(modules ? modules->GetActiveProject() : nullptr, succeeded, false);
  });
}

void TShim::ProgramBuilt(const std::string &exeName) {
  // The name is captured by value, since the caller's string may be gone by the time the loop gets
  // here.
  FIde->Loop().Queue([this, exeName] { FIde->Build().StartBuiltProgram(exeName); });
}

// Stands for the IDE's session with a process of id 0 and the project's target name, or an empty
// name without a project. An end with no current process is ignored.
void TShim::DebugSession(bool running) {
  auto &debugger = FIde->Debugger();
  if (running) {
    std::string exe;
    const auto modules = GetService<IOTAModuleServices>();
    if (const auto project = modules ? modules->GetActiveProject() : nullptr)
      if (const auto options = project->GetProjectOptions())
        exe = options->GetTargetName();
    debugger.ProcessCreated(std::make_shared<Host::THostProcess>(0, exe), true);
  } else if (const auto current = debugger.GetCurrentProcess())
    debugger.ProcessDestroyed(current);
}

// FFromIde is set for the whole call and put back by the guard on every way out, exceptions
// included. Equal text makes no edit, so repeating the same contents does not mark a change.
void TShim::EditorChanged(const std::string &fileName, std::string text) {
  const auto saved = System::SaveAndSet(FFromIde, true);
  const auto module = FIde->Editor().OpenModule(fileName);
  if (module->Text() != text)
    module->Edit(std::move(text));
}

void TShim::EditorSaved(const std::string &fileName) {
  const auto saved = System::SaveAndSet(FFromIde, true);
  auto &editor = FIde->Editor();
  const auto module = editor.OpenModule(fileName);
  // The module is given what is now on disk rather than the buffer's text, read up to the editor's
  // size limit.
  module->Saved(Host::ReadFileBounded(fileName, editor.MaxFileSize()));
}

void TShim::EditorCursor(const std::string &fileName, int line, int column) {
  const auto saved = System::SaveAndSet(FFromIde, true);
  auto &editor = FIde->Editor();
  const auto module = editor.OpenModule(fileName);
  editor.ShowModule(module);
  // Columns are 16 bits wide in TOTAEditPos, so the value is clamped before the cast: 40000
  // becomes 32767 instead of wrapping to a negative number, and 0 becomes 1. Lines have only the
  // lower bound.
  module->View()->SetCursorPos(TOTAEditPos{static_cast<std::int16_t>(std::clamp(column, 1, 32767)), std::max(1, line)});
}

// Searches the top level of the main menu by component name, not by caption. Null stands for no
// services, no menu bar or no such item, and the menu methods below turn it into 0, an empty text
// or false.
std::shared_ptr<INTAMenuItem> TShim::Menu(const std::string &name) const {
  const auto native = GetService<INTAServices>();
  const auto bar = native ? native->GetMainMenu() : nullptr;
  for (int i = 0, count = bar ? bar->GetCount() : 0; i < count; ++i)
    if (const auto item = bar->GetItem(i); item && item->GetName() == name)
      return item;
  return nullptr;
}

int TShim::MenuCount(const std::string &menu) const {
  const auto item = Menu(menu);
  return item ? item->GetCount() : 0;
}

std::string TShim::MenuCaption(const std::string &menu, int index) const {
  const auto item = Menu(menu);
  const auto sub = item ? item->GetItem(index) : nullptr;
  return sub ? sub->GetCaption() : std::string();
}

// True says that the item was there and was clicked, not that its command achieved anything.
bool TShim::MenuClick(const std::string &menu, int index) {
  const auto item = Menu(menu);
  const auto sub = item ? item->GetItem(index) : nullptr;
  if (!sub)
    return false;
  sub->Click();
  return true;
}

ToolsAPI::TOTAProjectManagerMenuList TShim::ProjectMenu() const {
  const auto modules = GetService<IOTAModuleServices>();
  const auto project = modules ? modules->GetActiveProject() : nullptr;
  return project ? FIde->ProjectMenus(project, {"ProjectContainer"}) : ToolsAPI::TOTAProjectManagerMenuList{};
}

// The index applies to a list built anew here, so it matches what the IDE showed only if the
// plug-in still offers the same items in the same order.
bool TShim::ProjectMenuClick(int index) {
  const auto items = ProjectMenu();
  if (index < 0 || static_cast<std::size_t>(index) >= items.size())
    return false;
  // Not tested for null: a list with at least one item can only come from an active project.
  const auto modules = GetService<IOTAModuleServices>();
  Host::THostIde::ExecuteProjectMenu(items[static_cast<std::size_t>(index)], modules->GetActiveProject());
  return true;
}

// Takes the tick from the loop's clock, so input times are on the same scale as the loop's own.
void TShim::UserInput() { System::SetLastInputTick(FIde->Loop().Clock().GetTickCount()); }

// Goes through the control's own Click, as a press by the developer would. A control of another
// type is an error of the caller and throws.
void TShim::Click(Vcl::TControl &control) {
  if (auto *tool = dynamic_cast<Vcl::TToolButton *>(&control))
    tool->Click();
  else if (auto *button = dynamic_cast<Vcl::TButton *>(&control))
    button->Click();
  else if (auto *check = dynamic_cast<Vcl::TCheckBox *>(&control))
    check->Click();
  else
    throw std::invalid_argument("the control " + control.Name() + " takes no click");
}

void TShim::SetText(Vcl::TControl &control, std::string text) {
  auto *edit = dynamic_cast<Vcl::TEdit *>(&control);
  if (!edit)
    throw std::invalid_argument("the control " + control.Name() + " takes no text");
  edit->SetText(std::move(text));
}

void TShim::SetChecked(Vcl::TControl &control, bool checked) {
  auto *check = dynamic_cast<Vcl::TCheckBox *>(&control);
  if (!check)
    throw std::invalid_argument("the control " + control.Name() + " is no check box");
  check->SetChecked(checked);
}

// Returns 0 when there is no form of that name; otherwise the form enters the control table on
// first use.
QxControl TShim::Form(const std::string &name) {
  TDockableForm *form = FIde->FindForm(name);
  return form ? FControls.IdOf(*form) : 0;
}

int TShim::OptionsCount() const { return static_cast<int>(FIde->OptionsPages().size()); }

std::string TShim::OptionsCaption(int page) const {
  const auto pages = FIde->OptionsPages();
  return page >= 0 && page < static_cast<int>(pages.size()) ? pages[page]->GetCaption() : std::string();
}

// Makes the page's frame on the first call and keeps it under the page's index; opening the page
// again before it is closed returns the same control. FrameCreated lets the page fill its frame
// before the IDE reads it.
QxControl TShim::OptionsOpen(int page) {
  const auto pages = FIde->OptionsPages();
  if (page < 0 || page >= static_cast<int>(pages.size()))
    throw std::out_of_range("no options page " + std::to_string(page));
  auto &frame = FOptionFrames[page];
  if (!frame) {
    // GetFrameClass gives a factory, and the second pair of parentheses calls it.
    frame = pages[page]->GetFrameClass()();
    if (!frame)
      throw std::runtime_error("the options page made no frame");
    pages[page]->FrameCreated(frame);
  }
  return FControls.IdOf(*frame);
}

// The tests run from left to right, so the page is indexed only after its range is checked.
bool TShim::OptionsValidate(int page) {
  const auto pages = FIde->OptionsPages();
  return page >= 0 && page < static_cast<int>(pages.size()) && FOptionFrames.contains(page) &&
         pages[page]->ValidateContents();
}

// Cancelling a page that is not open succeeds, while accepting one fails, as there is nothing to
// accept. If validation refuses the contents, the frame stays open for correction.
bool TShim::OptionsClose(int page, bool accepted) {
  const auto pages = FIde->OptionsPages();
  const auto open = FOptionFrames.find(page);
  if (page < 0 || page >= static_cast<int>(pages.size()) || open == FOptionFrames.end())
    return !accepted;
  if (accepted && !pages[page]->ValidateContents())
    return false;
  // The page is told before its frame is let go, so that it can still read the controls when it
  // stores accepted values.
  pages[page]->DialogClosed(accepted);
  FOptionFrames.erase(open);
  return true;
}

// Gives the state as plain text: the explorer's trees with their visible rows, the top editor
// position as file:line:column, or the titles of the about entries. A missing form or view gives
// an empty text, an unknown name throws.
std::string TShim::Describe(const std::string &what) {
  std::string text;
  if (what == "trees") {
    if (TDockableForm *form = FIde->FindForm(ExplorerFormName))
      ForEachControl(*form, [&](Vcl::TControl &control) {
        if (auto *tree = dynamic_cast<VirtualTrees::TBaseVirtualTree *>(&control))
          text += control.Name() + ":\n" + TControlTable::TreeText(*tree);
      });
  } else if (what == "editor") {
    if (const auto view = FIde->Editor().GetTopView())
      if (const auto buffer = view->GetBuffer()) {
        const TOTAEditPos pos = view->GetCursorPos();
        text = buffer->GetFileName() + ":" + std::to_string(pos.Line) + ":" + std::to_string(pos.Col);
      }
  } else if (what == "about") {
    for (const auto &entry : FIde->AboutEntries())
      text += entry.Title + "\n";
  } else
    throw std::invalid_argument("nothing to describe by the name '" + what + "'");
  return text;
}

} // namespace Lazarus
