// Modules over real files as the plug-in meets them: opening, editing, saving, closing, text modules in memory, and
// the plug-in's own test locator and navigation working against the host's services.
#include "HostTestSupport.h"

#include "FakeIde.h"
#include "Quorvex.Utils.h"
#include "ToolsAPI.ModuleCreator.h"

#include <System/SysUtils.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace HostTests;
using Host::EHostEditorError;
using Host::THostModule;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(HostEditor, OpensAFileAndTellsEditsAndSavesToTheNotifiers) {
  THostFixture host;
  const std::string path = host.Dir.Write("src/Calc.pas", "unit Calc;\n");
  // The plug-in looks the module up (names ignoring case) to attach its editor notifiers. Touches only the fixture,
  // which outlives the notifier.
  host.Ide->OnFileNotification = [&host](TFileNotification code, const std::string &fileName, bool &) {
    const auto module = host.Editor->FindModule(System::UpperCase(fileName));
    host.Log.push_back("ide " + std::to_string(static_cast<int>(code)) + " " + fileName +
                       (module && module->GetFileName() == fileName ? " found" : " missing"));
  };

  const auto module = host.Editor->OpenModule(host.Dir / "src/../src/./Calc.pas");
  EXPECT_EQ(module->GetFileName(), path);
  EXPECT_EQ(module->Text(), "unit Calc;\n");
  EXPECT_EQ(host.Editor->OpenModule(path), module); // open already: no second module, no second notification
  EXPECT_THAT(host.TakeLog(), ElementsAre("ide 1 " + path + " found"));
  EXPECT_EQ(host.Editor->CurrentModule(), nullptr); // opened, not shown

  const auto recorder = host.Attach(module);
  module->Edit("unit Calc;\n// changed\n");
  EXPECT_THAT(host.TakeLog(), ElementsAre("editor Modified", "module Modified"));
  EXPECT_TRUE(module->IsModified());
  EXPECT_EQ(Quorvex::ReadEditorText(module->SourceEditor()), "unit Calc;\n// changed\n"); // unsaved changes included
  EXPECT_EQ(TTempDir::Read(path), "unit Calc;\n");

  EXPECT_TRUE(module->Save());
  EXPECT_THAT(host.TakeLog(),
              ElementsAre("editor BeforeSave", "module BeforeSave", "editor AfterSave", "module AfterSave"));
  EXPECT_EQ(TTempDir::Read(path), "unit Calc;\n// changed\n");
  EXPECT_FALSE(module->IsModified());

  // A module notifier that refuses the overwrite keeps the file as it is.
  recorder->Overwrite = false;
  module->Edit("refused");
  EXPECT_FALSE(module->Save());
  EXPECT_THAT(host.TakeLog(), ElementsAre("editor Modified", "module Modified"));
  EXPECT_EQ(TTempDir::Read(path), "unit Calc;\n// changed\n");

  // A write that fails loses nothing of the buffer and tells nobody it was saved.
  recorder->Overwrite = true;
  fs::remove_all(host.Dir / "src");
  try {
    module->Save();
    ADD_FAILURE() << "saving into a removed directory succeeded";
  } catch (const EHostEditorError &e) {
    EXPECT_THAT(e.what(), HasSubstr(path));
  }
  EXPECT_THAT(host.TakeLog(), ElementsAre("editor BeforeSave", "module BeforeSave"));
  EXPECT_TRUE(module->IsModified());
  EXPECT_EQ(module->Text(), "refused");
}

TEST(HostEditor, RefusesFilesItCannotHoldWithAClearError) {
  THostFixture host;
  host.Editor->SetMaxFileSize(16);
  host.Dir.Write("dir/inner/x", "");
  const std::string fifo = host.Dir / "pipe.pas";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string Path;
    const char *Reason; // empty: opens
  } cases[] = {
      {host.Dir / "Missing.pas", "no such file"},
      {host.Dir / "dir", "not a regular file"},
      {fifo, "not a regular file"},
      {host.Dir.Write("Large.pas", std::string(17, 'x')), "holds 17 bytes, more than the 16"},
      {host.Dir.Write("Limit.pas", std::string(16, 'x')), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Path);
    std::vector<std::string> errors;
    host.Editor->OnError = [&errors](const std::string &message) { errors.push_back(message); };
    const bool opened = host.Editor->OpenFile(c.Path);
    if (*c.Reason == '\0') {
      EXPECT_TRUE(opened);
      EXPECT_THAT(errors, IsEmpty());
      EXPECT_EQ(host.Editor->CurrentModule()->GetFileName(), c.Path); // opened and shown
      continue;
    }
    EXPECT_FALSE(opened);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Cannot open '" + c.Path + "': ", 0), 0u) << errors[0];
    EXPECT_THAT(errors[0], HasSubstr(c.Reason));
    EXPECT_THROW(host.Editor->OpenModule(c.Path), EHostEditorError);
    EXPECT_EQ(host.Editor->FindModule(c.Path), nullptr);
  }
  EXPECT_THAT(host.TakeLog(), ElementsAre("ide FileOpened " + host.Dir / "Limit.pas"));
}

TEST(HostEditor, ClosingTellsTheNotifiersAndMovesTheCurrentModule) {
  THostFixture host;
  const auto first = host.Editor->OpenModule(host.Dir.Write("First.pas", "unit First;"));
  auto second = host.Editor->OpenModule(host.Dir.Write("Second.pas", "unit Second;"));
  host.Attach(first);
  host.Attach(second);
  host.TakeLog();
  host.Editor->ShowModule(first);
  second->Show();
  host.Editor->ShowModule(second); // current already: no second activation
  EXPECT_EQ(host.Editor->CurrentModule(), second);
  EXPECT_EQ(host.Editor->GetTopView(), second->View());
  EXPECT_EQ(host.Editor->GetTopView()->GetBuffer(), second->SourceEditor());
  EXPECT_THAT(host.TakeLog(), ElementsAre("editor ViewActivated", "editor ViewActivated"));

  host.CancelClosing = true;
  EXPECT_FALSE(host.Editor->CloseModule(second));
  EXPECT_EQ(host.Editor->FindModule(second->GetFileName()), second);
  host.CancelClosing = false;
  EXPECT_TRUE(host.Editor->CloseModule(second));
  const std::string closing = "ide FileClosing " + second->GetFileName();
  // The first module becomes the active view again.
  EXPECT_THAT(host.TakeLog(), ElementsAre(closing, closing, "editor ViewRemoved", "editor Destroyed",
                                          "module Destroyed", "editor ViewActivated"));
  EXPECT_EQ(host.Editor->FindModule(second->GetFileName()), nullptr);
  EXPECT_EQ(host.Editor->CurrentModule(), first); // the module opened last becomes current
  EXPECT_EQ(host.Editor->GetTopView(), first->View());
  EXPECT_THAT(host.TakeLog(), IsEmpty());

  // Nothing of the closed module stays alive: the notifiers let it go when they heard Destroyed.
  const std::weak_ptr<THostModule> gone = second;
  second->Show(); // a closed module cannot become current again
  EXPECT_EQ(host.Editor->CurrentModule(), first);
  second.reset();
  EXPECT_TRUE(gone.expired());

  EXPECT_TRUE(host.Editor->CloseModule(first));
  EXPECT_EQ(host.Editor->CurrentModule(), nullptr);
  EXPECT_EQ(host.Editor->GetTopView(), nullptr);
}

// What a host that draws the modules follows: shows (also of the current module), cursor moves of a view, buffers
// taken from disk (not the host's own edits), closes; each after the notifiers heard theirs.
TEST(HostEditor, TellsADrawingHostOfShowsCursorsDiskTextsAndCloses) {
  THostFixture host;
  const auto first = host.Editor->OpenModule(host.Dir.Write("First.pas", "unit First;"));
  const auto second = host.Editor->OpenModule(host.Dir.Write("Second.pas", "unit Second;"));
  host.Attach(second);
  host.Editor->OnModuleShown = [&](const std::shared_ptr<THostModule> &m) { host.Log.push_back("shown " + m->Text()); };
  host.Editor->OnModuleClosed = [&](const std::shared_ptr<THostModule> &m) {
    host.Log.push_back("closed " + m->Text());
  };
  host.Editor->OnBufferReplaced = [&](const std::shared_ptr<THostModule> &m) {
    host.Log.push_back("replaced " + m->Text());
  };
  second->View()->OnCursorMoved = [&] {
    const TOTAEditPos pos = second->View()->GetCursorPos();
    host.Log.push_back("cursor " + std::to_string(pos.Line) + ":" + std::to_string(pos.Col));
  };
  host.TakeLog();

  second->Show();
  second->Show();
  second->View()->SetCursorPos({0, 7});
  second->Edit("unit Second; // mine");
  host.Dir.Write("First.pas", "unit First; // theirs");
  host.Editor->FileChangedOnDisk(first->GetFileName());
  EXPECT_TRUE(host.Editor->CloseModule(second));
  EXPECT_THAT(host.TakeLog(),
              ElementsAre("editor ViewActivated", "shown unit Second;", "shown unit Second;", "cursor 7:1",
                          "editor Modified", "module Modified", "replaced unit First; // theirs",
                          "ide FileClosing " + second->GetFileName(), "editor ViewRemoved", "editor Destroyed",
                          "module Destroyed", "shown unit First; // theirs", "closed unit Second; // mine"));
}

TEST(HostEditor, TextModulesOfTheVirtualFileSystemLiveInMemory) {
  THostFixture host;
  const auto creator = [](const std::string &text) { return std::make_shared<TTextModuleCreator>(text); };
  try {
    host.Editor->CreateModule(creator("no file system yet"));
    ADD_FAILURE() << "a module of an unregistered file system was made";
  } catch (const EHostEditorError &e) {
    EXPECT_THAT(e.what(), HasSubstr("'Quorvex.FileSystem' is registered"));
  }
  const int index = host.Editor->AddFileSystem(std::make_shared<TTextFileSystem>());

  const auto made = host.Editor->CreateModule(creator("Expected 1, got 2"));
  const auto module = std::dynamic_pointer_cast<THostModule>(made);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetFileName(), "Quorvex.Failure");
  EXPECT_EQ(module->FileSystem(), "Quorvex.FileSystem");
  EXPECT_EQ(host.Editor->CurrentModule(), module); // the creator asks to show its source
  EXPECT_EQ(Quorvex::ReadEditorText(host.Editor->GetTopView()->GetBuffer()), "Expected 1, got 2");
  EXPECT_EQ(host.Editor->FindModule("QUORVEX.FAILURE"), module);
  EXPECT_THAT(host.TakeLog(), ElementsAre("ide FileOpened Quorvex.Failure"));

  // The next failure shown replaces the text of the same tab.
  host.Attach(module);
  EXPECT_EQ(host.Editor->CreateModule(creator("Second failure")), module);
  EXPECT_EQ(module->Text(), "Second failure");
  EXPECT_THAT(host.TakeLog(), ElementsAre("editor Modified", "module Modified"));
  EXPECT_THAT([&] { module->Save(); }, ::testing::ThrowsMessage<EHostEditorError>(HasSubstr("not on disk")));
  EXPECT_FALSE(fs::exists(fs::current_path() / "Quorvex.Failure"));
  EXPECT_EQ(host.Editor->Modules().size(), 1u);

  host.Editor->RemoveFileSystem(index);
  EXPECT_THROW(host.Editor->CreateModule(creator("gone")), EHostEditorError);
}

const char *const MyTests = R"(unit MyTests;

interface

type
  TMyTests = class
  published
    procedure TestA;
  end;

implementation

procedure TMyTests.TestA;
begin
  Check(True);
end;

end.
)";

TEST(HostEditor, ThePluginFindsTheTestAtTheCursorAndOpensTestSources) {
  THostFixture host;
  const std::string path = host.Dir.Write("tests/MyTests.pas", MyTests);
  host.Services->Environment()->SetOptionValue("BrowsingPath", host.Dir / "tests");

  // A result without a line: the unit is found on the browsing path, opened, and the cursor goes to the "begin".
  Quorvex::OpenTestSource("MyTests.pas", 0, 1, "TMyTests", "TestA");
  const auto module = std::dynamic_pointer_cast<THostModule>(host.Editor->CurrentModule());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetFileName(), path);
  const auto view = module->View();
  EXPECT_EQ(view->GetCursorPos(), (TOTAEditPos{1, 14}));
  EXPECT_EQ(view->MoveViewToCursorCount(), 2);
  EXPECT_EQ(view->PaintCount(), 1);
  EXPECT_EQ(host.Editor->EditWindow()->Form()->Editor()->FocusCount(), 1);
  EXPECT_THAT(host.TakeLog(), ElementsAre("ide FileOpened " + path));

  EXPECT_EQ(Quorvex::GetTestAtCursor(), "MyTests.TMyTests.TestA");
  // The buffer with its unsaved changes is what the plug-in parses, not the file.
  std::string renamed = MyTests;
  for (auto at = renamed.find("TestA"); at != std::string::npos; at = renamed.find("TestA"))
    renamed.replace(at, 5, "TestRenamed");
  module->Edit(renamed);
  EXPECT_EQ(Quorvex::GetTestAtCursor(), "MyTests.TMyTests.TestRenamed");
  EXPECT_EQ(TTempDir::Read(path), MyTests);

  // A unit of a project of the main project group, at a given line and column.
  const auto counter = std::make_shared<int>(0);
  const auto group = std::make_shared<FakeIde::TFakeProjectGroup>(host.Dir / "All.groupproj", counter);
  const auto project = std::make_shared<FakeIde::TFakeProject>(host.Dir / "lib/Lib.dproj", counter);
  project->Files = {host.Dir.Write("lib/Other.pas", "unit Other;\n")};
  group->Projects.push_back(project);
  group->Active = project;
  host.Group = group;
  Quorvex::OpenTestSource("Other", 3, 2, "", "");
  EXPECT_EQ(host.Editor->CurrentModule()->GetFileName(), host.Dir / "lib/Other.pas");
  EXPECT_EQ(host.Editor->GetTopView()->GetCursorPos(), (TOTAEditPos{2, 3}));
  EXPECT_EQ(host.Editor->GetActiveProject(), project);
  EXPECT_EQ(host.Editor->FindModule(host.Dir / "lib/LIB.dproj"), project);
  EXPECT_EQ(host.Editor->FindModule(host.Dir / "All.groupproj"), group);
  EXPECT_EQ(host.Editor->Modules().size(), 2u);
}

} // namespace
