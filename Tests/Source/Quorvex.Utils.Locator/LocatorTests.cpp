// The test at the editor cursor, the editor buffer, and a method's line, through the in-memory IDE.
#include "LocatorTestSupport.h"

#include "Quorvex.Utils.h"

#include "FakeIde.h"

#include <gtest/gtest.h>

namespace {

using namespace LocatorTests;
using FakeIde::TFakeIde;

// The unit header says MyTests; the file name, which decides the unit part of the name, says Cursor.Tests.
constexpr std::string_view CursorUnit = R"(unit MyTests;

interface

uses
  $uses^SysUtils;

type
  TBaseTests = class
  public
    procedure $base^TestA;
  end;

  TMyTests = class(TBaseTests)
  published
    procedure $decl^TestB;
    procedure TestC;
  end;

  TOuter = class
  type
    TInner = class
    public
      procedure $inner^Run;
    end;
  end;

  TRec = record
    procedure $rec^Check;
  end;

implementation

$header^procedure TMyTests.TestB;

  procedure Local;
  begin
    $local^Writeln;
  end;

var
  $vars^I: Integer;
begin
  $body^Local;
$end^end;
$between^
procedure TMyTests.TestC;
begin
end;

procedure TOuter.TInner.Run;
begin
  $nested^
end;

procedure Helper;
begin
  $routine^
end;

$after^end.
)";

// A declaration inside a class or record counts as much as a body, and a body reaches from its
// header through its local variables and nested routines to its final "end". A cursor in the
// nested routine Local therefore still gives TestB, the method around it. Lines outside any
// routine give an empty name.
TEST(GetTestAtCursor, NamesTheMethodAroundTheCursor) {
  // The nested class shows two forms: its declaration gives "TInner.Run", with the innermost class
  // only, while the body gives "TOuter.TInner.Run", as its header spells it. Helper belongs to no
  // class, so its name follows the unit part directly.
  const struct {
    const char *Point;
    const char *Expected;
  } cases[] = {
      {"uses", ""},
      {"base", "Cursor.Tests.TBaseTests.TestA"},
      {"decl", "Cursor.Tests.TMyTests.TestB"},
      {"inner", "Cursor.Tests.TInner.Run"},
      {"rec", "Cursor.Tests.TRec.Check"},
      {"header", "Cursor.Tests.TMyTests.TestB"},
      {"local", "Cursor.Tests.TMyTests.TestB"},
      {"vars", "Cursor.Tests.TMyTests.TestB"},
      {"body", "Cursor.Tests.TMyTests.TestB"},
      {"end", "Cursor.Tests.TMyTests.TestB"},
      {"between", ""},
      {"nested", "Cursor.Tests.TOuter.TInner.Run"},
      {"routine", "Cursor.Tests.Helper"},
      {"after", ""},
  };
  const TMarkup unit(CursorUnit);
  TFakeIde ide;
  const auto module = ide.OpenSourceModule("/projects/src/Cursor.Tests.pas", unit.Text());
  ide.ShowModule(module);
  for (const auto &c : cases) {
    const auto point = unit.Point(c.Point);
    // CursorPos takes the column first and then the line, the reverse of TPoint, and its column is
    // a 16-bit value, hence the cast.
    module->SourceEditor()->View()->CursorPos = {static_cast<std::int16_t>(point.Col), point.Line};
    EXPECT_EQ(Quorvex::GetTestAtCursor(), c.Expected) << "cursor at $" << c.Point << "^ (line " << point.Line << ")";
  }
}

TEST(GetTestAtCursor, ReadsTheBufferWithItsUnsavedChanges) {
  TTempDir dir;
  const std::string file = dir.Write("MyTests.pas", "unit MyTests;\ninterface\nimplementation\nend.\n");
  const TMarkup edited(R"(unit MyTests;
interface
type
  TMyTests = class
    procedure $edit^TestNew;
  end;
implementation
end.
)");
  TFakeIde ide;
  // The module opens with the same text as the file on disk. TestNew comes in only through the
  // Edit call below, so finding it shows that the buffer was read and not the file.
  const auto module = ide.OpenSourceModule(file, "unit MyTests;\ninterface\nimplementation\nend.\n");
  ide.ShowModule(module);
  module->SourceEditor()->Edit(edited.Text());
  // Column 1 lies in the indentation before "procedure"; the line alone is enough to find the
  // method.
  module->SourceEditor()->View()->CursorPos = {1, edited.Point("edit").Line};
  EXPECT_EQ(Quorvex::GetTestAtCursor(), "MyTests.TMyTests.TestNew");
}

// Each block sets up its own IDE state in which there is no source view to ask, and the answer has
// to be an empty name, not an exception.
TEST(GetTestAtCursor, IsEmptyWithoutASourceToLookAt) {
  const TMarkup unit(CursorUnit);
  const int line = unit.Point("decl").Line;
  {
    TFakeIde ide; // nothing open
    EXPECT_EQ(Quorvex::GetTestAtCursor(), "");
  }
  {
    TFakeIde ide; // a current module, but no edit view
    const auto module = ide.OpenSourceModule("/projects/src/MyTests.pas", unit.Text());
    // The current editor and module are set by hand here, without ShowModule, so the module is
    // current while its source editor has no view.
    module->CurrentEditor = module->SourceEditor();
    ide.Modules->Current = module;
    EXPECT_EQ(Quorvex::GetTestAtCursor(), "");
  }
  {
    TFakeIde ide; // the module shows its form, not its source
    const auto module = ide.OpenSourceModule("/projects/src/MyTests.pas", unit.Text(), true);
    ide.ShowModule(module);
    module->SourceEditor()->View()->CursorPos = {1, line};
    module->CurrentEditor = module->Editors.front();
    EXPECT_EQ(Quorvex::GetTestAtCursor(), "");
    // Only the current editor changes between the two calls. Getting the name now shows that the
    // empty answer came from the form being in front and not from the cursor or the source.
    module->CurrentEditor = module->SourceEditor();
    EXPECT_EQ(Quorvex::GetTestAtCursor(), "MyTests.TMyTests.TestB");
  }
}

// The class heading breaks off after "(", so the parser has to throw. The exception must reach the
// caller with the file name in its message and a line above 0; a normal return ends in FAIL.
TEST(GetTestAtCursor, PassesParserErrorsOnWithTheirPlace) {
  TFakeIde ide;
  const auto module = ide.OpenSourceModule("/projects/src/Broken.pas", "unit Broken;\ninterface\ntype\n  T = class(\n");
  ide.ShowModule(module);
  module->SourceEditor()->View()->CursorPos = {1, 4};
  try {
    Quorvex::GetTestAtCursor();
    FAIL() << "a unit that does not parse gave a name";
  } catch (const DelphiAST::ESyntaxTreeException &e) {
    EXPECT_NE(std::string(e.what()).find("Broken.pas"), std::string::npos) << e.what();
    EXPECT_GT(e.Line(), 0) << e.what();
  }
}

TEST(ReadEditorText, ReadsTheWholeBufferInChunksOf1024Bytes) {
  // The sizes sit on and around the chunk boundary, with the empty buffer and longer ones of whole
  // and partial chunks added.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{1024},
                                 std::size_t{1025}, std::size_t{4096}, std::size_t{5000}}) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
      text += static_cast<char>('a' + i % 26);
    TFakeIde ide;
    const auto editor = ide.OpenSourceModule("/projects/src/Big.pas", text)->SourceEditor();
    EXPECT_EQ(Quorvex::ReadEditorText(editor), text) << "buffer of " << size << " bytes";
    std::vector<std::pair<std::size_t, std::size_t>> expected;
    // The bound is "<=" because a full chunk does not tell that the buffer has ended, so one more
    // read must follow. 1023 bytes take one read at 0; 1024 bytes take two, at 0 and 1024, the
    // second finding nothing. An empty buffer is still read once. Each read asks for 1024 bytes,
    // however few remain.
    for (std::size_t pos = 0; pos <= size; pos += 1024)
      expected.emplace_back(pos, 1024);
    EXPECT_EQ(editor->Reads, expected) << "buffer of " << size << " bytes";
  }
  // A null editor counts as an empty buffer.
  EXPECT_EQ(Quorvex::ReadEditorText(nullptr), "");
}

TEST(ReadEditorText, KeepsMultiByteCharactersSplitAcrossChunks) {
  std::string text = "unit U; // ";
  // The prefix has 11 bytes and each repeated pair 5, so offset 1024 falls 3 bytes into a pair,
  // after the first byte of the three-byte character. Converting each chunk by itself would damage
  // that character; the chunks have to be joined as bytes.
  while (text.size() < 3000)
    text += "\xC3\xA9\xE2\x82\xAC"; // é€
  TFakeIde ide;
  const auto editor = ide.OpenSourceModule("/projects/src/U.pas", text)->SourceEditor();
  EXPECT_EQ(Quorvex::ReadEditorText(editor), text);
}

// The "$name^" points mark the line of the expected "begin".
constexpr std::string_view MethodUnit = R"(unit Base;
interface
type
  TBaseTests = class
    procedure TestA;
    procedure NoBody; virtual; abstract;
  end;
  TMyTests = class(TBaseTests)
    procedure TestB;
  end;
  TOther = class(TExternal)
  end;
  TLoopA = class(TLoopB)
  end;
  TLoopB = class(TLoopA)
  end;
implementation
procedure TBaseTests.TestA;
$a^begin
end;
procedure TMyTests.TestB;
var
  X: Integer;
$b^begin
end;
end.
)";

TEST(FindMethodLine, FindsTheBeginAlongTheAncestorsOfTheUnit) {
  const struct {
    const char *Class, *Method, *Point; // Point null: not found
  } cases[] = {
      {"TMyTests", "TestB", "b"},        {"TBaseTests", "TestA", "a"},   {"TMyTests", "TestA", "a"},
      {"tmytests", "TESTA", "a"},        {"TOther", "TestA", nullptr},   {"TLoopA", "TestA", nullptr},
      {"TBaseTests", "NoBody", nullptr}, {"TUnknown", "TestA", nullptr}, {"TMyTests", "Missing", nullptr},
  };
  const TMarkup unit(MethodUnit);
  TFakeIde ide;
  for (const auto &c : cases)
    EXPECT_EQ(Quorvex::FindMethodLine(unit.Text(), c.Class, c.Method), c.Point ? unit.Point(c.Point).Line : 0)
        << c.Class << "." << c.Method;
}

TEST(FindMethodLine, ReadsProgramsWithoutSections) {
  const TMarkup program(R"(program Runner;
type
  TBase = class
    procedure Go;
  end;
  TChild = class(TBase)
  end;
procedure TBase.Go;
$go^begin
end;
begin
end.
)");
  TFakeIde ide;
  EXPECT_EQ(Quorvex::FindMethodLine(program.Text(), "TChild", "Go"), program.Point("go").Line);
}

// A unit whose method TestB exists only when the include file that the search path yields defines WITH_B.
constexpr std::string_view IncludingUnit = R"(unit MyTests;
{$I settings.inc}
interface
type
  TMyTests = class
{$IFDEF WITH_B}
    procedure $b^TestB;
{$ENDIF}
  end;
implementation
end.
)";

// Three files of the same name compete, and only the one in the project directory defines WITH_B.
// Were "src" or the library path searched first, TestB would be compiled out and the name would be
// empty.
TEST(GetTestAtCursor, ReadsIncludeFilesFromTheProjectDirectoryFirst) {
  TTempDir dir;
  dir.Write("project/settings.inc", "{$DEFINE WITH_B}");
  dir.Write("project/src/settings.inc", "{$UNDEF WITH_B}");
  dir.Write("lib/settings.inc", "{$UNDEF WITH_B}");
  const TMarkup unit(IncludingUnit);
  TFakeIde ide;
  const auto project = ide.AddProject(dir / "project/Tests.dproj");
  // The QUORVEX define is what makes this a test project; emptying DCC_Define further down takes
  // that away again.
  project->AddStandardConfigurations("QUORVEX");
  // The entry is relative and stands for "src" below the project directory, where one of the
  // competing files lies.
  project->Options->Configuration("Base")->SetValue("DCC_UnitSearchPath", "src");
  ide.Environment().Set("LibraryPath", dir / "lib");
  const auto module = ide.OpenSourceModule(dir / "project/MyTests.pas", unit.Text());
  ide.ShowModule(module);
  module->SourceEditor()->View()->CursorPos = {1, unit.Point("b").Line};
  EXPECT_EQ(Quorvex::GetTestAtCursor(), "MyTests.TMyTests.TestB");
  // Without the test project only the library path is searched.
  project->Options->Configuration("Base")->SetValue("DCC_Define", "");
  // The cursor has not moved, but now lib/settings.inc is the file included. It undefines WITH_B,
  // so the line holds no declaration any more.
  EXPECT_EQ(Quorvex::GetTestAtCursor(), "");
}

// readers.inc holds a routine whose lines (2 to 19 of its own file) are lines of the unit as well; a cursor line of
// the unit is never matched against them.
constexpr std::string_view ReadersInclude = R"(// Shared by the reader tests.
procedure TReaders.ReadAll;
var
  Count: Integer;
$begin^begin
  Count := 0;
  while Count < 10 do
  begin
    Inc(Count);
    case Count of
      1: Count := Count + 1;
    else
      Count := Count + 2;
    end;
  end;
  try
  finally
  end;
end;
)";

constexpr std::string_view ReadersUnit = R"(unit Readers;
$intf^interface
type
  TReaders = class
    procedure $decl^ReadAll;
  end;
  TMyReaders = class(TReaders)
  published
    procedure $own^TestOwn;
  end;
implementation
$include^{$I readers.inc}
$between^
procedure TMyReaders.TestOwn;
var
  $vars^I: Integer;
$begin^begin
  $body^I := 0;
$end^end;
$after^
end.
)";

// "decl" still gives ReadAll, because that declaration stands in the unit itself; only the body
// comes from the include file.
TEST(GetTestAtCursor, OnlyRoutinesOfTheCursorsFileCount) {
  const struct {
    const char *Point;
    const char *Expected;
  } cases[] = {
      {"intf", ""},
      {"decl", "Readers.TReaders.ReadAll"},
      {"own", "Readers.TMyReaders.TestOwn"},
      {"include", ""},
      {"between", ""},
      {"vars", "Readers.TMyReaders.TestOwn"},
      {"body", "Readers.TMyReaders.TestOwn"},
      {"end", "Readers.TMyReaders.TestOwn"},
      {"after", ""},
  };
  TTempDir dir;
  // The marks must be taken out before writing, or the parser would meet "$begin^" in the include
  // file.
  dir.Write("project/readers.inc", TMarkup(ReadersInclude).Text());
  const TMarkup unit(ReadersUnit);
  TFakeIde ide;
  ide.AddProject(dir / "project/Tests.dproj")->AddStandardConfigurations("QUORVEX");
  const auto module = ide.OpenSourceModule(dir / "project/Readers.pas", unit.Text());
  ide.ShowModule(module);
  for (const auto &c : cases) {
    const auto point = unit.Point(c.Point);
    module->SourceEditor()->View()->CursorPos = {static_cast<std::int16_t>(point.Col), point.Line};
    EXPECT_EQ(Quorvex::GetTestAtCursor(), c.Expected) << "cursor at $" << c.Point << "^ (line " << point.Line << ")";
  }
}

// FindMethodSource reports a body wherever it is, with its file and the line within that file.
// FindMethodLine has no way to name a file, so it gives 0 for a body outside the unit.
TEST(FindMethodLine, GivesLinesOfTheUnitOnlyAndTheSourceSaysTheFile) {
  TTempDir dir;
  const TMarkup include(ReadersInclude);
  const std::string includeFile = dir.Write("project/readers.inc", include.Text());
  const TMarkup unit(ReadersUnit);
  const std::string unitFile = dir / "project/Readers.pas";
  TFakeIde ide;
  ide.AddProject(dir / "project/Tests.dproj")->AddStandardConfigurations("QUORVEX");
  const struct {
    const char *Class, *Method;
    std::string File; // empty: not found
    int Line;
  } cases[] = {
      {"TMyReaders", "TestOwn", unitFile, unit.Point("begin").Line},
      {"TReaders", "ReadAll", includeFile, include.Point("begin").Line},
      {"TMyReaders", "ReadAll", includeFile, include.Point("begin").Line}, // inherited from the include file
      {"TMyReaders", "Missing", "", 0},
  };
  for (const auto &c : cases) {
    const Quorvex::TMethodSource found = Quorvex::FindMethodSource(unit.Text(), c.Class, c.Method, unitFile);
    EXPECT_EQ(found.FileName, c.File) << c.Class << "." << c.Method;
    EXPECT_EQ(found.Line, c.Line) << c.Class << "." << c.Method;
    EXPECT_EQ(Quorvex::FindMethodLine(unit.Text(), c.Class, c.Method, unitFile), c.File == unitFile ? c.Line : 0)
        << c.Class << "." << c.Method;
  }
}

// MSWINDOWS is a symbol the compiler itself defines and PROJECT_ONLY comes from the project's
// settings. Only the first kind is in force when the buffer is parsed, so a method under a project
// define is not found.
TEST(GetTestAtCursor, ParsesWithTheCompilersSymbolsOnly) {
  const TMarkup unit(R"(unit MyTests;
interface
type
  TMyTests = class
{$IFDEF MSWINDOWS}
    procedure $windows^TestWindows;
{$ENDIF}
{$IFDEF PROJECT_ONLY}
    procedure $project^TestProject;
{$ENDIF}
  end;
implementation
end.
)");
  TFakeIde ide;
  const auto project = ide.AddProject("/projects/proj/Tests.dproj");
  // PROJECT_ONLY is defined by the project here, so the empty result below cannot come from a
  // missing define.
  project->AddStandardConfigurations("QUORVEX;PROJECT_ONLY");
  const auto module = ide.OpenSourceModule("/projects/proj/MyTests.pas", unit.Text());
  ide.ShowModule(module);
  module->SourceEditor()->View()->CursorPos = {1, unit.Point("windows").Line};
  EXPECT_EQ(Quorvex::GetTestAtCursor(), "MyTests.TMyTests.TestWindows");
  // TMarkup knows nothing of conditional directives, so the point exists although the parser skips
  // its line. The cursor is inside the class but on no method.
  module->SourceEditor()->View()->CursorPos = {1, unit.Point("project").Line};
  EXPECT_EQ(Quorvex::GetTestAtCursor(), "");
}

} // namespace
