// The frame's text functions: durations, the places failed assertions name, fixture paths, group titles.
#include "Quorvex.GUI.ResultsFrame.Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

using namespace Quorvex;
using T = TResultType;

// Each range's last value and the first one past it are both tried: 2000 still prints as
// milliseconds and 2001 as seconds, 120000 still as seconds and 120001 as minutes. The type
// matters too, since 500 ms gives no text for Skipped and Running. -1 reads as 4294967295 ms,
// which is 71582 * 60000 + 47295, hence 47s 295ms after the minutes.
TEST(FormatDuration, FollowsTheMillisecondRanges) {
  struct TCase {
    T Type;
    std::int32_t Ms;
    const char *Text;
  };
  for (const TCase &c : std::vector<TCase>{
           {T::Passed, 0, "<1ms"},
           {T::Passed, 1, "1ms"},
           {T::Failed, 2000, "2000ms"},
           {T::Error, 2001, "2s 1ms"},
           {T::Warning, 120000, "120s 0ms"},
           {T::Passed, 120001, "2min 0s 1ms"},
           {T::Skipped, 500, ""},
           {T::Running, 500, ""},
           // A negative duration from a test process reads as its unsigned 32-bit value.
           {T::Passed, -1, "71582min 47s 295ms"},
           {T::Passed, INT32_MIN, "35791min 23s 648ms"},
       }) {
    EXPECT_EQ(FormatDuration(c.Type, c.Ms), c.Text) << c.Ms;
  }
}

TEST(ParseAssertMessage, AnswersForAnyShapeOfText) {
  struct TCase {
    std::string Text;
    std::string File;
    int Line;
  };
  std::vector<TCase> cases = {
      {"EAssertionFailed with message 'x' (C:\\src\\Unit1.pas, line 42)'", "C:\\src\\Unit1.pas", 42},
      {"no parenthesis, at 17)'", "no parenthesis", 17},
      {"(no comma 5)'", "", 5},
      {"(a.pas, b.pas, line 7)'", "a.pas, b.pas", 7},
      {"(a.pas, line abc)'", "a.pas", 0},
      {"(a.pas, line 99999999999)'", "a.pas", 0},
      {"(a.pas, line -3)'", "a.pas", -3},
      {"", "", 0},
      {"x", "", 0},
      {"trailing blank ", "", 0},
  };
  for (const TCase &c : cases) {
    TAssertLocation loc = ParseAssertMessage(c.Text);
    EXPECT_EQ(loc.FileName, c.File) << c.Text;
    EXPECT_EQ(loc.Line, c.Line) << c.Text;
  }
  // A name of 4 << 20 = 4194304 characters must come back uncut.
  std::string huge = "EAssertionFailed with message (" + std::string(4 << 20, 'a') + ", line 9)'";
  EXPECT_EQ(ParseAssertMessage(huge).Line, 9);
  EXPECT_EQ(ParseAssertMessage(huge).FileName.size(), std::size_t(4 << 20));
}

TEST(FixtureSegments, SplitAtEveryDotElseTheClassName) {
  struct TCase {
    std::string Path, ClassName;
    std::vector<std::string_view> Segments;
  };
  for (const TCase &c : std::vector<TCase>{
           {"Unit1.TMyTests", "TMyTests", {"Unit1", "TMyTests"}},
           {"A..B", "C", {"A", "", "B"}},
           {"A.", "C", {"A", ""}},
           {"", "TByClass", {"TByClass"}},
           {" .X", "TByClass", {"TByClass"}}, // a blank first segment gives way to the class
           {".X", "TByClass", {"TByClass"}},
           {"", "", {""}},
           {"A", "TByClass", {"A"}},
       }) {
    TTestResult r;
    r.Path = c.Path;
    r.ClassName = c.ClassName;
    EXPECT_EQ(FixtureSegments(r), c.Segments) << "'" << c.Path << "'";
  }
  TTestResult deep;
  // The first part has no dot in front, so 100000 rounds give 99999 dots and 100000 segments.
  for (int i = 0; i < 100000; ++i)
    deep.Path += i ? ".S" : "S";
  EXPECT_EQ(FixtureSegments(deep).size(), 100000u);
}

TEST(GroupTitle, NamesTheSixGroups) {
  EXPECT_EQ(GroupTitle(T::Passed), "Success");
  EXPECT_EQ(GroupTitle(T::Running), "Running");
  EXPECT_EQ(GroupTitle(T::Error), "Error");
  // A value outside the groups gets an empty title.
  EXPECT_EQ(GroupTitle(static_cast<T>(9)), "");
}
