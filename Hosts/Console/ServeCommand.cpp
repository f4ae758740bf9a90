// quorvex serve DIRECTORY: the listener in a terminal (ServeProgram.h) as a command of quorvex. Its exit statuses
// are quorvex's: 3 for a usage error and for a listener that cannot start, 4 when --exit-after-finished saw no run
// finish before the time-out.
#include <iostream>
#include <string>

#include "Commands.h"
#include "ConsoleHost.h"
#include "ServeProgram.h"

namespace Console {

namespace {
const std::string &Usage() {
  static const std::string usage = ServeUsage("quorvex serve");
  return usage;
}
} // namespace

int ServeCommand(const std::vector<std::string> &args) {
  TServeOptions options;
  try {
    options = ParseServeOptions(args);
  } catch (const EServeUsage &e) {
    throw TUsageError(e.what());
  }
  if (options.Help) {
    std::cout << Usage();
    return ExitPassed;
  }
  return Serve(options, {"quorvex serve", ExitUsage, ExitCrashed});
}

const char *ServeCommandUsage() { return Usage().c_str(); }

} // namespace Console
