/*
 * Feeds Pascal source text to the parser and checks what comes out: a syntax tree, or an exception
 * that carries a position. Two tables drive most of it, each row becoming a test of its own; one
 * looks up a node by path and compares its lines, the other compares where parsing stops and with
 * which message. The later tests cover nesting depth, encodings, line ends, and files read from
 * the fixture and regression directories. Trees from the construct rows, the fixtures and the
 * saved inputs also go through CheckTree, where an empty string means that parents and positions
 * agree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "TestSupport.h"

namespace DelphiASTTests {
namespace {

// Binary mode passes the bytes on as stored, so line ends and byte order marks reach the parser
// unconverted. A file that cannot be opened raises nothing here and yields an empty string; as a
// main source the parser rejects that, as the NoHeader row below shows.
std::string ReadFile(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Interface lines start at line 3 and the implementation follows on the line after them.
std::string Unit(const std::string &intf, const std::string &impl = {}) {
  return "unit U;\ninterface\n" + intf + "\nimplementation\n" + impl + "\nend.\n";
}

// Source owns its text because most rows concatenate it at start-up, while Name and Path can be
// plain pointers to literals, which live as long as the program.
struct TConstructCase {
  const char *Name;
  TDialect Dialect;
  std::string Source;
  // FindPath splits this at "/" and each step at its first blank, so a name may contain further
  // blanks but no slash. If several siblings match a step, the first one below which the rest of
  // the path exists is taken.
  const char *Path; // a node that must be there
  // Counted from 1 over the whole of Source, so the two lines that Unit puts in front are
  // included.
  int Line;         // its line
  int EndLine;      // its end line, 0 when not checked
};

class ConstructTest : public ::testing::TestWithParam<TConstructCase> {};

// Parses the row's source, checks the whole tree for consistency and then the single node that the
// path leads to.
TEST_P(ConstructTest, BuildsTheNode) {
  const TConstructCase &c = GetParam();
  // Declared outside the try block because the tree has to outlive it: n below is a plain pointer
  // into this tree.
  std::unique_ptr<TSyntaxNode> root;
  try {
    root = Parse(c.Source, c.Dialect);
  } catch (const ESyntaxTreeException &e) {
    // FAIL returns from the test body, so the null root is not dereferenced further down. The
    // source is printed with its real line breaks, which lets the reported line be counted off.
    FAIL() << e.what() << "\n" << c.Source;
  }
  // Not fatal on purpose of order: a mismatch here is reported and the node's own lines are still
  // compared below.
  EXPECT_EQ(CheckTree(*root), "");
  const TSyntaxNode *n = FindPath(*root, c.Path);
  // This one must be fatal, since the checks after it dereference n.
  ASSERT_NE(n, nullptr) << c.Path << "\n" << c.Source;
  EXPECT_EQ(n->Line(), c.Line) << c.Path;
  // Zero can mean "not checked" because lines count from 1, so it is no possible end line.
  if (c.EndLine) {
    EXPECT_EQ(n->EndLine(), c.EndLine) << c.Path;
  }
}

const TConstructCase ConstructCases[] = {
    {"ClassMethodThreeLevelsBelowDecl", TDialect::Delphi,
     Unit("type\n  TMyTests = class(TTestCase)\n  published\n    procedure TestA;\n  end;"),
     "ntInterface/ntTypeSection/ntTypeDecl TMyTests/ntType/ntPublished/ntMethod TestA", 6, 0},
    {"HeritageIsFirstTypeChild", TDialect::Delphi, Unit("type TA = class(TBase, IFoo) end;"),
     "ntInterface/ntTypeSection/ntTypeDecl TA/ntType/ntType TBase", 3, 0},
    {"ImplementedMethodIsQualified", TDialect::Delphi, Unit("", "procedure TA.Run;\nbegin\n  X;\nend;"),
     "ntImplementation/ntMethod TA.Run/ntStatements", 6, 8},
    {"StrictPrivateSection", TDialect::Delphi, Unit("type TA = class\n  strict private\n    procedure P;\n  end;"),
     "ntInterface/ntTypeSection/ntTypeDecl TA/ntType/ntStrictPrivate/ntMethod P", 5, 0},
    {"MembersWithoutSection", TDialect::Delphi, Unit("type TR = record\n  procedure P;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl TR/ntType/ntMethod P", 4, 0},
    {"NestedClass", TDialect::Delphi,
     Unit("type TOut = class\n  public type\n    TI = class\n      procedure P;\n    end;\n  end;"),
     "ntInterface/ntTypeSection/ntTypeDecl TOut/ntType/ntPublic/ntTypeSection/ntTypeDecl TI/ntType/ntMethod P", 6, 0},
    {"NestedClassImplementation", TDialect::Delphi, Unit("", "procedure TOut.TI.P;\nbegin\nend;"),
     "ntImplementation/ntMethod TOut.TI.P", 5, 7},
    {"GenericWithConstraints", TDialect::Delphi,
     Unit("type TG<T: class, constructor; U: record> = class(TList<T>)\n  function F<V>(A: V): T;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl TG/ntType/ntType TList<T>", 3, 0},
    {"GenericMethodNameKeepsParametersOnly", TDialect::Delphi,
     Unit("type TG = class\n  function F<V: class, constructor; W: IComparer<V>>(A: V): W;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl TG/ntType/ntMethod F<V,W>", 4, 0},
    {"GenericMethodImplementation", TDialect::Delphi, Unit("", "function TG<T, U>.F<V>(A: V): T;\nbegin\nend;"),
     "ntImplementation/ntMethod TG<T,U>.F<V>", 5, 7},
    {"Attributes", TDialect::Delphi,
     Unit("type\n  [TestFixture('x', 1)]\n  TA = class\n    [Test] [Ignore]\n    procedure P;\n  end;"),
     "ntInterface/ntTypeSection/ntTypeDecl TA/ntType/ntMethod P/ntAttributes/ntAttribute Ignore", 6, 0},
    {"ClassVarAndClassProperty", TDialect::Delphi,
     Unit("type TA = class\n  class var FCount: Integer;\n  class property Count: Integer read FCount;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl TA/ntType/ntProperty Count", 5, 0},
    {"PropertyWithIndexAndDefault", TDialect::Delphi,
     Unit("type TA = class\n  property Items[I: Integer]: string read Get write Put; default;\n  procedure "
          "After;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl TA/ntType/ntMethod After", 5, 0},
    {"ClassOperator", TDialect::Delphi,
     Unit("type TR = record\n  class operator Implicit(const A: Integer): TR;\nend;",
          "class operator TR.Implicit(const A: Integer): TR;\nbegin\nend;"),
     "ntImplementation/ntMethod TR.Implicit/ntStatements", 8, 9},
    {"InterfaceWithGuid", TDialect::Delphi,
     Unit("type IFoo = interface(IInterface)\n  ['{00000000-0000-0000-0000-000000000001}']\n  function Get: "
          "Integer;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl IFoo/ntType/ntMethod Get", 5, 0},
    {"Dispinterface", TDialect::Delphi,
     Unit("type IDisp = dispinterface\n  ['{00000000-0000-0000-0000-000000000002}']\n  property Name: WideString "
          "readonly dispid 1;\n  procedure Go; dispid 2;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl IDisp/ntType/ntMethod Go", 6, 0},
    {"ObjectType", TDialect::Delphi, Unit("type TOb = object(TParent)\n  X: Integer;\n  procedure M; virtual;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl TOb/ntType/ntMethod M", 5, 0},
    {"ClassHelper", TDialect::Delphi, Unit("type TH = class helper for TStrings\n  procedure Clean;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl TH/ntType/ntMethod Clean", 4, 0},
    {"RecordHelper", TDialect::Delphi, Unit("type TH = record helper for Integer\n  function Twice: Integer;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl TH/ntType/ntMethod Twice", 4, 0},
    {"ForwardClassThenFull", TDialect::Delphi, Unit("type\n  TB = class;\n  TA = class(TB) end;\n  TB = class end;"),
     "ntInterface/ntTypeSection/ntTypeDecl TA/ntType/ntType TB", 5, 0},
    {"ShortClassDeclaration", TDialect::Delphi, Unit("type EMine = class(Exception);\n  TNext = class end;"),
     "ntInterface/ntTypeSection/ntTypeDecl TNext", 4, 0},
    {"VariantRecord", TDialect::Delphi,
     Unit("type TV = record\n  case Tag: Integer of\n    0: (A: Integer);\n    1: (B: Double; case Boolean of True: "
          "(C: Byte));\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl TV/ntType/ntVariantSection/ntVariantSection/ntField C", 6, 0},
    {"ProceduralTypeWithCallingConvention", TDialect::Delphi,
     Unit("type\n  TCb = procedure(X: Integer); stdcall;\n  TNext = Integer;"),
     "ntInterface/ntTypeSection/ntTypeDecl TNext", 5, 0},
    {"MethodResolutionClause", TDialect::Delphi,
     Unit("type TA = class(TObject, IFoo)\n  procedure IFoo.Run = DoRun;\n  procedure DoRun;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl TA/ntType/ntMethod DoRun", 5, 0},
    {"ForwardRoutine", TDialect::Delphi,
     Unit("", "procedure Later; forward;\nprocedure Now;\nbegin\n  Later;\nend;\nprocedure Later;\nbegin\nend;"),
     "ntImplementation/ntMethod Later/ntStatements", 11, 12},
    {"ExternalRoutine", TDialect::Delphi,
     Unit("", "function Beep(F, D: Cardinal): LongBool; stdcall; external 'kernel32.dll' name 'Beep' "
              "delayed;\nprocedure After;\nbegin\nend;"),
     "ntImplementation/ntMethod After/ntStatements", 7, 8},
    {"InlineRoutine", TDialect::Delphi, Unit("", "function Two: Integer; inline;\nbegin\n  Result := 2;\nend;"),
     "ntImplementation/ntMethod Two/ntStatements", 6, 8},
    {"TurboPascalInlineMachineCode", TDialect::FreePascal,
     Unit("", "function Port(X: Integer): Byte;\n  inline($5A/$EC);\nprocedure After;\nbegin\nend;"),
     "ntImplementation/ntMethod After/ntStatements", 8, 9},
    {"NestedLocalRoutines", TDialect::Delphi,
     Unit("", "procedure Outer;\n  procedure Inner;\n    procedure Innermost;\n    begin\n    end;\n  begin\n  "
              "end;\nbegin\nend;"),
     "ntImplementation/ntMethod Outer/ntMethod Inner/ntMethod Innermost/ntStatements", 8, 9},
    {"AnonymousMethods", TDialect::Delphi,
     Unit("", "procedure P;\nbegin\n  Run(procedure\n    var I: Integer;\n    begin\n      I := 0;\n    end);\nend;"),
     "ntImplementation/ntMethod P/ntStatements", 6, 12},
    {"InlineVariables", TDialect::Delphi,
     Unit("", "procedure P;\nbegin\n  var X: Integer := 1;\n  for var I := 0 to X do\n    var S := 'a';\nend;"),
     "ntImplementation/ntMethod P/ntStatements", 6, 10},
    {"AsmRoutine", TDialect::Delphi,
     Unit("", "function F: Integer; assembler;\nasm\n  MOV EAX, 1 // 'end'\n  @@L: DB \"'\", 'x'\nend;"),
     "ntImplementation/ntMethod F/ntStatements", 6, 9},
    {"AsmBlockInStatements", TDialect::Delphi, Unit("", "procedure P;\nbegin\n  asm\n    NOP\n  end;\nend;"),
     "ntImplementation/ntMethod P/ntStatements", 6, 10},
    {"CaseAndTryBlocks", TDialect::Delphi,
     Unit("", "procedure P;\nbegin\n  case X of\n    1: Y;\n  else Z;\n  end;\n  try\n    try\n    finally\n    end;\n "
              " except\n    on E: Exception do ;\n  end;\nend;"),
     "ntImplementation/ntMethod P/ntStatements", 6, 18},
    {"LabelsAndGoto", TDialect::Delphi, Unit("", "procedure P;\nlabel 1, Done;\nbegin\n  goto Done;\n1:\nDone:\nend;"),
     "ntImplementation/ntMethod P/ntStatements", 7, 11},
    {"StringForms", TDialect::Delphi,
     Unit("const\n  A = 'it''s';\n  B = #13#10'x'#$0A;\n  C = '''\n    multi\n    line\n    ''';\n  D = 1;"),
     "ntInterface/ntConstants/ntConstant D", 10, 0},
    {"CommentForms", TDialect::Delphi,
     Unit("{ brace (* end; *) }\n(* paren { end; } *)\n// line end;\ntype TA = Integer;"),
     "ntInterface/ntTypeSection/ntTypeDecl TA", 6, 0},
    {"DelphiCommentsDoNotNest", TDialect::Delphi, Unit("{ a { b }\ntype TA = Integer;"),
     "ntInterface/ntTypeSection/ntTypeDecl TA", 4, 0},
    {"FreePascalCommentsNest", TDialect::FreePascal, Unit("{ a { b } type TB = Integer; }\ntype TA = Integer;"),
     "ntInterface/ntTypeSection/ntTypeDecl TA", 4, 0},
    {"ModeDelphiStopsNesting", TDialect::FreePascal, "{$mode delphi}" + Unit("{ a { b }\ntype TA = Integer;"),
     "ntInterface/ntTypeSection/ntTypeDecl TA", 4, 0},
    {"FreePascalGenerics", TDialect::FreePascal,
     "{$mode objfpc}" +
         Unit("type\n  generic TL<T> = class\n    procedure Add(X: T);\n  end;\n  TIL = specialize TL<Integer>;"),
     "ntInterface/ntTypeSection/ntTypeDecl TIL/ntType TL<Integer>", 7, 0},
    {"FreePascalOperatorWithResultName", TDialect::FreePascal,
     "{$mode objfpc}" + Unit("operator + (const A, B: TV) R: TV;", "operator + (const A, B: TV) R: TV;\nbegin\nend;"),
     "ntImplementation/ntMethod +/ntStatements", 6, 7},
    {"FreePascalMacros", TDialect::FreePascal,
     "{$mode objfpc}{$macro on}{$define extdecl:=cdecl}" +
         Unit("function F(A: Integer): Integer; extdecl; external 'c';\nprocedure After;"),
     "ntInterface/ntMethod After", 4, 0},
    {"FreePascalAliasBrackets", TDialect::FreePascal,
     Unit("", "procedure P; [public, alias: 'FPC_P'];\nbegin\nend;\nprocedure Q; [external name 'FPC_Q'];\nprocedure "
              "R;\nbegin\nend;"),
     "ntImplementation/ntMethod R/ntStatements", 10, 11},
    {"UnitInitializationFinalization", TDialect::Delphi,
     "unit U;\ninterface\nimplementation\ninitialization\n  A;\nfinalization\n  B;\nend.",
     "ntFinalization/ntStatements", 7, 7},
    {"ProgramMainBlock", TDialect::Delphi,
     "program P;\nuses A in 'a.pas';\nprocedure X;\nbegin\nend;\nbegin\n  X;\nend.", "ntStatements", 6, 8},
    {"LibraryWithExports", TDialect::Delphi,
     "library L;\nfunction F: Integer;\nbegin\nend;\nexports F name 'F';\nbegin\nend.", "ntExports", 5, 5},
    {"Package", TDialect::Delphi, "package P;\nrequires rtl;\ncontains A in 'A.pas', B;\nend.", "ntContains/ntUnit B",
     3, 3},
    {"DottedUnitName", TDialect::Delphi, "unit A.B.C;\ninterface\nimplementation\nend.", "ntInterface", 2, 2},
    {"KeywordsAsEscapedNames", TDialect::Delphi, Unit("type TA = class\n  &Type: Integer;\n  procedure &Begin;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl TA/ntType/ntMethod Begin", 5, 0},
    // The first "&" escapes, the second belongs to the name (as the operator methods of the RTL are written).
    {"DoubleAmpersandNameDeclared", TDialect::Delphi,
     Unit("type TR = record\n  class function &&op_Equality(const A, B: TR): Boolean; static;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl TR/ntType/ntMethod &op_Equality", 4, 0},
    {"DoubleAmpersandNameImplemented", TDialect::Delphi,
     Unit("", "class function TR.&&op_Equality(const A, B: TR): Boolean;\nbegin\nend;"),
     "ntImplementation/ntMethod TR.&op_Equality/ntStatements", 6, 7},
    {"DirectiveWordsAsNames", TDialect::Delphi,
     Unit("type TA = class\n  Name, Index, Message: string;\n  Read: Boolean;\n  procedure Default;\nend;"),
     "ntInterface/ntTypeSection/ntTypeDecl TA/ntType/ntMethod Default", 6, 0},
    {"EverythingAfterFinalEndIsIgnored", TDialect::Delphi, Unit("type TA = Integer;") + "\x01 garbage ' {",
     "ntInterface/ntTypeSection/ntTypeDecl TA", 3, 0},
};

// The row's Name becomes the last part of the test name, as in
// Parser/ConstructTest.BuildsTheNode/NestedClass. Googletest accepts only letters, digits and
// underscores there and requires each name to be unique within the table.
INSTANTIATE_TEST_SUITE_P(Parser, ConstructTest, ::testing::ValuesIn(ConstructCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// Unlike the construct rows these have no dialect, as each is parsed with the default one. Source
// is a std::string so that it can also hold a NUL character.
struct TErrorCase {
  const char *Name;
  std::string Source;
  int Line, Col;
  const char *Message; // part of the description
};

class ErrorTest : public ::testing::TestWithParam<TErrorCase> {};

// Parse is called with its defaults: Delphi dialect, no include handler, and the file name
// "Test.pas" that the exception has to give back.
TEST_P(ErrorTest, RaisesWithPosition) {
  const TErrorCase &c = GetParam();
  try {
    Parse(c.Source);
    // Reached only if parsing succeeded. FAIL records the failure and returns; it does not enter
    // the handler below.
    FAIL() << "no error for\n" << c.Source;
  } catch (const ESyntaxTreeException &e) {
    EXPECT_EQ(e.FileName(), "Test.pas");
    EXPECT_EQ(e.Line(), c.Line) << e.what();
    EXPECT_EQ(e.Col(), c.Col) << e.what();
    // A fragment is enough, so the rest of the wording may change without touching the table.
    EXPECT_NE(e.Description().find(c.Message), std::string::npos) << e.what();
    // The text of what() has to name file and line by itself, for callers that print nothing else.
    EXPECT_NE(std::string(e.what()).find("Test.pas: line " + std::to_string(c.Line)), std::string::npos);
  }
}

const TErrorCase ErrorCases[] = {
    {"UnterminatedBraceComment", "unit U;\ninterface\n  { open", 3, 3, "unterminated comment"},
    {"UnterminatedParenComment", "unit U;\n(* open\n\n", 2, 1, "unterminated comment"},
    {"UnterminatedString", "unit U;\ninterface\nconst A = 'abc;\n", 3, 11, "unterminated string"},
    {"UnterminatedMultiLineString", "unit U;\ninterface\nconst A = '''\n  text\n", 3, 11, "unterminated multi-line"},
    {"UnterminatedDirective", "unit U; {$IFDEF X", 1, 9, "unterminated compiler directive"},
    {"MissingEndOfBlock", "unit U;\ninterface\nimplementation\nprocedure P;\nbegin\n  if X then begin\nend;\n", 5, 1,
     "'end' expected"},
    {"BlockRunsIntoNextSection", "unit U;\ninterface\nimplementation\nprocedure P;\nbegin\ninitialization\nend.", 5, 1,
     "'end' expected"},
    {"UnbalancedParenthesis", "unit U;\ninterface\nconst A = (1, 2;\nimplementation\nend.", 3, 11, "unbalanced"},
    {"MissingClassEnd", "unit U;\ninterface\ntype TA = class\n  procedure P;\n", 3, 11, "'end' expected"},
    {"UnknownDirective", "unit U;\n{$NOSUCHTHING ON}\ninterface", 2, 1, "unknown compiler directive {$NOSUCHTHING}"},
    {"EndifWithoutIf", "unit U;\ninterface\n{$ENDIF}", 3, 1, "without {$IF}"},
    {"ElseTwice", "unit U;\n{$IFDEF X}{$ELSE}{$ELSE}{$ENDIF}", 2, 18, "second {$ELSE}"},
    {"MissingEndif", "unit U;\n  {$IFDEF WIN64}\ninterface\nimplementation\n", 2, 3, "missing {$ENDIF}"},
    {"BadCondition", "unit U;\n{$IF Defined(}\n{$ENDIF}", 2, 1, "in condition"},
    {"BinaryGarbage", "unit U;\ninterface\n\x01\x02\xff", 3, 1, "invalid character #$01"},
    {"AmpersandsWithoutName", "unit U;\ninterface\nconst A = && 1;", 3, 11, "invalid character #$26"},
    {"NulCharacter", std::string("unit U;\0", 8), 1, 8, "invalid character #$00"},
    {"NoHeader", "", 1, 1, "expected but end of file found"},
    {"MissingImplementation", "unit U;\ninterface\ntype TA = Integer;\nbegin", 4, 1, "'implementation' expected"},
    {"MemberGarbage", "unit U;\ninterface\ntype TA = class\n  42;\nend;", 4, 3, "member declaration expected"},
};

// Both tables use the prefix Parser; the suite names ConstructTest and ErrorTest keep their tests
// apart.
INSTANTIATE_TEST_SUITE_P(Parser, ErrorTest, ::testing::ValuesIn(ErrorCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// Nesting far beyond the limit must end in an error, not in a stack overflow.
TEST(ParserLimits, PathologicalNestingIsAnError) {
  const int n = 100000;
  std::string s;
  // Each pair is an opener and its closer, repeated n times each: all the openers come first, then
  // all the closers.
  const std::vector<std::pair<std::string, std::string>> shapes = {
      {"begin ", "end "}, {"(", ")"}, {"x: record ", "end; "}, {"procedure P; ", "begin end; "}, {"{$IF (", ")}"},
  };
  for (const auto &[open, close] : shapes) {
    // The default beginning is assigned on every pass, since s still holds the text of the
    // previous shape. It leaves a record type open, so that "x: record " can repeat as a field
    // whose type is again a record.
    s = "unit U;\ninterface\nimplementation\nprocedure Q;\ntype TR = record ";
    // Parentheses need an expression around them, so this shape starts inside a constant's value.
    if (open == "(")
      s = "unit U;\ninterface\nconst C = ";
    // Here each routine is to be local to the one before it, so the text stops right after
    // "implementation", where routines may be declared.
    if (open == "procedure P; ")
      s = "unit U;\ninterface\nimplementation\n";
    // Conditional directives need no section around them, so the header line is enough.
    if (open == "{$IF (")
      s = "unit U;\n";
    for (int i = 0; i < n; ++i)
      s += open;
    for (int i = 0; i < n; ++i)
      s += close;
    // The opener is printed on failure because it is what tells the shapes apart. The message and
    // position of the exception are left open.
    EXPECT_THROW(Parse(s), ESyntaxTreeException) << open;
  }
}

// The counterpart of the test above: deep but reasonable nesting has to be accepted, and the end
// line has to come out right after hundreds of closed blocks.
TEST(ParserLimits, NestingWithinTheLimitParses) {
  std::string s = "unit U;\ninterface\nimplementation\nprocedure P;\nbegin\n";
  for (int i = 0; i < 500; ++i)
    s += "begin try case X of 1: ; end; finally end; ";
  for (int i = 0; i < 500; ++i)
    s += "end;\n";
  s += "end;\nend.\n";
  auto root = Parse(s);
  const TSyntaxNode *stmts = FindPath(*root, "ntImplementation/ntMethod P/ntStatements");
  ASSERT_NE(stmts, nullptr);
  EXPECT_EQ(stmts->EndLine(), 5 + 500 + 1);
}

TEST(ParserEncoding, ByteOrderMarksAndColumns) {
  // The comment holds two letters of two bytes each, written as UTF-8. They stand before the
  // declaration on the same line, so counting bytes and counting characters give different
  // columns.
  const std::string body = "unit U;\ninterface\n{ \xC3\xA4\xC3\xB6 } type TA = Integer;\nimplementation\nend.";
  auto plain = Parse(body);
  const TSyntaxNode *decl = FindPath(*plain, "ntInterface/ntTypeSection/ntTypeDecl TA");
  ASSERT_NE(decl, nullptr);
  EXPECT_EQ(decl->Col(), 13); // characters, not bytes
  // The UTF-8 mark must be skipped and must not change the position found without it.
  auto bom = Parse("\xEF\xBB\xBF" + body);
  ASSERT_NE(FindPath(*bom, "ntInterface/ntTypeSection/ntTypeDecl TA"), nullptr);
  EXPECT_EQ(FindPath(*bom, "ntInterface/ntTypeSection/ntTypeDecl TA")->Col(), 13);
  // The same text as UTF-16 LE with its mark.
  std::string utf16 = "\xFF\xFE";
  // Turns the UTF-8 text into UTF-16 with the low byte first. It handles just what body contains:
  // ASCII and two-byte characters that start with 0xC3.
  for (std::size_t i = 0; i < body.size(); ++i) {
    // The cast matters where char is signed: 0xC3 would otherwise become negative, and the
    // comparison below would not match.
    unsigned cp = static_cast<unsigned char>(body[i]);
    if (cp == 0xC3) {
      // The lead byte 0xC3 stands for U+00C0 to U+00FF, and the next byte supplies the low six
      // bits: 0xA4 gives 0x24, so the result is 0xE4. The ++i consumes that second byte.
      cp = 0xC0 | (static_cast<unsigned char>(body[++i]) & 0x3F);
    }
    utf16 += static_cast<char>(cp & 0xFF);
    // Zero for every character used here, so each second byte is a NUL; the source must be passed
    // as a std::string and not as a C string.
    utf16 += static_cast<char>(cp >> 8);
  }
  auto wide = Parse(utf16);
  const TSyntaxNode *wideDecl = FindPath(*wide, "ntInterface/ntTypeSection/ntTypeDecl TA");
  ASSERT_NE(wideDecl, nullptr);
  EXPECT_EQ(wideDecl->Line(), 3);
  // The same column as in UTF-8, although each character now takes two bytes.
  EXPECT_EQ(wideDecl->Col(), 13);
}

TEST(ParserLineEnds, CrLfAndCrCountAsOneLine) {
  auto root = Parse("unit U;\r\ninterface\r\rtype TA = Integer;\nimplementation\nend.");
  const TSyntaxNode *decl = FindPath(*root, "ntInterface/ntTypeSection/ntTypeDecl TA");
  ASSERT_NE(decl, nullptr);
  EXPECT_EQ(decl->Line(), 4);
}

TEST(ParserFixtures, EveryFixtureParsesToAConsistentTree) {
  auto includes = std::make_shared<TMemoryIncludes>();
  // TMemoryIncludes compares names exactly, so this key has to be spelled as the fixtures' include
  // directives spell it.
  includes->Files["Settings.inc"] = ReadFile(std::filesystem::path(DELPHIAST_FIXTURES) / "Settings.inc");
  for (const char *name : {"Constructs.pas", "DelphiIsms.pas", "ObjFpc.pp", "Prog.dpr", "Lib.dpr", "Pkg.dpk"}) {
    const std::string source = ReadFile(std::filesystem::path(DELPHIAST_FIXTURES) / name);
    // ObjFpc.pp is the one fixture in the Free Pascal dialect; a further one would have to be
    // added to this condition.
    const TDialect dialect = std::string(name) == "ObjFpc.pp" ? TDialect::FreePascal : TDialect::Delphi;
    try {
      auto root = Parse(source, dialect, includes, name);
      EXPECT_EQ(CheckTree(*root), "") << name;
    } catch (const ESyntaxTreeException &e) {
      // Unlike FAIL this does not return, so the remaining fixtures are still parsed and one run
      // reports every broken one.
      ADD_FAILURE() << e.what();
    }
  }
  auto root = Parse(ReadFile(std::filesystem::path(DELPHIAST_FIXTURES) / "Constructs.pas"), TDialect::Delphi, includes);
  // MethodNames lists only routines directly below the section, in source order, so local routines
  // do not appear. Generic parameters are part of a name. Adding, renaming or moving a routine in
  // Constructs.pas means updating this list.
  EXPECT_EQ(MethodNames(*root->FindNode(ntImplementation)),
            "TBase<T>.Create TBase<T>.Destroy TBase<T>.Handle TBase<T>.Make<U> TBase<T>.TInner.InnerMethod "
            "TForward.Published1 Triple TPoint.Add TPoint.Length TStrHelper.Twice TOldObject.Move");
}

// Inputs that once broke the parser: each must parse or raise the parser's own exception.
TEST(ParserRegressions, SavedInputsEndCleanly) {
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an end iterator instead of an exception, and
  // the loop body does not run.
  for (const auto &entry : std::filesystem::directory_iterator(DELPHIAST_REGRESSIONS, ec)) {
    const std::string source = ReadFile(entry.path());
    // The dialects differ in comments and syntax, so one input can take different paths through
    // the parser; both are tried.
    for (TDialect dialect : {TDialect::Delphi, TDialect::FreePascal}) {
      try {
        // The handler is empty, so every include request is answered with "not found".
        auto root = Parse(source, dialect, std::make_shared<TMemoryIncludes>());
        EXPECT_EQ(CheckTree(*root), "") << entry.path();
      } catch (const ESyntaxTreeException &) {
      }
    }
  }
}

} // namespace
} // namespace DelphiASTTests
