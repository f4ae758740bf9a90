/*
 * Feeds small Pascal units full of compiler directives to the parser and judges the result by what
 * reaches the syntax tree. Conditions are checked through the names of the routines that survive,
 * so a snippet gives each branch a routine of its own. Include files come from an in-memory
 * handler that also records who asked for which file. Where warnings or the set of defines matter,
 * a test drives the builder directly and loads the compiler's own symbols first.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace DelphiASTTests {
namespace {

// Routines declared in the interface section once the conditions are applied.
std::string Declared(const std::string &intf, TDialect dialect = TDialect::Delphi) {
  auto root = Parse("unit U;\ninterface\n" + intf + "\nimplementation\nend.", dialect);
  return MethodNames(*root->FindNode(ntInterface));
}

// Name becomes the last part of the test's name, so it must be unique and made of letters and
// digits, as GoogleTest requires.
struct TConditionCase {
  const char *Name;
  TDialect Dialect;
  const char *Source;
  const char *Expected;
};

class ConditionTest : public ::testing::TestWithParam<TConditionCase> {};

TEST_P(ConditionTest, KeepsTheActiveBranches) {
  const TConditionCase &c = GetParam();
  EXPECT_EQ(Declared(c.Source, c.Dialect), c.Expected) << c.Source;
}

// Three rows need a second look. In ElseIfChain the version is 36: ">= 37" fails, ">= 36.0" holds
// and gives B, and the later "True" is skipped because a branch was already taken. In Ifopt the
// long name RANGECHECKS sets the same switch as R, so C is dropped. In the nested case MSWINDOWS
// is defined, yet neither inner branch may come alive inside the inactive outer one.
const TConditionCase ConditionCases[] = {
    {"IfdefElse", TDialect::Delphi, "{$IFDEF MSWINDOWS} procedure A; {$ELSE} procedure B; {$ENDIF}", "A"},
    {"Ifndef", TDialect::Delphi, "{$IFNDEF FPC} procedure A; {$ENDIF} {$IFNDEF WIN64} procedure B; {$ENDIF}", "A"},
    {"IfDefinedAndNotDeclared", TDialect::Delphi,
     "{$IF Defined(WIN64) and not Declared(NoSuchName)} procedure A; {$IFEND}"
     "{$IF Declared(UnicodeString)} procedure B; {$ENDIF}",
     "A B"},
    {"ElseIfChain", TDialect::Delphi,
     "{$IF CompilerVersion >= 37} procedure A; {$ELSEIF CompilerVersion >= 36.0} procedure B;"
     "{$ELSEIF True} procedure C; {$ELSE} procedure D; {$ENDIF}",
     "B"},
    {"DefineAndUndef", TDialect::Delphi,
     "{$DEFINE X}{$IFDEF X} procedure A; {$ENDIF}{$UNDEF X}{$IFDEF X} procedure B; {$ENDIF}", "A"},
    {"DefinesAreCaseInsensitive", TDialect::Delphi, "{$define Mine}{$ifdef MINE} procedure A; {$endif}", "A"},
    {"Ifopt", TDialect::Delphi,
     "{$IFOPT R-} procedure A; {$ENDIF}{$R+}{$IFOPT R+} procedure B; {$ENDIF}"
     "{$RANGECHECKS OFF}{$IFOPT R+} procedure C; {$ENDIF}",
     "A B"},
    {"NestedInactiveBranchesStayInactive", TDialect::Delphi,
     "{$IFDEF NOPE}{$IFDEF MSWINDOWS} procedure A; {$ELSE} procedure B; {$ENDIF}{$ELSE} procedure C; {$ENDIF}", "C"},
    {"InactiveBranchIgnoresUnknownDirectivesAndBadText", TDialect::Delphi,
     "{$IFDEF NOPE} {$WHATEVER} \x01 \"\n it's\n {$ELSE} procedure A; {$ENDIF}", "A"},
    {"DirectivesOfEverydayProjectsAreKnown", TDialect::Delphi,
     "{$R *.res}{$WEAKPACKAGEUNIT}{$REGION 'x'}{$ENDREGION}{$SCOPEDENUMS ON}{$POINTERMATH ON}{$YD}{$D+,L+}"
     "{$RTTI EXPLICIT METHODS([vcPublic])}{$WARN SYMBOL_PLATFORM OFF}{$HPPEMIT 'x'}{$ZEROBASEDSTRINGS OFF}"
     " procedure A;",
     "A"},
    {"DollarCommentsAreNotDirectives", TDialect::Delphi, "{$0040 an address}{$ spaced} procedure A;", "A"},
    {"SizeOfAndArithmetic", TDialect::Delphi,
     "{$IF SizeOf(Pointer) = 8} procedure A; {$IFEND}{$IF (2 + 3) * 2 = 10} procedure B; {$IFEND}", "A B"},
    {"ParenthesisComment", TDialect::Delphi, "(*$IFDEF MSWINDOWS*) procedure A; (*$ENDIF*)", "A"},
    {"FreePascalDefines", TDialect::FreePascal,
     "{$IFDEF FPC} procedure A; {$ENDIF}{$IF FPC_FULLVERSION >= 30200} procedure B; {$ENDIF}"
     "{$IFDEF MSWINDOWS} procedure C; {$ENDIF}",
     "A B"},
    {"FreePascalModeDefine", TDialect::FreePascal, "{$mode objfpc}{$IFDEF FPC_OBJFPC} procedure A; {$ENDIF}", "A"},
    {"FreePascalMacroValue", TDialect::FreePascal, "{$define LEVEL:=3}{$IF LEVEL > 2} procedure A; {$ENDIF}", "A"},
};

INSTANTIATE_TEST_SUITE_P(Directives, ConditionTest, ::testing::ValuesIn(ConditionCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// Many directives on one line: all are applied, and what follows them still gets its column (directives and tokens
// share the column count of the line, so tokens between directives and characters of several bytes must not
// throw it off).
TEST(Directives, ManyOnOneLineAreAppliedWithTheirColumns) {
  constexpr int Count = 5000;
  std::string defines, opens, closes;
  for (int i = 0; i < Count; ++i) {
    defines += "{$DEFINE Y" + std::to_string(i) + "}";
    opens += "{$IFDEF NOPE}";
    closes += "{$ENDIF}";
  }
  // Y4999, the last define, decides about A, so all 5000 must have been applied. B sits inside
  // 5000 nested inactive conditions, each of which has to be closed again.
  const std::string line =
      defines + "{$IFDEF Y" + std::to_string(Count - 1) + "} procedure A; {$ENDIF}" + opens + " procedure B; " + closes;
  EXPECT_EQ(Declared(line), "A");

  // Routines named with "é" (two bytes, one column) between the directives; the missing include comes last.
  std::string mixed;
  // Y is not defined here, so each round adds an empty inactive block between two directives, plus
  // one more character of two bytes.
  for (int i = 0; i < Count; ++i)
    mixed += "procedure P\xC3\xA9" + std::to_string(i) + "; {$IFDEF Y}{$ENDIF}{$DEFINE Z} ";
  mixed += "procedure Last; {$I missing.inc}";
  // Counts characters, not bytes, starting at column 1. Continuation bytes have the form 10xxxxxx
  // and are skipped: 0xC3 & 0xC0 is 0xC0 and counts, 0xA9 & 0xC0 is 0x80 and does not.
  const auto columnOf = [&mixed](std::string_view what) {
    const std::size_t at = mixed.find(what);
    int col = 1;
    for (std::size_t i = 0; i < at; ++i)
      col += (static_cast<unsigned char>(mixed[i]) & 0xC0) != 0x80;
    return col;
  };
  // Used directly because the warnings are needed. No include handler is set, so the missing
  // include becomes the one expected warning.
  TPasSyntaxTreeBuilder builder;
  builder.InitDefinesDefinedByCompiler();
  auto root = builder.Run("unit U;\ninterface\n" + mixed + "\nimplementation\nend.", "Test.pas");
  const TSyntaxNode *last = FindPath(*root, "ntInterface/ntMethod Last");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Line(), 3);
  EXPECT_EQ(last->Col(), columnOf("procedure Last"));
  ASSERT_EQ(builder.Warnings().size(), 1u);
  EXPECT_EQ(builder.Warnings()[0].Line, 3);
  EXPECT_EQ(builder.Warnings()[0].Col, columnOf("{$I missing.inc}"));
}

TEST(Includes, ContentIsParsedInPlaceWithItsOwnFileAndLines) {
  auto includes = std::make_shared<TMemoryIncludes>();
  includes->Files["decls.inc"] = "\n\nprocedure FromInclude;\n{$I inner.inc}";
  includes->Files["inner.inc"] = "procedure FromInner;";
  auto root =
      Parse("unit U;\ninterface\n{$I decls.inc}\n{$INCLUDE 'inner.inc'}\nprocedure After;\nimplementation\nend.",
            TDialect::Delphi, includes);
  const TSyntaxNode *intf = root->FindNode(ntInterface);
  EXPECT_EQ(MethodNames(*intf), "FromInclude FromInner FromInner After");
  const TSyntaxNode *fromInclude = FindPath(*intf, "ntMethod FromInclude");
  EXPECT_EQ(fromInclude->FileName(), "decls.inc");
  EXPECT_EQ(fromInclude->Line(), 3);
  const TSyntaxNode *after = FindPath(*intf, "ntMethod After");
  EXPECT_EQ(after->FileName(), "Test.pas");
  EXPECT_EQ(after->Line(), 5);
  EXPECT_EQ(includes->Requests,
            (std::vector<std::string>{"Test.pas -> decls.inc", "decls.inc -> inner.inc", "Test.pas -> inner.inc"}));
}

TEST(Includes, MissingIncludeIsAWarningAndParsingGoesOn) {
  auto includes = std::make_shared<TMemoryIncludes>();
  TPasSyntaxTreeBuilder builder;
  builder.InitDefinesDefinedByCompiler();
  builder.SetIncludeHandler(includes);
  auto root = builder.Run("unit U;\ninterface\n  {$I nowhere.inc}\nprocedure A;\nimplementation\nend.", "Test.pas");
  EXPECT_EQ(MethodNames(*root->FindNode(ntInterface)), "A");
  ASSERT_EQ(builder.Warnings().size(), 1u);
  EXPECT_EQ(builder.Warnings()[0].Line, 3);
  // The directive is indented by two blanks, so it starts in column 3.
  EXPECT_EQ(builder.Warnings()[0].Col, 3);
  EXPECT_NE(builder.Warnings()[0].Message.find("nowhere.inc"), std::string::npos);
}

TEST(Includes, SwitchDirectiveIsNotAnInclude) {
  auto includes = std::make_shared<TMemoryIncludes>();
  Parse("unit U;\n{$I+}{$I-,R+}\ninterface\nimplementation\nend.", TDialect::Delphi, includes);
  EXPECT_TRUE(includes->Requests.empty());
}

TEST(Includes, SelfInclusionEndsWithAnError) {
  auto includes = std::make_shared<TMemoryIncludes>();
  // Includes itself twice, so each level would double the work if the nesting were not stopped.
  includes->Files["loop.inc"] = "{$I loop.inc}{$I loop.inc}";
  EXPECT_THROW(Parse("unit U;\n{$I loop.inc}\ninterface\nimplementation\nend.", TDialect::Delphi, includes),
               ESyntaxTreeException);
}

TEST(Includes, ConditionsSpanIncludeFiles) {
  auto includes = std::make_shared<TMemoryIncludes>();
  includes->Files["defs.inc"] = "{$IFDEF MSWINDOWS}{$DEFINE ON_WINDOWS}{$ENDIF}";
  // Without a handler defs.inc cannot be read and ON_WINDOWS stays undefined. This shows that A
  // below comes from the define made in the file.
  EXPECT_EQ(Declared("{$I defs.inc}{$IFDEF ON_WINDOWS} procedure A; {$ENDIF}"), "");
  auto root = Parse("unit U;\ninterface\n{$I defs.inc}{$IFDEF ON_WINDOWS} procedure A; {$ENDIF}\nimplementation\nend.",
                    TDialect::Delphi, includes);
  EXPECT_EQ(MethodNames(*root->FindNode(ntInterface)), "A");
}

TEST(Macros, ExpansionsThatGrowWithoutLimitEndWithAnError) {
  // Each macro is the one before it written twice, so m39 would be 2 to the power of 39, about 550
  // billion, times x. No macro refers to itself, so a check for cycles alone would not end this.
  std::string s = "{$mode objfpc}{$macro on}{$define m0:=x}";
  for (int i = 1; i < 40; ++i)
    s += "{$define m" + std::to_string(i) + ":=m" + std::to_string(i - 1) + " m" + std::to_string(i - 1) + "}";
  s += "unit U; interface const C = m39; implementation end.";
  EXPECT_THROW(Parse(s, TDialect::FreePascal), ESyntaxTreeException);
}

TEST(Defines, CompilerSymbolsOfDelphiOnWin64) {
  TPasSyntaxTreeBuilder builder;
  builder.InitDefinesDefinedByCompiler();
  for (const char *s : {"MSWINDOWS", "WIN64", "CPUX64", "UNICODE", "CONDITIONALEXPRESSIONS", "VER360", "dcc"})
    EXPECT_TRUE(builder.IsDefined(s)) << s;
  // QUORVEX is shown to be undefined first, so the later check can only succeed through AddDefine.
  for (const char *s : {"FPC", "WIN32", "CPUX86", "LINUX", "QUORVEX"})
    EXPECT_FALSE(builder.IsDefined(s)) << s;
  builder.AddDefine("QUORVEX");
  // Added, asked for and removed in different spellings, as the names of defines ignore case.
  EXPECT_TRUE(builder.IsDefined("quorvex"));
  builder.RemoveDefine("Quorvex");
  EXPECT_FALSE(builder.IsDefined("QUORVEX"));
}

} // namespace
} // namespace DelphiASTTests
