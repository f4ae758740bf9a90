// What the frame shows and how it answers the user: texts, pictures, status line, progress, navigation.
#include "Quorvex.GUI.ResultsFrame.h"

#include "Vcl/Classes.h"
#include "Vcl/Clipbrd.h"
#include "Vcl/Dialogs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Quorvex;
using namespace VirtualTrees;
using T = TResultType;

namespace {

TTestResult R(T type, std::string path, std::string test, int duration = 0, std::string message = {}) {
  TTestResult r;
  r.ResultType = type;
  r.Path = std::move(path);
  r.TestName = std::move(test);
  auto dot = r.Path.rfind('.');
  r.FixtureName = dot == std::string::npos ? r.Path : r.Path.substr(dot + 1);
  r.ClassName = r.FixtureName;
  r.MethodName = r.TestName;
  r.UnitName = "Unit1";
  r.LineNumber = 12;
  r.FullName = r.Path + "." + r.TestName;
  r.Duration = duration;
  r.ExceptionMessage = std::move(message);
  r.Executed = true;
  return r;
}

// Gives each test a fresh frame with a loop, dialogs and a clipboard that the test controls. These
// three are declared before F because members are built in order: F's constructor needs them, and
// they are destroyed only after it.
struct Presentation : ::testing::Test {
  Vcl::TDeterministicLoop Loop;
  Vcl::TScriptedDialogService Dialogs;
  Vcl::TClipboard Clipboard;
  TTestResultsFrame F{Loop, Dialogs, Clipboard};
  const std::string Long = std::string(2500, 'x');

  TVirtualNode *Test(const std::string &fullName) { return F.FindResultNode(fullName); }
  TVirtualNode *FixtureTest(const std::string &fullName) {
    return F.FixturesTree().FindNodeWhere(nullptr, [&](TVirtualNode *n) {
      // The kind is checked first, so Result is read on test nodes only and not on fixtures or
      // message nodes.
      return TTestResultsFrame::Data(n).Kind == TNodeKind::nkTest &&
             TTestResultsFrame::Data(n).Result->FullName == fullName;
    });
  }
  // Focuses node in the visible tree and double-clicks it where hit says.
  void DblClick(TVirtualNode *node, THitPosition where = THitPosition::hiOnItemLabel) {
    F.ActiveTree().SetFocusedNode(node);
    F.ActiveTree().DblClick(THitInfo{node, where, 0});
  }
};

} // namespace

TEST_F(Presentation, CellTextsOfEveryNodeKind) {
  // TMyTests adds up to 2001 + 3 = 2004 ms, and TOther holds nothing but a skipped test, so sums
  // and empty durations can be told apart.
  F.AddResults({R(T::Failed, "Unit1.TMyTests", "TMyTests.TestAdd", 2001, Long), R(T::Passed, "Unit1.TMyTests", "B", 3),
                R(T::Skipped, "Unit1.TOther", "S", 0)});
  auto &rt = F.ResultsTree();
  auto &ft = F.FixturesTree();
  TVirtualNode *failed = Test("Unit1.TMyTests.TMyTests.TestAdd");
  EXPECT_EQ(rt.GetText(F.GroupNode(T::Failed), 0), "Failed (1)");
  EXPECT_EQ(rt.GetText(F.GroupNode(T::Passed), 0), "Success (1)");
  EXPECT_EQ(rt.GetText(F.GroupNode(T::Passed), 1), "3ms");
  EXPECT_EQ(rt.GetText(F.GroupNode(T::Skipped), 1), "<1ms") << "a group always shows its sum";
  EXPECT_EQ(rt.GetText(F.GroupNode(T::Running), 0), "Running (0)");
  // The results tree puts the fixture name before the test name. This test's own name already
  // starts with "TMyTests.", so the prefix appears twice.
  EXPECT_EQ(rt.GetText(failed, 0), "TMyTests.TMyTests.TestAdd");
  EXPECT_EQ(rt.GetText(failed, 1), "2s 1ms");
  // The message node shows the first 2000 of the 2500 characters and then the dots.
  EXPECT_EQ(rt.GetText(failed->FirstChild, 0), std::string(2000, 'x') + " ...");
  EXPECT_EQ(rt.GetText(failed->FirstChild, 1), "");

  // From here failed is the test's node in the fixtures tree, and fixture becomes its parent.
  TVirtualNode *fixture = failed = FixtureTest("Unit1.TMyTests.TMyTests.TestAdd");
  fixture = failed->Parent;
  EXPECT_EQ(ft.GetText(failed, 0), "TestAdd") << "the fixture's name and dot are left out";
  EXPECT_EQ(ft.GetText(fixture, 0), "TMyTests");
  EXPECT_EQ(ft.GetText(fixture, 1), "2s 4ms");
  // The unit above sums both fixtures: 2004 ms plus 0 from the skipped test.
  EXPECT_EQ(ft.GetText(fixture->Parent, 1), "2s 4ms");
  EXPECT_EQ(ft.GetText(FixtureTest("Unit1.TOther.S")->Parent, 1), "") << "a skipped fixture shows no duration";
  EXPECT_EQ(ft.GetText(FixtureTest("Unit1.TOther.S"), 1), "");
  // The skipped test still adds 0, so the sum is 0 + 5.
  F.AddResults({R(T::Passed, "Unit1.TOther", "P", 5)});
  EXPECT_EQ(ft.GetText(FixtureTest("Unit1.TOther.S")->Parent, 1), "5ms") << "one passing test shows the sum";
}

// One fixture gets a failed, a passed and a running test, so that the picture of a container with
// mixed results can be checked as well as the pictures of single tests.
TEST_F(Presentation, ImagesFontsHeightsAndHints) {
  F.AddResults({R(T::Failed, "U.A", "F", 1, "line one\r\nline two\r\nline three"), R(T::Passed, "U.A", "P"),
                R(T::Running, "U.A", "Run")});
  auto &rt = F.ResultsTree();
  auto &ft = F.FixturesTree();
  TVirtualNode *f = Test("U.A.F"), *msg = f->FirstChild, *p = Test("U.A.P");
  // Only a test in column 0 has a picture, for the normal and the selected kind. The other column,
  // the state kind, groups and message nodes answer -1, which means no image.
  EXPECT_EQ(rt.GetImageIndex(f, TImageKind::ikNormal, 0), 1);
  EXPECT_EQ(rt.GetImageIndex(p, TImageKind::ikSelected, 0), 3);
  EXPECT_EQ(rt.GetImageIndex(p, TImageKind::ikNormal, 1), -1);
  EXPECT_EQ(rt.GetImageIndex(p, TImageKind::ikState, 0), -1);
  EXPECT_EQ(rt.GetImageIndex(F.GroupNode(T::Failed), TImageKind::ikNormal, 0), -1);
  EXPECT_EQ(rt.GetImageIndex(msg, TImageKind::ikNormal, 0), -1);
  // Running wins over the failed and passed tests in the same fixture. The sum is 10, the frame
  // the animation starts from and returns to after 21.
  EXPECT_EQ(ft.GetImageIndex(FixtureTest("U.A.F")->Parent, TImageKind::ikNormal, 0), 5 + 5)
      << "a running fixture shows the spinner frame";
  EXPECT_EQ(ft.GetImageIndex(FixtureTest("U.A.Run"), TImageKind::ikNormal, 0), ToInt(F.AnimationFrame()));

  Vcl::TFont m = rt.GetCellFont(msg, 0);
  EXPECT_EQ(m.Name, "Courier New");
  EXPECT_EQ(m.Color, Vcl::RGB(255, 0, 0));
  EXPECT_TRUE(rt.GetCellFont(F.GroupNode(T::Failed), 0).Style.Contains(Vcl::TFontStyle::fsBold));
  EXPECT_FALSE(rt.GetCellFont(F.GroupNode(T::Failed), 1).Style.Contains(Vcl::TFontStyle::fsBold));
  EXPECT_EQ(rt.GetCellFont(f, 0), rt.Font());
  EXPECT_EQ(ft.GetCellFont(FixtureTest("U.A.F")->FirstChild, 0).Name, "Courier New");

  // A text line takes the font's pixel height plus 3. With a pixel height of 14, for example, the
  // three lines would need 3 * 17 + 4 = 55.
  int line = rt.GetCellFont(msg, 0).PixelHeight() + 3;
  EXPECT_EQ(rt.NodeHeight(msg), 3 * line + 4) << "three lines of text plus 4";
  EXPECT_EQ(rt.NodeHeight(f), rt.DefaultNodeHeight());
  // Compared with a newly built control instead of a fixed number, so the check holds whatever the
  // control's own default is.
  EXPECT_EQ(rt.DefaultNodeHeight(), TResultsTreeControl().DefaultNodeHeight() + 2);

  THintLineBreakStyle style{};
  // The hint is the test name and then the message on new lines. The style must force several
  // lines for the breaks to show. Without a message the name stands alone.
  EXPECT_EQ(rt.GetHint(f, 0, &style), "F\r\nline one\r\nline two\r\nline three");
  EXPECT_EQ(style, THintLineBreakStyle::hlbForceMultiLine);
  EXPECT_EQ(rt.GetHint(p, 0, &style), "P");
  EXPECT_EQ(rt.GetHint(F.GroupNode(T::Passed), 0), "");
  F.AddResults({R(T::Error, "U.A", "Big", 0, Long)});
  // A message node's hint starts with the name of the test that owns it and cuts the message at
  // 2000 characters like the cell does.
  EXPECT_EQ(rt.GetHint(Test("U.A.Big")->FirstChild, 0), "Big\r\n" + std::string(2000, 'x') + " ...");
}

// A run as the explorer window drives it, with time moved by the test.
TEST_F(Presentation, StatusLineProgressAndAnimationFollowARun) {
  std::vector<int> positions;
  // Attached before the run starts, so it records every write to the position, including the
  // short-lived ones that a look at the final value would miss.
  F.TestProgress().OnPropertyChange = [&](Vcl::TComponent &, std::string_view property) {
    if (property == "Position")
      positions.push_back(F.TestProgress().Position());
  };
  EXPECT_TRUE(F.StatusTimer().Enabled());
  // The four announced results set the step of the bar: each one is worth 100 / 4 = 25.
  F.StartRun(4);
  EXPECT_EQ(F.StatusLabel().Caption(), "Running ...");
  EXPECT_TRUE(F.ProgressImage().Visible());
  EXPECT_TRUE(F.ProgressImage().Animate());
  EXPECT_FALSE(F.StatusImage().HasPicture());
  EXPECT_FALSE(F.StatusTimer().Enabled());
  EXPECT_FALSE(F.TestProgress().Visible()) << "the bar shows with the first result";

  std::vector<int> frames;
  auto repaints = F.FixturesTree().InvalidateCount();
  // A tick comes every 120 ms and moves on by one of the twelve frames 10 to 21. Starting from 10,
  // the first tick shows 11, the twelfth is back at 10 and the thirteenth shows 11 again. Each
  // tick repaints the tree once.
  for (int i = 0; i < 13; ++i) {
    Loop.Advance(120);
    frames.push_back(ToInt(F.AnimationFrame()));
  }
  EXPECT_EQ(frames, (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 10, 11}));
  EXPECT_EQ(F.FixturesTree().InvalidateCount() - repaints, 13u);

  // Six results arrive although four were announced. The targets are 25, 50, 75 and 100, then 100
  // twice more, and with two writes for each result that makes twelve positions.
  for (const char *name : {"A", "B", "C", "D", "E", "F"})
    F.AddResults({R(T::Passed, "U.X", name, 1)});
  EXPECT_TRUE(F.TestProgress().Visible());
  // Each move writes one past the target first; at the end the range is stretched by one for a moment.
  EXPECT_EQ(positions, (std::vector<int>{26, 25, 51, 50, 76, 75, 101, 100, 101, 100, 101, 100}))
      << "the fourth of four results reaches the end and the bar stays there";
  // The stretched range must be back at 100 after the last move, or the bar would look not quite
  // full.
  EXPECT_EQ(F.TestProgress().Max(), 100);
  EXPECT_EQ(F.TestProgress().Position(), 100);
  EXPECT_EQ(F.TestProgress().StepCount, 6);

  // Clearing the progress hides and resets the bar; the summary in the status line comes with
  // FinishRun.
  F.ClearProgress();
  EXPECT_FALSE(F.TestProgress().Visible());
  EXPECT_EQ(F.TestProgress().Position(), 0);
  F.FinishRun();
  EXPECT_EQ(F.StatusLabel().Caption(), "6 tests (6 passed, 0 failed, 0 skipped)");
  EXPECT_FALSE(F.ProgressImage().Visible());
  EXPECT_FALSE(F.AnimationTimer().Enabled());
  EXPECT_EQ(F.StatusImage().ImageIndex(), 3);

  struct TAge {
    int Seconds;
    const char *Suffix;
  };
  // Holds the seconds already passed, so that each row advances the loop only by the difference:
  // 1, 9, 1, 19, 1, 29 and 1. The suffix changes after a limit and not on it: 10 seconds still
  // show none, 11 show the first.
  int at = 0;
  for (const TAge &a : std::vector<TAge>{{1, ""},
                                         {10, ""},
                                         {11, " - more than 10 seconds ago"},
                                         {30, " - more than 10 seconds ago"},
                                         {31, " - more than 30 seconds ago"},
                                         {60, " - more than 30 seconds ago"},
                                         {61, " - more than 1 minute ago"}}) {
    Loop.Advance(std::uint64_t(a.Seconds - at) * 1000);
    at = a.Seconds;
    EXPECT_EQ(F.StatusLabel().Caption(), std::string("6 tests (6 passed, 0 failed, 0 skipped)") + a.Suffix)
        << a.Seconds;
  }
  // Were the end time taken anew here, the age suffix would disappear.
  F.FinishRun();
  EXPECT_EQ(F.StatusLabel().Caption(), "6 tests (6 passed, 0 failed, 0 skipped) - more than 1 minute ago")
      << "a second end of the same run changes nothing";

  // Stopping the animation in the middle of a run empties the caption and shows no summary.
  F.StartRun(1);
  F.StopProgressAnimation();
  EXPECT_EQ(F.StatusLabel().Caption(), "");
  EXPECT_FALSE(F.AnimationTimer().Enabled());
  // A text of the test's own makes it visible whether the second stop touches the label.
  F.StatusLabel().SetCaption("kept");
  F.StopProgressAnimation();
  EXPECT_EQ(F.StatusLabel().Caption(), "kept") << "without the animation there is nothing to stop";

  // Ends the run first, so that ClearResults has a summary, a picture and a running timer to
  // remove.
  F.FinishRun();
  F.ClearResults();
  EXPECT_EQ(F.StatusLabel().Caption(), "");
  EXPECT_FALSE(F.StatusImage().HasPicture());
  EXPECT_FALSE(F.StatusTimer().Enabled());
}

// Warnings count as passed and errors as failed. The picture follows the gravest result, which is
// the lowest number: with Failed, Error, Failed and Passed the 0 of the error wins. A run without
// tests gets the same picture as one with only skipped tests.
TEST_F(Presentation, SummaryCountsAndStatusImage) {
  struct TCase {
    std::vector<T> Types;
    std::string Text;
    int Image;
  };
  for (const TCase &c : std::vector<TCase>{
           {{T::Skipped, T::Skipped}, "2 tests (0 passed, 0 failed, 2 skipped)", 4},
           {{T::Failed, T::Error, T::Failed, T::Passed}, "4 tests (1 passed, 3 failed, 0 skipped)", 0},
           {{T::Failed, T::Warning}, "2 tests (1 passed, 1 failed, 0 skipped)", 1},
           {{T::Warning, T::Passed}, "2 tests (2 passed, 0 failed, 0 skipped)", 2},
           {{}, "0 tests (0 passed, 0 failed, 0 skipped)", 4},
       }) {
    // The frame serves all rows, so the results of the row before must go first or they would
    // count again.
    F.ClearResults();
    F.StartRun(static_cast<int>(c.Types.size()));
    TTestResults batch;
    // The index keeps the names apart, so that each result stands for a test of its own.
    for (std::size_t i = 0; i < c.Types.size(); ++i)
      batch.push_back(R(c.Types[i], "U.A", "T" + std::to_string(i)));
    F.AddResults(batch);
    F.ClearProgress();
    F.FinishRun();
    EXPECT_EQ(F.StatusLabel().Caption(), c.Text);
    EXPECT_EQ(F.StatusImage().ImageIndex(), c.Image) << c.Text;
  }
}

TEST_F(Presentation, PopupShowsWhatTheFocusedNodeOffers) {
  F.AddResults({R(T::Failed, "U.A", "F", 0, Long)});
  // Opening the menu is what brings the two actions up to date, so each check opens it again after
  // a change of focus or handler and reads the visibility only then.
  auto popup = [&] {
    F.PopupMenu().Popup(0, 0);
    return std::make_pair(F.actRunSelectedTest().Visible(), F.actShowInEditor().Visible());
  };
  using P = std::pair<bool, bool>;
  EXPECT_EQ(popup(), (P{false, false})) << "no focused node";
  F.ResultsTree().SetFocusedNode(F.GroupNode(T::Failed));
  EXPECT_EQ(popup(), (P{false, false})) << "a group offers no run";
  // The focus is on the message, yet the run is offered: a message node stands for its test.
  F.ResultsTree().SetFocusedNode(Test("U.A.F")->FirstChild);
  EXPECT_EQ(popup(), (P{true, false})) << "no editor to show in";
  std::string shown;
  // Assigning a handler is enough for the action to appear at the next opening.
  F.OnShowInEditor = [&](const std::string &text) { shown = text; };
  EXPECT_EQ(popup(), (P{true, true}));
  EXPECT_TRUE(F.PopupMenu().Items().Items(9).Visible());
  // Item 9, the last of the ten, is the one that shows the message in the editor.
  F.PopupMenu().Items().Items(9).Click();
  EXPECT_EQ(shown, Long) << "the editor gets the whole message";
  // Switching the grouping makes the fixtures tree the active one, so the focus must be set there
  // for the menu to see it.
  F.SetGroupBy(TGroupBy::gbFixture);
  F.FixturesTree().SetFocusedNode(F.FixturesTree().GetFirst());
  EXPECT_EQ(popup(), (P{true, false})) << "a fixture runs its tests";

  EXPECT_EQ(F.PopupMenu().Items().Count(), 10u);
  // The lines split the seven commands into groups of one, three, two and one.
  for (std::size_t i : {1u, 5u, 8u})
    EXPECT_TRUE(F.PopupMenu().Items().Items(i).IsLine());
  // The first node is U and its first child the fixture A, so expanding must reach below the top
  // level.
  F.actExpandAll().Execute();
  EXPECT_TRUE(F.FixturesTree().Expanded(F.FixturesTree().GetFirst()->FirstChild));
  F.actCollapseAll().Execute();
  EXPECT_FALSE(F.FixturesTree().Expanded(F.FixturesTree().GetFirst()));
  // Only the full names of tests are returned, not the checked containers U and U.A.
  F.actSelectAll().Execute();
  EXPECT_EQ(F.GetCheckedTests(), std::vector<std::string>{"U.A.F"});
  F.actSelectInvert().Execute();
  EXPECT_FALSE(F.HasCheckedTests());
  // The inversion has left nothing checked, so everything is checked again to give actSelectNone
  // something to clear.
  F.actSelectAll().Execute();
  F.actSelectNone().Execute();
  EXPECT_FALSE(F.HasCheckedTests());
}

TEST_F(Presentation, DoubleClickOpensSourcesAndReportsErrors) {
  // This message names a file and a line, while that of Plain names none; the two take different
  // ways to a source.
  TTestResult assertion =
      R(T::Failed, "U.A", "Asserted", 0, "EAssertionFailed with message 'no' (C:\\src\\Unit1.pas, line 42)'");
  F.AddResults({assertion, R(T::Error, "U.A", "Plain", 0, "EAccessViolation"), R(T::Passed, "U.A", "P")});
  std::vector<std::string> opened;
  F.OnOpenSource = [&](const std::string &file, int line, int column, const std::string &cls, const std::string &m) {
    // One string for each call, as file, line, column, class and method, lets a single comparison
    // cover number, order and arguments of the calls.
    opened.push_back(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ":" + cls + ":" + m);
  };
  // A test opens its own unit at its line. The message of Asserted opens the place it names,
  // without class and method, and the message of Plain falls back to the source of its test. The
  // clicks on the check box and beside the items open nothing, so five clicks leave three entries.
  DblClick(Test("U.A.P"));
  DblClick(Test("U.A.Asserted")->FirstChild);
  DblClick(Test("U.A.Plain")->FirstChild);
  DblClick(Test("U.A.P"), THitPosition::hiOnItemCheckBox);
  DblClick(Test("U.A.P"), THitPosition::hiNowhere);
  EXPECT_EQ(opened, (std::vector<std::string>{"Unit1:12:1:A:P", "C:\\src\\Unit1.pas:42:1::", "Unit1:12:1:A:Plain"}));

  TVirtualNode *group = F.GroupNode(T::Passed);
  // The state is read before the click, so the check does not depend on whether groups start
  // expanded.
  bool expanded = F.ResultsTree().Expanded(group);
  DblClick(group);
  EXPECT_NE(F.ResultsTree().Expanded(group), expanded) << "a container toggles";

  F.OnOpenSource = [](const std::string &, int, int, const std::string &, const std::string &) {
    throw std::runtime_error("no such file");
  };
  // The failing handler is reached on both ways, and the wording of the dialog tells them apart:
  // first the place from the message, then the test's own source.
  DblClick(Test("U.A.Asserted")->FirstChild);
  DblClick(Test("U.A.P"));
  ASSERT_EQ(Dialogs.Shown().size(), 2u);
  EXPECT_EQ(Dialogs.Shown()[0].Message, "An error occured while parsing assert message: \r\nno such file");
  EXPECT_EQ(Dialogs.Shown()[1].Message, "An error occured while parsing: \r\nno such file");
  EXPECT_EQ(Dialogs.Shown()[1].Type, Vcl::TMsgDlgType::mtError);
  EXPECT_EQ(Dialogs.Shown()[1].Buttons, (Vcl::TMsgDlgButtons{Vcl::TMsgDlgBtn::mbOK}));

  // An int does not derive from std::exception, so it is not turned into a dialog and reaches the
  // caller.
  F.OnOpenSource = [](const std::string &, int, int, const std::string &, const std::string &) { throw 42; };
  // ShowTestSource takes no node and works on the focused one, so the focus comes first.
  F.ResultsTree().SetFocusedNode(Test("U.A.P"));
  EXPECT_THROW(F.ShowTestSource(false), int) << "what is no exception object passes on";

  TTestResult noUnit = R(T::Passed, "U.A", "NoUnit");
  noUnit.UnitName.clear();
  F.AddResults({noUnit});
  // Replaces the throwing handler. With the list cleared, any entry would show that a source was
  // opened for a test without a unit name.
  F.OnOpenSource = [&](const std::string &, int, int, const std::string &, const std::string &) {
    opened.push_back("called");
  };
  opened.clear();
  DblClick(Test("U.A.NoUnit"));
  EXPECT_TRUE(opened.empty());
}

TEST_F(Presentation, CopyPutsTheFocusedTextOnTheClipboard) {
  F.AddResults({R(T::Failed, "U.A", "F", 0, Long)});
  // Without a focused node nothing is copied and the clipboard stays empty.
  F.CopyToClipboard();
  EXPECT_FALSE(Clipboard.HasText());
  F.ResultsTree().SetFocusedNode(Test("U.A.F")->FirstChild);
  F.CopyToClipboard();
  // A message is copied in full, all 2500 characters, although its cell shows 2000.
  EXPECT_EQ(Clipboard.AsText(), Long);
  F.ResultsTree().SetFocusedNode(Test("U.A.F"));
  F.CopyToClipboard();
  // Other nodes give the text of their cell: "A.F" and not the full name "U.A.F", and a group its
  // title with the count.
  EXPECT_EQ(Clipboard.AsText(), "A.F");
  F.ResultsTree().SetFocusedNode(F.GroupNode(T::Failed));
  F.CopyToClipboard();
  EXPECT_EQ(Clipboard.AsText(), "Failed (1)");
}

TEST_F(Presentation, HeaderClicksSortAndADoubleClickStops) {
  auto &h = F.ResultsTree().Header();
  F.ResultsTree().HeaderClick(1, TMouseButton::mbLeft);
  EXPECT_EQ(h.SortColumn(), 1);
  EXPECT_EQ(h.SortDirection(), TSortDirection::sdAscending);
  // A second click on the sorted column turns the direction round.
  F.ResultsTree().HeaderClick(1, TMouseButton::mbLeft);
  EXPECT_EQ(h.SortDirection(), TSortDirection::sdDescending);
  F.ResultsTree().HeaderClick(0, TMouseButton::mbRight);
  EXPECT_EQ(h.SortColumn(), 1) << "only the left button sorts";
  F.ResultsTree().HeaderClick(0, TMouseButton::mbLeft);
  EXPECT_EQ(h.SortColumn(), 0);
  EXPECT_EQ(h.SortDirection(), TSortDirection::sdDescending) << "a new column keeps the direction";
  // A double-click comes as click, double-click, click.
  F.ResultsTree().HeaderClick(0, TMouseButton::mbLeft);
  // The double-click ends the sorting, and the click that follows it must be ignored once. If it
  // were taken as an ordinary click, the column would be sorted again at once and SortColumn would
  // be 0 here.
  F.ResultsTree().HeaderDblClick(0, TMouseButton::mbLeft);
  F.ResultsTree().HeaderClick(0, TMouseButton::mbLeft);
  EXPECT_EQ(h.SortColumn(), NoColumn);
  F.ResultsTree().HeaderClick(1, TMouseButton::mbLeft);
  EXPECT_EQ(h.SortColumn(), 1) << "the next click sorts again";
}

TEST_F(Presentation, ColumnWidthsFollowEachOtherAndTheLayoutKeepsItsPlaces) {
  // A width set in one tree is carried over to the other, whether it comes from dragging, the
  // header or SetDurationWidth.
  F.ResultsTree().DragColumnSplitter(0, 300);
  EXPECT_EQ(F.FixturesTree().Header().ColumnWidth(0), 300);
  // The second splitter is dragged to 200, but the column keeps its 110.
  F.FixturesTree().DragColumnSplitter(1, 200);
  EXPECT_EQ(F.FixturesTree().Header().ColumnWidth(1), 110) << "only the first splitter moves";
  F.FixturesTree().Header().SetColumnWidth(1, 130);
  EXPECT_EQ(F.ResultsTree().Header().ColumnWidth(1), 130);
  F.SetDurationWidth(150);
  EXPECT_EQ(F.ResultsTree().Header().ColumnWidth(1), 150);
  EXPECT_EQ(F.FixturesTree().Header().ColumnWidth(1), 150);
  // 10 is raised to the column's minimum of 80.
  F.SetDurationWidth(10);
  EXPECT_EQ(F.ResultsTree().Header().ColumnWidth(1), 80) << "the minimum width holds";

  // At 600 by 400 the bar is 424 wide. The status panel is 17 high and ends 3 above the bottom, so
  // it starts at 380, and the tree fills the 380 above it.
  F.SetBounds(0, 0, 600, 400);
  EXPECT_EQ(F.TestProgress().Width(), 600 - 176);
  EXPECT_EQ(F.StatusPanel().Height(), 17);
  EXPECT_EQ(F.StatusPanel().Top(), 400 - 3 - 17);
  EXPECT_EQ(F.ResultsTree().Height(), 400 - 20);
  F.SetShowFilter(true);
  // The filter edit takes its height from the top of the tree and gets the focus; hiding it hands
  // the focus back to the tree.
  EXPECT_EQ(F.ResultsTree().Top(), F.FilterEdit().Height());
  EXPECT_TRUE(F.FilterEdit().Focused());
  // The text outlives the hiding: when the edit comes back, its three characters are there and
  // selected, so that typing replaces them.
  F.FilterEdit().SetText("abc");
  F.SetShowFilter(false);
  EXPECT_TRUE(F.ResultsTree().Focused());
  F.SetShowFilter(true);
  EXPECT_EQ(F.FilterEdit().SelLength(), 3) << "the edit's text is selected";
}
