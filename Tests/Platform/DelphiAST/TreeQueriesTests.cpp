#include <gtest/gtest.h>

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

TEST(TreeQueries, TestNameAtEveryMarkedLine) {
  auto root = Parse(MarkedUnit);
  std::string text = MarkedUnit;
  int line = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++line;
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos)
      eol = text.size();
    const std::string l = text.substr(pos, eol - pos);
    pos = eol + 1;
    const std::size_t mark = l.find("// =>");
    if (mark == std::string::npos)
      continue;
    const std::string expected(System::Trim(l.substr(mark + 5)));
    EXPECT_EQ(GetTestNameAtLine(*root, line), expected) << "line " << line << ": " << l;
  }
}

TEST(TreeQueries, OutermostMethodWins) {
  auto root = Parse(MarkedUnit);
  const TSyntaxNode *m = FindMethodAtLine(root.get(), 30);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetAttribute(anName), "TMyTests.TestA");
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
  EXPECT_EQ(FindAncestorClass(intf, "TNotThere"), "TObject");
}

TEST(TreeQueries, ProgramsAreSearchedAtTheRoot) {
  auto root =
      Parse("program P;\ntype\n  TA = class(TB) end;\n  TB = class end;\nprocedure TB.Run;\nbegin\nend;\nbegin\nend.");
  EXPECT_EQ(FindMethodLine(*root, "TA", "Run"), 6);
  EXPECT_EQ(GetTestNameAtLine(*root, 5), "TB.Run");
}

} // namespace
} // namespace DelphiASTTests
