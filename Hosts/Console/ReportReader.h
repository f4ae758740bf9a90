// The finished run read back from the explorer window into the JUnit model, as a host sees it: the fixture tree
// gives the suites (a fixture's full path is its chain of fixture nodes) and the cases (the name, the duration as the
// window shows it, the outcome by the role of the test's picture). What the cells do not show is taken as a user
// takes it, through the window's own commands on the shown fixture tree:
// - a message in full: the message line is copied (the window's copy command gives the whole text, where the line
//   shows at most 2000 characters); a message that has no line of its own (a skip's reason) comes from the test's
//   tooltip;
// - the place of a failure or an error: the test is opened from the tree, and the place is where the IDE's editor
//   was sent (file and line of its top view). Files opened so are closed again.
// Every test is read, the hidden ones too: the report is of the run, not of the filter.
#pragma once

#include <string>

#include "ConsoleHost.h"
#include "JUnitReport.h"

namespace Console {

// The window shows the fixture tree while it is read and the grouping it had afterwards.
JUnit::TReport ReadRunReport(TSession &session, std::string name);

} // namespace Console
