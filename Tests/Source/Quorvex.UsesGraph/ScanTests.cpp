// Reading one source for the uses graph: headings, uses clauses, include files, registration calls, errors, and the
// test classes of a parsed unit.
#include "Quorvex.UsesGraph.Scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace {

using namespace Quorvex::UsesGraph;
using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// Include files from a table; the names read are noted.
class TTableIncludes : public DelphiAST::IIncludeHandler {
public:
  explicit TTableIncludes(std::map<std::string, std::string> files) : FFiles(std::move(files)) {}
  // The parent's name is ignored and the lookup is exact, case included. A name missing from the
  // table returns false, leaves the outputs alone and is not noted.
  bool GetIncludeFileContent(const std::string &, const std::string &name, std::string &content,
                             std::string &fileName) override {
    const auto it = FFiles.find(name);
    if (it == FFiles.end())
      return false;
    content = it->second;
    fileName = name;
    Read.push_back(name);
    return true;
  }
  // Names stand in the order they were read, so a nested include file follows the one that names
  // it.
  Strings Read;

private:
  std::map<std::string, std::string> FFiles;
};

// The scans run with the builder's own predefined symbols. The row with {$IFDEF MSWINDOWS} relies
// on them, since it expects Windows and not BaseUnix.
DelphiAST::TPasSyntaxTreeBuilder::TDefines DelphiDefines() {
  DelphiAST::TPasSyntaxTreeBuilder builder;
  builder.InitDefinesDefinedByCompiler();
  return builder.Defines();
}

// Flattens each entry to "Name" or "Name in Path" so that a row can state its expectation as plain
// strings. The path is already unquoted: 'it''s.pas' arrives as it's.pas.
Strings UsesOf(const TSourceScan &scan) {
  Strings uses;
  for (const TUsesEntry &entry : scan.Uses)
    uses.push_back(entry.InPath.empty() ? entry.Name : entry.Name + " in " + entry.InPath);
  return uses;
}

TEST(ScanSource, ReadsHeadingsUsesClausesIncludesAndRegistrations) {
  const struct {
    const char *What;
    const char *Text;
    TSourceKind Kind;
    // Empty for a program without a heading; the file name is not put in its place.
    const char *Name;
    // Both sections of a unit feed one list in source order. more.inc supplies "Extra," with its
    // comma, so the clause goes on after the include file and yields Windows, Extra, Last.
    Strings Uses;
    // skipped.inc is in the table but stands in an inactive branch, so it must not appear here.
    // body.inc must, although an assembler block with foreign syntax comes before it.
    Strings Includes;
    // The class names found in the arguments: TA.Suite gives TA, a bracketed list gives each
    // element, and string arguments give nothing. The call inside a comment and the call without
    // arguments add no name.
    Strings Registered;
  } cases[] = {
      {"unit",
       R"(unit My.Core platform;
interface
uses System.SysUtils, Foo in '..\src\Foo.pas', Bar in 'it''s.pas';
type T = record X: Integer; end;
implementation
uses Baz;
procedure P; begin end;
end.
)",
       TSourceKind::Unit,
       "My.Core",
       {"System.SysUtils", "Foo in ..\\src\\Foo.pas", "Bar in it's.pas", "Baz"},
       {},
       {}},
      {"program with parameters",
       "program P(Input, Output);\nuses A, B;\nbegin\nend.\n",
       TSourceKind::Program,
       "P",
       {"A", "B"},
       {},
       {}},
      {"program without heading", "uses A;\nbegin\nend.\n", TSourceKind::Program, "", {"A"}, {}, {}},
      {"library", "library L;\nuses A;\nexports X;\nend.\n", TSourceKind::Library, "L", {"A"}, {}, {}},
      {"package: what it contains, not what it requires",
       "package Pkg;\nrequires rtl, vcl;\ncontains U1 in 'U1.pas', U2;\nend.\n",
       TSourceKind::Package,
       "Pkg",
       {"U1 in U1.pas", "U2"},
       {},
       {}},
      {"conditionals and an include file inside the clause",
       "unit C;\ninterface\nuses {$IFDEF MSWINDOWS} Windows, {$ELSE} BaseUnix, {$ENDIF} {$I more.inc} Last;\n"
       "implementation\nend.\n",
       TSourceKind::Unit,
       "C",
       {"Windows", "Extra", "Last"},
       {"more.inc"},
       {}},
      {"include files after an assembler block",
       R"(unit A;
interface
implementation
uses B;
procedure P; assembler;
asm
  movl %eax, %ebx
end;
{$IFDEF NOT_DEFINED}{$I skipped.inc}{$ENDIF}
{$I body.inc}
end.
)",
       TSourceKind::Unit,
       "A",
       {"B"},
       {"body.inc", "nested.inc"},
       {}},
      {"unit ending after its interface", "unit M;\ninterface\nuses A;\nend.\n", TSourceKind::Unit, "M", {"A"}, {}, {}},
      {"registration calls",
       R"(unit R;
interface
uses fpcunit;
implementation
uses testregistry;
procedure RegisterTests;
begin
  RegisterTest('Path', TA.Suite);
end;
initialization
  RegisterTest(TB);
  registertests([TC, TD]);
  TDUnitX.RegisterTestFixture(TE, 'name');
  { RegisterTest(TInComment) }
  RegisterTestDecorator(TDecorator, TF);
  RegisterTests;
end.
)",
       TSourceKind::Unit,
       "R",
       {"fpcunit", "testregistry"},
       {},
       {"TA", "TB", "TC", "TD", "TE", "TDecorator", "TF"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    // Built anew for each row so that Read starts empty.
    TTableIncludes includes({{"more.inc", "Extra,"},
                             {"body.inc", "{$I nested.inc}"},
                             {"nested.inc", "{ nothing }"},
                             {"skipped.inc", "{ never read }"}});
    const TSourceScan scan = ScanSource(c.Text, "Source.pas", DelphiDefines(), includes);
    // The message is evaluated only when the expectation fails, that is, when there is an error to
    // dereference.
    EXPECT_FALSE(scan.Error) << scan.Error->Text();
    EXPECT_EQ(scan.Kind, c.Kind);
    EXPECT_EQ(scan.Name, c.Name);
    EXPECT_EQ(UsesOf(scan), c.Uses);
    EXPECT_EQ(includes.Read, c.Includes);
    EXPECT_EQ(scan.Registered, c.Registered);
    // The registration row declares a RegisterTests procedure of its own in its implementation
    // section; that alone must not make it count as a framework.
    EXPECT_FALSE(scan.DeclaresRegistration);
  }
}

// The unit declares RegisterTest in its interface and also calls it. The flag lets the graph tell
// such a unit from one that registers tests.
TEST(ScanSource, AFrameworkDeclaresTheRoutinesItsCallsName) {
  TTableIncludes includes({});
  const TSourceScan scan = ScanSource(R"(unit testregistry;
interface
procedure RegisterTest(ATest: TObject);
implementation
procedure RegisterTest(ATest: TObject);
begin
  RegisterTest(ATest);
end;
end.
)",
                                      "testregistry.pp", DelphiDefines(), includes);
  EXPECT_TRUE(scan.DeclaresRegistration);
}

TEST(ScanSource, AnErrorSaysWhereAndKeepsWhatWasReadBeforeIt) {
  const struct {
    const char *Text;
    // An entry counts once it is complete. "uses B" without its semicolon keeps B, but "A in B"
    // drops A because no quoted file name follows "in".
    Strings Uses;
    // Both count from 1 and point at the offending token: in "uses A, ;" the semicolon is column
    // 9. An unterminated string is reported at its opening quote, and an open conditional at its
    // {$IFDEF}. Zeros mean that no position is known.
    int Line, Col;
    const char *Message;
  } cases[] = {
      {"unit X;\nuses A;\n", {}, 2, 1, "'interface' expected but 'uses' found"},
      {"unit X;\ninterface\nuses A, ;\nimplementation\nend.\n", {"A"}, 3, 9, "identifier expected but ';' found"},
      {"unit X;\ninterface\nuses A in B;\n", {}, 3, 11, "file name expected but 'B' found"},
      {"unit X;\ninterface\nuses A;\nimplementation\nuses B\nbegin\n",
       {"A", "B"},
       6,
       1,
       "';' expected but 'begin' found"},
      {"unit X;\ninterface\nuses A;\nimplementation\nuses B;\nconst S = 'open;\nend.\n",
       {"A", "B"},
       6,
       11,
       "unterminated string"},
      {"unit X;\ninterface\nuses A;\nimplementation\n{$I missing.inc}\n{$IFDEF X}\nend.\n",
       {"A"},
       6,
       1,
       "missing {$ENDIF} for this conditional directive"},
      {"unit X;\ninterface\nuses A;\nimplementation\n{$I broken.inc}\nend.\n",
       {"A"},
       0,
       0,
       "include file broken.inc: cannot be read"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    // Shows the two ways an include can fail. Returning false means not found, and the scan goes
    // on: the row with missing.inc reports only the open conditional after it. An exception ends
    // the scan, and its text becomes the message.
    class TFailingIncludes : public DelphiAST::IIncludeHandler {
    public:
      bool GetIncludeFileContent(const std::string &, const std::string &name, std::string &, std::string &) override {
        if (name == "broken.inc")
          throw std::runtime_error("include file broken.inc: cannot be read");
        return false;
      }
    } includes;
    const TSourceScan scan = ScanSource(c.Text, "X.pas", DelphiDefines(), includes);
    EXPECT_EQ(UsesOf(scan), c.Uses);
    // Must be an assertion, because the next line dereferences the error.
    ASSERT_TRUE(scan.Error);
    // The outer parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(*scan.Error, (TDiagnostic{"X.pas", c.Line, c.Col, c.Message}));
  }
}

TEST(TDiagnostic, NamesFileAndPosition) {
  EXPECT_EQ((TDiagnostic{"/p/A.pas", 12, 4, "unterminated string"}).Text(),
            "/p/A.pas: line 12, column 4: unterminated string");
  EXPECT_EQ((TDiagnostic{"/p/A.pas", 0, 0, "cannot read the file"}).Text(), "/p/A.pas: cannot read the file");
}

// A plain search of the text, where one occurrence of "registertest" is enough and longer routine
// names match because they begin with it. The last row hides 11 of the 12 letters between long
// runs of 't' and 'e', a near miss deep inside a long text.
TEST(MentionsRegistration, FindsTheWordIgnoringCaseAnywhereInTheText) {
  const struct {
    std::string Text;
    bool Expected;
  } cases[] = {
      {"RegisterTest", true},
      {"  registertests([TA]);", true},
      {std::string(1000, 'x') + "REGISTERTESTFIXTURE", true},
      {"RegisterTes", false},
      {"Register Test", false},
      {"", false},
      {std::string(5000, 't') + "registertes" + std::string(5000, 'e'), false},
  };
  // Long rows are cut to 40 characters in the failure message.
  for (const auto &c : cases)
    EXPECT_EQ(MentionsRegistration(c.Text), c.Expected) << c.Text.substr(0, 40);
}

// Methods in the default and published sections count without an attribute, public ones only with
// a test attribute; private methods, destructors and class methods do not count. The overloaded
// TestDefault is listed once.
TEST(ReadClassTable, ListsTheTestMethodsOfEveryClass) {
  DelphiAST::TPasSyntaxTreeBuilder builder;
  builder.InitDefinesDefinedByCompiler();
  const auto root = builder.Run(R"(unit Classes1;
interface
type
  TLater = class;
  TPlain = class(TTestCase, IInterface)
    procedure TestDefault;
    procedure TestDefault(A: Integer); overload;
    function TestFunction: Boolean;
  strict private
    procedure Hidden;
  published
    procedure TestPublished;
    destructor Destroy; override;
    property P: Integer read FP;
  end;
  TAttributed = class
  public
    [Test] procedure A;
    [TestAttribute] procedure B;
    [DUnitX.Attributes.TestCase('x')] procedure C(X: string);
    [Ignore] procedure D;
    [Test] class procedure E;
  end;
  TLater = class(TPlain) end;
  TRecordLike = record procedure TestR; end;
implementation
type
  TPlain = class(TObject) published procedure Shadow; end;
end.
)");
  const TClassTable table = ReadClassTable(*root);
  EXPECT_EQ(table.UnitName, "Classes1");
  Strings classes;
  // Turns each class into one line so that order, ancestor, section and tests are compared
  // together. Only the first name in the ancestor list is kept, so IInterface does not show up.
  for (const TClassInfo &info : table.Classes) {
    std::string line = info.Name + "(" + info.Ancestor + (info.Interface ? ") interface:" : ") implementation:");
    for (const std::string &test : info.Tests)
      line += " " + test;
    classes.push_back(line);
  }
  // The forward declaration of TLater adds no entry: the class stands after TAttributed, where its
  // body is. Its line ends at the colon because inherited tests are not merged in here.
  EXPECT_THAT(classes, ElementsAre("TPlain(TTestCase) interface: TestDefault TestFunction TestPublished",
                                   "TAttributed() interface: A B C",
                                   "TLater(TPlain) interface:", "TPlain(TObject) implementation: Shadow"));
  // The unit itself sees the last declaration; a unit that uses it, the one of its interface.
  ASSERT_TRUE(table.Find("tplain", false));
  // TPlain is in the table twice. Passing false lets the later declaration in the implementation
  // section win, and passing true considers only the interface.
  EXPECT_EQ(table.Find("tplain", false)->Ancestor, "TObject");
  ASSERT_TRUE(table.Find("TPlain", true));
  EXPECT_EQ(table.Find("TPlain", true)->Ancestor, "TTestCase");
  // Even with the implementation section included the record is not found, since the table holds
  // classes only.
  EXPECT_FALSE(table.Find("TRecordLike", false));
}

} // namespace
