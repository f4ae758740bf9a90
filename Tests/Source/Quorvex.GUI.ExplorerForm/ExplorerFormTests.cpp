// The explorer window in the in-memory IDE, with an engine that records what the window asks of it.
#include "Quorvex.GUI.ExplorerForm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "FakeIde.h"
#include "PluginSandbox.h"
#include "Quorvex.Listener.Rest.h"
#include "Quorvex.Settings.h"
#include "System/IniFiles.h"
#include "System/Registry.h"

namespace {

namespace fs = std::filesystem;
using namespace Quorvex;
using FakeIde::TFakeIde;

// Answers the window from plain public fields, so a test can set what the engine reports and read
// back what the window wrote. No process is started and no event fires by itself. A test that
// needs the before-run event or a running executable triggers it by calling OnBeforeRun or setting
// Running.
class TRecordingEngine : public IQuorvexEngine {
public:
  // One call of Run, kept in call order in Runs, so a test can check the project, the debug flag
  // and the number of runs.
  struct TRun {
    IOTAProjectPtr Project;
    bool Debug;
  };
  // The compile, save and modify notifications are ignored, so they can never start a run here; a
  // run gets into Runs only through a direct call of Run.
  void AfterCompile(bool) override {}
  void Saved() override {}
  void BeforeCompile(const IOTAProjectPtr &, bool &) override {}
  void Modified() override {}
  IOTAProjectPtr GetProject() const override { return Project; }
  void SetProject(const IOTAProjectPtr &project) override { Project = project; }
  TProjectNotifyEvent GetOnBeforeRun() const override { return OnBeforeRun; }
  // The handler is kept and not called. An empty function is a valid value too: the window sets
  // one when it goes away, and PrepareRunResetsTheViewAndWritesTheClientConfiguration checks that.
  void SetOnBeforeRun(TProjectNotifyEvent handler) override { OnBeforeRun = std::move(handler); }
  TProcessEndEvent GetOnProcessEnded() const override { return {}; }
  void SetOnProcessEnded(TProcessEndEvent) override {}
  std::string GetConfiguration() const override { return Configuration; }
  void SetConfiguration(const std::string &name) override { Configuration = name; }
  std::int32_t GetIdleTime() const override { return IdleTime; }
  void SetIdleTime(std::int32_t ms) override { IdleTime = ms; }
  bool GetRunSilent() const override { return RunSilent; }
  void SetRunSilent(bool value) override { RunSilent = value; }
  TRunTriggers GetRunTriggers() const override { return Triggers; }
  void SetRunTriggers(TRunTriggers triggers) override { Triggers = triggers; }
  bool IsDebugging() const override { return false; }
  // The project argument is ignored: one flag answers for whichever project is asked about.
  bool IsProjectRunning(const IOTAProjectPtr &) const override { return Running; }
  // Leaves Running as it is, so a recorded run does not look like a live process and a second run
  // can follow at once, as the discovery test needs.
  void Run(const IOTAProjectPtr &project, bool debug) override { Runs.push_back({project, debug}); }

  IOTAProjectPtr Project;
  TProjectNotifyEvent OnBeforeRun;
  std::string Configuration;
  std::int32_t IdleTime = 0;
  bool RunSilent = false;
  TRunTriggers Triggers;
  bool Running = false;
  std::vector<TRun> Runs;
};

// Builds a result as the window would receive it. Path "U.TFix" and test "A" give the full name
// "U.TFix.A" and the fixture name "TFix". The full name is what the tests later pass to
// FindResultNode.
TTestResult Result(const std::string &path, const std::string &test, TResultType type) {
  TTestResult r;
  r.ResultType = type;
  r.Path = path;
  r.TestName = test;
  r.FullName = path + "." + test;
  // Takes the part after the last dot. Without a dot rfind returns npos, and npos + 1 wraps to 0,
  // so the whole path becomes the fixture name.
  r.FixtureName = path.substr(path.rfind('.') + 1);
  return r;
}

// Gives each test its own IDE, sandbox, project and engine, but no window. The window is made by
// Open, so a test can first store settings or choose the theme that the window is to find.
class ExplorerForm : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = FSandbox.Dir;
    FProject = FIde.AddProject((FDir / "src" / "Tests.dproj").string());
    // The "QUORVEX" name is what makes this a test project for the window.
    // ProjectSwitchesTheRunCommandsAndTheTimer adds a project with an empty name instead, and
    // there the run commands go off.
    FProject->AddStandardConfigurations("QUORVEX");
    // The target sits in "out", apart from the sources in "src". The client configuration is
    // expected in that output directory when a run is prepared.
    FProject->SetTargetName((FDir / "out" / "Tests").string());
    FEngine = std::make_shared<TRecordingEngine>();
  }
  // Closes the window while the IDE, the sandbox and the engine still exist, because closing
  // writes the settings to the registry and takes the window's handler out of the engine.
  void TearDown() override { FForm.reset(); }

  // The window as the expert sets it up: engine, then the stored state.
  TQuorvexForm &Open(TIdeFeatures features = {}) {
    // The new window is built before the assignment destroys a former one. Tests that open a
    // second window therefore reset FForm first, so that two windows are not alive together. A
    // reference returned by an earlier Open is dead after that.
    FForm = std::make_unique<TQuorvexForm>(nullptr, features);
    // The engine has to be set before LoadState, because loading passes the triggers, the idle
    // time, the silent flag and the configuration name on to it.
    FForm->SetEngine(FEngine);
    FForm->LoadState();
    return *FForm;
  }
  // The usual start for tests about running: with a test project set, the run commands and the
  // running timer are enabled.
  TQuorvexForm &OpenOnProject() {
    Open().SetProject(FProject);
    return *FForm;
  }
  // Answers are queued with Answer before the step that opens the dialog. Shown lists the dialogs
  // that came up, so an empty list proves that the user was not disturbed.
  Vcl::TScriptedDialogService &Dialogs() { return FIde.Application->Dialogs; }
  // Timers are driven by Advance in milliseconds of simulated time, so the timer tests do not wait
  // and do not depend on the speed of the machine.
  Vcl::TDeterministicLoop &Loop() { return FIde.Application->Loop; }

  // Members are built in this order and destroyed in reverse, so the IDE exists before the sandbox
  // needs it and outlasts the window.
  TFakeIde FIde; // first: the sandbox stores the port range under the IDE's registry key
  Sandbox::TPluginSandbox FSandbox;
  fs::path FDir;
  std::shared_ptr<FakeIde::TFakeProject> FProject;
  std::shared_ptr<TRecordingEngine> FEngine;
  std::unique_ptr<TQuorvexForm> FForm;
};

TEST_F(ExplorerForm, ActionsStartAsTheWindowDefinesThem) {
  // One row holds the complete starting state of an action. AutoCheck separates the actions that
  // flip their own mark from those whose mark the window has to set, such as actRunModified and
  // actRunAfterSave.
  struct TCase {
    const char *Name, *Caption, *Hint;
    TFormImage Image;
    const char *ShortCut;
    bool Enabled, Checked, AutoCheck;
  };
  const TCase cases[] = {
      {"actClearResults", "Clear", "Clear results", TFormImage::Clear, "", true, false, false},
      {"actRunAllTests", "Run all", "Run all tests", TFormImage::RunAll, "", false, false, false},
      {"actRunSelectedTests", "Run selected", "Run selected tests", TFormImage::RunSelected, "Shift+Alt+F9", false,
       false, false},
      {"actDebugTestAtCursor", "Debug test at cursor", "Debug test at the position of the cursor in the code editor",
       TFormImage::DebugTestAtCursor, "Alt+F9", false, false, false},
      {"actTerminateProcess", "Terminate running test", "Terminate the currently running test process",
       TFormImage::Terminate, "", false, false, false},
      {"actShowWarnings", "Show warnings", "Show tests that reported a warning in the previous test run",
       TFormImage::ShowWarnings, "", true, true, true},
      {"actShowPassed", "Show passed", "Show tests that passed in the previous test run", TFormImage::ShowPassed, "",
       true, true, true},
      {"actShowSkipped", "Show skipped", "Show tests that were skipped in the previous test runs",
       TFormImage::ShowSkipped, "", true, true, true},
      {"actShowProgress", "Show progress",
       "Show the progress of a running test project by sending each test result immediately", TFormImage::ShowProgress,
       "", true, true, true},
      {"actShowFilter", "Filter test results", "Filter test results", TFormImage::Filter, "", true, false, true},
      {"actRunModified", "Run tests continuously", "Run tests continuously when idle", TFormImage::RunContinuously, "",
       true, false, false},
      {"actRunAfterSave", "Run test after saving", "Run tests when the project is saved", TFormImage::RunAfterSave, "",
       true, false, false},
      {"actGroupBy", "Group by", "", TFormImage::GroupBy, "", true, false, false},
  };
  // Built directly and not through Open: without an engine and without LoadState, the values seen
  // are those the constructor gives.
  TQuorvexForm form(nullptr);
  // The count is compared first, so an action added to the window without a row in the table fails
  // here and does not go untested.
  ASSERT_EQ(form.ActionList().Count(), std::size(cases));
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const Vcl::TAction *action = form.ActionList().Find(c.Name);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->Caption(), c.Caption);
    EXPECT_EQ(action->Hint(), c.Hint);
    EXPECT_EQ(action->ImageIndex(), static_cast<int>(c.Image));
    EXPECT_EQ(Vcl::ShortCutToText(action->ShortCut()), c.ShortCut);
    EXPECT_EQ(action->Enabled(), c.Enabled);
    EXPECT_EQ(action->Checked(), c.Checked);
    EXPECT_EQ(action->AutoCheck(), c.AutoCheck);
  }
  // The VCL packs a shortcut as the key code plus modifier bits. F9 is 120, Shift 8192 and Alt
  // 32768, so Shift+Alt+F9 is 8192 + 32768 + 120 = 41080 and Alt+F9 is 32888.
  EXPECT_EQ(form.actRunSelectedTests().ShortCut().Value, 41080);
  EXPECT_EQ(form.actDebugTestAtCursor().ShortCut().Value, 32888);
  EXPECT_EQ(form.ImageList().Count(), FormImageCount);
}

TEST_F(ExplorerForm, ComponentsNestingToolbarAndMenu) {
  TQuorvexForm form(nullptr);
  EXPECT_EQ(form.Name(), "QuorvexForm");
  EXPECT_EQ(form.Caption(), "Quorvex");
  EXPECT_EQ(form.ClientWidth(), 554);
  EXPECT_EQ(form.ClientHeight(), 289);
  EXPECT_TRUE(form.KeyPreview());
  EXPECT_TRUE(form.AutoSave());
  EXPECT_EQ(form.DeskSection(), "QuorvexForm");
  EXPECT_EQ(form.ToolBar1().Parent(), &form);
  EXPECT_EQ(form.ToolBar1().Align(), Vcl::TAlign::alTop);
  EXPECT_TRUE(form.ToolBar1().AutoSize());
  EXPECT_EQ(form.ResultsFrame().Parent(), &form);
  EXPECT_EQ(form.ResultsFrame().Align(), Vcl::TAlign::alClient);
  EXPECT_EQ(form.TestRunningTimer().Interval(), 1000u);
  EXPECT_TRUE(form.TestRunningTimer().Enabled());

  // Left to right, "|" for a separator of 8 pixels.
  std::vector<std::string> order;
  // Turns the toolbar into a list of names, so that one comparison covers the order, the grouping
  // and the absence of further buttons.
  for (std::size_t i = 0; i < form.ToolBar1().ButtonCount(); ++i) {
    const Vcl::TToolButton &b = form.ToolBar1().Buttons(i);
    // Separators are told apart by style before the action is read, since the name is taken
    // through the button's action pointer.
    if (b.Style() == Vcl::TToolButtonStyle::tbsSeparator) {
      EXPECT_EQ(b.Width(), 8);
      order.push_back("|");
    } else {
      order.push_back(b.Action()->Name());
    }
  }
  const std::vector<std::string> expected = {"actRunAllTests",
                                             "actRunSelectedTests",
                                             "actDebugTestAtCursor",
                                             "actTerminateProcess",
                                             "|",
                                             "actClearResults",
                                             "|",
                                             "actShowWarnings",
                                             "actShowPassed",
                                             "actShowSkipped",
                                             "|",
                                             "actGroupBy",
                                             "|",
                                             "actShowProgress",
                                             "|",
                                             "actShowFilter",
                                             "|",
                                             "actRunModified",
                                             "actRunAfterSave"};
  EXPECT_EQ(order, expected);
  // Index 11 counts the separators as well: four run buttons, a separator, Clear, a separator, the
  // three show buttons and a separator take 0 to 10. In the same way index 8 below is
  // actShowPassed.
  const Vcl::TToolButton &groupBy = form.ToolBar1().Buttons(11);
  EXPECT_EQ(groupBy.Style(), Vcl::TToolButtonStyle::tbsDropDown);
  EXPECT_EQ(groupBy.DropdownMenu(), &form.pmGroupBy());
  EXPECT_TRUE(form.ToolBar1().Buttons(8).Down()) << "checked actions show pressed";

  EXPECT_EQ(form.pmGroupBy().Items().Count(), 2u);
  EXPECT_EQ(form.mniType().Caption(), "Type");
  // The tags number the groupings, 0 for type and 1 for fixture. The desktop test further down
  // finds the same 1 stored as TabIndex when the fixture grouping is on.
  EXPECT_EQ(form.mniType().Tag(), 0);
  EXPECT_EQ(form.mniFixture().Caption(), "Fixture");
  EXPECT_EQ(form.mniFixture().Tag(), 1);

  ASSERT_EQ(form.Listeners().size(), 1u);
  // A plain pointer into the window's own listener list: it is valid only as long as the form is.
  auto *listener = dynamic_cast<TQuorvexRestListener *>(form.Listeners()[0].get());
  ASSERT_NE(listener, nullptr);
  EXPECT_TRUE(listener->Active()) << "the listener claims its port when the window is made";
  // Making the window and claiming the port must not bring up a message.
  EXPECT_TRUE(Dialogs().Shown().empty());
}

TEST_F(ExplorerForm, LoadStateSetsTheWindowFromTheSettings) {
  TQuorvexSettings settings;
  // Loading first fills the fields this test does not touch with their stored values. HideSkipped
  // stays off that way, which the check of actShowSkipped below relies on.
  Load(settings);
  settings.HidePassed = true;
  settings.HideWarnings = true;
  settings.RunTriggers = TRunTriggers{TRunTrigger::AfterSave};
  settings.ShowFilter = true;
  settings.ShowProgress = false;
  settings.DurationWidth = 140;
  settings.IdleTime = 4;
  settings.RunSilent = true;
  settings.Configuration = "CI";
  Save(settings);
  // The timer interval is written straight to the registry key, after Save, because it is set here
  // as a value of its own and not through the settings object.
  System::TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(SettingsKey(), true));
  registry.WriteInteger("TestRunningTimerInterval", 250);

  TQuorvexForm &form = Open();
  // The settings say "hide" and the actions say "show", so the values are inverted on the way:
  // HidePassed true leaves actShowPassed unchecked and the frame hiding passed tests.
  EXPECT_FALSE(form.actShowPassed().Checked());
  EXPECT_TRUE(form.actShowSkipped().Checked());
  EXPECT_FALSE(form.actShowWarnings().Checked());
  EXPECT_TRUE(form.ResultsFrame().HidePassed());
  EXPECT_FALSE(form.ResultsFrame().HideSkipped());
  EXPECT_TRUE(form.ResultsFrame().HideWarnings());
  // The triggers have to arrive in two places, in the engine that acts on them and in the marks of
  // the two trigger actions. Here AfterSave alone is on.
  EXPECT_EQ(FEngine->Triggers, TRunTriggers{TRunTrigger::AfterSave});
  EXPECT_FALSE(form.actRunModified().Checked());
  EXPECT_TRUE(form.actRunAfterSave().Checked());
  EXPECT_TRUE(form.ResultsFrame().ShowFilter());
  EXPECT_TRUE(form.actShowFilter().Checked());
  EXPECT_FALSE(form.actShowProgress().Checked());
  EXPECT_FALSE(form.GetOptions().ShowProgress);
  // Column 1 is the duration column. The stored 140 lies above its minimum of 80 at normal
  // scaling, so it is taken unchanged.
  EXPECT_EQ(form.ResultsFrame().ResultsTree().Header().ColumnWidth(1), 140);
  EXPECT_EQ(form.TestRunningTimer().Interval(), 250u);
  EXPECT_EQ(FEngine->IdleTime, 4000) << "seconds become milliseconds";
  EXPECT_TRUE(FEngine->RunSilent);
  EXPECT_EQ(FEngine->Configuration, "CI");
}

TEST_F(ExplorerForm, ProjectSwitchesTheRunCommandsAndTheTimer) {
  TQuorvexForm &form = Open();
  // Put in before the first switch, so that the check after the loop has something that can
  // disappear.
  form.ResultsFrame().AddResults({Result("U.TFix", "A", TResultType::Passed)});
  auto other = FIde.AddProject((FDir / "src" / "App.dproj").string());
  // The empty name leaves this project without the "QUORVEX" configuration, so the window must not
  // offer to run it.
  other->AddStandardConfigurations("");
  const Vcl::TAction *runCommands[] = {&form.actRunAllTests(), &form.actRunSelectedTests(),
                                       &form.actDebugTestAtCursor(), &form.actTerminateProcess()};
  struct TCase {
    const char *What;
    IOTAProjectPtr Project;
    bool Enabled;
  };
  // The cases run on one window, each starting from the state the previous one left. The test
  // project comes twice to show that commands switched off for another project come back on.
  const TCase cases[] = {{"a test project", FProject, true},
                         {"another project", other, false},
                         {"the test project again", FProject, true},
                         {"no project", nullptr, false}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    form.SetProject(c.Project);
    for (const Vcl::TAction *action : runCommands)
      EXPECT_EQ(action->Enabled(), c.Enabled) << action->Name();
    EXPECT_EQ(form.TestRunningTimer().Enabled(), c.Enabled);
    // The two triggers are settings of the user and not commands on a project, so they can be
    // changed whatever project is open, even with none.
    EXPECT_TRUE(form.actRunModified().Enabled());
    EXPECT_TRUE(form.actRunAfterSave().Enabled());
    // The engine is told about each switch, including the one to null.
    EXPECT_EQ(FEngine->Project, c.Project);
  }
  EXPECT_EQ(form.ResultsFrame().FindResultNode("U.TFix.A"), nullptr) << "no project clears the results";
}

TEST_F(ExplorerForm, RunAllClearsAndRunsUnlessTheExecutableRuns) {
  TQuorvexForm &form = OpenOnProject();
  form.ResultsFrame().AddResults({Result("U.TFix", "A", TResultType::Failed)});
  // The executable counts as running, so the command has to give up before it clears anything. If
  // it cleared first, the user would lose the old results and get no new ones.
  FEngine->Running = true;
  form.actRunAllTests().Execute();
  EXPECT_TRUE(FEngine->Runs.empty());
  EXPECT_NE(form.ResultsFrame().FindResultNode("U.TFix.A"), nullptr) << "results stay";

  FEngine->Running = false;
  form.actRunAllTests().Execute();
  ASSERT_EQ(FEngine->Runs.size(), 1u);
  EXPECT_EQ(FEngine->Runs[0].Project, FProject);
  EXPECT_FALSE(FEngine->Runs[0].Debug);
  EXPECT_EQ(form.ResultsFrame().FindResultNode("U.TFix.A"), nullptr);
  // An empty list of names stands for the whole project, so a run of everything must not leave
  // names from an earlier selection behind.
  EXPECT_TRUE(form.GetSelectedTests().empty()) << "all tests";
}

TEST_F(ExplorerForm, RunSelectedRunsTheCheckedTestsOrDiscovers) {
  TQuorvexForm &form = OpenOnProject();
  // With no results listed there is nothing to select, so the same action offers discovery and
  // says so in its hint.
  EXPECT_EQ(form.actRunSelectedTests().ShownHint(), "Discover tests");
  form.actRunSelectedTests().Execute();
  ASSERT_EQ(FEngine->Runs.size(), 1u);
  // Reading the options uses up the discovery request: the first call returns ExecuteTests false,
  // the next one true again. A further call of GetOptions placed before this line would swallow
  // the false and change the outcome.
  EXPECT_FALSE(form.GetOptions().ExecuteTests) << "a discovery run executes nothing, once";
  EXPECT_TRUE(form.GetOptions().ExecuteTests);

  form.ResultsFrame().AddResults(
      {Result("U.TFix", "A", TResultType::Passed), Result("U.TFix", "B", TResultType::Passed)});
  auto &tree = form.ResultsFrame().ResultsTree();
  // Only B is checked while A is listed beside it, so the run has to name B alone.
  tree.SetCheckState(form.ResultsFrame().FindResultNode("U.TFix.B"), VirtualTrees::TCheckState::csCheckedNormal);
  EXPECT_EQ(form.actRunSelectedTests().ShownHint(), "Run selected tests");
  form.actRunSelectedTests().Execute();
  EXPECT_EQ(FEngine->Runs.size(), 2u);
  EXPECT_TRUE(form.GetOptions().ExecuteTests);
  EXPECT_EQ(form.GetSelectedTests(), std::vector<std::string>{"U.TFix.B"});
}

constexpr const char *CursorUnit = R"(unit Calc.Tests;
interface
type
  TCalcTests = class
    procedure TestAdd;
  end;
implementation
procedure TCalcTests.TestAdd;
begin
  Check(True);
end;
end.
)";

TEST_F(ExplorerForm, DebugTestAtCursorRunsThatTestUnderTheDebugger) {
  TQuorvexForm &form = OpenOnProject();
  const auto module = FIde.OpenSourceModule((FDir / "src" / "Calc.Tests.pas").string(), CursorUnit);
  FIde.ShowModule(module);
  auto view = module->SourceEditor()->View();

  view->CursorPos = {1, 2}; // "interface": no test there
  form.actDebugTestAtCursor().Execute();
  // A cursor outside a test is no error: nothing runs and no message appears.
  EXPECT_TRUE(FEngine->Runs.empty());
  EXPECT_TRUE(Dialogs().Shown().empty());

  view->CursorPos = {3, 10};
  form.actDebugTestAtCursor().Execute();
  ASSERT_EQ(FEngine->Runs.size(), 1u);
  EXPECT_TRUE(FEngine->Runs[0].Debug);
  // The name is put together from the unit "Calc.Tests", the class "TCalcTests" and the method
  // "TestAdd", the form in which the test project gets its selection.
  EXPECT_EQ(form.GetSelectedTests(), std::vector<std::string>{"Calc.Tests.TCalcTests.TestAdd"});
  form.TestsFinished();
  EXPECT_TRUE(form.SelectedTests().empty()) << "the end of the run empties the pending names";
}

TEST_F(ExplorerForm, AParseErrorAtTheCursorIsShownAndNothingRuns) {
  TQuorvexForm &form = OpenOnProject();
  const auto module = FIde.OpenSourceModule((FDir / "src" / "Broken.pas").string(),
                                            "unit Broken;\ninterface\nimplementation\nprocedure X;\nbegin\n  '\nend.");
  FIde.ShowModule(module);
  module->SourceEditor()->View()->CursorPos = {1, 6};
  // The answer has to be queued beforehand, because the dialog opens and closes inside Execute.
  Dialogs().Answer(Vcl::TModalResult::mrOk);
  form.actDebugTestAtCursor().Execute();
  EXPECT_TRUE(FEngine->Runs.empty());
  ASSERT_EQ(Dialogs().Shown().size(), 1u);
  // Only the fixed beginning is compared; what follows comes from the parser.
  EXPECT_TRUE(Dialogs().Shown()[0].Message.starts_with("An error occured while parsing: \n"))
      << Dialogs().Shown()[0].Message;
  EXPECT_EQ(Dialogs().Shown()[0].Type, Vcl::TMsgDlgType::mtError);
}

TEST_F(ExplorerForm, RunSelectedTestRunsTheFocusedNodesTests) {
  TQuorvexForm &form = OpenOnProject();
  // The fixtures tree is the one in use under this grouping, and the focused node is looked up
  // there.
  form.ResultsFrame().SetGroupBy(TGroupBy::gbFixture);
  form.ResultsFrame().AddResults(
      {Result("U.TFix", "A", TResultType::Passed), Result("U.TFix", "B", TResultType::Failed)});
  auto &fixtures = form.ResultsFrame().FixturesTree();
  // The first node is the unit, two levels above the tests. Running it must collect what lies
  // below it: "U" holds "TFix", which holds A and B, whether they passed or failed before.
  fixtures.SetFocusedNode(fixtures.GetFirst()); // the unit "U"
  form.ResultsFrame().actRunSelectedTest().Execute();
  ASSERT_EQ(FEngine->Runs.size(), 1u);
  EXPECT_EQ(form.SelectedTests(), (std::vector<std::string>{"U.TFix.A", "U.TFix.B"}));
}

TEST_F(ExplorerForm, TerminateClosesTheRunOnScreenEvenWithoutAProcess) {
  TQuorvexForm &form = OpenOnProject();
  form.TestsStarted(2);
  form.AddResults({Result("U.TFix", "A", TResultType::Passed)});
  // Set by hand, so that Execute works without a timer tick that has seen a process. The engine
  // still reports that nothing runs.
  form.actTerminateProcess().SetEnabled(true);
  form.actTerminateProcess().Execute();
  EXPECT_FALSE(form.ResultsFrame().Running());
  // Two tests were announced and one arrived. The closing line counts what arrived, so it says 1
  // and not 2.
  EXPECT_EQ(form.ResultsFrame().StatusText(), "1 tests (1 passed, 0 failed, 0 skipped)");
}

TEST_F(ExplorerForm, RunningTimerFollowsTheProcessAndStopsTheAnimation) {
  TQuorvexForm &form = OpenOnProject();
  form.TestsStarted(3);
  FEngine->Running = true;
  // 1000 ms is the timer's default interval, so this is one tick. On it the window asks the engine
  // whether the project runs and sets the Terminate action to match.
  Loop().Advance(1000);
  EXPECT_TRUE(form.actTerminateProcess().Enabled());
  EXPECT_TRUE(form.ResultsFrame().AnimationTimer().Enabled());
  FEngine->Running = false;
  // No TestsFinished came before this tick. The timer alone has to notice that the process is
  // gone, or the animation would go on without end.
  Loop().Advance(1000);
  EXPECT_FALSE(form.actTerminateProcess().Enabled());
  EXPECT_FALSE(form.ResultsFrame().AnimationTimer().Enabled()) << "a process gone without its end stops the animation";
}

TEST_F(ExplorerForm, AProcessThatGoesWithoutFinishingIsSaidSo) {
  struct TCase {
    const char *What;
    std::function<void(TQuorvexForm &)> WhileRunning;
    std::string Status;
  };
  // The cases differ in how far the client got with its reports: nothing at all, a started run
  // without an end, and a complete run. The last one has to keep its totals when the process goes.
  const TCase cases[] = {
      {"never reported", [](TQuorvexForm &) {}, ProcessEndedUnheardText},
      {"died mid-run",
       [](TQuorvexForm &form) {
         form.TestsStarted(2);
         form.AddResults({Result("U.TFix", "A", TResultType::Passed)});
       },
       ProcessEndedUnfinishedText},
      {"finished",
       [](TQuorvexForm &form) {
         form.TestsStarted(1);
         form.AddResults({Result("U.TFix", "A", TResultType::Passed)});
         form.TestsFinished();
       },
       "1 tests (1 passed, 0 failed, 0 skipped)"},
  };
  TQuorvexForm &form = OpenOnProject();
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    // Called here in place of the engine, whose Run does not fire it. It starts a new run in the
    // window, so the status of the previous case does not carry over.
    FEngine->OnBeforeRun(FProject);
    FEngine->Running = true;
    // One tick while the process runs and one after it is gone: the change between the two is what
    // the timer has to go by, as nobody reports the end of the process here.
    Loop().Advance(1000);
    c.WhileRunning(form);
    FEngine->Running = false;
    Loop().Advance(1000);
    EXPECT_EQ(form.ResultsFrame().StatusLabel().Caption(), c.Status);
    EXPECT_FALSE(form.ResultsFrame().AnimationTimer().Enabled());
    EXPECT_TRUE(form.actRunAllTests().Enabled()) << "the window stays usable";
  }
}

// The host tells how the process ended: the status line says how the run went, at once.
TEST_F(ExplorerForm, TheEndOfTheProcessClosesTheRunAndSaysHowItWent) {
  struct TCase {
    const char *What;
    std::function<void(TQuorvexForm &)> WhileRunning;
    std::string Status;
  };
  const TCase cases[] = {
      {"never reported", [](TQuorvexForm &) {}, ProcessEndedUnheardText},
      {"seen running, never reported",
       [this](TQuorvexForm &) {
         // The timer sees the process once, then the flag falls without another tick. The report
         // of the process end thus comes before the timer can notice, and the status must be the
         // same as if the timer had seen nothing.
         FEngine->Running = true;
         Loop().Advance(1000);
         FEngine->Running = false;
       },
       ProcessEndedUnheardText},
      {"finished",
       [](TQuorvexForm &form) {
         form.TestsStarted(1);
         form.AddResults({Result("U.TFix", "A", TResultType::Passed)});
         form.TestsFinished();
       },
       "1 tests (1 passed, 0 failed, 0 skipped)"},
      {"died mid-run",
       [](TQuorvexForm &form) {
         form.TestsStarted(2);
         // B is still running when the process dies. It counts as failed, since it can no longer
         // finish, which gives 2 tests with 1 passed and 1 failed.
         form.AddResults({Result("U.TFix", "A", TResultType::Passed), Result("U.TFix", "B", TResultType::Running)});
       },
       "2 tests (1 passed, 1 failed, 0 skipped); the test process crashed: it exited with code 3"},
  };
  TQuorvexForm &form = OpenOnProject();
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.What);
    FEngine->OnBeforeRun(FProject);
    c.WhileRunning(form);
    // The same end is reported in each case, yet the exit text shows up only where a run had begun
    // and not finished. A run that finished keeps its plain totals.
    form.TestProcessEnded({false, 3, 0, "exited with code 3", ""});
    EXPECT_EQ(form.ResultsFrame().StatusLabel().Caption(), c.Status);
    EXPECT_FALSE(form.ResultsFrame().Running());
    Loop().Advance(1000); // the running timer has nothing to add
    // By now the timer also finds no process. It must not replace the more exact text that is
    // already there.
    EXPECT_EQ(form.ResultsFrame().StatusLabel().Caption(), c.Status);
  }
}

// The triggers form a set, and an action changes its own member alone: idle on, then save added,
// then idle removed, which leaves save.
TEST_F(ExplorerForm, TriggersToggleOneAtATime) {
  TQuorvexForm &form = OpenOnProject();
  form.actRunModified().Execute();
  EXPECT_EQ(FEngine->Triggers, TRunTriggers{TRunTrigger::AfterIdle});
  form.actRunAfterSave().Execute();
  EXPECT_EQ(FEngine->Triggers, (TRunTriggers{TRunTrigger::AfterIdle, TRunTrigger::AfterSave}));
  form.actRunModified().Execute();
  EXPECT_EQ(FEngine->Triggers, TRunTriggers{TRunTrigger::AfterSave});
  // These actions do not check themselves, as their AutoCheck is false, so the marks have to be
  // brought in line with the set by the window.
  EXPECT_FALSE(form.actRunModified().Checked());
  EXPECT_TRUE(form.actRunAfterSave().Checked());
}

TEST_F(ExplorerForm, FilterAndHideActionsReachTheFrame) {
  TQuorvexForm &form = OpenOnProject();
  // The action starts checked. Executing it removes the mark, and an unchecked "show" means "hide"
  // for the frame.
  form.actShowPassed().Execute();
  EXPECT_TRUE(form.ResultsFrame().HidePassed());
  form.actShowSkipped().Execute();
  EXPECT_TRUE(form.ResultsFrame().HideSkipped());
  // Executed twice, so the setting has to come back to where it was.
  form.actShowWarnings().Execute();
  form.actShowWarnings().Execute();
  EXPECT_FALSE(form.ResultsFrame().HideWarnings());
  form.actShowFilter().Execute();
  EXPECT_TRUE(form.ResultsFrame().ShowFilter());
  // The present value is read and not assumed, so the check holds whichever default the settings
  // have.
  const bool progress = form.GetOptions().ShowProgress;
  form.actShowProgress().Execute();
  EXPECT_EQ(form.GetOptions().ShowProgress, !progress) << "the next \"options\" request sees it";
}

TEST_F(ExplorerForm, GroupByTogglesNamesTheCurrentGroupingAndSurvivesInTheDesktop) {
  TQuorvexForm &form = OpenOnProject();
  // The hint names the grouping in force, not the one a click would bring.
  EXPECT_EQ(form.actGroupBy().ShownHint(), "Group by type");
  form.actGroupBy().Execute();
  EXPECT_EQ(form.ResultsFrame().GroupBy(), TGroupBy::gbFixture);
  EXPECT_EQ(form.actGroupBy().ShownHint(), "Group by fixture");
  // The marks in the menu are looked at after Popup, when the user would see them. At that point
  // they have to match a grouping that was changed through the button and not through the menu.
  form.pmGroupBy().Popup(0, 0);
  EXPECT_FALSE(form.mniType().Checked());
  EXPECT_TRUE(form.mniFixture().Checked());
  form.actGroupBy().Execute();
  EXPECT_EQ(form.ResultsFrame().GroupBy(), TGroupBy::gbType);
  form.mniFixture().Click();
  EXPECT_EQ(form.ResultsFrame().GroupBy(), TGroupBy::gbFixture);

  const fs::path desktopFile = FDir / "Default.dst";
  {
    // The inner scope ends this object's use of the file, and UpdateFile puts the values on disk
    // before a second object reads them.
    System::TIniFile desktop(desktopFile.string());
    form.SaveWindowState(desktop, false);
    desktop.UpdateFile();
  }
  FForm.reset();
  TQuorvexForm &again = Open();
  // The grouping belongs to the desktop and not to the registry settings, so a new window starts
  // by type until a desktop is loaded.
  EXPECT_EQ(again.ResultsFrame().GroupBy(), TGroupBy::gbType);
  System::TIniFile desktop(desktopFile.string());
  EXPECT_EQ(desktop.ReadInteger("QuorvexForm", "TabIndex", -1), 1);
  again.LoadWindowState(desktop);
  EXPECT_EQ(again.ResultsFrame().GroupBy(), TGroupBy::gbFixture);
  desktop.WriteInteger("QuorvexForm", "TabIndex", 7); // a desktop file edited by hand
  again.LoadWindowState(desktop);
  // 7 matches no grouping. The window falls back to the type grouping instead of keeping the
  // fixture grouping it had.
  EXPECT_EQ(again.ResultsFrame().GroupBy(), TGroupBy::gbType);
  EXPECT_TRUE(again.ResultsFrame().ResultsTree().Visible()) << "one of the trees is always shown";
}

TEST_F(ExplorerForm, EditCommandsGoToTheFilterEditWhenFocusedElseToTheTrees) {
  TQuorvexForm &form = OpenOnProject();
  // A control can take the focus only in a window that is showing, and the test depends on where
  // the focus is.
  form.Show();
  form.ResultsFrame().SetShowFilter(true);
  form.ResultsFrame().AddResults({Result("U.TFix", "A", TResultType::Passed)});
  using ToolsAPI::TEditAction;
  EXPECT_EQ(form.GetEditState(), ToolsAPI::esCanCut | ToolsAPI::esCanCopy | ToolsAPI::esCanPaste |
                                     ToolsAPI::esCanDelete | ToolsAPI::esCanSelectAll);
  // Undo is missing from the state above as well. False tells the caller that the window did not
  // handle the command.
  EXPECT_FALSE(form.EditAction(TEditAction::eaUndo));

  Vcl::TEdit &edit = form.ResultsFrame().FilterEdit();
  edit.SetFocus();
  ASSERT_TRUE(edit.Focused());
  edit.SetText("abcdef");
  // The selection starts behind the first character and is two long, so "bc" goes and "abcdef"
  // becomes "adef".
  edit.SetSelStart(1);
  edit.SetSelLength(2);
  EXPECT_TRUE(form.EditAction(TEditAction::eaDelete));
  EXPECT_EQ(edit.Text(), "adef");
  EXPECT_NE(form.ResultsFrame().FindResultNode("U.TFix.A"), nullptr) << "the results stay";
  EXPECT_TRUE(form.EditAction(TEditAction::eaSelectAll));
  EXPECT_EQ(edit.SelLength(), 4);
  // The whole text was selected just before, so Cut moves "adef" to the clipboard and Paste brings
  // it back into the edit.
  EXPECT_TRUE(form.EditAction(TEditAction::eaCut));
  EXPECT_EQ(FIde.Application->Clipboard.AsText(), "adef");
  EXPECT_TRUE(form.EditAction(TEditAction::eaPaste));
  EXPECT_EQ(edit.Text(), "adef");

  // The same command now has another target. Without the distinction by focus, deleting a
  // character in the filter would wipe the results.
  form.ResultsFrame().ResultsTree().SetFocus();
  EXPECT_TRUE(form.EditAction(TEditAction::eaDelete));
  EXPECT_EQ(form.ResultsFrame().FindResultNode("U.TFix.A"), nullptr) << "with a tree focused Delete clears";
}

TEST_F(ExplorerForm, ShowExplorerBringsUpAHiddenWindowOnResults) {
  TQuorvexForm &form = OpenOnProject();
  ASSERT_FALSE(form.Visible());
  // Sent through the form and not the frame, because it is the form that brings itself up when
  // results arrive.
  form.AddResults({Result("U.TFix", "A", TResultType::Passed)});
  EXPECT_TRUE(form.Visible());
  // A hidden floating window has to be forced up, and the desktop is asked to focus it. The
  // counter shows whether that happened again for later results, where it would take the focus
  // from the user.
  EXPECT_EQ(form.ForceShowCount(), 1u);
  EXPECT_EQ(FIde.Desktop->Focused, std::vector<std::string>{"QuorvexForm"});
  form.AddResults({Result("U.TFix", "B", TResultType::Passed)});
  EXPECT_EQ(form.ForceShowCount(), 1u) << "a visible window is left alone";

  form.Hide();
  // Docked, the window is part of the IDE's layout, so it becomes visible without another forced
  // show and the counter stays at 1.
  form.SetFloating(false);
  form.ShowExplorer();
  EXPECT_TRUE(form.Visible());
  EXPECT_EQ(form.ForceShowCount(), 1u) << "a docked window is shown plainly";
}

TEST_F(ExplorerForm, StateGoesToTheRegistryWhenTheWindowCloses) {
  TQuorvexForm &form = OpenOnProject();
  form.actShowPassed().Execute();
  form.actRunAfterSave().Execute();
  const bool progress = form.actShowProgress().Checked();
  form.actShowProgress().Execute();
  form.ResultsFrame().SetDurationWidth(123);
  // Destroying the window is what writes the state, so the settings are loaded only after this.
  FForm.reset();
  TQuorvexSettings settings;
  Load(settings);
  EXPECT_TRUE(settings.HidePassed);
  EXPECT_FALSE(settings.HideSkipped);
  EXPECT_EQ(settings.RunTriggers, TRunTriggers{TRunTrigger::AfterSave});
  EXPECT_EQ(settings.ShowProgress, !progress);
  EXPECT_EQ(settings.DurationWidth, 123);

  // A fresh engine carries nothing over from the first window, so what the second one shows can
  // only come from the stored settings.
  FEngine = std::make_shared<TRecordingEngine>();
  TQuorvexForm &again = Open();
  EXPECT_FALSE(again.actShowPassed().Checked()) << "the next start restores the unchecked state";
}

TEST_F(ExplorerForm, PrepareRunResetsTheViewAndWritesTheClientConfiguration) {
  TQuorvexForm &form = OpenOnProject();
  form.ResultsFrame().AddResults({Result("U.TFix", "A", TResultType::Passed)});
  // Calling an empty std::function throws, so the test stops here if the window did not register
  // its handler.
  ASSERT_TRUE(FEngine->OnBeforeRun);
  FEngine->OnBeforeRun(FProject);
  const auto *listener = dynamic_cast<TQuorvexRestListener *>(form.Listeners()[0].get());
  System::TIniFile ini((FDir / "out" / "QuorvexSettings.ini").string());
  // The address is built from the listener's actual host and port, so the client reaches the port
  // this window claimed. The listener belongs to the window, which is why this comes before the
  // reset below.
  EXPECT_EQ(ini.ReadString("Config", "BaseUrl", ""),
            "http://" + listener->HostName() + ":" + std::to_string(listener->Port()));
  // The test still holds the engine, so it outlives the window. A handler left in it would call
  // into a destroyed form.
  FForm.reset();
  EXPECT_FALSE(FEngine->OnBeforeRun) << "the engine no longer points at a window that is gone";
}

TEST_F(ExplorerForm, ShowTextInEditorOpensTheTextAsAModule) {
  TQuorvexForm &form = OpenOnProject();
  form.ShowTextInEditor("Expected 1 but was 2");
  ASSERT_EQ(FIde.Modules->Creators.size(), 1u);
  const auto &creator = FIde.Modules->Creators.back();
  auto moduleCreator = std::dynamic_pointer_cast<ToolsAPI::IOTAModuleCreator>(creator);
  ASSERT_NE(moduleCreator, nullptr);
  // The IDE asks the creator for the source, so the text is checked at the point where the IDE
  // would fetch it. The names passed in have no influence on the expected text.
  EXPECT_EQ(moduleCreator->NewImplSource("", "", "")->GetSource(), "Expected 1 but was 2");
  auto module = FIde.Modules->FindModule("Quorvex.Failure");
  ASSERT_NE(module, nullptr);
  // Creating the module is not enough; it also has to be brought to the front, and just once.
  EXPECT_EQ(std::dynamic_pointer_cast<FakeIde::TFakeModule>(module)->ShowCount, 1);
}

TEST_F(ExplorerForm, ADeliveryQueuedBeforeTheWindowWentDoesNothing) {
  TQuorvexForm &form = OpenOnProject();
  // A weak reference does not keep the window alive. A queued delivery can test it and drop its
  // work once the window is gone. It is checked before the reset too, so that a reference that was
  // never valid cannot pass.
  auto delegate = form.Delegate();
  EXPECT_FALSE(delegate.expired());
  FForm.reset();
  EXPECT_TRUE(delegate.expired());
}

TEST_F(ExplorerForm, ThemeColoursByExactName) {
  EXPECT_EQ(ThemeColors("Dark"), (TThemeColors{Vcl::RGB(53, 101, 142), Vcl::RGB(52, 70, 85), Vcl::clWhite}));
  EXPECT_EQ(ThemeColors("Light"), (TThemeColors{Vcl::RGB(204, 232, 255), Vcl::RGB(238, 244, 249), Vcl::clBlack}));
  // The comparison respects case: "dark" is not "Dark". It gets a focused colour of its own,
  // together with the unfocused and text colours that "Light" has.
  EXPECT_EQ(ThemeColors("dark"), (TThemeColors{Vcl::RGB(145, 194, 234), Vcl::RGB(238, 244, 249), Vcl::clBlack}));
}

TEST_F(ExplorerForm, ApplyThemeColoursBothTreesAndScalesTheDurationColumn) {
  FIde.Theming->Enabled = true;
  FIde.Theming->ActiveTheme = "Dark";
  TQuorvexForm &form = OpenOnProject();
  // Set before ApplyTheme, which works out the minimum width from it: 144 / 96 = 1.5, and 80 * 1.5
  // = 120.
  form.SetPixelsPerInch(144); // 150 %
  form.ApplyTheme();
  for (TResultsTreeControl *tree : {&form.ResultsFrame().ResultsTree(), &form.ResultsFrame().FixturesTree()}) {
    const auto &look = tree->Look();
    EXPECT_EQ(look.Colors.FocusedSelectionColor, Vcl::RGB(53, 101, 142));
    // The border takes the colour of the selection in both states, so no separate frame shows
    // around a selected row.
    EXPECT_EQ(look.Colors.FocusedSelectionBorderColor, Vcl::RGB(53, 101, 142));
    EXPECT_EQ(look.Colors.UnfocusedSelectionColor, Vcl::RGB(52, 70, 85));
    EXPECT_EQ(look.Colors.UnfocusedSelectionBorderColor, Vcl::RGB(52, 70, 85));
    EXPECT_EQ(look.Colors.UnfocusedColor, Vcl::clWhite);
    EXPECT_FALSE(look.UseExplorerTheme);
    EXPECT_EQ(look.BorderStyle, VirtualTrees::TBorderStyle::bsNone);
    EXPECT_EQ(tree->Header().Column(1).MinWidth, 120);
    // 50 is below the minimum, so the header holds the column at 120.
    tree->Header().SetColumnWidth(1, 50);
    EXPECT_EQ(tree->Header().ColumnWidth(1), 120) << "the duration column cannot be made narrower";
  }
  EXPECT_EQ(FIde.Theming->FormClasses, std::vector<std::string>{"TQuorvexForm"});
  EXPECT_EQ(FIde.Theming->Applied, (std::vector<std::string>{"QuorvexForm", "ToolBar1", "ResultsFrame",
                                                             form.ResultsFrame().StatusLabel().Name()}));
  EXPECT_EQ(form.ThemeRepaints(), 1u);
}

TEST_F(ExplorerForm, WithoutThemingTheTreesKeepTheirColoursButLoseTheBorder) {
  FIde.Theming->Enabled = false;
  TQuorvexForm &form = OpenOnProject();
  // Copied by value before the call, so the later comparison is with the old colours and not with
  // the same object.
  const VirtualTrees::TTreeColors before = form.ResultsFrame().ResultsTree().Look().Colors;
  form.ApplyTheme();
  EXPECT_EQ(form.ResultsFrame().ResultsTree().Look().Colors, before);
  EXPECT_TRUE(form.ResultsFrame().ResultsTree().Look().UseExplorerTheme);
  EXPECT_EQ(form.ResultsFrame().ResultsTree().Look().BorderStyle, VirtualTrees::TBorderStyle::bsNone);
  // At normal scaling the minimum is the unscaled 80, and it is set even though no theme is
  // applied.
  EXPECT_EQ(form.ResultsFrame().ResultsTree().Header().Column(1).MinWidth, 80);
  EXPECT_EQ(form.ThemeRepaints(), 0u);
}

TEST_F(ExplorerForm, OlderBuildAppliesNoThemeAndDrawsNoChevrons) {
  // The feature is off from the construction on, so the window never attaches its button drawing
  // and leaves the IDE's theming alone.
  TQuorvexForm &form = Open(TIdeFeatures{false});
  form.ApplyTheme();
  EXPECT_TRUE(FIde.Theming->FormClasses.empty());
  EXPECT_FALSE(form.ResultsFrame().ResultsTree().OnPrepareButtonBitmaps);
}

TEST_F(ExplorerForm, ChevronBitmapsPointRightWhenCollapsedAndDownWhenExpanded) {
  TQuorvexForm &form = OpenOnProject();
  auto &tree = form.ResultsFrame().ResultsTree();
  // Makes the tree call the window's drawing handler, which fills the set of bitmaps that is
  // examined below.
  tree.PrepareButtonBitmaps();
  auto &set = tree.ButtonBitmaps().Bitmaps;
  // One line drawn to the tip and back again, the way back mostly one pixel further right, so the
  // stroke gets thicker. The second list has the same points with x and y swapped, which turns the
  // chevron from right to down.
  const std::vector<Vcl::TPoint> right = {{3, 1}, {8, 6}, {3, 11}, {4, 11}, {9, 6}, {3, 0}};
  const std::vector<Vcl::TPoint> down = {{1, 3}, {6, 8}, {11, 3}, {11, 4}, {6, 9}, {0, 3}};
  for (std::size_t i = 0; i < set.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(set[i].Width(), 12);
    ASSERT_EQ(set[i].Height(), 12);
    ASSERT_EQ(set[i].Lines().size(), 1u);
    // The first three bitmaps are for collapsed nodes, those after them for expanded ones.
    EXPECT_EQ(set[i].Lines()[0], i < 3 ? right : down);
  }
  // The tip of each chevron is drawn in the pen's colour, the corner stays the brush's.
  const Vcl::TColor grey = 0x808080; // the IDE style's grey text
  // (8, 6) is the tip in the first list and (6, 8) the one in the second. The points (0, 11) and
  // (11, 11) lie off the lines and show that the background was filled with the tree's own colour.
  EXPECT_EQ(set[0].Pixel(8, 6), grey);
  EXPECT_EQ(set[0].Pixel(0, 11), tree.Look().BackgroundColor);
  EXPECT_EQ(set[3].Pixel(6, 8), grey);
  EXPECT_EQ(set[3].Pixel(11, 11), tree.Look().BackgroundColor);
}

} // namespace
