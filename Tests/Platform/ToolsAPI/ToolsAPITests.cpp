/*
 * Checks the helpers of ToolsAPI and the fake IDE that stands in for the host in other tests.
 * While a TFakeIde lives, GetService finds its services, and a nested one takes over until it is
 * destroyed. The fake's own behaviour is tested in the same way as the real interfaces would be
 * used: notifiers and watchers write what they receive into a log string, and the tests compare
 * the whole log, so order and extra calls count as well.
 */
#include "FakeIde.h"
#include "ToolsAPI/ToolsAPI.h"

#include <gtest/gtest.h>

using namespace ToolsAPI;

TEST(ToolsAPIVariant, ConvertsToBoolean) {
  struct Case {
    TVariant Value;
    bool Expected;
  };
  // Unset is false, and an integer is true unless it is 0, so -1 is true. Text may have any case
  // and spaces around it.
  const Case cases[] = {{TVariant{}, false},        {true, true},   {false, false},   {std::int32_t{0}, false},
                        {std::int32_t{-1}, true},   {"True", true}, {"false", false}, {"TRUE", true},
                        {std::string(" 1 "), true}, {"0", false}};
  for (const auto &c : cases)
    EXPECT_EQ(VarToBool(c.Value), c.Expected) << VarToStr(c.Value);
  // Text that is neither a truth word nor a number raises an error instead of counting as false.
  // That includes the empty string, unlike the unset variant.
  EXPECT_THROW(VarToBool(std::string("yes")), EVariantTypeCastError);
  EXPECT_THROW(VarToBool(std::string()), EVariantTypeCastError);
}

TEST(ToolsAPIVariant, ConvertsToText) {
  EXPECT_EQ(VarToStr(TVariant{}), "");
  EXPECT_EQ(VarToStr(true), "True");
  EXPECT_EQ(VarToStr(std::int32_t{-42}), "-42");
  EXPECT_EQ(VarToStr(std::string("a;b")), "a;b");
}

TEST(ToolsAPIFile, CarriesTextWithoutAge) {
  const auto file = StringToIOTAFile("line 1\r\nline 2");
  EXPECT_EQ(file->GetSource(), "line 1\r\nline 2");
  // An age of -1 goes with text that comes from memory and has no file date.
  EXPECT_EQ(file->GetAge(), -1);
}

TEST(ToolsAPIServices, AreQueriedByInterfaceWhileAHostIsThere) {
  // Without a host the lookup gives null, so callers have to check the result.
  EXPECT_EQ(GetService<IOTAServices>(), nullptr);
  {
    FakeIde::TFakeIde ide;
    EXPECT_EQ(GetService<IOTAServices>().get(), ide.Services.get());
    EXPECT_EQ(GetService<IOTAModuleServices>().get(), ide.Modules.get());
    // A single service can be taken away to test code that must cope with its absence.
    ide.RemoveService<IOTASplashScreenServices>();
    EXPECT_EQ(GetService<IOTASplashScreenServices>(), nullptr);
    {
      FakeIde::TFakeIde inner;
      EXPECT_EQ(GetService<IOTAServices>().get(), inner.Services.get());
    }
    // The end of the inner IDE brings the outer one's services back rather than leaving none.
    EXPECT_EQ(GetService<IOTAServices>().get(), ide.Services.get());
  }
  EXPECT_EQ(GetService<IOTAServices>(), nullptr);
}

namespace {

// Records which form of each compile event arrived.
class TOldNotifier : public TNotifierObject, public IOTAIDENotifier {
public:
  void FileNotification(TFileNotification, const std::string &, bool &) override {}
  void BeforeCompile(const std::shared_ptr<IOTAProject> &, bool &cancel) override {
    Log += "old-before;";
    // The veto that the test expects to come back as the result of BeforeCompile.
    cancel = true;
  }
  void AfterCompile(bool) override { Log += "old-after;"; }
  std::string Log;
};

// Overrides the older forms as well, each with its own log text. If an event were delivered in
// more than one form, the log would show the extra entry.
class TNewNotifier : public TNotifierObject, public IOTAIDENotifier80 {
public:
  void FileNotification(TFileNotification code, const std::string &name, bool &) override {
    Log += "file " + std::to_string(static_cast<int>(code)) + " " + name + ";";
  }
  void BeforeCompile(const std::shared_ptr<IOTAProject> &, bool &) override { Log += "old-before;"; }
  void AfterCompile(bool) override { Log += "old-after;"; }
  void BeforeCompile(const std::shared_ptr<IOTAProject> &, bool isCodeInsight, bool &) override {
    Log += isCodeInsight ? "before-ci;" : "before;";
  }
  void AfterCompile(bool, bool) override { Log += "after50;"; }
  void AfterCompile(const std::shared_ptr<IOTAProject> &project, bool succeeded, bool) override {
    Log += "after " + project->GetFileName() + (succeeded ? " ok;" : " failed;");
  }
  std::string Log;
};

} // namespace

TEST(FakeIdeServices, DeliverTheNewestFormOfEachEventAndRemoveByIndex) {
  FakeIde::TFakeIde ide;
  const auto project = ide.AddProject("/p/Tests.dproj");
  auto oldOne = std::make_shared<TOldNotifier>();
  auto newOne = std::make_shared<TNewNotifier>();
  // The index is the only handle for removing the notifier later.
  const int oldIndex = ide.Services->AddNotifier(oldOne);
  const int newIndex = ide.Services->AddNotifier(newOne);
  EXPECT_NE(oldIndex, newIndex);

  // Passing true marks the compile as one for code insight, which only the newer notifier can see;
  // it logs "before-ci" for it.
  EXPECT_TRUE(ide.Services->BeforeCompile(project, true)); // the old notifier cancels
  ide.Services->AfterCompile(project, false);
  ide.Services->FileNotification(TFileNotification::ActiveProjectChanged, "/p/Tests.dproj");
  EXPECT_EQ(oldOne->Log, "old-before;old-after;");
  // The 9 is the numeric value of ActiveProjectChanged, printed through the cast in TNewNotifier.
  EXPECT_EQ(newOne->Log, "before-ci;after /p/Tests.dproj failed;file 9 /p/Tests.dproj;");

  ide.Services->RemoveNotifier(oldIndex);
  // Removing the same index twice doesn't throw. The second call is kept in BadRemovals, so tests
  // can find code that removes a notifier twice.
  ide.Services->RemoveNotifier(oldIndex);
  // With the old notifier gone nobody sets cancel, so the compile may go on.
  EXPECT_FALSE(ide.Services->BeforeCompile(project));
  EXPECT_EQ(ide.Services->Notifiers.BadRemovals(), std::vector<int>{oldIndex});
}

TEST(FakeIdeConfigurations, InheritValuesAndEndOnParentCycles) {
  FakeIde::TFakeIde ide;
  const auto project = ide.AddProject("/p/Tests.dproj");
  const auto &options = project->Options;
  const auto base = options->AddConfiguration("Base");
  const auto debug = options->AddConfiguration("Debug", base);
  // The chain is Test, then Debug, then Base; Test gets no value of its own.
  const auto test = options->AddConfiguration("Test", debug);
  base->SetValue("DCC_Define", "A");
  debug->SetValue("DCC_Define", "$(DCC_Define);B");
  // A value set on the configuration itself comes back as written, with its reference not
  // replaced, even when inheritance is asked for.
  EXPECT_EQ(debug->GetValue("DCC_Define", true), "$(DCC_Define);B");
  EXPECT_EQ(test->GetValue("DCC_Define", false), "");
  // Test has nothing, so the search moves to Debug, whose reference is filled with Base's "A":
  // "$(DCC_Define);B" becomes "A;B".
  EXPECT_EQ(test->GetValue("DCC_Define", true), "A;B");
  options->SetActiveConfiguration(test);
  EXPECT_EQ(VarToStr(options->GetOptionValue("Defines")), "A;B");

  base->SetParent(test); // a cycle Base -> Test -> Debug -> Base
  base->SetValue("DCC_Define", "$(DCC_Define);A");
  // Debug gives "$(DCC_Define);B" and Base gives "$(DCC_Define);A" for its reference. Base's
  // parent is Test, where the walk began, so the last reference becomes empty and the result is
  // ";A;B".
  EXPECT_EQ(test->GetValue("DCC_Define", true), ";A;B");
}

TEST(FakeIdeActions, RecordTheSelectionAtExecutionAndCanRaise) {
  FakeIde::TFakeIde ide;
  const auto project = ide.AddProject("/p/Tests.dproj");
  project->AddStandardConfigurations("QUORVEX");
  const auto action = ide.AddMainFormAction("RunRunCommand");
  // A component without an action behind it: it can be found by name, but the cast to INTAAction
  // gives null.
  ide.AddMainFormComponent("RunRunNoDebugCommand");
  const auto form = GetService<INTAServices>()->GetMainForm();
  EXPECT_EQ(Supports<INTAAction>(form->FindComponent("RunRunNoDebugCommand")), nullptr);
  const auto run = Supports<INTAAction>(form->FindComponent("RunRunCommand"));
  ASSERT_NE(run, nullptr);
  EXPECT_TRUE(run->Execute());
  // From here on Execute throws with this text, as an action of the IDE may.
  action->RaiseMessage = "compile failed";
  EXPECT_THROW(run->Execute(), std::runtime_error);
  // The run that threw is recorded too, so the entry is made before the exception.
  ASSERT_EQ(action->Executions.size(), 2u);
  EXPECT_EQ(action->Executions[0].ActiveProject, "/p/Tests.dproj");
  EXPECT_EQ(action->Executions[0].ActiveConfiguration, "Debug");
}

TEST(FakeIdeEditors, ReadBuffersInChunksAndMakeShownModulesCurrent) {
  FakeIde::TFakeIde ide;
  const auto module = ide.OpenSourceModule("/p/Unit1.pas", "unit Unit1;", true);
  // The module has two files here; the editor at index 0 is no source editor, so callers must look
  // through the editors instead of taking the first.
  ASSERT_EQ(module->GetModuleFileCount(), 2);
  EXPECT_EQ(Supports<IOTASourceEditor>(module->GetModuleFileEditor(0)), nullptr);
  const auto source = Supports<IOTASourceEditor>(module->GetModuleFileEditor(1));
  ASSERT_NE(source, nullptr);
  const auto reader = source->CreateReader();
  // Positions count from 0: "unit " fills 0 to 4, so four characters from 5 are "Unit". A start
  // beyond the 11 characters gives empty text, which lets a reading loop end.
  EXPECT_EQ(reader->GetText(5, 4), "Unit");
  EXPECT_EQ(reader->GetText(100, 4), "");
  EXPECT_EQ(GetService<IOTAEditorServices>()->GetTopView(), nullptr);
  // The file name is matched without regard to case. Before Show there is no top view, although
  // the module is already open.
  GetService<IOTAModuleServices>()->FindModule("/P/UNIT1.PAS")->Show();
  EXPECT_EQ(GetService<IOTAModuleServices>()->CurrentModule(), module);
  EXPECT_EQ(GetService<IOTAEditorServices>()->GetTopView()->GetBuffer(), source);
}

namespace {

// Both rename overloads write different text, one name or two, so the log tells which one was
// called.
class TProjectWatcher : public TNotifierObject, public IOTAProjectNotifier {
public:
  bool CheckOverwrite() override { return true; }
  void ModuleRenamed(const std::string &newName) override { Log += "renamed " + newName + ";"; }
  void ModuleAdded(const std::string &fileName) override { Log += "added " + fileName + ";"; }
  void ModuleRemoved(const std::string &fileName) override { Log += "removed " + fileName + ";"; }
  void ModuleRenamed(const std::string &oldName, const std::string &newName) override {
    Log += "renamed " + oldName + " " + newName + ";";
  }
  void Destroyed() override { Log += "destroyed;"; }
  std::string Log;
};

} // namespace

TEST(FakeIdeProjects, ReportFileChangesAndClosing) {
  FakeIde::TFakeIde ide;
  const auto first = ide.AddProject("/p/First.dproj");
  const auto second = ide.AddProject("/p/Second.dproj");
  auto watcher = std::make_shared<TProjectWatcher>();
  first->AddNotifier(watcher);
  first->AddFile("/p/A.pas");
  first->RenameFile("/p/A.pas", "/p/B.pas");
  first->RemoveFile("/p/B.pas");
  // Closing must send Destroyed to the watcher, take the project out of the group and make it
  // impossible to find by file name. The remaining project is then the active one.
  ide.CloseProject(first);
  EXPECT_EQ(watcher->Log, "added /p/A.pas;renamed /p/A.pas /p/B.pas;removed /p/B.pas;destroyed;");
  EXPECT_EQ(ide.Group()->GetProjectCount(), 1);
  EXPECT_EQ(ide.Group()->GetActiveProject(), second);
  EXPECT_EQ(GetService<IOTAModuleServices>()->FindModule("/p/First.dproj"), nullptr);
}
