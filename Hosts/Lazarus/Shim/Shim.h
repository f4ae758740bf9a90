// The shim's state behind the C interface: the IDE services of Hosts/Common on a loop that the other IDE pumps,
// with the parts that IDE does itself (building, running, debugging, editing, message boxes, navigation) taken over
// by its callbacks and events; the plug-in library loaded over them; the table of the plug-in's controls.
//
// Differences from the services over real files: the run commands hand the build to the IDE (run_project), which
// reports its compile events (BeforeCompile at once, AfterCompile queued, as a build finishing later would be) and
// hands the built program back to be started here, so that its end is known and a crash names its test; under the
// IDE's debugger only the session's start and end are known. Editor buffers are the IDE's: its edits and saves are
// told here, and the plug-in's moves of the cursor go back to it as navigation.
//
// Main thread only; an entry that runs while another is running (the IDE processing messages inside a callback)
// may do its work, but Pump does nothing then.
#pragma once

#include "QuorvexShim.h"
#include "ShimControls.h"

#include "HostIde.h"
#include "PluginLibrary.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Lazarus {

class TShim {
public:
  TShim(const QxHostCallbacks &callbacks, const std::string &pluginPath);
  ~TShim();
  TShim(const TShim &) = delete;
  TShim &operator=(const TShim &) = delete;

  // Depth of entries under way; the C entries hold one while they run.
  class TEntry {
  public:
    explicit TEntry(TShim &shim);
    ~TEntry();
    TEntry(const TEntry &) = delete;
    TEntry &operator=(const TEntry &) = delete;

  private:
    TShim &FShim;
  };

  void Pump(int budgetMs);
  std::uint64_t Generation() const { return FControls.Generation(); }

  void ProjectOpened(const std::string &projectFile);
  void BuildModeChanged(const std::string &mode);
  bool BeforeCompile();
  void AfterCompile(bool succeeded);
  void ProgramBuilt(const std::string &exeName);
  void DebugSession(bool running);
  void EditorChanged(const std::string &fileName, std::string text);
  void EditorSaved(const std::string &fileName);
  void EditorCursor(const std::string &fileName, int line, int column);

  int MenuCount(const std::string &menu) const;
  std::string MenuCaption(const std::string &menu, int index) const;
  bool MenuClick(const std::string &menu, int index);

  void UserInput();

  // The plug-in's items for the active project's node, as a project manager shows them.
  ToolsAPI::TOTAProjectManagerMenuList ProjectMenu() const;
  bool ProjectMenuClick(int index);

  QxControl Form(const std::string &name);
  // The developer's input on a control: a click (buttons, tool buttons, check boxes), a typed text (edits), a
  // ticked or cleared box.
  void Click(Vcl::TControl &control);
  void SetText(Vcl::TControl &control, std::string text);
  void SetChecked(Vcl::TControl &control, bool checked);
  TControlTable &Controls() { return FControls; }

  int OptionsCount() const;
  std::string OptionsCaption(int page) const;
  QxControl OptionsOpen(int page);
  // False when the page refuses its contents, or is not open.
  bool OptionsValidate(int page);
  bool OptionsClose(int page, bool accepted);

  std::string Describe(const std::string &what);
  Host::THostIde &Ide() { return *FIde; }

  // Text handed out to the caller, valid until the next call.
  const char *Keep(std::string text);
  std::string LastError;

private:
  class TDialogs;
  bool RunCommand(bool debug);
  void Log(const std::string &text) const;
  // A text the IDE writes into a buffer (macro_value, project_option); nullopt when it has none.
  std::optional<std::string> AskIde(const std::string &what,
                                    const std::function<std::int32_t(char *buffer, std::int32_t size)> &ask) const;
  Hosts::TIdeProject IdeProject();
  // After the plug-in ran: a module it showed becomes navigation in the IDE; its window's visibility goes there.
  void AfterPlugin();
  std::shared_ptr<ToolsAPI::INTAMenuItem> Menu(const std::string &name) const;

  QxHostCallbacks FCallbacks;
  std::unique_ptr<TDialogs> FDialogs;
  std::unique_ptr<Host::THostIde> FIde;
  std::unique_ptr<Host::TPlugin> FPlugin;
  TControlTable FControls;
  std::map<int, std::shared_ptr<Vcl::TFrame>> FOptionFrames; // open options pages by index
  std::string FKept;
  int FDepth = 0;
  bool FFromIde = false;              // an IDE event moves the editor: nothing goes back as navigation
  bool FNavigate = false;             // the plug-in showed a module
  std::optional<bool> FExplorerShown; // what the IDE was last told of the explorer's visibility
};

} // namespace Lazarus
