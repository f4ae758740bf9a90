// Finding a unit, showing it and placing the cursor: FindUnitFile, ShowModuleFile, GotoLine, OpenTestSource.
#include "LocatorTestSupport.h"

#include "Quorvex.Utils.h"

#include "FakeIde.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace LocatorTests;
using FakeIde::TFakeIde;
using ToolsAPI::TOTAEditPos;

// Takes the line first, as GotoLine does, while the struct is filled with the column first. The
// column is narrowed to 16 bits, so 32767 is the largest value a test can expect through this
// helper.
TOTAEditPos Pos(int line, int col) { return {static_cast<std::int16_t>(col), line}; }

// The bare names in the table are resolved from the projects' file lists by stem, ignoring case.
// Names with an extension are looked up in the directories, taken in the order given. One list
// serves both kinds, so a row also shows that one source does not answer for the other.
TEST(FindUnitFile, LooksInTheGroupFirstThenInTheDirectories) {
  TTempDir dir;
  dir.Write("one/Browse.pas", "one");
  dir.Write("two/Browse.pas", "two");
  dir.Write("two/Only.pas", "two");
  // These three names differ only in case and need a file system that keeps them apart. On one
  // that folds case they would be a single file and the rows for them could not hold.
  dir.Write("case/Case.pas", "");
  dir.Write("case/CASE.PAS", "");
  dir.Write("case/case.pas", "");
  // A directory named like a unit, in a search directory that comes before "files". The lookup has
  // to pass over it and go on to the real file there.
  dir.MakeDir("folder/Dir.pas");
  dir.Write("files/Dir.pas", "");
  dir.Write("files/Zeta.pas", "");
  dir.Write("files/alpha.pas", "");
  TFakeIde ide;
  // Both projects list a MyTests, spelled differently. The rows for it therefore depend on the
  // order in which the projects are added here.
  const auto first = ide.AddProject("/g/p1/First.dproj");
  first->Files = {"/g/p1/Common.pas", "/g/p1/MyTests.pas"};
  const auto second = ide.AddProject("/g/p2/Second.dproj");
  // Three things at once: a duplicate in other case, a path with backslashes whose name part must
  // still be recognised, and a form file, which must not be returned for "Form".
  second->Files = {"/g/p2/mytests.PAS", "C:\\g\\p2\\Runner.dpr", "/g/p2/Form.dfm"};
  // The order is part of the test. "missing" comes first and does not exist, so it must be skipped
  // without an error; "one" comes before "two", so it wins for Browse.pas, while Only.pas is
  // reached only after "one" has failed.
  const std::vector<std::string> paths = {dir / "missing", dir / "one",    dir / "two",
                                          dir / "case",    dir / "folder", dir / "files"};
  const struct {
    const char *Unit;
    std::string Expected;
  } cases[] = {
      {"MyTests", "/g/p1/MyTests.pas"}, // the first project in group order wins
      {"MYTESTS", "/g/p1/MyTests.pas"},
      {"Runner", "C:\\g\\p2\\Runner.dpr"},
      {"Second", ""}, // a project file is no unit
      {"Form", ""},
      {"Browse.pas", dir / "one/Browse.pas"}, // the first existing directory in order
      {"browse.PAS", dir / "one/Browse.pas"},
      {"Only.pas", dir / "two/Only.pas"},
      {"B?owse.*", dir / "one/Browse.pas"},
      {"case.pas", dir / "case/case.pas"}, // spelled as asked
      {"CASE.PAS", dir / "case/CASE.PAS"},
      {"Case.Pas", dir / "case/CASE.PAS"}, // else byte order: upper case first
      {"Dir.pas", dir / "files/Dir.pas"},  // directories do not count
      {"*.pas", dir / "one/Browse.pas"},
      {"?eta.pas", dir / "files/Zeta.pas"},
      {"Browse", ""}, // the name itself is the pattern
      {"Nowhere.pas", ""},
      {"", ""},
  };
  // For "Case.Pas" no file has that exact spelling, so the three candidates are compared by bytes:
  // CASE.PAS comes before Case.pas because 'A' sorts before 'a', and both come before case.pas.
  for (const auto &c : cases)
    EXPECT_EQ(Quorvex::FindUnitFile(ide.Group(), c.Unit, paths), c.Expected) << c.Unit;
  // A pattern can match different names, and these are ranked ignoring case: alpha.pas, Dir.pas,
  // Zeta.pas. Plain byte order would have put Dir.pas first.
  EXPECT_EQ(Quorvex::FindUnitFile(ide.Group(), "*.pas", {dir / "files"}), dir / "files/alpha.pas");
  // Without a group the bare name has only the directories left, and there it is a pattern without
  // extension that matches nothing.
  EXPECT_EQ(Quorvex::FindUnitFile(nullptr, "MyTests", paths), "");
  // A null group leaves the directory search working.
  EXPECT_EQ(Quorvex::FindUnitFile(nullptr, "Only.pas", paths), dir / "two/Only.pas");
}

// An "openfile" request names a file by its absolute path, which no search path need hold.
TEST(FindUnitFile, TakesAnAbsolutePathThatNamesAFile) {
  TTempDir dir;
  const std::string file = dir.Write("elsewhere/Lib.pas", "unit Lib;\n");
  dir.MakeDir("elsewhere/Folder.pas");
  TFakeIde ide;
  // The group holds a Lib.pas of its own. An absolute path must not be reduced to its name and
  // answered with this one.
  ide.AddProject("/g/p1/First.dproj")->Files = {"/g/p1/Lib.pas"};
  // This directory does not exist, so a hit in the table can only come from the absolute path
  // itself.
  const std::vector<std::string> paths = {dir / "nothing"};
  const struct {
    std::string Asked, Expected;
  } cases[] = {
      {file, file},
      {dir / "elsewhere/LIB.PAS", file}, // names compare ignoring case, as everywhere here
      {dir / "elsewhere/Missing.pas", ""},
      {dir / "elsewhere/Folder.pas", ""}, // a directory is no file
      {dir / "elsewhere/*.pas", ""},      // an absolute path is no pattern
  };
  // The second row asks for LIB.PAS and gets Lib.pas back: the result carries the spelling found
  // on disk, not the one in the request.
  for (const auto &c : cases)
    EXPECT_EQ(Quorvex::FindUnitFile(ide.Group(), c.Asked, paths), c.Expected) << c.Asked;
}

// Showing is separate from opening: a file without an open module gives false and leaves the
// current module in place, so a caller can decide to open it instead.
TEST(ShowModuleFile, ShowsOnlyModulesThatAreOpen) {
  TFakeIde ide;
  const auto module = ide.OpenSourceModule("/g/p1/MyTests.pas", "unit MyTests;");
  const auto other = ide.OpenSourceModule("/g/p1/Other.pas", "unit Other;");
  // Puts the other module in front, so that the later change of the current module can only come
  // from ShowModuleFile.
  ide.ShowModule(other);
  EXPECT_FALSE(Quorvex::ShowModuleFile("/g/p1/Missing.pas"));
  EXPECT_EQ(ide.Modules->Current, other);
  EXPECT_TRUE(Quorvex::ShowModuleFile("/g/p1/mytests.pas"));
  // The module is matched ignoring case, but it is asked to show the name as the caller wrote it,
  // not its own MyTests.pas.
  EXPECT_EQ(module->ShownFiles, std::vector<std::string>{"/g/p1/mytests.pas"});
  EXPECT_EQ(ide.Modules->Current, module);
}

// The steps follow one another on one view, and the focus count adds up over them. Moving or
// dropping a call changes the counts expected further down.
TEST(GotoLine, PlacesTheCursorScrollsRepaintsAndFocusesTheEditor) {
  TFakeIde ide;
  const auto view = ide.OpenSourceModule("/g/p1/MyTests.pas", "unit MyTests;")->SourceEditor()->View();
  // GotoLine takes no module or view; it works on the editor services' top view, which has to be
  // set first.
  ide.Editors->TopView = view;
  Quorvex::GotoLine(42, 7);
  EXPECT_EQ(view->CursorPos, Pos(42, 7));
  // One call scrolls to the cursor twice and repaints once. The count is exact, so leaving out
  // either scroll fails here.
  EXPECT_EQ(view->MoveViewToCursorCount, 2);
  EXPECT_EQ(view->PaintCount, 1);
  EXPECT_EQ(view->EditWindow->EditorControl->FocusCount, 1);

  Quorvex::GotoLine(-3, 100000); // out of range from outside: kept inside what the editor takes
  // The line is raised from -3 to 1, the first line, and the column is cut from 100000 to 32767,
  // the limit of its 16-bit field. A bare cast would have wrapped the column to some other value.
  EXPECT_EQ(view->CursorPos, Pos(1, 32767));
  EXPECT_EQ(view->EditWindow->EditorControl->FocusCount, 2);

  // A control that cannot take the focus is left alone: the count stays at the 2 reached before.
  view->EditWindow->EditorControl->Focusable = false;
  Quorvex::GotoLine(2, 1);
  EXPECT_EQ(view->EditWindow->EditorControl->FocusCount, 2);
  view->EditWindow->Form->Components.clear(); // no control "Editor": the focus stays
  Quorvex::GotoLine(3, 1);
  EXPECT_EQ(view->CursorPos, Pos(3, 1));

  // Without a top view there is nothing to move, and this is reported as an error instead of being
  // ignored.
  ide.Editors->TopView = nullptr;
  try {
    Quorvex::GotoLine(1, 1);
    // FAIL records the failure and returns from the test, so the handler below sees only what
    // GotoLine raises.
    FAIL() << "no top view, yet no error";
  } catch (const Quorvex::EAssertionFailed &e) {
    EXPECT_STREQ(e.what(), "Assertion failure");
  }
}

// MyTests.pas of the group: TMyTests inherits TestA from TBaseTests of the same unit; TOther's ancestor is elsewhere.
constexpr std::string_view TestsUnit = R"(unit MyTests;
interface
type
  TBaseTests = class
    procedure TestA;
  end;
  TMyTests = class(TBaseTests)
  end;
  TOther = class(TExternalBase)
  end;
implementation
procedure TBaseTests.TestA;
$a^begin
end;
end.
)";

// Sets up an IDE with one project, its unit MyTests open and an unrelated module in front. Tests
// call OpenTestSource and then check which module is current, where its cursor stands, whether its
// text was read and which files the IDE was asked to open.
class OpenTestSourceTest : public ::testing::Test {
protected:
  OpenTestSourceTest() : Unit(TestsUnit) {
    // Only the directory is made on disk. MyTests.pas is known from the project's list and as an
    // open module, so finding it by its bare name does not depend on a file being there.
    Dir.MakeDir("proj");
    Project = Ide.AddProject(Dir / "proj/Tests.dproj");
    Project->AddStandardConfigurations("QUORVEX");
    Project->Files = {Dir / "proj/MyTests.pas"};
    Tests = Ide.OpenSourceModule(Dir / "proj/MyTests.pas", Unit.Text());
    Other = Ide.OpenSourceModule(Dir / "proj/Other.pas", "unit Other;\ninterface\nimplementation\nend.\n");
    // Other goes in front last. A test that expects Tests to be current then proves that
    // OpenTestSource switched to it.
    Ide.ShowModule(Other);
    // The IDE opens what is on disk as a new module (that shows when asked).
    Ide.Actions->OnOpenFile = [this](const std::string &file) {
      // A file that cannot be read makes the callback return false, which stands for the IDE
      // refusing to open it. Tests replace the callback to force that answer for files that do
      // exist.
      std::ifstream in(file);
      if (!in)
        return false;
      std::stringstream text;
      // An empty file makes this insertion set the stream's fail bit, but the text is then simply
      // empty and the module still opens.
      text << in.rdbuf();
      Ide.OpenSourceModule(file, text.str());
      return true;
    };
  }
  // Reads the cursor of the module passed in, not of the current one, so a test can also prove
  // that a module in the background was not moved.
  TOTAEditPos CursorOf(const std::shared_ptr<FakeIde::TFakeModule> &module) const {
    return module->SourceEditor()->View()->CursorPos;
  }

  // Members are destroyed in reverse order, so the IDE and the modules named after paths in this
  // directory go before the directory object does.
  TTempDir Dir;
  TMarkup Unit;
  TFakeIde Ide;
  std::shared_ptr<FakeIde::TFakeProject> Project;
  std::shared_ptr<FakeIde::TFakeModule> Tests, Other;
};

TEST_F(OpenTestSourceTest, GoesToAGivenLineWithoutParsing) {
  Quorvex::OpenTestSource("MyTests", 42, 1, "TMyTests", "TestA");
  EXPECT_EQ(Ide.Modules->Current, Tests);
  EXPECT_EQ(Tests->ShownFiles, std::vector<std::string>{Dir / "proj/MyTests.pas"});
  EXPECT_EQ(CursorOf(Tests), Pos(42, 1));
  // No read of the source text was recorded, which is the proof that class and method were not
  // looked up.
  EXPECT_TRUE(Tests->SourceEditor()->Reads.empty());
  EXPECT_TRUE(Ide.Actions->OpenedFiles.empty());
}

TEST_F(OpenTestSourceTest, WithoutALineGoesToTheMethodAlongTheAncestorsOfTheUnit) {
  const struct {
    const char *Class, *Method;
    int Line;
  } cases[] = {
      {"TMyTests", "TestA", Unit.Point("a").Line},
      {"TBaseTests", "TestA", Unit.Point("a").Line},
      {"TOther", "TestA", 1},
      {"TMyTests", "Missing", 1},
  };
  for (const auto &c : cases) {
    // Brings Other to the front again before the call; otherwise the check of the current module
    // would pass from the second row on without anything being shown.
    Ide.ShowModule(Other);
    Quorvex::OpenTestSource("MyTests", 0, 3, c.Class, c.Method);
    EXPECT_EQ(Ide.Modules->Current, Tests) << c.Class << "." << c.Method;
    EXPECT_EQ(CursorOf(Tests), Pos(c.Line, 3)) << c.Class << "." << c.Method;
  }
}

TEST_F(OpenTestSourceTest, OpensAFileThatIsNotOpenYet) {
  const TMarkup lib(R"(unit Lib;
interface
type
  TLib = class
    procedure Go;
  end;
implementation
procedure TLib.Go;
$go^begin
end;
end.
)");
  const std::string file = Dir.Write("browse/Lib.pas", lib.Text());
  // The division operator binds tighter than +, so both paths are joined before the semicolon goes
  // between them. The first directory does not exist and must not end the search.
  Ide.Environment().Set("BrowsingPath", Dir / "nothing" + ";" + Dir / "browse");
  // The extension is needed here: in the directories the name itself is the pattern, and plain
  // "Lib" would match no file.
  Quorvex::OpenTestSource("Lib.pas", 0, 1, "TLib", "Go");
  EXPECT_EQ(Ide.Actions->OpenedFiles, std::vector<std::string>{file});
  // The IDE hands out its general module type. The cast gets back to the fake, whose editor view
  // holds the cursor.
  const auto opened = std::dynamic_pointer_cast<FakeIde::TFakeModule>(Ide.Modules->Current);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->GetFileName(), file);
  EXPECT_EQ(CursorOf(opened), Pos(lib.Point("go").Line, 1));
}

TEST_F(OpenTestSourceTest, FindsUnitsOnTheActiveProjectsUnitSearchPath) {
  // Set on Base while a configuration below it is active, so the value has to arrive by
  // inheritance. The entry is relative and is meant from the project's directory.
  Project->Options->Configuration("Base")->SetValue("DCC_UnitSearchPath", "..\\shared");
  const std::string file = Dir.Write("shared/Helpers.pas", "unit Helpers;\n");
  // The name keeps "proj/../shared", because search path entries are joined to the project's
  // directory without being shortened. The lookup yields this spelling, and the open module is
  // found under it.
  const auto helpers = Ide.OpenSourceModule(Dir / "proj/../shared/Helpers.pas", "unit Helpers;\n");
  Quorvex::OpenTestSource("Helpers.pas", 1, 1, "", "");
  EXPECT_EQ(Ide.Modules->Current, helpers);
  EXPECT_EQ(CursorOf(helpers), Pos(1, 1));
  EXPECT_TRUE(Ide.Actions->OpenedFiles.empty());
}

TEST_F(OpenTestSourceTest, AFileTheIdeCannotOpenOnlyMovesTheCursorOfTheCurrentModule) {
  Dir.Write("browse/Lib.pas", "unit Lib;\n");
  Ide.Environment().Set("BrowsingPath", Dir / "browse");
  Ide.Actions->OnOpenFile = [](const std::string &) { return false; };
  // A starting point away from the expected (1, 2), so that the check shows a real move.
  Other->SourceEditor()->View()->CursorPos = Pos(4, 4);
  Quorvex::OpenTestSource("Lib.pas", 0, 2, "TLib", "Go");
  EXPECT_EQ(Ide.Actions->OpenedFiles, std::vector<std::string>{Dir / "browse/Lib.pas"});
  EXPECT_EQ(Ide.Modules->Current, Other);
  EXPECT_EQ(CursorOf(Other), Pos(1, 2));
  EXPECT_TRUE(Other->SourceEditor()->Reads.empty()); // the other unit is not searched for the method
}

// TReaders.ReadAll is written in readers.inc, which Readers.pas includes in its implementation.
constexpr std::string_view ReadersUnit = R"(unit Readers;
interface
type
  TReaders = class
    procedure ReadAll;
  end;
  TMyReaders = class(TReaders)
    procedure TestOwn;
  end;
implementation
{$I readers.inc}
procedure TMyReaders.TestOwn;
$own^begin
end;
end.
)";
// The marked "begin" is the fourth line here, while the fourth line of Readers.pas declares a
// class. A line number used in the wrong file would therefore show.
constexpr std::string_view ReadersInclude = R"(procedure TReaders.ReadAll;
var
  I: Integer;
$all^begin
end;
)";

// The calls build on each other: the first opens the include file, the second finds it open, the
// third returns to the unit, and the last needs the include file closed again.
TEST_F(OpenTestSourceTest, OpensTheIncludeFileOfARoutineWrittenThere) {
  const TMarkup unit(ReadersUnit), include(ReadersInclude);
  // Written next to the project file, because the project's directory is searched for include
  // files.
  const std::string includeFile = Dir.Write("proj/readers.inc", include.Text());
  const auto readers = Ide.OpenSourceModule(Dir / "proj/Readers.pas", unit.Text());
  // Lets the bare name "Readers" be found through the group, like a unit that belongs to the
  // project.
  Project->Files.push_back(Dir / "proj/Readers.pas");
  readers->SourceEditor()->View()->CursorPos = Pos(5, 5);
  // TMyReaders does not declare ReadAll, so the search goes to TReaders in the same unit and from
  // there to the body in the include file.
  Quorvex::OpenTestSource("Readers", 0, 2, "TMyReaders", "ReadAll");
  EXPECT_EQ(Ide.Actions->OpenedFiles, std::vector<std::string>{includeFile});
  const auto opened = std::dynamic_pointer_cast<FakeIde::TFakeModule>(Ide.Modules->Current);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->GetFileName(), includeFile);
  EXPECT_EQ(CursorOf(opened), Pos(include.Point("all").Line, 2));
  EXPECT_EQ(CursorOf(readers), Pos(5, 5)); // the unit's own cursor did not move to the include file's line

  // Open already: shown without opening it again. A routine of the unit itself stays in the unit.
  Quorvex::OpenTestSource("Readers", 0, 1, "TReaders", "ReadAll");
  EXPECT_EQ(Ide.Actions->OpenedFiles.size(), 1u);
  EXPECT_EQ(Ide.Modules->Current, opened);
  Quorvex::OpenTestSource("Readers", 0, 1, "TMyReaders", "TestOwn");
  EXPECT_EQ(Ide.Modules->Current, readers);
  EXPECT_EQ(CursorOf(readers), Pos(unit.Point("own").Line, 1));

  // An include file the IDE cannot open: the unit stays, at its first line, as for a method it does not hold.
  Ide.Modules->Modules.erase(std::find(Ide.Modules->Modules.begin(), Ide.Modules->Modules.end(), opened));
  Ide.Actions->OnOpenFile = [](const std::string &) { return false; };
  Quorvex::OpenTestSource("Readers", 0, 3, "TReaders", "ReadAll");
  EXPECT_EQ(Ide.Modules->Current, readers);
  EXPECT_EQ(CursorOf(readers), Pos(1, 3));
}

TEST_F(OpenTestSourceTest, OpensAFileGivenByItsAbsolutePath) {
  const std::string file = Dir.Write("outside/Helper.pas", "unit Helper;\n");
  Quorvex::OpenTestSource(file, 7, 3, "", "");
  EXPECT_EQ(Ide.Actions->OpenedFiles, std::vector<std::string>{file});
  const auto opened = std::dynamic_pointer_cast<FakeIde::TFakeModule>(Ide.Modules->Current);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->GetFileName(), file);
  EXPECT_EQ(CursorOf(opened), Pos(7, 3));
}

// Unlike a file that is found but cannot be opened, a unit that is not found leaves even the
// cursor alone. Both forms are tried: a bare name without a line, and a file name with one.
TEST_F(OpenTestSourceTest, DoesNothingForAUnitFoundNowhere) {
  Other->SourceEditor()->View()->CursorPos = Pos(4, 4);
  Quorvex::OpenTestSource("Nowhere", 0, 1, "TNowhere", "Test");
  Quorvex::OpenTestSource("Nowhere.pas", 5, 1, "", "");
  EXPECT_EQ(Ide.Modules->Current, Other);
  EXPECT_EQ(CursorOf(Other), Pos(4, 4));
  EXPECT_TRUE(Ide.Actions->OpenedFiles.empty());
}

} // namespace
