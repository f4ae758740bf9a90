// quorvex history TEST [--project PROJECT]: the kept runs of one test, from the run history the plug-in records
// (outcome, duration, the hash of the sources it can reach, and whether it is flaky). It reads the history's file
// itself, as `serve` runs the listener itself: no plug-in is loaded and nothing is run.
#include <filesystem>
#include <iostream>

#include "Commands.h"
#include "ConsoleHost.h"
#include "Quorvex.History.Text.h"
#include "Quorvex.History.h"

namespace Console {

namespace {

constexpr const char *HistoryUsage =
    "usage: quorvex history TEST [--project PROJECT]\n"
    "  TEST             the test's full name, Unit.Class.Method (letter case as recorded)\n"
    "  --project FILE   only its runs in that project (a .dproj, .groupproj or .lpi file)\n"
    "Prints every kept run of the test: when, configuration, outcome, duration and source hash, per project with\n"
    "its flaky mark and the strip of its outcomes. Exit status: 0, 3 a usage error or an unreadable history.\n";

} // namespace

int HistoryCommand(const std::vector<std::string> &args) {
  std::string test, project;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << HistoryUsage;
      return ExitPassed;
    }
    if (args[i] == "--project") {
      if (i + 1 >= args.size())
        throw TUsageError("--project needs a project file");
      project = std::filesystem::absolute(args[++i]).lexically_normal().string();
    } else if (!args[i].starts_with("-") && test.empty())
      test = args[i];
    else
      throw TUsageError("unexpected argument \"" + args[i] + "\"");
  }
  if (test.empty())
    throw TUsageError("no test given");
  std::vector<Quorvex::TTestRun> runs;
  // Asking creates nothing: without a history file there are no runs.
  const std::string store = Quorvex::TRunHistory::DefaultStorePath();
  std::error_code ec;
  if (std::filesystem::exists(store, ec)) {
    try {
      Quorvex::TRunHistory history(store);
      runs = history.TestRuns(test, project);
    } catch (const std::exception &e) {
      throw TUsageError(e.what());
    }
  }
  for (const std::string &line : Quorvex::HistoryLines(test, runs))
    std::cout << Escaped(line) << "\n";
  return ExitPassed;
}

const char *HistoryCommandUsage() { return HistoryUsage; }

} // namespace Console
