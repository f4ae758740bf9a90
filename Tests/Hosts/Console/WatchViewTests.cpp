/*
 * Checks the text of the console's watch view as plain strings, with no terminal involved.
 * TreeLines flattens the visible part of a virtual tree into a limited number of lines, which can
 * serve as the body of a TWatchPicture. ScreenText fits the head, body and foot of such a picture
 * to rows and columns and adds escape sequences, while PlainText writes it without them. The More
 * flag travels with the body lines, so a cut made early is still reported when the picture is
 * drawn.
 */
#include "WatchView.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Console;
using testing::ElementsAre;
using VirtualTrees::TVirtualNode;

namespace {

struct TItem {
  std::string Name, Duration;
};

// Answers for its texts through OnGetText: column 0 gives the name, every other column the
// duration.
class TTree : public VirtualTrees::TVirtualStringTree<TItem> {
public:
  TTree() {
    OnGetText = [](VirtualTrees::TBaseVirtualTree &, TVirtualNode *node, int column, std::string &text) {
      text = column == 0 ? GetNodeData(node).Name : GetNodeData(node).Duration;
    };
  }
  TVirtualNode *Add(TVirtualNode *parent, std::string name, std::string duration = {}) {
    TVirtualNode *node = AddChild(parent);
    GetNodeData(node) = {std::move(name), std::move(duration)};
    return node;
  }
};

// Names fill a column of 64 bytes: "  Failed (1)" has 12, so 52 spaces come before the duration.
std::string Padded(std::string name, const std::string &duration) {
  name.resize(64, ' ');
  return name + duration;
}

TEST(WatchView, TreeLinesShowWhatIsShownIndentedByLevelWithDurationsAndMessagesOnTheirOwnLines) {
  TTree tree;
  TVirtualNode *failed = tree.Add(nullptr, "Failed (1)", "4ms");
  TVirtualNode *test = tree.Add(failed, "TCalc.TestAdd", "4ms");
  // As a multiline node this text is split at its line break and the carriage return disappears;
  // the tab and the escape character come out as visible text, so a message cannot steer the
  // terminal.
  TVirtualNode *message = tree.Add(test, "expected: <2>\r\nbut was: <1>\ttab\x1b[2J");
  tree.SetMultiline(message, true);
  TVirtualNode *passed = tree.Add(nullptr, "Passed (2)");
  tree.Add(passed, "TCalc.TestSub");
  tree.SetVisible(passed, false); // its visible child goes with it
  TVirtualNode *skipped = tree.Add(nullptr, "Skipped (1)");
  TVirtualNode *evil = tree.Add(skipped, "TCalc.Evil\nName\x07");
  tree.SetVisible(tree.Add(skipped, "TCalc.Hidden"), false);
  tree.Add(evil, "below a sibling that has children");

  const TTreeLines lines = TreeLines(tree, 100);
  EXPECT_FALSE(lines.More);
  EXPECT_THAT(lines.Lines, ElementsAre(Padded("  Failed (1)", "4ms"), Padded("    TCalc.TestAdd", "4ms"),
                                       "      expected: <2>", "      but was: <1>\\ttab\\x1b[2J", "  Skipped (1)",
                                       // A name keeps to its line, its line break shown.
                                       "    TCalc.Evil\\nName\\x07", "      below a sibling that has children"));
}

TEST(WatchView, TreeLinesStopAtTheLimitAlsoInsideAMessage) {
  TTree tree;
  TVirtualNode *group = tree.Add(nullptr, "Error (1)");
  // The tree makes six lines: the group, the test, three of the message and the last group. Limit
  // 4 therefore ends after "two".
  TVirtualNode *message = tree.Add(tree.Add(group, "T.A"), "one\ntwo\nthree");
  tree.SetMultiline(message, true);
  tree.Add(nullptr, "Passed (0)");
  struct TCase {
    std::size_t Limit;
    std::size_t Lines;
    bool More;
  };
  for (const TCase c : {TCase{0, 0, true}, TCase{3, 3, true}, TCase{4, 4, true}, TCase{6, 6, false}}) {
    const TTreeLines lines = TreeLines(tree, c.Limit);
    EXPECT_EQ(lines.Lines.size(), c.Lines) << "limit " << c.Limit;
    EXPECT_EQ(lines.More, c.More) << "limit " << c.Limit;
  }
}

TEST(WatchView, ScreenKeepsTheFootAtTheBottomAndCutsTheBodyToWhatFits) {
  TWatchPicture picture;
  picture.Head = {"head"};
  picture.Body.Lines = {"b1", "b2", "b3"};
  picture.Foot = {"status", "keys"};
  struct TCase {
    std::size_t Rows;
    std::vector<std::string> Screen;
  };
  // One head line and two foot lines are served first: 5 rows leave 2 for the body, "b1" and the
  // mark. With 1 row only the last foot line remains.
  const TCase cases[] = {
      {8, {"head", "b1", "b2", "b3", "", "", "status", "keys"}}, // room to spare: blank rows above the foot
      {6, {"head", "b1", "b2", "b3", "status", "keys"}},
      {5, {"head", "b1", "  ...", "status", "keys"}}, // cut: the last row of the body says so
      {3, {"head", "status", "keys"}},
      {1, {"keys"}},
  };
  for (const TCase &c : cases) {
    std::string expected = "\x1b[H";
    // Each row erases what an earlier picture left to its right. The last one gets no line break,
    // which would scroll the screen.
    for (std::size_t i = 0; i < c.Screen.size(); ++i)
      expected += c.Screen[i] + "\x1b[K" + (i + 1 < c.Screen.size() ? "\r\n" : "");
    EXPECT_EQ(ScreenText(picture, c.Rows, 80), expected + "\x1b[?25l") << c.Rows << " rows";
  }
  // A body that was cut when it was made says so even when what was made fits.
  picture.Body.More = true;
  EXPECT_EQ(ScreenText(picture, 6, 80), "\x1b[Hhead\x1b[K\r\nb1\x1b[K\r\nb2\x1b[K\r\n  ...\x1b[K\r\nstatus\x1b[K\r\n"
                                        "keys\x1b[K\x1b[?25l");
}

TEST(WatchView, ScreenCutsLinesToTheColumnsAndShowsTheCursorWhileEditing) {
  TWatchPicture picture;
  picture.Head = {"h\xC3\xA9llo world"}; // "héllo": five characters, six bytes
  picture.Foot = {"filter: abc"};
  // The cursor counts from 0 and the terminal's columns from 1, so 11 becomes column 12, or 5 when
  // only five columns exist.
  picture.Cursor = 11;
  EXPECT_EQ(ScreenText(picture, 2, 5), "\x1b[Hh\xC3\xA9llo\x1b[K\r\nfilte\x1b[K\x1b[2;5H\x1b[?25h")
      << "the cursor stays on the screen";
  EXPECT_EQ(ScreenText(picture, 2, 40), "\x1b[Hh\xC3\xA9llo world\x1b[K\r\nfilter: abc\x1b[K\x1b[2;12H\x1b[?25h");
  // Each character takes three bytes; the cut counts characters and leaves six of the nine bytes.
  EXPECT_EQ(FitLine("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 2), "\xE2\x82\xAC\xE2\x82\xAC");
}

TEST(WatchView, PlainTextHoldsEveryLineAndSaysWhereTheBodyWasCut) {
  TWatchPicture picture;
  picture.Head = {"head"};
  picture.Body = {{"b1"}, true};
  picture.Foot = {"status"};
  picture.Cursor = 3;
  EXPECT_EQ(PlainText(picture), "head\nb1\n  ...\nstatus\n");
}

TEST(WatchView, ProgressFollowsTheBarWithinItsRange) {
  Vcl::TProgressBar bar;
  bar.SetRange(10, 20);
  struct TCase {
    int Position;
    const char *Text;
  };
  // Position 15 in the range 10 to 20 is (15 - 10) / 10, so half of the 20 cells are filled.
  for (const TCase c : {TCase{10, "[                    ] 0%"}, TCase{15, "[##########          ] 50%"},
                        TCase{20, "[####################] 100%"}}) {
    bar.SetPosition(c.Position);
    EXPECT_EQ(ProgressText(bar), c.Text) << c.Position;
  }
  bar.Hide();
  EXPECT_EQ(ProgressText(bar), "");
}

} // namespace
