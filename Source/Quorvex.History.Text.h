// What the terminal shows of the run history: a test's flaky mark and the strip of its last outcomes, and the
// lines of `quorvex history TEST`. Pure functions of what the history gave; texts from outside (names,
// configurations) are put in as they are, so the host escapes what it prints as it escapes every line.
#pragma once

#include "Quorvex.History.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvex {

// One character per outcome: "✓" Passed, "!" Warning, "✗" Failed, "E" Error, "-" Skipped, "?" Running (a test
// that did not finish).
std::string_view OutcomeGlyph(TResultType outcome);
// The outcomes oldest first, left to right: "✓✓✗✓".
std::string OutcomeStrip(const std::vector<TResultType> &outcomes);

// The hint beside a test: "flaky ✓✓✗✓" when flaky, the strip alone when not, empty without runs.
std::string HistoryHint(const TTestHistory &history);

// "2026-01-01 09:05:30", the clock's local date and time to the second.
std::string FormatRunTime(double when);
// Sixteen lower-case hex digits.
std::string FormatSourceHash(std::uint64_t hash);

// The lines of `quorvex history TEST` (without line ends) for the runs TestRuns gave, oldest first. Per project, in
// the order of its first run: a heading with the project, the number of runs, the flaky mark and the strip, then
// one line per run: time, configuration, outcome, duration and source hash, in aligned columns. Without runs, one
// line saying so.
std::vector<std::string> HistoryLines(std::string_view fullName, const std::vector<TTestRun> &runs);

} // namespace Quorvex
