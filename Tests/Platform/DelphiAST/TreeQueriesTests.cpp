/*
 * Checks the queries that run on a finished syntax tree: which test or routine a source line
 * belongs to, where a method's block is, and which class is another's ancestor. Sources are parsed
 * through the shared Parse helper, and the answers are compared with line numbers or with names
 * written as markers in the Pascal text itself. Because both rest on counted lines, inserting a
 * line into one of the texts shifts the expected numbers. Files put together with includes get
 * their own cases, since equal line numbers can then belong to different files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "DelphiAST/TreeQueries.h"
#include "TestSupport.h"

namespace DelphiASTTests {
namespace {

// Each line that carries "// => NAME" expects GetTestNameAtLine to give NAME there ("// =>" alone: empty).
const char *MarkedUnit = R"(unit MyTests;
interface
uses
  TestFramework;                  // =>
type
  TBaseTests = class(TTestCase)
  published
    procedure TestB;              // => TBaseTests.TestB
  end;
  TMyTests = class(TBaseTests)
  published
    procedure TestA;              // => TMyTests.TestA
  end;
  TOuter = class
  public
    type
      TInner = class
        procedure Deep;           // => TInner.Deep
      end;
  end;
  TRec = record
    procedure InRecord;           // => TRec.InRecord
  end;
implementation
                                  // =>
procedure TMyTests.TestA;         // => TMyTests.TestA
  procedure Local;                // => TMyTests.TestA
  begin
    Writeln;                      // => TMyTests.TestA
  end;
var
  X: Integer;                     // => TMyTests.TestA
begin
  Local;                          // => TMyTests.TestA
end;                              // => TMyTests.TestA
                                  // =>
procedure TBaseTests.TestB;
begin
end;                              // => TBaseTests.TestB
procedure Standalone;             // => Standalone
asm
  NOP                             // => Standalone
end;
end.
)";

// Checks GetTestNameAtLine at every line of Text that carries "// => NAME".
void ExpectMarkedNames(const TSyntaxNode &root, const std::string &text) {
  // Raised before each line is looked at, so the count starts at 1, as the parser's does.
  int line = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++line;
    std::size_t eol = text.find('\n', pos);
    // A last line without a line break ends at the end of the text; pos then lies beyond it and
    // the loop stops.
    if (eol == std::string::npos)
      eol = text.size();
    const std::string l = text.substr(pos, eol - pos);
    pos = eol + 1;
    const std::size_t mark = l.find("// =>");
    if (mark == std::string::npos)
      continue;
    // The marker is five characters long. If nothing follows it, substr starts exactly at the end
    // of the line and returns an empty string, which means that no name is expected.
    const std::string expected(System::Trim(l.substr(mark + 5)));
    EXPECT_EQ(GetTestNameAtLine(root, line), expected) << "line " << line << ": " << l;
  }
}

std::string ReadFixture(const std::string &name) {
  std::ifstream in(std::filesystem::path(DELPHIAST_FIXTURES) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary tree lives until the end of the full expression, so the reference stays valid for
// the whole call.
TEST(TreeQueries, TestNameAtEveryMarkedLine) { ExpectMarkedNames(*Parse(MarkedUnit), MarkedUnit); }

// Readers.pas includes readers.inc in its implementation; the routine written there spans lines of its own file
// that are also lines of the unit, and the lines of one file are never those of the other.
class IncludedRoutines : public ::testing::Test {
protected:
  // Unit is initialized before the body runs, which parses it. TMemoryIncludes returns the
  // requested name as the file name, and that is how the nodes of the include file come to be
  // marked "readers.inc".
  IncludedRoutines() : Unit(ReadFixture("Readers.pas")) {
    auto includes = std::make_shared<TMemoryIncludes>();
    includes->Files["readers.inc"] = ReadFixture("readers.inc");
    Root = Parse(Unit, TDialect::Delphi, includes, "Readers.pas");
  }
  std::string Unit;
  std::unique_ptr<TSyntaxNode> Root;
};

TEST_F(IncludedRoutines, OnlyRoutinesOfTheUnitNameItsLines) {
  // ReadFixture returns an empty string for an unreadable file, and with no marked lines the loop
  // would check nothing.
  ASSERT_FALSE(Unit.empty());
  EXPECT_EQ(Root->FileName(), "Readers.pas");
  ExpectMarkedNames(*Root, Unit);
}

TEST_F(IncludedRoutines, MethodLinesAreLinesOfTheUnitAndBlocksSayTheirFile) {
  const struct {
    const char *Class, *Method;
    const char *File; // the file the block is written in, null: none found
    int Line;
  } cases[] = {
      {"TMyReaders", "TestOwn", "Readers.pas", 23},
      {"TReaders", "ReadAll", "readers.inc", 6},
      {"TMyReaders", "ReadAll", "readers.inc", 6}, // inherited from the include file's routine
      {"TMyReaders", "Missing", nullptr, 0},
  };
  for (const auto &c : cases) {
    const TSyntaxNode *block = FindMethodBlock(*Root, c.Class, c.Method);
    EXPECT_EQ(block ? block->FileName() : "", c.File ? c.File : "") << c.Class << "." << c.Method;
    EXPECT_EQ(block ? block->Line() : 0, c.Line) << c.Class << "." << c.Method;
    const bool inUnit = c.File && std::string(c.File) == "Readers.pas";
    EXPECT_EQ(FindMethodLine(*Root, c.Class, c.Method), inUnit ? c.Line : 0) << c.Class << "." << c.Method;
  }
}

// The root stands for the parsed file even when its first token comes from an include file.
TEST(TreeQueries, TheRootIsTheParsedFile) {
  auto includes = std::make_shared<TMemoryIncludes>();
  includes->Files["head.inc"] = "unit U;";
  auto root = Parse("{$I head.inc}\ninterface\nimplementation\nprocedure P;\nbegin\nend;\nend.", TDialect::Delphi,
                    includes, "U.pas");
  EXPECT_EQ(root->FileName(), "U.pas");
  EXPECT_EQ(GetTestNameAtLine(*root, 4), "P");
}

TEST(TreeQueries, OutermostMethodWins) {
  auto root = Parse(MarkedUnit);
  const TSyntaxNode *m = FindMethodAtLine(root.get(), 30);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetAttribute(anName), "TMyTests.TestA");
  // A null root is allowed and finds nothing.
  EXPECT_EQ(FindMethodAtLine(nullptr, 1), nullptr);
}

const char *Hierarchy = R"(unit H;
interface
type
  TLoopA = class;
  TBase = class(TTestCase)
    procedure Shared;
  end;
  TMid = class(TBase) end;
  TLeaf = class(TMid)
    procedure Own;
  end;
  TLoopA = class(TLoopB) end;
  TLoopB = class(TLoopA) end;
  TExternal = class(TOtherUnitBase) end;
implementation
procedure TBase.Shared;
begin
end;
procedure TLeaf.Own; external 'x';
procedure TLeaf.Own;
var
  I: Integer;
begin
end;
end.
)";

TEST(TreeQueries, FindMethodLineFollowsAncestorsInTheUnit) {
  auto root = Parse(Hierarchy);
  struct {
    const char *Class, *Method;
    // The line of the block's "begin", not of the heading: TBase.Shared has its heading on 16 and
    // its block on 17.
    int Line;
  } cases[] = {
      {"TBase", "Shared", 17},    {"tleaf", "SHARED", 17}, // through TMid, ignoring case
      {"TLeaf", "Own", 23},                                // the declaration without a block does not count
      {"TLoopA", "Missing", 0},                            // a cycle of ancestors ends
      {"TExternal", "Shared", 0}, {"TNotThere", "Shared", 0}, {"TLeaf", "Nothing", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FindMethodLine(*root, c.Class, c.Method), c.Line) << c.Class << "." << c.Method;
}

TEST(TreeQueries, FindAncestorClassUsesTheFullDeclarationAfterAForwardOne) {
  auto root = Parse(Hierarchy);
  const TSyntaxNode &intf = *root->FindNode(ntInterface);
  EXPECT_EQ(FindAncestorClass(intf, "TLoopA"), "TLoopB");
  EXPECT_EQ(FindAncestorClass(intf, "TMid"), "TBase");
  // A class that is not declared here yields "TObject" rather than an empty name.
  EXPECT_EQ(FindAncestorClass(intf, "TNotThere"), "TObject");
}

TEST(TreeQueries, ProgramsAreSearchedAtTheRoot) {
  auto root =
      Parse("program P;\ntype\n  TA = class(TB) end;\n  TB = class end;\nprocedure TB.Run;\nbegin\nend;\nbegin\nend.");
  // A program has no implementation section, so its routines hang directly below the root. TA has
  // no Run of its own, and the search goes on to TB, though TB is declared after it.
  EXPECT_EQ(FindMethodLine(*root, "TA", "Run"), 6);
  EXPECT_EQ(GetTestNameAtLine(*root, 5), "TB.Run");
}

} // namespace
} // namespace DelphiASTTests
