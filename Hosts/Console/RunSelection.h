// Which tests `quorvex run` runs first or alone, and running just those through the window: the tests that a change
// of some files can reach (the uses graph of the project's sources), and the tests that failed in the project's last
// recorded run (the run history). Tests are named in full, Unit.Class.Method.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ConsoleHost.h"

namespace Console {

// The test names a change of `files` can reach. An empty result with a reason: every test must run instead (a file
// the graph does not know, a test unit whose tests it cannot list), or none is reached.
struct TAffected {
  std::set<std::string> Tests;
  bool RunAll = false;
  std::string Reason; // why all, or why none
};
TAffected AffectedTests(TSession &session, const std::vector<std::string> &files);

// The tests whose last recorded outcome in the project was a failure or an error.
std::set<std::string> LastFailedTests(TSession &session);

// The project's flaky tests as the terminal shows them, one line each: the mark, the name and the strip of the last
// outcomes ("flaky ✓✗✓✓  Unit.TFixture.TestName"). None without a history.
std::vector<std::string> FlakyLines(const std::string &projectFile);

// The file name of the session's active project, as the plug-in records it in the history.
std::string ProjectFileName(TSession &session);

// Runs the named tests alone, as a user does: the tests are listed first (a discovery run) when the window knows
// none, then checked in the fixture tree and run with "Run selected". Returns the outcome of that run, or nullopt
// when none of the names is a test the window lists (nothing ran then).
std::optional<TRunOutcome> RunTests(TSession &session, const std::set<std::string> &names);

} // namespace Console
