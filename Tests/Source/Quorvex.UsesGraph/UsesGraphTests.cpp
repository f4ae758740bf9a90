// The uses graph over generated projects written to a temporary directory: which tests a change selects, how saves
// update it, and what it makes of broken sources.
#include "Quorvex.UsesGraph.Files.h"
#include "Quorvex.UsesGraph.h"

#include "UsesGraphTestSupport.h"

#include "FakeIde.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using namespace Quorvex::UsesGraph;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using UsesGraphTests::TTempDir;
using Strings = std::vector<std::string>;

std::string Name(const char *prefix, int n) { return prefix + std::to_string(n); }

// A test unit of one fixture TTest<i> with two tests, using Used.
std::string TestUnitText(int i, const std::string &used) {
  const std::string cls = Name("TTest", i);
  return "unit T" + std::to_string(i) + ";\ninterface\nuses fpcunit, testregistry, " + used + ";\ntype\n  " + cls +
         " = class(TTestCase)\n  published\n    procedure TestOne;\n    procedure TestTwo;\n  end;\n"
         "implementation\nprocedure " +
         cls + ".TestOne; begin end;\nprocedure " + cls + ".TestTwo; begin end;\ninitialization\n  RegisterTest(" +
         cls + ");\nend.\n";
}

// Units in layers. Layer 0 holds the leaves; unit L<l>U<i> of a higher layer uses L<l-1>U<i> in its interface and
// L<l-1>U<i+1> (modulo the width) in its implementation. Test unit T<i> uses L2U<i>, so it reaches the leaves i, i+1
// and i+2: through implementation sections only, except for leaf i. The leaves live in lib/, which is on the search
// path but not among the project's files; each includes L0U<i>.inc beside it, and the first of those includes
// nested.inc from inc/, found along the search path.
class TLayeredProject {
public:
  static constexpr int Width = 6;

  TLayeredProject() {
    for (int i = 0; i < Width; ++i) {
      const std::string leaf = Name("L0U", i);
      FDir.Write("lib/" + leaf + ".pas",
                 "unit " + leaf + ";\ninterface\nuses SysUtils;\nimplementation\n{$I " + leaf + ".inc}\nend.\n");
      FDir.Write("lib/" + leaf + ".inc", i == 0 ? "{$I nested.inc}\n" : "{ nothing }\n");
      for (int l = 1; l <= 2; ++l)
        Sources.Files.push_back(FDir.Write(Name("L", l) + Name("U", i) + ".pas", LayerText(l, i, true)));
      Sources.Files.push_back(FDir.Write(Name("T", i) + ".pas", TestUnitText(i, Name("L2U", i))));
    }
    FDir.Write("inc/nested.inc", "{ nested }\n");
    std::string program = "program Tests;\nuses ";
    for (int i = 0; i < Width; ++i)
      program += Name("T", i) + (i + 1 < Width ? ", " : ";\n");
    Sources.Files.push_back(FDir.Write("Tests.dpr", program + "begin\nend.\n"));
    Sources.SearchPath = {FDir / "", FDir / "lib", FDir / "inc"};
  }

  static std::string LayerText(int l, int i, bool implementationUses) {
    const std::string below = Name("L", l - 1);
    return "unit L" + std::to_string(l) + "U" + std::to_string(i) + ";\ninterface\nuses " + below + Name("U", i) +
           ";\nimplementation\n" +
           (implementationUses ? "uses " + below + Name("U", (i + 1) % Width) + ";\n" : std::string()) +
           "procedure P;\nbegin\nend;\nend.\n";
  }

  std::string Leaf(int k) const { return FDir / (Name("lib/L0U", k) + ".pas"); }
  std::string Layer(int l, int i) const { return FDir / (Name("L", l) + Name("U", i) + ".pas"); }
  std::string Test(int i) const { return FDir / (Name("T", i) + ".pas"); }
  std::string operator/(std::string_view relative) const { return FDir / relative; }
  const TTempDir &Dir() const { return FDir; }

  // The test units that reach leaf k, as file names, and their tests.
  Strings TestsReaching(int k) const {
    Strings files;
    for (int i = 0; i < Width; ++i)
      if ((k - i + Width) % Width <= 2)
        files.push_back(Test(i));
    std::sort(files.begin(), files.end());
    return files;
  }
  static Strings TestNames(std::initializer_list<int> units) {
    Strings names;
    for (const int i : units)
      for (const char *method : {".TestOne", ".TestTwo"})
        names.push_back(Name("T", i) + Name(".TTest", i) + method);
    std::sort(names.begin(), names.end());
    return names;
  }

  TUsesGraphSources Sources;

private:
  TTempDir FDir;
};

TEST(UsesGraph, ChangeToALeafSelectsExactlyTheTestUnitsThatReachIt) {
  const TLayeredProject project;
  const TUsesGraph graph(project.Sources);
  EXPECT_THAT(graph.Diagnostics(), ElementsAre());
  for (int k = 0; k < TLayeredProject::Width; ++k) {
    SCOPED_TRACE("leaf " + std::to_string(k));
    const int w = TLayeredProject::Width;
    const TAffectedTests affected = graph.AffectedTests({project.Leaf(k)});
    EXPECT_EQ(affected.TestUnits, project.TestsReaching(k));
    EXPECT_EQ(affected.Tests, TLayeredProject::TestNames({k, (k + w - 1) % w, (k + w - 2) % w}));
    EXPECT_EQ(affected.Fixtures.size(), 3u);
    EXPECT_THAT(affected.Unlisted, ElementsAre());
    EXPECT_THAT(affected.Unknown, ElementsAre());
    // A unit's name stands for its file.
    EXPECT_EQ(graph.AffectedTests({Name("l0u", k)}).TestUnits, project.TestsReaching(k));
  }
  // A test unit reaches itself and is reached by nothing else that tests.
  EXPECT_THAT(graph.AffectedTests({project.Test(4)}).Tests, ElementsAre("T4.TTest4.TestOne", "T4.TTest4.TestTwo"));
  // Several changes select what each selects.
  EXPECT_EQ(graph.AffectedTests({project.Leaf(0), project.Leaf(3)}).Tests,
            TLayeredProject::TestNames({0, 1, 2, 3, 4, 5}));
}

TEST(UsesGraph, IncludeFilesAreEdgesOfTheUnitThatReadsThem) {
  const TLayeredProject project;
  TUsesGraph graph(project.Sources);
  EXPECT_EQ(graph.AffectedTests({project / "lib/L0U3.inc"}).TestUnits, project.TestsReaching(3));
  EXPECT_EQ(graph.AffectedTests({project / "inc/nested.inc"}).TestUnits, project.TestsReaching(0));

  const Strings reached = graph.ReachableFiles(project.Test(5)); // leaves 5, 0 and 1
  EXPECT_THAT(reached, ::testing::IsSupersetOf({project.Leaf(0), project / "lib/L0U0.inc", project / "inc/nested.inc",
                                                project / "lib/L0U5.inc", project.Layer(1, 0)}));
  EXPECT_THAT(reached, ::testing::Not(::testing::Contains(project / "lib/L0U2.inc")));

  // A saved include file reads its unit again: without the nested include, nested.inc reaches nothing.
  const TUpdateResult update = graph.Update(project / "lib/L0U0.inc", "{ no longer nested }\n");
  EXPECT_TRUE(update.Accepted);
  EXPECT_TRUE(update.Changed);
  EXPECT_THAT(graph.AffectedTests({project / "inc/nested.inc"}).TestUnits, ElementsAre());
  EXPECT_EQ(graph.AffectedTests({project / "lib/L0U0.inc"}).TestUnits, project.TestsReaching(0));
}

TEST(UsesGraph, UnitsUsingEachOtherEndTheWalk) {
  const TTempDir dir;
  TUsesGraphSources sources;
  sources.Files = {
      dir.Write("A.pas", "unit A;\ninterface\nimplementation\nuses B;\nend.\n"),
      dir.Write("B.pas", "unit B;\ninterface\nuses A;\nimplementation\nend.\n"),
      dir.Write("CycleTests.pas", "unit CycleTests;\ninterface\nuses A;\ntype TCycle = class(TTestCase)\npublished\n"
                                  "procedure TestIt;\nend;\nimplementation\nprocedure TCycle.TestIt; begin end;\n"
                                  "initialization\nRegisterTest(TCycle);\nend.\n"),
  };
  TUsesGraph graph(sources);
  for (const char *changed : {"A", "B"})
    EXPECT_THAT(graph.AffectedTests({changed}).Tests, ElementsAre("CycleTests.TCycle.TestIt")) << changed;
  EXPECT_EQ(graph.ReachableFiles("B"), (Strings{dir / "A.pas", dir / "B.pas"}));
  EXPECT_TRUE(graph.Update(dir / "A.pas").Accepted);
  EXPECT_THAT(graph.AffectedTests({"B"}).Tests, ElementsAre("CycleTests.TCycle.TestIt"));
}

TEST(UsesGraph, AUnitFoundNowhereIsALeafUntilItsFileIsSaved) {
  const TLayeredProject project;
  TUsesGraph graph(project.Sources);
  // Every test unit uses fpcunit, which is on no path: changing it selects them all, and it reaches no file.
  EXPECT_EQ(graph.AffectedTests({"FPCUnit"}).Tests, TLayeredProject::TestNames({0, 1, 2, 3, 4, 5}));
  EXPECT_THAT(graph.ReachableFiles("fpcunit"), ElementsAre());
  const TAffectedTests unknown = graph.AffectedTests({"NoSuchUnit", project / "nothere.pas", ""});
  EXPECT_THAT(unknown.Unknown, ElementsAre("NoSuchUnit", project / "nothere.pas", ""));
  EXPECT_THAT(unknown.Tests, ElementsAre());

  // The unit is written into the project's directory, which is on the search path: it joins the graph with its own
  // edges, and the test units that used the name now reach its file.
  const std::string file = project.Dir().Write("fpcunit.pas", "unit fpcunit;\ninterface\nuses L0U4;\n"
                                                              "implementation\nend.\n");
  const TUpdateResult update = graph.Update(file);
  EXPECT_TRUE(update.Accepted);
  EXPECT_TRUE(update.Changed);
  EXPECT_THAT(graph.ReachableFiles(project.Test(0)), ::testing::IsSupersetOf({file, project.Leaf(4)}));
  EXPECT_EQ(graph.AffectedTests({project.Leaf(4)}).Tests, TLayeredProject::TestNames({0, 1, 2, 3, 4, 5}));
}

TEST(UsesGraph, BrokenSourceOnSaveKeepsTheUnitsEdgesAndSaysWhatIsWrong) {
  const TLayeredProject project;
  TUsesGraph graph(project.Sources);
  // L1U2 uses leaf 2 in its interface and leaf 3 in its implementation: T1 and T2 reach leaf 3 through it.
  const std::string file = project.Layer(1, 2);
  const Strings before = graph.AffectedTests({project.Leaf(3)}).TestUnits;
  ASSERT_EQ(before, project.TestsReaching(3));

  const struct {
    const char *What;
    std::optional<std::string> Text; // none: the file is deleted
    int Line, Col;
    const char *Message;
  } cases[] = {
      {"uses clause being typed",
       "unit L1U2;\ninterface\nuses L0U2, Fo\ntype\n  T = Integer;\nimplementation\n"
       "uses L0U3;\nend.\n",
       4, 1, "';' expected but 'type' found"},
      {"string being typed",
       "unit L1U2;\ninterface\nuses L0U2;\nimplementation\nuses L0U3;\nprocedure P;\n"
       "begin\n  Writeln('half\nend;\nend.\n",
       8, 11, "unterminated string"},
      {"comment never closed", "unit L1U2;\ninterface\nuses L0U2;\nimplementation\n  { to do\nend.\n", 5, 3,
       "unterminated comment"},
      {"conditional never closed", "unit L1U2;\ninterface\n{$IFDEF DEBUG}\nuses L0U2;\nimplementation\nend.\n", 3, 1,
       "missing {$ENDIF}"},
      {"no heading", "", 1, 1, "'unit', 'program', 'library' or 'package' expected but end of file found"},
      {"editor text beyond the bound", std::string(MaxSourceBytes + 1, ' '), 0, 0,
       "the text has 16777217 bytes, more than the 16777216 a source may have"},
      {"file deleted", std::nullopt, 0, 0, "cannot read the file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.What);
    if (!c.Text)
      std::filesystem::remove(file);
    const TUpdateResult update = c.Text ? graph.Update(file, *c.Text) : graph.Update(file);
    EXPECT_FALSE(update.Accepted);
    EXPECT_FALSE(update.Changed);
    ASSERT_EQ(update.Diagnostics.size(), 1u);
    const TDiagnostic &problem = update.Diagnostics.front();
    EXPECT_EQ(problem.FileName, file);
    EXPECT_EQ(problem.Line, c.Line);
    EXPECT_EQ(problem.Col, c.Col);
    EXPECT_THAT(problem.Message, HasSubstr(c.Message));
    EXPECT_THAT(graph.Diagnostics(), ElementsAre(problem));
    // Nothing is lost: both edges of the unit are still there.
    EXPECT_EQ(graph.AffectedTests({project.Leaf(3)}).TestUnits, before);
    EXPECT_EQ(graph.AffectedTests({project.Leaf(2)}).TestUnits, project.TestsReaching(2));
  }
  // Saved whole again, the unit reads cleanly and its problem is gone.
  project.Dir().Write("L1U2.pas", TLayeredProject::LayerText(1, 2, true));
  const TUpdateResult repaired = graph.Update(file);
  EXPECT_TRUE(repaired.Accepted);
  EXPECT_FALSE(repaired.Changed);
  EXPECT_THAT(graph.Diagnostics(), ElementsAre());
}

TEST(UsesGraph, SaveThatRemovesAUsesEdgeChangesTheAnswer) {
  const TLayeredProject project;
  TUsesGraph graph(project.Sources);
  // Leaf 4 is reached by T2 only through L1U3's implementation section, by T3 and T4 also otherwise.
  ASSERT_EQ(graph.AffectedTests({project.Leaf(4)}).TestUnits, project.TestsReaching(4));
  const std::string file = project.Layer(1, 3);

  TUpdateResult update = graph.Update(file, TLayeredProject::LayerText(1, 3, false));
  EXPECT_TRUE(update.Accepted);
  EXPECT_TRUE(update.Changed);
  EXPECT_EQ(graph.AffectedTests({project.Leaf(4)}).TestUnits, (Strings{project.Test(3), project.Test(4)}));
  EXPECT_EQ(graph.AffectedTests({project.Leaf(3)}).TestUnits, project.TestsReaching(3)); // the other edge stays
  EXPECT_FALSE(graph.Update(file, TLayeredProject::LayerText(1, 3, false)).Changed);

  // Back from the disk, where the file never changed.
  update = graph.Update(file);
  EXPECT_TRUE(update.Changed);
  EXPECT_EQ(graph.AffectedTests({project.Leaf(4)}).TestUnits, project.TestsReaching(4));
}

TEST(UsesGraph, SavedTestUnitListsItsTestsAgainOrKeepsThemWhenItNoLongerParses) {
  const TLayeredProject project;
  TUsesGraph graph(project.Sources);
  std::string text = TestUnitText(1, "L2U1");
  text.replace(text.find("    procedure TestTwo;"), 0, "    procedure TestZero;\n");
  TUpdateResult update = graph.Update(project.Test(1), text);
  EXPECT_TRUE(update.Accepted);
  EXPECT_TRUE(update.Changed);
  EXPECT_THAT(graph.AffectedTests({project.Test(1)}).Tests,
              ElementsAre("T1.TTest1.TestOne", "T1.TTest1.TestTwo", "T1.TTest1.TestZero"));

  // A declaration cut short reads fine for the uses clauses, but the unit no longer parses: its tests stay as they
  // were, its edges follow the text (here: one more unit used), and the update says why.
  std::string broken = text;
  broken.replace(broken.find("L2U1;"), 5, "L2U1, L2U5;");
  broken.replace(broken.find("    procedure TestZero;\n"), 24, "    procedure TestZero\n");
  update = graph.Update(project.Test(1), broken);
  EXPECT_FALSE(update.Accepted);
  ASSERT_EQ(update.Diagnostics.size(), 1u);
  EXPECT_EQ(update.Diagnostics.front().FileName, project.Test(1));
  EXPECT_EQ(update.Diagnostics.front().Line, 9); // where the next declaration begins
  EXPECT_THAT(update.Diagnostics.front().Message, HasSubstr("'procedure' found"));
  EXPECT_THAT(graph.AffectedTests({project.Leaf(5)}).Tests,
              ::testing::IsSupersetOf({"T1.TTest1.TestOne", "T1.TTest1.TestZero"}));
  EXPECT_THAT(graph.Diagnostics(), ElementsAre(update.Diagnostics.front()));
}

// Registration as the test frameworks write it; the fixtures and tests named as the test process names them.
TEST(UsesGraph, FixturesAndTestsAreNamedAsTheTestProcessNamesThem) {
  const TTempDir dir;
  TUsesGraphSources sources;
  const auto add = [&](const std::string &name, const std::string &text) {
    sources.Files.push_back(dir.Write(name, text));
  };
  add("BaseTests.pas", R"(unit BaseTests;
interface
type
  TBaseTests = class(TTestCase)
  published
    procedure TestInherited;
  end;
implementation
procedure TBaseTests.TestInherited; begin end;
end.
)");
  add("Forms.pas", R"(unit Forms;
interface
uses BaseTests, TestFramework;
type
  TFpc = class(TTestCase)
    procedure TestDefaultSection;
  private
    procedure Helper;
  published
    procedure TestA;
    class procedure NotATest;
    constructor Create;
  end;
  TDUnit = class(TBaseTests)
  published
    procedure TestOwn;
  end;
  TMore = class(TTestCase) published procedure TestM; end;
implementation
type
  THidden = class(TTestCase) published procedure TestH; end;
procedure TFpc.TestDefaultSection; begin end;
procedure TFpc.Helper; begin end;
procedure TFpc.TestA; begin end;
class procedure TFpc.NotATest; begin end;
constructor TFpc.Create; begin end;
procedure TDUnit.TestOwn; begin end;
procedure TMore.TestM; begin end;
procedure THidden.TestH; begin end;
procedure RegisterTests;
begin
  RegisterTest('Suite.Path', TDUnit.Suite);
end;
initialization
  RegisterTest(TFpc);
  RegisterTests('Group', [TMore, THidden]);
  RegisterTests;
end.
)");
  add("XTests.pas", R"(unit XTests;
interface
uses DUnitX.TestFramework;
type
  [TestFixture]
  TX = class
  public
    [Test] procedure Plain;
    [TestCase('one', '1')] procedure WithCase(const A: string);
    procedure NoTest;
  end;
implementation
procedure TX.Plain; begin end;
procedure TX.WithCase(const A: string); begin end;
procedure TX.NoTest; begin end;
initialization
  TDUnitX.RegisterTestFixture(TX);
end.
)");
  add("Cases.pas", R"(unit Cases;
interface
uses BaseTests;
type
  TCases = class(TBaseTests)
  published
    procedure TestCase1;
  end;
implementation
procedure TCases.TestCase1; begin end;
end.
)");
  add("Runner.lpr", R"(program Runner;
uses BaseTests, Cases, Registry;
begin
  RegisterTest(TCases);
  RegisterTest(MakeSuite);
end.
)");
  // The framework declares and calls its routines: it is no test unit.
  add("Registry.pas", R"(unit Registry;
interface
procedure RegisterTest(ATest: TObject);
implementation
procedure RegisterTest(ATest: TObject); begin RegisterTest(ATest) end;
end.
)");
  add("Unresolved.pas", "unit Unresolved;\ninterface\nuses Elsewhere;\nimplementation\ninitialization\n"
                        "  RegisterTest(TFromElsewhere);\nend.\n");
  const TUsesGraph graph(sources);

  const auto fixtures = [](const TTestUnit &unit) {
    Strings names;
    for (const TFixture &fixture : unit.Fixtures) {
      names.push_back(fixture.Name + ":");
      names.insert(names.end(), fixture.Tests.begin(), fixture.Tests.end());
    }
    return names;
  };
  const std::vector<TTestUnit> units = graph.TestUnits();
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(units[0].FileName, dir / "Forms.pas");
  EXPECT_TRUE(units[0].Listed);
  EXPECT_EQ(fixtures(units[0]),
            (Strings{"Forms.TDUnit:", "Forms.TDUnit.TestOwn", "Forms.TDUnit.TestInherited",
                     "Forms.TFpc:", "Forms.TFpc.TestDefaultSection", "Forms.TFpc.TestA",
                     "Forms.TMore:", "Forms.TMore.TestM", "Forms.THidden:", "Forms.THidden.TestH"}));
  // The class is declared in Cases: its unit names the fixture, whoever registers it.
  EXPECT_EQ(units[1].FileName, dir / "Runner.lpr");
  EXPECT_EQ(units[1].UnitName, "Runner");
  EXPECT_EQ(fixtures(units[1]), (Strings{"Cases.TCases:", "Cases.TCases.TestCase1", "Cases.TCases.TestInherited"}));
  EXPECT_EQ(units[2].FileName, dir / "Unresolved.pas");
  EXPECT_FALSE(units[2].Listed);
  EXPECT_EQ(fixtures(units[3]), (Strings{"XTests.TX:", "XTests.TX.Plain", "XTests.TX.WithCase"}));

  // A change to the base class selects the tests of every unit that reaches it.
  const TAffectedTests affected = graph.AffectedTests({"BaseTests"});
  EXPECT_EQ(affected.TestUnits, (Strings{dir / "Forms.pas", dir / "Runner.lpr"}));
  EXPECT_EQ(affected.Fixtures, (Strings{"Cases.TCases", "Forms.TDUnit", "Forms.TFpc", "Forms.THidden", "Forms.TMore"}));
  EXPECT_THAT(graph.AffectedTests({"Elsewhere"}).Unlisted, ElementsAre(dir / "Unresolved.pas"));
}

TEST(UsesGraph, AChangeToAnAncestorInAnotherUnitListsTheDerivedTestsAgain) {
  const TTempDir dir;
  TUsesGraphSources sources;
  const std::string base = dir.Write("Base.pas", "unit Base;\ninterface\ntype TBase = class(TTestCase)\npublished\n"
                                                 "procedure TestOld;\nend;\nimplementation\nend.\n");
  sources.Files = {base, dir.Write("Derived.pas", "unit Derived;\ninterface\nuses Base;\ntype TDerived = class(TBase)"
                                                  "\nend;\nimplementation\ninitialization\nRegisterTest(TDerived);\n"
                                                  "end.\n")};
  TUsesGraph graph(sources);
  EXPECT_THAT(graph.AffectedTests({"Base"}).Tests, ElementsAre("Derived.TDerived.TestOld"));
  const TUpdateResult update =
      graph.Update(base, "unit Base;\ninterface\ntype TBase = class(TTestCase)\npublished\nprocedure TestNew;\nend;\n"
                         "implementation\nend.\n");
  EXPECT_TRUE(update.Changed);
  EXPECT_THAT(graph.AffectedTests({"Base"}).Tests, ElementsAre("Derived.TDerived.TestNew"));

  // Half typed, the base class no longer parses: the derived tests stay as they were, and the update says why.
  const TUpdateResult broken =
      graph.Update(base, "unit Base;\ninterface\ntype TBase = class(TTestCase)\npublished\nprocedure TestNew\nend;\n"
                         "implementation\nend.\n");
  EXPECT_FALSE(broken.Accepted);
  EXPECT_FALSE(broken.Changed);
  ASSERT_EQ(broken.Diagnostics.size(), 1u);
  EXPECT_EQ(broken.Diagnostics.front().FileName, base);
  EXPECT_EQ(broken.Diagnostics.front().Line, 6);
  EXPECT_THAT(graph.AffectedTests({"Base"}).Tests, ElementsAre("Derived.TDerived.TestNew"));
}

TEST(UsesGraph, DefinesDecideConditionalUses) {
  const TTempDir dir;
  TUsesGraphSources sources;
  sources.Files = {dir.Write("Cond.pas", "unit Cond;\ninterface\nuses {$IFDEF WITH_EXTRA} Extra, {$ENDIF} Plain;\n"
                                         "implementation\nend.\n"),
                   dir.Write("Extra.pas", "unit Extra;\ninterface\nimplementation\nend.\n"),
                   dir.Write("Plain.pas", "unit Plain;\ninterface\nimplementation\nend.\n")};
  EXPECT_EQ(TUsesGraph(sources).ReachableFiles("Cond"), (Strings{dir / "Cond.pas", dir / "Plain.pas"}));
  sources.Defines = {"WITH_EXTRA"};
  EXPECT_EQ(TUsesGraph(sources).ReachableFiles("Cond"),
            (Strings{dir / "Cond.pas", dir / "Extra.pas", dir / "Plain.pas"}));
}

// Depth comes from the input in a registration call's brackets and in nested declarations: neither may take the
// stack, and the unit is still a test unit whose tests cannot be listed.
TEST(UsesGraph, PathologicalSourceEndsWithADiagnostic) {
  const TTempDir dir;
  constexpr int Depth = 200000;
  std::string text = "unit Deep;\ninterface\ntype TDeep = ";
  for (int i = 0; i < Depth; ++i)
    text += "record A: ";
  text += "Integer;";
  for (int i = 0; i < Depth; ++i)
    text += " end;";
  text += "\nimplementation\ninitialization\n  RegisterTest(TDeep" + std::string(Depth, '(') + std::string(Depth, ')') +
          ");\nend.\n";
  TUsesGraphSources sources;
  sources.Files = {dir.Write("Deep.pas", text)};
  const TUsesGraph graph(sources);
  const std::vector<TTestUnit> units = graph.TestUnits();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_FALSE(units[0].Listed);
  ASSERT_EQ(graph.Diagnostics().size(), 1u);
  EXPECT_THAT(graph.Diagnostics().front().Text(), HasSubstr("nested too deeply"));
}

TEST(GetUsesGraphSources, TakesTheProjectsFilesPathsAndDefines) {
  FakeIde::TFakeIde ide;
  const auto project = ide.AddProject("/work/proj/Tests.dproj");
  project->AddStandardConfigurations("QUORVEX;; EXTRA ");
  project->Options->Configuration("Base")->SetValue("DCC_UnitSearchPath", "lib;..\\shared");
  project->Files = {"/work/proj/A.pas", "/work/proj/Tests.dpr"};
  const TUsesGraphSources sources = GetUsesGraphSources(project);
  EXPECT_EQ(sources.Files, (Strings{"/work/proj/A.pas", "/work/proj/Tests.dpr", "/work/proj/Tests.dproj"}));
  EXPECT_EQ(sources.SearchPath, (Strings{"/work/proj", "/work/proj/lib", "/work/proj/../shared"}));
  EXPECT_EQ(sources.Defines, (Strings{"DEBUG", "QUORVEX", "EXTRA"}));
  EXPECT_FALSE(sources.FreePascal);

  EXPECT_TRUE(GetUsesGraphSources(ide.AddProject("/work/laz/Tests.lpi")).FreePascal);
  EXPECT_TRUE(GetUsesGraphSources(nullptr).Files.empty());
}

} // namespace
