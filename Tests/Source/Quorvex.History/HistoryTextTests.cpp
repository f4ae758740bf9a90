/*
 * Checks the functions that turn run history into text: the short hint, the date and hash formats,
 * and the report for one test. Each check compares whole strings, so spacing and marks count. The
 * report of HistoryLines brings together the strip, dates and hashes that the tests before it
 * check singly.
 */
#include "Quorvex.History.Text.h"

#include <gtest/gtest.h>

using Quorvex::TResultType;
using Quorvex::TTestHistory;
using Quorvex::TTestRun;

namespace {

constexpr TResultType P = TResultType::Passed, W = TResultType::Warning, F = TResultType::Failed,
                      E = TResultType::Error, S = TResultType::Skipped, R = TResultType::Running;

TEST(HistoryText, TheHintIsTheFlakyMarkAndTheStripOldestFirst) {
  struct TCase {
    TTestHistory History;
    const char *Hint;
  };
  // The word flaky follows the flag alone, since a TTestHistory carries no hashes to judge by.
  for (const TCase &c : {
           TCase{{"T", false, {}}, ""},
           TCase{{"T", false, {P, P}}, "\u2713\u2713"},
           TCase{{"T", true, {P, P, F, P}}, "flaky \u2713\u2713\u2717\u2713"},
           TCase{{"T", false, {W, E, S, R}}, "!E-?"},
       })
    EXPECT_EQ(Quorvex::HistoryHint(c.History), c.Hint) << c.Hint;
}

TEST(HistoryText, RunTimesShowTheClocksDateToTheNearestSecond) {
  struct TCase {
    double When;
    const char *Text;
  };
  // The whole part counts days from 1899-12-30 and the fraction is the time of day: 0.375 of 24
  // hours is 09:00.
  for (const TCase &c : {
           TCase{46023.375, "2026-01-01 09:00:00"}, TCase{46023.4, "2026-01-01 09:36:00"}, // not exact in binary
           TCase{0, "1899-12-30 00:00:00"}, TCase{1.25, "1899-12-31 06:00:00"}, TCase{45351.5, "2024-02-29 12:00:00"},
           TCase{45000.999999999, "2023-03-16 00:00:00"}, // rounds up into the next day
       })
    EXPECT_EQ(Quorvex::FormatRunTime(c.When), c.Text) << c.When;
  EXPECT_EQ(Quorvex::FormatSourceHash(0xAB), "00000000000000ab");
  EXPECT_EQ(Quorvex::FormatSourceHash(0xFEDCBA9876543210ull), "fedcba9876543210");
}

TEST(HistoryText, HistoryLinesGroupRunsByProjectInAlignedColumns) {
  const std::vector<TTestRun> runs = {
      {"/p/Calc.dproj", 46023.375, "D\u00e9bug", P, 12, 0xAB},
      {"/p/Other.lpi", 46023.4, "Release", F, 1500, 0xAB},
      {"/p/Calc.dproj", 46023.5, "Release", F, 2500, 0xAB},
      {"/p/Calc.dproj", 46024, "", S, 0, 0xAB},
  };
  // The accented letter takes two bytes but one column, so the padding counts characters. An empty
  // configuration and a duration of 0 leave their columns blank. Calc.dproj is flaky because it
  // passed and failed on one hash.
  const std::vector<std::string> expected = {
      "Calc.TTests.TestAdd in /p/Calc.dproj: 3 runs, flaky \u2713\u2717-",
      "  2026-01-01 09:00:00  D\u00e9bug    \u2713 Passed       12ms  00000000000000ab",
      "  2026-01-01 12:00:00  Release  \u2717 Failed   2s 500ms  00000000000000ab",
      "  2026-01-02 00:00:00           - Skipped            00000000000000ab",
      "Calc.TTests.TestAdd in /p/Other.lpi: 1 run \u2717",
      "  2026-01-01 09:36:00  Release  \u2717 Failed   1500ms  00000000000000ab",
  };
  EXPECT_EQ(Quorvex::HistoryLines("Calc.TTests.TestAdd", runs), expected);
  EXPECT_EQ(Quorvex::HistoryLines("Calc.TTests.TestAdd", {}),
            std::vector<std::string>{"Calc.TTests.TestAdd: no runs recorded"});
}

} // namespace
