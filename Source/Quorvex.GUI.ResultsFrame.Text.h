// The results frame's pure text functions: the duration of a cell, the place a failed assertion names, and
// the fixture path under which the fixture tree files a result. No state, no trees.
#pragma once

#include "Quorvex.TestResult.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvex {

// What ParseAssertMessage finds in an assertion's message.
struct TAssertLocation {
  std::string FileName;
  int Line = 0;
};

// The place a failed assertion names: the line is the text after the last blank without its last two
// characters (0 when that is no number); the file is what follows the first "(" up to the last ",".
// Any text gives an answer; nothing here throws for the shape of the text.
TAssertLocation ParseAssertMessage(std::string_view message);

// The duration cell: empty for Skipped and Running; otherwise the milliseconds, taken as an unsigned 32-bit
// number, as "<1ms", "%dms" up to 2000, "%ds %dms" up to 120000, else "%dmin %ds %dms".
std::string FormatDuration(TResultType type, std::int32_t duration);

// The fixture path of a result: its dotted path split at every "." (empty segments kept), else, when that
// gives no segment or a first one that is blank, its class name alone. The views point into the result.
// Costs the path's length.
std::vector<std::string_view> FixtureSegments(const TTestResult &result);

// The title of a group of the results tree without its count: "Error", "Failed", "Warning", "Success",
// "Skipped", "Running".
std::string_view GroupTitle(TResultType type);

} // namespace Quorvex
