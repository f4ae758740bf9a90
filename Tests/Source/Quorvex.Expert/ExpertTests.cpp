// The expert in the in-memory IDE: what it registers, how it routes IDE events, and that tear-down undoes it all.
#include "Quorvex.Expert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Census.h"
#include "FakeIde.h"
#include "PluginSandbox.h"
#include "Quorvex.GUI.SettingsFrame.h"
#include "Quorvex.Listener.Rest.h"
#include "System/IniFiles.h"
#include "ToolsAPI.ProjectManagerMenu.h"

namespace {

namespace fs = std::filesystem;
using namespace Quorvex;
using namespace ToolsAPI;
using FakeIde::TFakeIde;

// FullName is the key that FindResultNode looks up: path "U.TFix" and test "A" give "U.TFix.A".
// The result counts as passed until a test changes ResultType.
TTestResult Result(const std::string &path, const std::string &test) {
  TTestResult r;
  r.ResultType = TResultType::Passed;
  r.Path = path;
  r.TestName = test;
  r.FullName = path + "." + test;
  return r;
}

using FakeIde::TCensus;

// Gives every test an in-memory IDE, a sandbox directory and one project that carries the QUORVEX
// define. The fixture creates no expert itself: experts live in the test bodies, so they are torn
// down while the IDE they registered with still exists.
class Expert : public ::testing::Test {
protected:
  void SetUp() override {
    FProject = FIde.AddProject((FSandbox.Dir / "src" / "Tests.dproj").string());
    // The define is what makes this a test project; tests that clear or replace it in the Base
    // configuration see the expert drop the project.
    FProject->AddStandardConfigurations("QUORVEX");
    // The target's directory matters too: the settings file for a run is looked for in "out",
    // beside this target.
    FProject->SetTargetName((FSandbox.Dir / "out" / "Tests").string());
    // The window's run and debug commands end in these two main form actions, whose recorded
    // executions the key test counts.
    FIde.AddMainFormAction("RunRunNoDebugCommand");
    FIde.AddMainFormAction("RunRunCommand");
  }

  // Looks the menu up by position on each call, so the answer changes once an item before or at
  // index 2 is removed.
  std::shared_ptr<INTAMenuItem> ViewsMenu() const { return FIde.Native->MainMenu->GetItem(2); }
  TCensus Census() const { return FakeIde::TakeCensus(FIde); }
  // How the IDE looks at a test project: active and known to the expert.
  std::unique_ptr<TQuorvexExpert> StartOnTestProject(TPluginBuild build = {}) {
    auto expert = std::make_unique<TQuorvexExpert>(build);
    FIde.ActivateProject(FProject);
    return expert;
  }

  TFakeIde FIde;
  Sandbox::TPluginSandbox FSandbox;
  std::shared_ptr<FakeIde::TFakeProject> FProject;
};

TEST_F(Expert, RegistersEverythingAndTearDownUndoesIt) {
  // The census counts what is registered with the IDE. Taken before, during and after the expert's
  // life, it shows both that each registration happened and that each was undone.
  const TCensus before = Census();
  {
    TQuorvexExpert expert(TPluginBuild{290, true, {1, 2, 3, 4}});
    EXPECT_EQ(TQuorvexExpert::Current(), &expert);
    ASSERT_NE(TQuorvexExpert::Explorer(), nullptr);
    const TCensus during = Census();
    EXPECT_EQ(during.ViewItems, before.ViewItems + 1);
    EXPECT_EQ(during.Icons, before.Icons + 1);
    EXPECT_EQ(during.Bindings, 2u);
    EXPECT_EQ(during.Keys, 2u);
    EXPECT_EQ(during.IdeNotifiers, 1u) << "only the file notifier until a test project is seen";
    EXPECT_EQ(during.DebuggerNotifiers, 1u);
    EXPECT_EQ(during.AboutEntries, 1u);
    EXPECT_EQ(during.Pages, 1u);
    EXPECT_EQ(during.Creators, 1u);
    EXPECT_EQ(during.ThemingNotifiers, 1u);
    EXPECT_EQ(during.FileSystems, 1u);
    EXPECT_EQ(during.DesktopFields, 1u);

    // The expert appends its item, so it is the last one in the menu.
    const auto item = ViewsMenu()->GetItem(ViewsMenu()->GetCount() - 1);
    EXPECT_EQ(item->GetCaption(), "Quorvex Explorer");
    // The icon is appended to the image list as well, so its index is the new size less one.
    EXPECT_EQ(item->GetImageIndex(), static_cast<int>(FIde.Native->ImageList->Images.size()) - 1);
    EXPECT_EQ(FIde.Native->ImageList->Images.back().Width, 16);
    const auto &about = **FIde.AboutBox->Entries.Items().begin();
    EXPECT_EQ(about.Title, "Quorvex 1.2.3.4");
    EXPECT_TRUE(about.Description.starts_with("Continuous unit testing integration for Delphi\r\n\r\n"));
    EXPECT_NE(about.Description.find("\r\nPowered by:\r\nDelphiAST, Indy, JsonDataObjects, Virtual Treeview\r\n"),
              std::string::npos);
    ASSERT_NE(about.Image, nullptr);
    ASSERT_EQ(FIde.SplashScreen->Entries.size(), 1u);
    EXPECT_EQ(FIde.SplashScreen->Entries[0].Caption, "Quorvex 1.2.3.4");
    EXPECT_NE(FIde.SplashScreen->Entries[0].Bitmap, about.Image) << "a second handle on the bitmap";
    EXPECT_EQ(FIde.Desktop->Fields[0].Name, "QuorvexForm");
    ASSERT_EQ(FIde.Desktop->FormClasses.size(), 1u);
    EXPECT_EQ(FIde.Desktop->FormClasses[0].FormClassName, "TQuorvexForm");
    EXPECT_EQ(FIde.Desktop->FormClasses[0].Name, "QuorvexForm");

    // Only now does the expert add its compile notifier, raising the count from one to two, and
    // attach a notifier to the project.
    FIde.ActivateProject(FProject);
    EXPECT_EQ(FIde.Services->Notifiers.Count(), 2u) << "the compile notifier joins";
    EXPECT_EQ(expert.Project(), FProject);
    EXPECT_EQ(FProject->Notifiers.Count(), 1u);
    // Opened while the expert lives and left open after it, so the checks below can tell whether
    // its editor still has a notifier.
    FIde.OpenFile((FSandbox.Dir / "src" / "Unit1.pas").string(), "unit Unit1;\ninterface\nimplementation\nend.\n");
  }
  EXPECT_EQ(TQuorvexExpert::Current(), nullptr);
  EXPECT_EQ(TQuorvexExpert::Explorer(), nullptr);
  // The fields the IDE keeps for itself are set back to their old values, and then the whole
  // census is compared. That way anything else left behind fails the test without a check of its
  // own.
  TCensus after = Census();
  after.Icons = before.Icons;                 // the IDE keeps the icons of its image list
  after.SplashBitmaps = before.SplashBitmaps; // and the splash screen its bitmaps
  EXPECT_EQ(after, before);
  EXPECT_EQ(FProject->Notifiers.Count(), 0u);
  // The module outlives the expert; a notifier left on its editor would be called after the
  // plug-in has gone.
  auto unit = FIde.Modules->FindModule((FSandbox.Dir / "src" / "Unit1.pas").string());
  EXPECT_EQ(std::dynamic_pointer_cast<FakeIde::TFakeModule>(unit)->SourceEditor()->Notifiers.Count(), 0u)
      << "no editor calls into a plug-in that is gone";
  // Tear-down must also not remove something twice or something it never registered.
  EXPECT_TRUE(FIde.Desktop->BadRemovals.empty());
  EXPECT_TRUE(FIde.OptionsServices->BadRemovals.empty());
}

TEST_F(Expert, ViewMenuItemGoesToTheFirstViewsMenuOnly) {
  // A second menu with the same name, added at the end, so a search by name meets the original
  // first.
  auto second = std::make_shared<FakeIde::TFakeMenuItem>("ViewsMenu", "Second");
  FIde.Native->MainMenu->Add(second);
  {
    TQuorvexExpert expert;
    // The menu was empty before, so the one entry is the expert's item.
    EXPECT_EQ(ViewsMenu()->GetCount(), 1);
    EXPECT_EQ(second->GetCount(), 0);
  }
  // The first expert is gone by now, so only one lives at a time. Removing this menu shifts the
  // positions, so the second one is removed through its own pointer and not by another lookup.
  FIde.Native->MainMenu->Remove(ViewsMenu());
  FIde.Native->MainMenu->Remove(second);
  TQuorvexExpert expert;
  EXPECT_EQ(expert.ViewMenuItem(), nullptr) << "no View menu, no item";
}

TEST_F(Expert, OlderBuildHasNoThemingNotifierAndAppliesNoTheme) {
  // Differs from the build in the registration test in both number and flag. The empty version
  // list is filled with zeros, hence the title ending in 0.0.0.0.
  TQuorvexExpert expert(TPluginBuild{250, false, {}});
  EXPECT_EQ(FIde.Theming->Notifiers.Count(), 0u);
  EXPECT_TRUE(FIde.Theming->FormClasses.empty());
  EXPECT_EQ(expert.Title(), "Quorvex 0.0.0.0");
}

TEST_F(Expert, ThemeChangesReachTheWindow) {
  TQuorvexExpert expert;
  FIde.Theming->ActiveTheme = "Light";
  FIde.Theming->ChangeTheme("Light");
  // Checked on the results tree, the far end of the path, so the change must pass from the theming
  // notifier through the window to its frame.
  EXPECT_EQ(TQuorvexExpert::Explorer()->ResultsFrame().ResultsTree().Look().Colors.FocusedSelectionColor,
            Vcl::RGB(204, 232, 255));
}

TEST_F(Expert, KeysRunTheWindowsCommandsOnceAndAreHandled) {
  auto expert = StartOnTestProject();
  const auto run = FIde.MainFormAction("RunRunNoDebugCommand");
  const auto debug = FIde.MainFormAction("RunRunCommand");
  // A shortcut is the key code plus its modifiers: 120 for F9, 8192 for Shift and 32768 for Alt
  // give 41080. The same sum without Shift gives the 32888 used below.
  EXPECT_EQ(FIde.Keyboard->PressKey(41080), TKeyBindingResult::Handled);
  EXPECT_EQ(run->Executions.size(), 1u) << "Shift+Alt+F9: run selected (a discovery run with nothing checked)";
  const auto module = FIde.OpenSourceModule((FSandbox.Dir / "src" / "Calc.Tests.pas").string(),
                                            "unit Calc.Tests;\ninterface\ntype\n  TCalcTests = class\n"
                                            "    procedure TestAdd;\n  end;\nimplementation\n"
                                            "procedure TCalcTests.TestAdd;\nbegin\nend;\nend.\n");
  // The command works on the module being shown, so this comes before the key press.
  FIde.ShowModule(module);
  module->SourceEditor()->View()->CursorPos = {3, 9};
  EXPECT_EQ(FIde.Keyboard->PressKey(32888), TKeyBindingResult::Handled);
  EXPECT_EQ(debug->Executions.size(), 1u) << "Alt+F9: the test at the cursor under the debugger";
  // The name is put together from the unit, the class and the method: Calc.Tests, TCalcTests and
  // TestAdd.
  EXPECT_EQ(TQuorvexExpert::Explorer()->SelectedTests(), std::vector<std::string>{"Calc.Tests.TCalcTests.TestAdd"});
}

TEST_F(Expert, OpeningAFormUnitWatchesOnlyItsSourceEditor) {
  TQuorvexExpert expert;
  const auto module =
      FIde.OpenFile((FSandbox.Dir / "src" / "Form1.pas").string(), "unit Form1;\nend.\n", /*withForm=*/true);
  EXPECT_EQ(module->SourceEditor()->Notifiers.Count(), 1u);
  ASSERT_EQ(module->Editors.size(), 2u) << "the unit and its form";
  // Confirms that the module really has one editor that must be passed over; without it the count
  // above would prove little.
  EXPECT_EQ(std::count_if(module->Editors.begin(), module->Editors.end(),
                          [](const auto &editor) { return Supports<IOTASourceEditor>(editor) != nullptr; }),
            1);
}

TEST_F(Expert, ClosingFilesInformsTheWindowOnlyForProjects) {
  TQuorvexExpert expert;
  TQuorvexForm &form = *TQuorvexExpert::Explorer();
  // A result to watch: it stays while the window hears nothing and disappears once the window
  // reacts.
  form.ResultsFrame().AddResults({Result("U.TFix", "A")});
  FProject->Options->Configuration("Base")->SetValue("DCC_Define", ""); // no test project anywhere
  FIde.Services->FileNotification(TFileNotification::FileClosing, (FSandbox.Dir / "src" / "Unit1.pas").string());
  EXPECT_NE(form.ResultsFrame().FindResultNode("U.TFix.A"), nullptr) << "not a project file: the window hears nothing";
  // The upper-case extension shows that project files are recognised whatever their case. This
  // file was never added to the IDE, so its name alone decides.
  FIde.Services->FileNotification(TFileNotification::FileClosing, (FSandbox.Dir / "src" / "Other.DPROJ").string());
  EXPECT_EQ(form.ResultsFrame().FindResultNode("U.TFix.A"), nullptr) << "a closing project with no test project left";
}

TEST_F(Expert, ClosingTheTrackedProjectDetachesItsNotifierFirst) {
  auto expert = StartOnTestProject();
  // Without this check the zero below could also mean that no notifier was ever attached.
  ASSERT_EQ(FProject->Notifiers.Count(), 1u);
  // FileClosing comes first; the project's own Destroyed to its notifiers after it would find none left.
  FIde.CloseProject(FProject);
  EXPECT_EQ(FProject->Notifiers.Count(), 0u);
  EXPECT_EQ(expert->Project(), nullptr);
  EXPECT_EQ(expert->ProjectNotifier(), nullptr);
  // The notifier was removed once, and not again when the project itself went away.
  EXPECT_TRUE(FProject->Notifiers.BadRemovals().empty());
}

TEST_F(Expert, CompilesReachTheEngineOnlyForTheTestProjectAndNotForCodeInsight) {
  auto expert = StartOnTestProject();
  auto other = FIde.AddProject((FSandbox.Dir / "src" / "App.dproj").string());
  // The window writes this file when it prepares a run, so its presence stands for a compile that
  // got through to the engine. It lies beside the target set in SetUp.
  const fs::path ini = FSandbox.Dir / "out" / "QuorvexSettings.ini";
  // Two calls that must have no effect: a successful compile of a project that isn't the tracked
  // one, then a Code Insight compile of the one that is. A single check after both covers them.
  FIde.Services->AfterCompile(other, true);
  FIde.Services->AfterCompile(FProject, true, /*isCodeInsight=*/true);
  EXPECT_FALSE(fs::exists(ini)) << "the engine heard nothing";
  FIde.Services->AfterCompile(FProject, true);
  EXPECT_TRUE(fs::exists(ini)) << "after a successful compile the window prepares the run again";
}

TEST_F(Expert, TheEndOfADebuggedProcessFinishesTheRun) {
  auto expert = StartOnTestProject();
  TQuorvexForm &form = *TQuorvexExpert::Explorer();
  // The run is left open, with no results and no TestsFinished, so only the end of the process can
  // close it.
  form.TestsStarted(3);
  ASSERT_TRUE(form.ResultsFrame().Running());
  FIde.Debugger->StartProcess(42, "Tests");
  FIde.Debugger->EndProcess();
  EXPECT_FALSE(form.ResultsFrame().Running());
}

TEST_F(Expert, ADebuggedProcessThatCrashesNamesTheTestItWasRunning) {
  auto expert = StartOnTestProject();
  TQuorvexForm &form = *TQuorvexExpert::Explorer();
  form.TestsStarted(2);
  TTestResult done = Result("U.TFix", "A");
  TTestResult running = Result("U.TFix", "B");
  running.ResultType = TResultType::Running;
  // A is done and B was announced but never finished, so at the crash B is the one test still
  // running.
  form.AddResults({done, running});
  auto process = FIde.Debugger->StartProcess(42, "Tests");
  // The description and the stack text come back below. The message is "the test process", the
  // description, "while this test was running", then a blank line and the stack.
  process->End = {true, 0, 6, "ended with signal 6 (SIGABRT)", "#0 TFix.B () at UTests.pas:12"};
  FIde.Debugger->EndProcess();
  EXPECT_FALSE(form.ResultsFrame().Running());
  auto *node = form.ResultsFrame().FindResultNode("U.TFix.B");
  ASSERT_NE(node, nullptr);
  const TTestResult &crashed = *TTestResultsFrame::Data(node).Result;
  EXPECT_EQ(crashed.ResultType, TResultType::Error);
  EXPECT_EQ(crashed.ExceptionMessage, "the test process ended with signal 6 (SIGABRT) while this test was running"
                                      "\n\n#0 TFix.B () at UTests.pas:12");
  // B now counts as failed, which gives one passed and one failed out of two.
  EXPECT_EQ(form.ResultsFrame().StatusLabel().Caption(),
            "2 tests (1 passed, 1 failed, 0 skipped); the test process crashed: it ended with signal 6 (SIGABRT)");

  // A process that ends after its run finished only finishes (nothing more to say).
  form.TestsStarted(1);
  // Only A runs again. B keeps its error from the crashed run, so the final line still reads two
  // tests with one failed, but without the crash text.
  form.AddResults({done});
  form.TestsFinished();
  FIde.Debugger->StartProcess(43, "Tests");
  FIde.Debugger->EndProcess();
  EXPECT_EQ(form.ResultsFrame().StatusLabel().Caption(), "2 tests (1 passed, 1 failed, 0 skipped)");
}

// A test process has its answers as soon as its posts are queued, so it may end while the window is still taking in
// what it sent: that run finished, and nothing of it was lost.
TEST_F(Expert, WhatTheProcessSentBeforeItEndedCountsBeforeItsEnd) {
  auto expert = StartOnTestProject();
  TQuorvexForm &form = *TQuorvexExpert::Explorer();
  // The Post methods are reached through the base class, which is where the window's listener
  // takes in what a test process sends.
  auto &listener = dynamic_cast<TQuorvexListenerBase &>(*form.Listeners().front());
  // Builds a message as a test process sends it: a JSON array with one result, whose path and test
  // name together give U.TFix.A or U.TFix.B.
  const auto result = [](const char *test, const char *type) {
    return std::string(R"([{"resulttype":")") + type + R"(","testname":")" + test + R"(","path":"U.TFix"}])";
  };
  // The posts only queue their work; the window sees none of it until the loop runs below.
  listener.PostTestsStarted(2);
  for (const char *test : {"A", "B"}) { // with progress: each test announced as running, then its result
    listener.PostResult(result(test, "Running"));
    listener.PostResult(result(test, "Passed"));
  }
  listener.PostTestsFinished();
  auto process = FIde.Debugger->StartProcess(42, "Tests");
  process->End = {true, 0, 6, "ended with signal 6 (SIGABRT)", ""}; // it crashed on its way out
  // The host hears of the end on a thread of its own: queued behind the listener's next delivery.
  Vcl::TDeterministicLoop &loop = FIde.Application->Loop;
  loop.Queue([&] { FIde.Debugger->EndProcess(); });
  loop.ProcessMessages();
  // No crash text, although the process ended with signal 6: the finish was sent before the end
  // and so counts first.
  EXPECT_EQ(form.ResultsFrame().StatusLabel().Caption(), "2 tests (2 passed, 0 failed, 0 skipped)");
  for (const char *test : {"U.TFix.A", "U.TFix.B"}) {
    auto *node = form.ResultsFrame().FindResultNode(test);
    ASSERT_NE(node, nullptr) << test;
    // Each test has two results, Running and then Passed. Had the end overtaken the second, the
    // test would show as an error here.
    EXPECT_EQ(TTestResultsFrame::Data(node).Result->ResultType, TResultType::Passed) << test;
  }
}

TEST_F(Expert, AProjectModificationSwitchesTheRunCommands) {
  auto expert = StartOnTestProject();
  TQuorvexForm &form = *TQuorvexExpert::Explorer();
  EXPECT_TRUE(form.actRunAllTests().Enabled());
  // The new value no longer contains QUORVEX, so when the modification is reported the project
  // stops being a test project and its run command is switched off.
  FProject->Options->Configuration("Base")->SetValue("DCC_Define", "DEBUG");
  FProject->NotifyModified();
  EXPECT_FALSE(form.actRunAllTests().Enabled());
}

TEST_F(Expert, TheDesktopMayFreeTheWindowAndTheMenuMakesANewOne) {
  TQuorvexExpert expert;
  const auto firstEngine = expert.Engine();
  // Frees the window the way the IDE's desktop does, by its registered name, while the expert
  // lives on. The expert must notice, or Explorer() would return a pointer to a freed form.
  ASSERT_TRUE(FIde.Desktop->FreeWindow("QuorvexForm"));
  EXPECT_EQ(TQuorvexExpert::Explorer(), nullptr);
  ViewsMenu()->GetItem(ViewsMenu()->GetCount() - 1)->Click();
  ASSERT_NE(TQuorvexExpert::Explorer(), nullptr);
  EXPECT_TRUE(TQuorvexExpert::Explorer()->Visible());
  // The new window comes with a new engine; the one belonging to the freed window is not reused.
  EXPECT_NE(expert.Engine(), firstEngine);
}

// Works on plain text, not on a list of defines. If QUORVEX occurs in any case it is cut out and
// the semicolons stay, so "A;quorvex;B" becomes "A;;B"; it is also cut out of a longer name.
// Otherwise ";QUORVEX" is appended, even to an empty value. Toggling twice need not restore the
// text: "DEBUG" becomes "DEBUG;QUORVEX" and then "DEBUG;".
TEST_F(Expert, ToggledDefineValueEditsTheTextOnly) {
  const std::pair<const char *, const char *> cases[] = {
      {"DEBUG", "DEBUG;QUORVEX"},
      {"DEBUG;QUORVEX", "DEBUG;"},
      {"A;quorvex;B", "A;;B"},
      {"", ";QUORVEX"},
      {"QUORVEX", ""},
      {"MYQUORVEXTOOL;X", "MYTOOL;X"},
  };
  for (const auto &[value, expected] : cases)
    EXPECT_EQ(ToggledDefineValue(value), expected) << value;
}

TEST_F(Expert, ProjectManagerOffersTheItemOnPlainProjectNodesOnly) {
  auto expert = StartOnTestProject();
  auto package = FIde.AddProject((FSandbox.Dir / "src" / "Pkg.dproj").string());
  package->AddStandardConfigurations("");
  package->Options->SetOptionValue("GenPackage", true);
  auto bare = FIde.AddProject((FSandbox.Dir / "src" / "Bare.dproj").string());
  // Covers a project that has no options to read, which must give no item instead of an error.
  bare->RemoveOptions();
  struct TCase {
    const char *What;
    std::shared_ptr<IOTAProject> Project;
    std::vector<std::string> Idents;
    bool MultiSelect;
    std::size_t Items;
  };
  // The first case is the only one that gets an item. Each of the others changes one condition
  // from it: the selection, the kind of node or the project.
  const TCase cases[] = {
      {"a project node", FProject, {"ProjectContainer"}, false, 1},
      {"multi-selection", FProject, {"ProjectContainer"}, true, 0},
      {"another node", FProject, {"FileContainer"}, false, 0},
      {"a package", package, {"ProjectContainer"}, false, 0},
      {"no options", bare, {"ProjectContainer"}, false, 0},
      {"no project", nullptr, {"ProjectContainer"}, false, 0},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(FIde.ProjectManager->QueryMenus(c.Project, c.Idents, c.MultiSelect).size(), c.Items) << c.What;
  const auto items = FIde.ProjectManager->QueryMenus(FProject, {"ProjectContainer"}, false);
  const auto &item = items.front();
  EXPECT_EQ(item->GetCaption(), "Quorvex Project");
  EXPECT_TRUE(item->GetEnabled());
  // Checked because the project carries the define, so the tick shows its present state.
  EXPECT_TRUE(item->GetChecked());
  EXPECT_EQ(item->GetPosition(), 1500000);
  EXPECT_EQ(item->GetVerb(), "");
  EXPECT_FALSE(item->GetIsMultiSelectable());
}

TEST_F(Expert, TheItemTogglesTheBaseDefineAndTheWindowFollows) {
  auto expert = StartOnTestProject();
  TQuorvexForm &form = *TQuorvexExpert::Explorer();
  auto base = FProject->Options->Configuration("Base");
  // Fetched once and executed several times, so the item must look at the project's defines on
  // each execution and not remember them from when it was made.
  auto menu = FIde.ProjectManager->QueryMenus(FProject, {"ProjectContainer"}, false).front();
  auto context = std::make_shared<FakeIde::TFakeProjectMenuContext>(FProject);
  FakeIde::TFakeProjectManager::ExecuteMenu(menu, {context});
  // Cutting QUORVEX out of the value "QUORVEX" leaves nothing; the next execution appends to that
  // empty value, hence the leading semicolon.
  EXPECT_EQ(base->GetValue("DCC_Define", false), "");
  EXPECT_EQ(FProject->MarkModifiedCount, 1);
  // The test sends no modification event of its own, so executing the item is enough to make the
  // expert and the window follow.
  EXPECT_EQ(expert->Project(), nullptr) << "no longer a test project";
  EXPECT_FALSE(form.actRunAllTests().Enabled());
  FakeIde::TFakeProjectManager::ExecuteMenu(menu, {context});
  EXPECT_EQ(base->GetValue("DCC_Define", false), ";QUORVEX");
  EXPECT_EQ(expert->Project(), FProject);

  FakeIde::TFakeProjectManager::ExecuteMenu(menu, {context, context});
  EXPECT_EQ(base->GetValue("DCC_Define", false), ";QUORVEX") << "several entries: nothing at all";

  // With this option set, the toggle goes to TMSWebDefines, where "WEB" becomes "WEB;QUORVEX".
  base->SetValue("TMSWebProject", "2");
  base->SetValue("TMSWebDefines", "WEB");
  FakeIde::TFakeProjectManager::ExecuteMenu(menu, {context});
  EXPECT_EQ(base->GetValue("TMSWebDefines", false), "WEB;QUORVEX");
  EXPECT_EQ(base->GetValue("DCC_Define", false), ";QUORVEX") << "a web project toggles its own defines";
}

// The expert owns the history at the default store (here the sandbox's data directory), and the window records
// every run that reported results into it.
TEST_F(Expert, RunsAreRecordedInTheExpertsHistory) {
  auto expert = StartOnTestProject();
  ASSERT_NE(expert->History(), nullptr);
  EXPECT_EQ(fs::path(expert->History()->StorePath()), FSandbox.Dir / "XDG_DATA_HOME" / "quorvex" / "history.db");
  TQuorvexForm &form = *TQuorvexExpert::Explorer();
  // Start, results and finish in the order of a real run; the run is recorded once it has finished
  // with at least one result.
  form.TestsStarted(1);
  TTestResult failed = Result("U.TFix", "A");
  failed.ResultType = TResultType::Failed;
  form.AddResults({failed});
  form.TestsFinished();
  // The history is written in the background, so a query made straight away could miss the run.
  // The loop is kept going until the window reports that writing is over.
  ASSERT_TRUE(FIde.Application->Loop.WaitUntil([&] { return !form.HistoryWriting(); }));
  // Runs are looked up by the test's full name together with its project file, so both must match
  // what the window recorded.
  const auto runs = expert->History()->TestRuns("U.TFix.A", FProject->GetFileName());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Outcome, TResultType::Failed);
}

TEST_F(Expert, OptionsPageAppliesToTheWindowsListener) {
  TQuorvexExpert expert;
  const std::uint16_t port = Sandbox::FreeLoopbackPort();
  FIde.Application->Dialogs.Answer(Vcl::TModalResult::mrOk);
  FakeIde::TFakeOptionsDialog dialog(*FIde.OptionsServices);
  auto frame = dialog.Frame<TSettingsFrame>("Quorvex");
  ASSERT_NE(frame, nullptr);
  // Both ends get the same free port, which leaves the listener a single choice and makes its port
  // predictable. The range is checked on OK, so it does no harm that the minimum may lie above the
  // old maximum for a moment.
  frame->udPortMin().SetPosition(port);
  frame->udPortMax().SetPosition(port);
  ASSERT_TRUE(dialog.PressOk());
  auto *listener = dynamic_cast<TQuorvexRestListener *>(TQuorvexExpert::Explorer()->Listeners()[0].get());
  EXPECT_EQ(listener->Port(), port) << "a new range takes effect at once";
}

} // namespace
