/*
 * Drives one results frame through batches of made-up results, run resets, filters, hide flags,
 * check clicks and sorting, and compares what its two trees hold afterwards. The trees are written
 * out as short strings, so that one comparison covers order, type, visibility, expansion and
 * message nodes at once. Most tests start from a fresh frame, feed it batches, change a mode and
 * end by checking that both trees are well formed and out of update mode. Two larger tests go
 * further: one compares the fixture index with a plain search over random trees, the other runs a
 * very deep path on a small stack.
 */
#include "Quorvex.GUI.ResultsFrame.h"

#include "SmallStack.h"
#include "TreeChecker.h"
#include "Vcl/Classes.h"
#include "Vcl/Dialogs.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quorvex;
using namespace VirtualTrees;
using T = TResultType;

namespace {

// Derives the names a result carries from its path: "U.TFix" with test "A" gives the fixture and
// class name "TFix" and the full name "U.TFix.A". A path without a dot is its own fixture name,
// and an empty path gives a full name that starts with the dot. Tests that need other combinations
// overwrite single fields afterwards.
TTestResult R(T type, std::string path, std::string test, int duration = 0, std::string message = {}) {
  TTestResult r;
  r.ResultType = type;
  r.Path = std::move(path);
  r.TestName = std::move(test);
  auto dot = r.Path.rfind('.');
  r.FixtureName = dot == std::string::npos ? r.Path : r.Path.substr(dot + 1);
  r.ClassName = r.FixtureName;
  r.FullName = r.Path + "." + r.TestName;
  r.Duration = duration;
  r.ExceptionMessage = std::move(message);
  r.Executed = true;
  return r;
}

// One line per tree: name:type for tests and fixtures, "!" for a message, [..] around children, "-" before a
// hidden node, "+" after an expanded one.
std::string Dump(TResultsTreeControl &tree, TVirtualNode *parent = nullptr) {
  // Without a parent the walk starts at the top level; otherwise it covers the children of the
  // given node. It calls itself once per level, so it suits the shallow trees of these tests and
  // not the very deep one at the end.
  std::string s;
  for (TVirtualNode *n = parent ? parent->FirstChild : tree.GetFirst(); n; n = n->NextSibling) {
    const TNodeInfo &d = TTestResultsFrame::Data(n);
    if (!s.empty())
      s += " ";
    if (!tree.IsVisible(n))
      s += "-";
    if (d.Kind == TNodeKind::nkMessage)
      s += "!";
    else
      s += d.Result->TestName + ":" + std::string(ResultTypeNames[Ord(d.Result->ResultType)]);
    // The flag is read straight from the node, so a node that was expanded and then lost its
    // children still shows "+", as in "A:Passed+" once the failure message of A is gone.
    if (n->Flags & TVirtualNode::nfExpanded)
      s += "+";
    // Without this condition a leaf would end in an empty "[]".
    if (n->FirstChild)
      s += "[" + Dump(tree, n) + "]";
  }
  return s;
}

// The six groups of ResultsTree as "Error(a b) Failed(..)", skipping empty ones, "-" before hidden ones.
std::string Groups(TTestResultsFrame &f) {
  std::string s;
  // The order of the text comes from this list and not from the tree, so the string says nothing
  // about the order of the groups themselves; the test of the starting state checks that.
  for (T t : {T::Running, T::Error, T::Failed, T::Warning, T::Passed, T::Skipped}) {
    TVirtualNode *g = f.GroupNode(t);
    if (!g->FirstChild)
      continue;
    if (!s.empty())
      s += " ";
    if (!f.ResultsTree().IsVisible(g))
      s += "-";
    s += std::string(ResultTypeNames[Ord(t)]) + "(";
    for (TVirtualNode *n = g->FirstChild; n; n = n->NextSibling) {
      const TNodeInfo &d = TTestResultsFrame::Data(n);
      // A hidden test gets its own "-" apart from that of its group, since a group can be hidden
      // while its tests keep their visible flag. The "!" says only that the test has a child.
      s += (n == g->FirstChild ? "" : " ") + std::string(f.ResultsTree().IsVisible(n) ? "" : "-") + d.Result->TestName +
           (n->FirstChild ? "!" : "");
    }
    s += ")";
  }
  return s;
}

// The frame is built from the loop, dialogs and clipboard, so those must stay declared above it:
// members are constructed in the order of declaration and destroyed in reverse.
struct ResultsFrame : ::testing::Test {
  Vcl::TDeterministicLoop Loop;
  Vcl::TScriptedDialogService Dialogs;
  Vcl::TClipboard Clipboard;
  TTestResultsFrame F{Loop, Dialogs, Clipboard};

  // The agreement of parent and child check states is left out unless asked for, because a hidden
  // group refuses to follow its tests and so may rightly differ from them. The update counts must
  // be back at zero after each operation; a count left above zero means that an update was begun
  // and not ended.
  void ExpectConsistent(bool triState = false) {
    EXPECT_TRUE(TreeChecker::IsConsistent(F.ResultsTree(), {.TriStateConsistent = triState}));
    EXPECT_TRUE(TreeChecker::IsConsistent(F.FixturesTree(), {.TriStateConsistent = triState}));
    EXPECT_EQ(F.ResultsTree().UpdateCount(), 0u);
    EXPECT_EQ(F.FixturesTree().UpdateCount(), 0u);
  }
  // Goes down one segment at a time, comparing names exactly, case included. Only containers
  // match, so a test named like the segment is passed over. An absent segment gives null, which
  // most callers use without a check, and an empty list gives the root node.
  TVirtualNode *Fixture(std::initializer_list<std::string> path) {
    TVirtualNode *n = F.FixturesTree().RootNode();
    for (const auto &seg : path) {
      TVirtualNode *c = n->FirstChild;
      while (c && !(TTestResultsFrame::Data(c).Kind == TNodeKind::nkContainer &&
                    TTestResultsFrame::Data(c).Result->TestName == seg))
        c = c->NextSibling;
      if (!c)
        return nullptr;
      n = c;
    }
    return n;
  }
  // Searches the tree itself and does not ask the frame's index, so it can serve as the yardstick
  // when the index is tested. It gives null when no test has the name.
  TVirtualNode *FixtureTest(const std::string &fullName) {
    return F.FixturesTree().FindNodeWhere(nullptr, [&](TVirtualNode *n) {
      return TTestResultsFrame::Data(n).Kind == TNodeKind::nkTest &&
             TTestResultsFrame::Data(n).Result->FullName == fullName;
    });
  }
};

} // namespace

TEST_F(ResultsFrame, StartsWithSixHiddenGroupsInFixedOrderAndSkippedHidden) {
  std::vector<TVirtualNode *> roots;
  for (TVirtualNode *n = F.ResultsTree().GetFirst(); n; n = n->NextSibling)
    roots.push_back(n);
  ASSERT_EQ(roots.size(), 6u);
  EXPECT_EQ(roots[0], F.GroupNode(T::Running));
  // Running takes the first place, so the type with ordinal t stands at t + 1: ordinal 0 at
  // roots[1], ordinal 4 at roots[5].
  for (int t = 0; t < 5; ++t)
    EXPECT_EQ(roots[t + 1], F.GroupNode(static_cast<T>(t)));
  for (auto *g : roots) {
    EXPECT_FALSE(F.ResultsTree().IsVisible(g));
    EXPECT_EQ(F.ResultsTree().CheckType(g), TCheckType::ctTriStateCheckBox);
  }
  EXPECT_TRUE(F.HideSkipped());
  EXPECT_FALSE(F.HidePassed());
  EXPECT_FALSE(F.HideWarnings());
  EXPECT_TRUE(F.ResultsTree().Visible());
  EXPECT_FALSE(F.FixturesTree().Visible());
}

// Sequences of batches (a "|" starts a new run, after ResetResults) and what the test ends as.
TEST_F(ResultsFrame, ReplacementRuleKeepsTheMostSevereResultWithinARun) {
  struct TCase {
    const char *Name;
    std::vector<std::vector<TTestResult>> Batches; // an empty batch means ResetResults
    std::string Groups, Fixtures;
    int Duration;
  };
  const std::string p = "U.TFix";
  // In the first case the durations show the order of entry: Passed enters with 2, then the milder
  // Skipped leaves the type alone but brings its duration, 1. In the third case A leaves the
  // Failed group and is appended to Passed, behind B, while in the fixture tree it keeps its place
  // before B.
  std::vector<TCase> cases = {
      {"skipped and passed in one batch: passed enters first",
       {{R(T::Skipped, p, "A", 1), R(T::Passed, p, "A", 2)}},
       "Passed(A)",
       "U:Passed[TFix:Passed[A:Passed]]",
       1},
      {"failed then passed in one run stays failed with the later duration",
       {{R(T::Failed, p, "A", 5, "boom")}, {R(T::Passed, p, "A", 7)}},
       "Failed(A!)",
       "U:Failed+[TFix:Failed+[A:Failed+[!]]]",
       7},
      {"after a reset a passed result replaces the failure and drops the message",
       {{R(T::Failed, p, "A", 5, "boom"), R(T::Passed, p, "B", 1)}, {}, {R(T::Passed, p, "A", 3)}},
       "Passed(B A)",
       "U:Passed+[TFix:Passed+[A:Passed+ B:Passed]]",
       3},
      {"a more severe result replaces at once",
       {{R(T::Warning, p, "A", 1, "w")}, {R(T::Error, p, "A", 2, "e")}},
       "Error(A!)",
       "U:Error+[TFix:Error+[A:Error+[!]]]",
       2},
      {"a problem without a message has no message node",
       {{R(T::Error, p, "A", 2)}},
       "Error(A)",
       "U:Error+[TFix:Error+[A:Error]]",
       2},
      {"running enters the fixture tree only, and the final result replaces it",
       {{R(T::Running, p, "A")}, {R(T::Passed, p, "A", 4)}},
       "Passed(A)",
       "U:Passed[TFix:Passed[A:Passed]]",
       4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // All cases share one frame, so each has to start from empty trees.
    F.ClearResults();
    for (const auto &batch : c.Batches) {
      if (batch.empty())
        F.ResetResults();
      else
        F.AddResults(batch);
      ExpectConsistent();
    }
    EXPECT_EQ(Groups(F), c.Groups);
    EXPECT_EQ(Dump(F.FixturesTree()), c.Fixtures);
    // Both trees must show the duration last reported, even where the type of an earlier report
    // was kept.
    TVirtualNode *n = F.FindResultNode(p + ".A");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(TTestResultsFrame::Data(n).Result->Duration, c.Duration);
    EXPECT_EQ(TTestResultsFrame::Data(FixtureTest(p + ".A")).Result->Duration, c.Duration);
  }
}

TEST_F(ResultsFrame, RunningTestsStayOutOfTheResultsTreeAndEndSkippedWhenTheRunStops) {
  F.AddResults({R(T::Passed, "U.Inner", "Done", 1)});
  F.AddResults({R(T::Running, "U.Inner", "Slow")});
  EXPECT_EQ(Dump(F.FixturesTree()), "U:Running[Inner:Running[Done:Passed Slow:Running]]");
  EXPECT_EQ(Groups(F), "Passed(Done)");
  EXPECT_EQ(F.GroupNode(T::Running)->ChildCount, 0u);
  // The progress is cleared before the run is finished: the first call turns Slow from Running to
  // Skipped, and the second then has a final type to work with.
  F.ClearProgress();
  EXPECT_EQ(Dump(F.FixturesTree()), "U:Running[Inner:Running[Done:Passed Slow:Skipped]]")
      << "fixtures keep their type until the run ends";
  // Finishing also applies the hide flags, and skipped tests are hidden from the start, so Slow
  // gains its "-". U is recomputed to Passed, while Inner still reads Running.
  F.FinishRun();
  EXPECT_EQ(Dump(F.FixturesTree()), "U:Passed[Inner:Running[Done:Passed -Slow:Skipped]]")
      << "only the top level is recomputed";
  ExpectConsistent(true);
}

TEST_F(ResultsFrame, FixturesFollowPathSegmentsExactly) {
  TTestResult noPath = R(T::Passed, "", "C");
  noPath.ClassName = "TByClass";
  TTestResult blankPath = R(T::Passed, " .X", "D");
  blankPath.ClassName = "TByClass";
  TTestResult nothing = R(T::Passed, "", "E");
  nothing.ClassName = "";
  // The class name is what places the two results with a blank first segment: their fixture names
  // are "" and "X", yet both land under TByClass. With no class name either, the fixture is one
  // with an empty name. Unit1 and unit1 stay apart because case counts.
  F.AddResults({R(T::Passed, "Unit1.TMyTests", "A"), R(T::Passed, "unit1.TMyTests", "B"), noPath, blankPath, nothing});
  EXPECT_EQ(Dump(F.FixturesTree()), "Unit1:Passed[TMyTests:Passed[A:Passed]] unit1:Passed[TMyTests:Passed[B:Passed]] "
                                    "TByClass:Passed[C:Passed D:Passed] :Passed[E:Passed]");
  // Same test name under one fixture is one node; the same full name is one node in the results tree.
  F.AddResults({R(T::Failed, "Unit1.TMyTests", "A", 0, "m")});
  EXPECT_EQ(F.FixturesTree().ChildCount(Fixture({"Unit1", "TMyTests"})), 1u);
  // A moves from Passed to Failed and is not added a second time, so the two groups still hold
  // five tests: one failed and four passed.
  EXPECT_EQ(F.GroupNode(T::Failed)->ChildCount + F.GroupNode(T::Passed)->ChildCount, 5u);
  ExpectConsistent();
}

// A test's identity is its full name: a test of the same name in an inner fixture is another test, and each
// keeps a node of its own in both trees, checkable on its own.
TEST_F(ResultsFrame, TestsWithDifferentFullNamesNeverShareANode) {
  F.AddResults({R(T::Passed, "U.TOuter.TInner", "Test1", 1)});
  F.AddResults({R(T::Failed, "U.TOuter", "Test1", 2, "m")});
  EXPECT_EQ(Dump(F.FixturesTree()), "U:Failed+[TOuter:Failed+[TInner:Passed[Test1:Passed] Test1:Failed+[!]]]");
  EXPECT_EQ(Groups(F), "Failed(Test1!) Passed(Test1)");
  ExpectConsistent();

  // The checked tests are read from the tree in front, so the fixture tree has to be brought there
  // before the click is judged by them.
  F.SetGroupBy(TGroupBy::gbFixture);
  F.FixturesTree().ClickCheckBox(FixtureTest("U.TOuter.TInner.Test1"));
  EXPECT_EQ(F.GetCheckedTests(), (std::vector<std::string>{"U.TOuter.TInner.Test1"}));
  EXPECT_EQ(F.ResultsTree().CheckState(F.FindResultNode("U.TOuter.TInner.Test1")), TCheckState::csCheckedNormal);
  EXPECT_EQ(F.ResultsTree().CheckState(F.FindResultNode("U.TOuter.Test1")), TCheckState::csUncheckedNormal);

  // The same in one batch and the other way round, and in a new run.
  F.ClearResults();
  F.AddResults({R(T::Failed, "U.TOuter", "Test1", 2, "m"), R(T::Passed, "U.TOuter.TInner", "Test1", 1)});
  // Only the inner test is reported in the new run. The outer one keeps its failure and its
  // duration of 2, which shows that the inner result did not land on it.
  F.ResetResults();
  F.AddResults({R(T::Passed, "U.TOuter.TInner", "Test1", 3)});
  EXPECT_EQ(Dump(F.FixturesTree()), "U:Failed+[TOuter:Failed+[Test1:Failed+[!] TInner:Passed[Test1:Passed]]]");
  EXPECT_EQ(TTestResultsFrame::Data(FixtureTest("U.TOuter.Test1")).Result->Duration, 2);
  EXPECT_EQ(TTestResultsFrame::Data(FixtureTest("U.TOuter.TInner.Test1")).Result->Duration, 3);
}

// The search of a fixture's subtree stays for the same test: a result whose full name is that of a test in an
// inner fixture updates that test where it stands (the walk up starts at the outer fixture, so the inner one
// keeps its type).
TEST_F(ResultsFrame, TheSameTestFoundDeeperInTheFixtureIsUpdatedThere) {
  TTestResult inner = R(T::Passed, "A.B", "X", 1);
  // The full name leaves out B, so the later report with path "A" and test "X" comes to the same
  // "A.X" although it names another fixture.
  inner.FullName = "A.X";
  F.AddResults({inner});
  F.ResetResults();
  F.AddResults({R(T::Failed, "A", "X", 2, "m")});
  // The failure shows on X alone: neither B nor A takes it over, and no second X appears directly
  // under A.
  EXPECT_EQ(Dump(F.FixturesTree()), "A:Passed[B:Passed[X:Failed+[!]]]");
  EXPECT_EQ(Groups(F), "Failed(X!)") << "one full name, one node in the results tree";
  ExpectConsistent();
}

TEST_F(ResultsFrame, ProblemsExpandTheirGroupAndFixtureOnce) {
  F.AddResults({R(T::Passed, "U.P", "A")});
  EXPECT_FALSE(F.GroupNode(T::Passed)->Flags & TVirtualNode::nfExpanded);
  F.AddResults({R(T::Failed, "U.F", "B"), R(T::Warning, "U.W", "C")});
  EXPECT_TRUE(F.ResultsTree().Expanded(F.GroupNode(T::Failed)));
  EXPECT_TRUE(F.ResultsTree().Expanded(F.GroupNode(T::Warning)));
  EXPECT_TRUE(F.FixturesTree().Expanded(Fixture({"U", "F"})));
  // A warning expands its group in the results tree but not its fixture, whereas a failure expands
  // both.
  EXPECT_FALSE(F.FixturesTree().Expanded(Fixture({"U", "W"})));
  // Collapses the group the way a user would; the next failure finds it already filled and must
  // leave it collapsed.
  F.ResultsTree().SetExpanded(F.GroupNode(T::Failed), false);
  F.AddResults({R(T::Failed, "U.F", "D")});
  EXPECT_FALSE(F.ResultsTree().Expanded(F.GroupNode(T::Failed))) << "only the first child expands the group";
  F.ResetResults();
  F.AddResults({R(T::Passed, "U.F", "B"), R(T::Passed, "U.F", "D")});
  EXPECT_TRUE(F.FixturesTree().Expanded(Fixture({"U", "F"}))) << "a fixture never collapses by itself";
}

TEST_F(ResultsFrame, TextFilterMatchesTestNamesWhileEnteringAndFullNamesAfterwards) {
  F.SetShowFilter(true);
  F.FilterEdit().SetText("foo");
  // While results enter, the filter sees the bare test name: "foo" matches TestFoo, but not Test1,
  // whose full name holds it only in TFooTests. TFooTests is hidden as well, since it has no
  // visible test. Finishing the run filters again by full name, and both come back.
  F.AddResults(
      {R(T::Passed, "U.TBar", "TestFoo"), R(T::Passed, "U.TFooTests", "Test1"), R(T::Passed, "U.TBar", "Other")});
  EXPECT_EQ(Groups(F), "Passed(TestFoo -Test1 -Other)");
  EXPECT_EQ(Dump(F.FixturesTree()),
            "U:Passed[TBar:Passed[TestFoo:Passed -Other:Passed] -TFooTests:Passed[-Test1:Passed]]");
  F.FinishRun();
  EXPECT_EQ(Groups(F), "Passed(TestFoo Test1 -Other)");
  EXPECT_EQ(Dump(F.FixturesTree()),
            "U:Passed[TBar:Passed[TestFoo:Passed -Other:Passed] TFooTests:Passed[Test1:Passed]]");

  struct TFilterCase {
    const char *Text;
    std::string Groups;
  };
  // The cases run one after another on the same three results, so each also shows that the filter
  // before it was fully undone. Setting the text takes effect at once, without another FinishRun.
  for (const TFilterCase &c : std::vector<TFilterCase>{
           {"  OTHER ", "Passed(-TestFoo -Test1 Other)"}, // trimmed, ignoring case
           {"[", "Passed(TestFoo Test1 Other)"},          // not an expression: no filter
           {"a*", "Passed(TestFoo -Test1 Other)"},        // "TBar" has an a, "TFooTests.Test1" none
           {"x*", "Passed(-TestFoo -Test1 -Other)"},      // empty matches do not count
           {"", "Passed(TestFoo Test1 Other)"},
       }) {
    SCOPED_TRACE(c.Text);
    F.FilterEdit().SetText(c.Text);
    EXPECT_EQ(Groups(F), c.Groups);
  }
  F.FilterEdit().SetText("Other");
  F.SetShowFilter(false);
  EXPECT_EQ(Groups(F), "Passed(TestFoo Test1 Other)") << "a hidden edit filters nothing";
  EXPECT_EQ(F.FilterEdit().Text(), "Other");
  F.SetShowFilter(true);
  EXPECT_EQ(Groups(F), "Passed(-TestFoo -Test1 Other)") << "showing the edit re-applies its text";
  ExpectConsistent();
}

TEST_F(ResultsFrame, HideFlagsHideGroupsInOneTreeAndTestsInTheOther) {
  F.AddResults({R(T::Passed, "U.A", "P"), R(T::Failed, "U.A", "F"), R(T::Passed, "U.B", "Q")});
  F.SetHidePassed(true);
  // The results tree hides only the group, and P and Q keep their own visible flag. The fixture
  // tree has no such groups, so it hides the tests one by one, and then fixture B, which has no
  // visible test left.
  EXPECT_EQ(Groups(F), "Failed(F) -Passed(P Q)");
  EXPECT_EQ(Dump(F.FixturesTree()), "U:Failed+[A:Failed+[-P:Passed F:Failed] -B:Passed[-Q:Passed]]");
  F.SetHidePassed(false);
  EXPECT_EQ(Groups(F), "Failed(F) Passed(P Q)");
  F.SetHideWarnings(false);
  EXPECT_FALSE(F.ResultsTree().IsVisible(F.GroupNode(T::Warning))) << "an empty group stays hidden";
  // Skipped tests are hidden from the start, so this has to be switched off before the new skipped
  // test can bring its group into view.
  F.SetHideSkipped(false);
  F.AddResults({R(T::Skipped, "U.B", "S")});
  EXPECT_TRUE(F.ResultsTree().IsVisible(F.GroupNode(T::Skipped)));
  ExpectConsistent();
}

TEST_F(ResultsFrame, ChecksAreMirroredAndHiddenTestsStayUnchecked) {
  F.AddResults({R(T::Passed, "U.A", "P"), R(T::Failed, "U.A", "F"), R(T::Passed, "U.B", "Q")});
  auto &rt = F.ResultsTree();
  auto &ft = F.FixturesTree();
  rt.ClickCheckBox(F.FindResultNode("U.A.F"));
  EXPECT_EQ(ft.CheckState(FixtureTest("U.A.F")), TCheckState::csCheckedNormal);
  // A holds the checked F and the unchecked P, which makes it mixed.
  EXPECT_EQ(ft.CheckState(Fixture({"U", "A"})), TCheckState::csMixedNormal);
  EXPECT_EQ(F.GetCheckedTests(), (std::vector<std::string>{"U.A.F"}));
  EXPECT_TRUE(F.HasCheckedTests());
  F.SelectNone();
  EXPECT_FALSE(F.HasCheckedTests());
  EXPECT_EQ(ft.CheckState(FixtureTest("U.A.F")), TCheckState::csUncheckedNormal);

  // Passed hidden, results tree in front: select all checks the hidden group's tests (their own flag is
  // set), while their hidden mirrors in the fixture tree refuse.
  F.SetHidePassed(true);
  F.SelectAll();
  // The names come in the order of the results tree, where Failed stands before Passed.
  EXPECT_EQ(F.GetCheckedTests(), (std::vector<std::string>{"U.A.F", "U.A.P", "U.B.Q"}));
  EXPECT_EQ(ft.CheckState(FixtureTest("U.A.P")), TCheckState::csUncheckedNormal);
  EXPECT_EQ(ft.CheckState(FixtureTest("U.A.F")), TCheckState::csCheckedNormal);
  // Switching trees changes the answer without any click: the fixture tree is now the one read,
  // and P and Q refused their checks there.
  F.SetGroupBy(TGroupBy::gbFixture);
  EXPECT_EQ(F.GetCheckedTests(), (std::vector<std::string>{"U.A.F"}));
  // F loses its check, P and Q refuse to gain one, and so nothing is left checked. The change to F
  // is carried back to the results tree, although that tree is no longer in front.
  F.SelectInvert();
  EXPECT_EQ(F.GetCheckedTests(), std::vector<std::string>{}) << "hidden tests cannot be checked by invert";
  EXPECT_EQ(rt.CheckState(F.FindResultNode("U.A.F")), TCheckState::csUncheckedNormal);

  // Checking a fixture checks its visible tests and leaves it mixed; clicking the mixed fixture clears it.
  TVirtualNode *a = Fixture({"U", "A"});
  ft.ClickCheckBox(a);
  EXPECT_EQ(ft.CheckState(a), TCheckState::csMixedNormal);
  EXPECT_EQ(rt.CheckState(F.FindResultNode("U.A.F")), TCheckState::csCheckedNormal);
  ft.ClickCheckBox(a);
  EXPECT_EQ(ft.CheckState(a), TCheckState::csUncheckedNormal);
  EXPECT_EQ(rt.CheckState(F.FindResultNode("U.A.F")), TCheckState::csUncheckedNormal);
  ExpectConsistent(); // the hidden Passed group refused to follow its tests
  EXPECT_TRUE(TreeChecker::IsConsistent(ft));
}

TEST_F(ResultsFrame, AMixedFixtureClearsOnlyWhenClickedInTheVisibleTree) {
  F.AddResults({R(T::Passed, "U.A", "P"), R(T::Failed, "U.A", "F")});
  F.SetHidePassed(true);
  auto &ft = F.FixturesTree();
  TVirtualNode *a = Fixture({"U", "A"});
  ft.ClickCheckBox(FixtureTest("U.A.F"));
  ASSERT_EQ(ft.CheckState(a), TCheckState::csMixedNormal);
  // Grouped by type, the fixture tree is hidden: the click tries to check, the hidden test refuses.
  ft.ClickCheckBox(a);
  EXPECT_EQ(ft.CheckState(a), TCheckState::csMixedNormal);
  EXPECT_EQ(ft.CheckState(FixtureTest("U.A.F")), TCheckState::csCheckedNormal);
  F.SetGroupBy(TGroupBy::gbFixture);
  ft.ClickCheckBox(a);
  EXPECT_EQ(ft.CheckState(a), TCheckState::csUncheckedNormal);
  EXPECT_EQ(F.ResultsTree().CheckState(F.FindResultNode("U.A.F")), TCheckState::csUncheckedNormal);
}

TEST_F(ResultsFrame, GroupByShowsOneTreeOrNone) {
  struct TCase {
    TGroupBy Value;
    bool Results, Fixtures;
  };
  // The last value is neither of the two groupings: the frame keeps it and reports it back, but
  // shows no tree for it.
  for (const TCase &c : std::vector<TCase>{{TGroupBy::gbFixture, false, true},
                                           {TGroupBy::gbType, true, false},
                                           {static_cast<TGroupBy>(2), false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.Value));
    F.SetGroupBy(c.Value);
    EXPECT_EQ(F.GroupBy(), c.Value);
    EXPECT_EQ(F.ResultsTree().Visible(), c.Results);
    EXPECT_EQ(F.FixturesTree().Visible(), c.Fixtures);
    EXPECT_EQ(F.ResultsTree().ScrollBarsVisible, c.Results);
    EXPECT_EQ(F.FixturesTree().ScrollBarsVisible, c.Fixtures);
  }
}

TEST_F(ResultsFrame, TheOtherTreeWaitsInUpdateModeWhileChecksPropagate) {
  F.AddResults({R(T::Passed, "U.A", "P"), R(T::Passed, "U.A", "Q")});
  std::vector<unsigned> fixtureUpdates;
  // The capture takes the frame's own handler before the assignment replaces it, and the wrapper
  // passes every call on. Without that call the checks would no longer reach the fixture tree, and
  // the last expectation would fail.
  F.ResultsTree().OnChecked = [&, inner = F.ResultsTree().OnChecked](TBaseVirtualTree &t, TVirtualNode *n) {
    fixtureUpdates.push_back(F.FixturesTree().UpdateCount());
    inner(t, n);
  };
  F.ResultsTree().ClickCheckBox(F.GroupNode(T::Passed));
  // One click fires three times: for the group itself and for each of its tests, P and Q.
  ASSERT_EQ(fixtureUpdates.size(), 3u);
  // Updates may nest, so a count above one is fine here; what matters is that the fixture tree is
  // in update mode at every firing and out of it after the click.
  for (unsigned u : fixtureUpdates)
    EXPECT_GE(u, 1u);
  EXPECT_EQ(F.FixturesTree().UpdateCount(), 0u);
  EXPECT_EQ(F.FixturesTree().CheckState(Fixture({"U"})), TCheckState::csCheckedNormal);
}

TEST_F(ResultsFrame, FocusedTestsFollowTheFocusedNode) {
  F.AddResults({R(T::Failed, "U.A", "F", 0, "m"), R(T::Passed, "U.A", "P"), R(T::Passed, "U.B", "Q")});
  EXPECT_TRUE(F.GetFocusedTests().empty());
  auto &rt = F.ResultsTree();
  // F was given a message, so it has a child to focus. A focused message stands for its test.
  rt.SetFocusedNode(F.FindResultNode("U.A.F")->FirstChild);
  EXPECT_EQ(F.GetFocusedTests(), (std::vector<std::string>{"U.A.F"}));
  rt.SetFocusedNode(F.GroupNode(T::Passed));
  EXPECT_TRUE(F.GetFocusedTests().empty()) << "a group runs nothing";
  F.SetGroupBy(TGroupBy::gbFixture);
  // Unlike a type group, a focused fixture stands for all the tests below it, at any depth, in
  // tree order.
  F.FixturesTree().SetFocusedNode(Fixture({"U"}));
  EXPECT_EQ(F.GetFocusedTests(), (std::vector<std::string>{"U.A.F", "U.A.P", "U.B.Q"}));
  // An empty hit names no node, which is how a click beside the nodes arrives.
  F.FixturesTree().MouseDown(TMouseButton::mbLeft, THitInfo{});
  EXPECT_TRUE(F.GetFocusedTests().empty()) << "a click outside nodes drops the focus";
}

TEST_F(ResultsFrame, FinishRunRecomputesGroupChecksAndVisibility) {
  F.AddResults({R(T::Passed, "U.A", "P"), R(T::Passed, "U.A", "Q")});
  auto &rt = F.ResultsTree();
  F.SetHidePassed(true);
  rt.SetCheckState(F.FindResultNode("U.A.P"), TCheckState::csCheckedNormal);
  rt.SetCheckState(F.FindResultNode("U.A.Q"), TCheckState::csCheckedNormal);
  EXPECT_EQ(rt.CheckState(F.GroupNode(T::Passed)), TCheckState::csUncheckedNormal)
      << "a hidden group refuses to follow";
  // Finishing works the group's check state out from its tests, both of which are checked, and
  // sets it even though the group is hidden. It does not bring the group into view, because passed
  // tests are still to be hidden.
  F.FinishRun();
  EXPECT_EQ(rt.CheckState(F.GroupNode(T::Passed)), TCheckState::csCheckedNormal);
  EXPECT_FALSE(rt.IsVisible(F.GroupNode(T::Passed)));
  // The group now agrees with its tests again, so the stricter check can be asked for.
  ExpectConsistent(true);
}

TEST_F(ResultsFrame, ClearResultsEmptiesBothTreesAndKeepsTheModes) {
  F.SetHidePassed(true);
  F.SetGroupBy(TGroupBy::gbFixture);
  F.SetShowFilter(true);
  F.FilterEdit().SetText("x");
  F.AddResults({R(T::Failed, "U.A", "X", 0, "m"), R(T::Passed, "U.A", "Y")});
  // X matches the filter and is visible, so it gets checked, and its group has a check state that
  // the clear must take away.
  F.SelectAll();
  F.ClearResults();
  EXPECT_EQ(Groups(F), "");
  EXPECT_EQ(F.FixturesTree().TotalCount(), 0u);
  EXPECT_EQ(F.FindResultNode("U.A.X"), nullptr);
  EXPECT_EQ(F.FilterEdit().Text(), "");
  EXPECT_TRUE(F.HidePassed());
  EXPECT_EQ(F.GroupBy(), TGroupBy::gbFixture);
  EXPECT_TRUE(F.ShowFilter());
  for (T t : {T::Error, T::Failed, T::Passed})
    EXPECT_EQ(F.ResultsTree().CheckState(F.GroupNode(t)), TCheckState::csUncheckedNormal);
  // The same test comes back after the clear and must get new nodes. An index entry that outlived
  // the clear would lead to a node that no longer exists.
  F.AddResults({R(T::Failed, "U.A", "X", 0, "m")});
  EXPECT_EQ(Dump(F.FixturesTree()), "U:Failed+[A:Failed+[X:Failed+[!]]]");
  EXPECT_EQ(Groups(F), "Failed(X!)");
  ExpectConsistent(true);
}

TEST_F(ResultsFrame, SortingByHeaderAndStopping) {
  F.AddResults({R(T::Passed, "U.B", "b", 40), R(T::Passed, "U.A", "c", 10), R(T::Passed, "U.A", "a", 20)});
  auto &rt = F.ResultsTree();
  // Column 1 sorts by duration: c with 10, a with 20, b with 40.
  rt.Header().SetSortColumn(1);
  EXPECT_EQ(Groups(F), "Passed(c a b)");
  rt.Header().SetSortColumn(0);
  EXPECT_EQ(Groups(F), "Passed(a c b)") << "by fixture name, then test name";
  rt.Header().SetSortDirection(TSortDirection::sdDescending);
  EXPECT_EQ(Groups(F), "Passed(b c a)");
  F.AddResults({R(T::Passed, "U.C", "z")});
  EXPECT_EQ(Groups(F), "Passed(z b c a)") << "new tests are sorted in";
  // Without a sort column the present order stays, and a new test goes to the end, so 0 comes last
  // although the direction is still descending.
  rt.Header().SetSortColumn(NoColumn);
  F.AddResults({R(T::Passed, "U.0", "0")});
  EXPECT_EQ(Groups(F), "Passed(z b c a 0)");
  auto &ft = F.FixturesTree();
  // Fixtures sort by duration with the sum last drawn for them: none drawn yet, so arrival order stays.
  ft.Header().SetSortColumn(1);
  EXPECT_EQ(Dump(ft), "U:Passed[B:Passed[b:Passed] A:Passed[c:Passed a:Passed] C:Passed[z:Passed] 0:Passed[0:Passed]]");
  // Asking for the text of column 1 computes a fixture's sum and stores it, as drawing would: B
  // gets 40, A gets 10 + 20 = 30, C and 0 get nothing.
  for (TVirtualNode *n = ft.GetFirst()->FirstChild; n; n = n->NextSibling)
    ft.GetText(n, 1);
  // Taking the column away and setting it again makes the sort run anew, now with the stored sums.
  // C and 0 tie at zero and keep their order of arrival.
  ft.Header().SetSortColumn(NoColumn);
  ft.Header().SetSortColumn(1);
  EXPECT_EQ(Dump(ft), "U:Passed[C:Passed[z:Passed] 0:Passed[0:Passed] A:Passed[c:Passed a:Passed] B:Passed[b:Passed]]");
  ft.Header().SetSortColumn(0);
  EXPECT_EQ(Dump(ft), "U:Passed[0:Passed[0:Passed] A:Passed[a:Passed c:Passed] B:Passed[b:Passed] C:Passed[z:Passed]]");
  ExpectConsistent();
}

TEST_F(ResultsFrame, UpdateModeEndsWhenAnExceptionPasses) {
  F.AddResults({R(T::Passed, "U.A", "P")});
  // New has no node yet, so adding it creates one and the handler throws in the middle of the
  // batch, while the trees are in update mode. Both counts must still come back to zero, or the
  // trees would stay frozen for good.
  F.ResultsTree().OnInitNode = [](TBaseVirtualTree &, TVirtualNode *) { throw std::runtime_error("init"); };
  EXPECT_THROW(F.AddResults({R(T::Passed, "U.A", "New")}), std::runtime_error);
  EXPECT_EQ(F.ResultsTree().UpdateCount(), 0u);
  EXPECT_EQ(F.FixturesTree().UpdateCount(), 0u);
  // The second throw comes from a check instead of an insertion, so it leaves through another
  // operation that holds the trees in update mode.
  F.ResultsTree().OnChecking = [](TBaseVirtualTree &, TVirtualNode *, TCheckState &, bool &) {
    throw std::runtime_error("checking");
  };
  EXPECT_THROW(F.SelectAll(), std::runtime_error);
  EXPECT_EQ(F.ResultsTree().UpdateCount(), 0u);
  EXPECT_EQ(F.FixturesTree().UpdateCount(), 0u);
}

TEST_F(ResultsFrame, UnknownResultTypesAreIgnored) {
  TTestResult bad = R(T::Passed, "U.A", "Bad");
  // The value 9 belongs to none of the types. The bad result comes first in its batch, so Good
  // also shows that the rest of the batch is still entered.
  bad.ResultType = static_cast<T>(9);
  F.AddResults({bad, R(T::Passed, "U.A", "Good")});
  EXPECT_EQ(Groups(F), "Passed(Good)");
  EXPECT_EQ(Dump(F.FixturesTree()), "U:Passed[A:Passed[Good:Passed]]");
}

// The fixture index must answer exactly what a search of the subtree answers, whatever the shape: the same
// test name at several depths, dotted test names, fixtures re-sorted, results moving between fixtures.
TEST_F(ResultsFrame, FixtureIndexAgreesWithTheSubtreeSearch) {
  // The seed is fixed, so a failing round comes back when the same build runs again. Another
  // compiler may make other batches from it, because C++ leaves open in which order the draws
  // among the arguments of one call happen.
  std::mt19937 rng(12345);
  const std::vector<std::string> paths = {"A", "A.B", "A.B.C", "B", "A.A", "B.A.B", "", "A..B"};
  // The dotted name makes full names ambiguous: path "A" with "B.X" and path "A.B" with "X" both
  // give "A.B.X". An index that went by the full name alone would mix them up. The empty path and
  // "A..B" add empty segments.
  const std::vector<std::string> names = {"X", "Y", "B.X", "A"};
  const std::vector<T> types = {T::Error, T::Failed, T::Warning, T::Passed, T::Skipped, T::Running};
  auto pick = [&](const auto &v) { return v[rng() % v.size()]; };
  TResultsTreeControl &ft = F.FixturesTree();
  TFixturesIndex &index = F.FixturesIndex();
  for (int round = 0; round < 300; ++round) {
    std::vector<TTestResult> batch;
    // The bound is drawn anew before every pass, so a batch has one to four results: pass 0 runs
    // whatever is drawn, and a pass with i = 4 cannot happen, since the bound is at most 1 + 3.
    for (int i = 0; i < 1 + static_cast<int>(rng() % 4); ++i) {
      batch.push_back(R(pick(types), pick(paths), pick(names), static_cast<int>(rng() % 100), "m"));
      if (rng() % 8 == 0) // a full name not made of the path: the same test may then stand in another fixture
        batch.back().FullName = pick(paths) + "." + batch.back().TestName;
    }
    F.AddResults(batch);
    // Draws 7 to 11 do nothing, so in about 5 of 12 rounds only the batch changes the trees. A
    // clear needs two draws to succeed and comes in about 1 of 48 rounds, which gives the trees
    // time to grow.
    switch (rng() % 12) {
    case 0:
      F.ResetResults();
      break;
    case 1:
      ft.Header().SetSortColumn(static_cast<int>(rng() % 2));
      break;
    case 2:
      ft.Header().SetSortColumn(NoColumn);
      break;
    case 3:
      ft.Header().SetSortDirection(rng() % 2 ? TSortDirection::sdAscending : TSortDirection::sdDescending);
      break;
    case 4:
      if (rng() % 4 == 0)
        F.ClearResults();
      break;
    case 5:
    case 6: {
      // Structure changes the frame itself never makes: the index must notice them all the same.
      std::vector<TVirtualNode *> nodes;
      for (TVirtualNode *n = ft.GetFirst(); n; n = ft.GetNext(n))
        if (TTestResultsFrame::Data(n).Kind != TNodeKind::nkMessage)
          nodes.push_back(n);
      if (nodes.size() < 2)
        break;
      // A node may be deleted with everything below it, or moved under a container. Moving it
      // under itself or one of its own descendants would make a loop in the tree, so such pairs
      // are left alone, as are targets that are tests.
      TVirtualNode *n = nodes[rng() % nodes.size()];
      TVirtualNode *to = nodes[rng() % nodes.size()];
      if (rng() % 2 == 0)
        ft.DeleteNode(n);
      else if (TTestResultsFrame::Data(to).Kind == TNodeKind::nkContainer && to != n &&
               !TBaseVirtualTree::IsAncestorOf(n, to))
        ft.MoveTo(n, to);
      break;
    }
    default:
      break;
    }
    // The structure is checked first, because the searches below walk the links and would mean
    // little on a damaged tree.
    ASSERT_TRUE(TreeChecker::IsConsistent(ft, {.TriStateConsistent = false})) << "round " << round;
    for (TVirtualNode *n = ft.GetFirst(); n; n = ft.GetNext(n)) {
      const TNodeInfo &d = TTestResultsFrame::Data(n);
      if (d.Kind != TNodeKind::nkContainer)
        continue;
      for (const auto &path : paths)
        for (const auto &name : names) {
          const std::string full = path + "." + name;
          // The plain search is the yardstick. Both names must match, as "A.B.X" can belong to a
          // test named "X" or "B.X". The index has to give the very same node, which matters where
          // several tests match, and null where none does.
          TVirtualNode *searched = ft.FindNodeWhere(n, [&](TVirtualNode *m) {
            const TNodeInfo &dm = TTestResultsFrame::Data(m);
            return dm.Kind == TNodeKind::nkTest && dm.Result->TestName == name && dm.Result->FullName == full;
          });
          ASSERT_EQ(index.FindTest(n, name, full), searched) << "round " << round << " " << full;
        }
      // Moves may bring two fixtures of one name together: the first among the children is the one.
      TVirtualNode *sibling = n->Parent->FirstChild;
      // The loop needs no check for the end of the list: n is itself one of these children and
      // meets the condition.
      while (TTestResultsFrame::Data(sibling).Kind != TNodeKind::nkContainer ||
             TTestResultsFrame::Data(sibling).Result->TestName != d.Result->TestName)
        sibling = sibling->NextSibling;
      ASSERT_EQ(index.FindFixture(n->Parent, d.Result->TestName), sibling) << "round " << round;
    }
    // The same comparison for the whole tree, by full name alone; here too, names that are absent
    // must give null.
    for (const auto &path : paths)
      for (const auto &name : names) {
        std::string full = path + "." + name;
        ASSERT_EQ(index.FindByFullName(full), FixtureTest(full)) << "round " << round << " " << full;
      }
  }
}

// Both tree nodes of a test and its message nodes hold one record; whatever changes one node's values must
// leave the others showing theirs.
TEST_F(ResultsFrame, NodesSharingAResultKeepTheirOwnValuesWhenOneChanges) {
  // Reading the text of a container also stores its sum, so these reads are themselves the writes
  // that could spoil a shared record.
  auto duration = [](TResultsTreeControl &tree, TVirtualNode *n) { return tree.GetText(n, 1); };
  const std::string p = "U.TFix";
  F.AddResults({R(T::Failed, p, "A", 5, "boom"), R(T::Passed, p, "B", 20)});
  TVirtualNode *byType = F.FindResultNode(p + ".A"), *byFixture = FixtureTest(p + ".A");
  ASSERT_TRUE(byType && byFixture && byType->FirstChild && byFixture->FirstChild);
  EXPECT_TRUE(TTestResultsFrame::Data(byType).Result.SharesWith(TTestResultsFrame::Data(byFixture).Result));
  EXPECT_TRUE(TTestResultsFrame::Data(byType).Result.SharesWith(TTestResultsFrame::Data(byType->FirstChild).Result));

  // Container sums are written as they are shown; the tests below keep their own durations.
  TVirtualNode *fixture = Fixture({"U", "TFix"});
  // The fixture's sum is 5 + 20 = 25. Had it been written into a record shared with a test, the
  // test durations read next would show it.
  EXPECT_EQ(duration(F.FixturesTree(), fixture), "25ms");
  EXPECT_EQ(duration(F.ResultsTree(), F.GroupNode(T::Failed)), "5ms");
  EXPECT_EQ(duration(F.FixturesTree(), byFixture), "5ms");
  EXPECT_EQ(duration(F.ResultsTree(), byType), "5ms");

  // A later, milder report in the same run only changes the duration; both trees take one new record and
  // the messages still show the failure.
  F.AddResults({R(T::Passed, p, "A", 7)});
  EXPECT_EQ(duration(F.ResultsTree(), byType), "7ms");
  EXPECT_EQ(duration(F.FixturesTree(), byFixture), "7ms");
  EXPECT_TRUE(TTestResultsFrame::Data(byType).Result.SharesWith(TTestResultsFrame::Data(byFixture).Result));
  EXPECT_EQ(F.ResultsTree().GetText(byType->FirstChild, 0), "boom");
  EXPECT_EQ(F.FixturesTree().GetText(byFixture->FirstChild, 0), "boom");

  // A report of the same test name under that fixture but another full name is another test: both trees
  // give it a node of its own, and A keeps its own.
  TTestResult stranger = R(T::Passed, p, "A", 9);
  // Path and test name stay those of A, so only the full name can keep the two apart.
  stranger.FullName = "Elsewhere.A";
  F.AddResults({stranger});
  EXPECT_EQ(duration(F.FixturesTree(), byFixture), "7ms");
  EXPECT_EQ(duration(F.ResultsTree(), byType), "7ms");
  EXPECT_EQ(duration(F.ResultsTree(), F.FindResultNode("Elsewhere.A")), "9ms");
  EXPECT_EQ(duration(F.FixturesTree(), FixtureTest("Elsewhere.A")), "9ms");

  // A new run: the test nodes still share, and the next results replace each test in both trees.
  F.ResetResults();
  EXPECT_TRUE(TTestResultsFrame::Data(F.FindResultNode(p + ".B"))
                  .Result.SharesWith(TTestResultsFrame::Data(FixtureTest(p + ".B")).Result));
  EXPECT_EQ(F.ResultsTree().GetText(byType->FirstChild, 0), "boom");
  F.AddResults({R(T::Warning, p, "B", 3, "careful")});
  // The A under Passed is the one named "Elsewhere.A"; the failed A was not reported again and
  // keeps its place and its message.
  EXPECT_EQ(Groups(F), "Failed(A!) Warning(B!) Passed(A)");
  EXPECT_EQ(Dump(F.FixturesTree()), "U:Failed+[TFix:Failed+[A:Failed+[!] B:Warning+[!] A:Passed]]");
  // The sum is worked out afresh from the present durations: 7 for A, 3 for B and 9 for the other
  // A.
  EXPECT_EQ(duration(F.FixturesTree(), fixture), "19ms");
  EXPECT_EQ(F.ResultsTree().GetText(byType->FirstChild, 0), "boom");
  ExpectConsistent();
}

namespace {

// Three segments give "S0.S1.S2". The digit starts over after ten, so every segment is two
// characters long and a path has 3n - 1 characters, 59999 for 20000 segments; names therefore
// repeat along the path, though not among siblings.
std::string DeepPath(std::size_t segments) {
  std::string path;
  for (std::size_t i = 0; i < segments; ++i)
    path += i == 0 ? "S0" : ".S" + std::to_string(i % 10);
  return path;
}

} // namespace

// Nothing walks the trees by recursion: a path as deep as a result may have is entered, finished, checked and
// cleared on a one-megabyte stack.
TEST(ResultsFrameDepth, ADeepPathIsEnteredCheckedAndClearedOnASmallStack) {
  for (std::size_t segments : {std::size_t(1000), std::size_t(20000)}) {
    SCOPED_TRACE(segments);
    // The frame is created inside the function, so its construction and destruction also have to
    // manage with the small stack.
    SmallStack::Run(SmallStack::OneMegabyte, [segments] {
      Vcl::TDeterministicLoop loop;
      Vcl::TScriptedDialogService dialogs;
      Vcl::TClipboard clipboard;
      TTestResultsFrame f(loop, dialogs, clipboard);
      const std::string path = DeepPath(segments);
      f.StartRun(2);
      f.AddResults({R(T::Failed, path, "A", 1, "m"), R(T::Passed, path, "B", 2)});
      f.ClearProgress();
      f.FinishRun();
      TResultsTreeControl &ft = f.FixturesTree();
      // The fixture tree must be in front, as the checked tests are read from there. The single
      // click on the topmost fixture then has to reach the two tests at the very bottom and be
      // mirrored from there.
      f.SetGroupBy(TGroupBy::gbFixture);
      ft.ClickCheckBox(ft.GetFirst());
      EXPECT_EQ(f.GetCheckedTests(), (std::vector<std::string>{path + ".A", path + ".B"}));
      EXPECT_EQ(f.ResultsTree().CheckState(f.FindResultNode(path + ".B")), TCheckState::csCheckedNormal);
      EXPECT_TRUE(TreeChecker::IsConsistent(ft));
      // One node per segment, the two tests and the message of A: 1003 nodes for 1000 segments.
      EXPECT_EQ(ft.TotalCount(), segments + 3);
      f.ClearResults();
      EXPECT_EQ(ft.TotalCount(), 0u);
    });
  }
}
