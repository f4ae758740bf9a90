// quorvex run PROJECT: one run of all tests; the exit status says how it went, the failures are printed as the window
// shows them (grouped and filtered as asked), and a JUnit report is written when asked for.
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>

#include "Commands.h"
#include "ConsoleHost.h"
#include "JUnitReport.h"
#include "ReportReader.h"
#include "RunSelection.h"
#include "RunView.h"
#include "System/ScopeGuard.h"
#include "Vcl/Classes.h"

namespace Console {

namespace {

constexpr const char *RunUsage =
    "usage: quorvex run PROJECT [--junit FILE] [--filter REGEX] [--group-by type|fixture] [--affected FILE...]\n"
    "                   [--failed-first] [--plugin LIBRARY]\n"
    "  PROJECT           a .dproj, .groupproj or Lazarus .lpi file\n"
    "  --junit FILE      after the run, write it to FILE as JUnit XML: a test suite per fixture, every test of the\n"
    "                    run with its time, failures and errors with their message and place, skipped tests\n"
    "  --filter REGEX    show only the tests whose names match REGEX (ignoring case), as the window's filter does:\n"
    "                    by type the fixture and test name (TCalcTests.TestAdd), by fixture the whole name\n"
    "                    (CalcTests.TCalcTests.TestAdd). Every test still runs and counts in the summary, the exit\n"
    "                    status and the JUnit file; the filter decides which failures are printed\n"
    "  --group-by type|fixture\n"
    "                    print the failures by result type (the default) or by fixture, as the window groups them\n"
    "  --affected FILE...\n"
    "                    run only the tests that a change of these source files can reach through the uses clauses\n"
    "                    and include files of the project's units (all tests when a file is no source of the project)\n"
    "  --failed-first    run the tests that failed in the project's last recorded run first, then all tests\n"
    "  --plugin LIBRARY  the plug-in (default: libQuorvex290.so beside this program or in ../lib)\n"
    "Exit status: 0 nothing failed, 1 a test failed or raised, 2 the build failed, 3 a usage or project error\n"
    "(or the JUnit file could not be written), 4 the test process crashed or did not finish its run.\n";

struct TRunArgs {
  std::string Project, Plugin, JUnitFile;
  std::optional<std::string> Filter;
  std::optional<TGrouping> Grouping;
  std::vector<std::string> Affected;
  bool FailedFirst = false;
};

bool IsProjectFile(const std::string &name) {
  for (const char *extension : {".dproj", ".groupproj", ".lpi"})
    if (name.ends_with(extension))
      return true;
  return false;
}

// The report's file must be one that can be written: its directory is there, and it is no directory itself. Told
// before the run rather than after it.
void CheckReportFile(const std::string &fileName) {
  namespace fs = std::filesystem;
  const fs::path path(fileName);
  const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(directory, ec))
    throw TUsageError("--junit " + fileName + ": there is no directory " + directory.string());
  if (fs::is_directory(path, ec))
    throw TUsageError("--junit " + fileName + ": that is a directory");
}

// The tests whose outcome changed over the same sources, from the history the plug-in keeps; a history that cannot
// be read only costs these lines.
void PrintFlaky(const std::string &projectFile) {
  try {
    for (const std::string &line : FlakyLines(projectFile))
      std::cout << Escaped(line) << "\n";
  } catch (const std::exception &e) {
    std::cerr << "quorvex: the run history cannot be read: " << Escaped(e.what()) << "\n";
  }
}

// The run in a session of the plug-in; projectFile names the project for the history.
int RunInSession(const TRunArgs &args, std::string &projectFile) {
  TSession session(args.Project, args.Plugin);
  projectFile = ProjectFileName(session);
  Vcl::TAction &runAll = session.Action("actRunAllTests");
  if (!runAll.Enabled())
    throw TUsageError(args.Project + " is no test project (its base configuration does not define QUORVEX)");
  session.ProgressOnForSession();
  if (args.Grouping)
    ChooseGrouping(session, *args.Grouping);

  // Some tests first, or alone: what a change can reach, what failed last time.
  std::set<std::string> first;
  if (!args.Affected.empty()) {
    const TAffected affected = AffectedTests(session, args.Affected);
    if (affected.RunAll) {
      std::cout << "quorvex: all tests run: " << Escaped(affected.Reason) << "\n";
    } else if (affected.Tests.empty()) {
      std::cout << "quorvex: nothing to run: " << Escaped(affected.Reason) << "\n";
      return ExitPassed;
    } else {
      first = affected.Tests;
    }
  } else if (args.FailedFirst) {
    first = LastFailedTests(session);
  }
  if (!first.empty()) {
    std::cout << "quorvex: " << first.size() << (args.FailedFirst ? " failed last time, run first" : " affected")
              << "\n";
    if (const auto outcome = RunTests(session, first)) {
      if (outcome->BuildFailed || args.Affected.size() > 0) {
        if (!outcome->BuildFailed)
          PrintShownFailures(session);
        const int result = RunExitStatus(session, *outcome);
        if (!args.JUnitFile.empty())
          JUnit::WriteJUnitReport(ReadRunReport(session, std::filesystem::path(args.Project).stem().string()),
                                  args.JUnitFile);
        return result;
      }
      PrintShownFailures(session);
    }
  }

  // "Run all" clears the results and with them the filter edit: the filter is typed once the run has begun, and
  // the user's choice to show the edit or not comes back before the window saves it.
  bool filterShownHere = false;
  System::TScopeGuard hideFilter([&] {
    try {
      if (filterShownHere)
        HideFilter(session);
    } catch (...) {
      // Nothing to tell anybody while the run ends.
    }
  });
  const TRunOutcome outcome = RunToEnd(session, [&] {
    runAll.Execute();
    if (args.Filter)
      TypeFilter(session, *args.Filter, filterShownHere);
  });
  if (!outcome.BuildFailed)
    PrintShownFailures(session);
  const int result = RunExitStatus(session, outcome);
  // Also after a failed build or a crash: the file then says what the window has, and no earlier run's report stays.
  if (!args.JUnitFile.empty())
    JUnit::WriteJUnitReport(ReadRunReport(session, std::filesystem::path(args.Project).stem().string()),
                            args.JUnitFile);
  return result;
}

int Run(const TRunArgs &args) {
  std::string projectFile;
  const int result = RunInSession(args, projectFile);
  // Once the plug-in has gone, its history holds this run too (the window writes it on a worker it joins).
  PrintFlaky(projectFile);
  return result;
}

} // namespace

int RunCommand(const std::vector<std::string> &args) {
  TRunArgs run;
  // An option's value: the next argument, whatever it looks like (a pattern may well begin with "-").
  auto value = [&](std::size_t &i, const char *what) -> const std::string & {
    if (i + 1 >= args.size())
      throw TUsageError(args[i] + " needs " + what);
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--plugin")
      run.Plugin = value(i, "the plug-in library");
    else if (args[i] == "--junit")
      run.JUnitFile = value(i, "the file to write the report to");
    else if (args[i] == "--filter")
      run.Filter = value(i, "a regular expression");
    else if (args[i] == "--group-by")
      run.Grouping = ParseGrouping(value(i, "\"type\" or \"fixture\""));
    else if (args[i] == "--affected") {
      // The files up to the next option; a project file among them, while none is given, is the project.
      const std::size_t before = run.Affected.size();
      while (i + 1 < args.size() && !args[i + 1].starts_with("-")) {
        const std::string &file = args[++i];
        if (run.Project.empty() && IsProjectFile(file))
          run.Project = file;
        else
          run.Affected.push_back(file);
      }
      if (run.Affected.size() == before)
        throw TUsageError("--affected needs the files that changed");
    } else if (args[i] == "--failed-first")
      run.FailedFirst = true;
    else if (args[i] == "--help" || args[i] == "-h") {
      std::cout << RunUsage;
      return ExitPassed;
    } else if (!args[i].starts_with("-") && run.Project.empty())
      run.Project = args[i];
    else
      throw TUsageError("unexpected argument \"" + args[i] + "\"");
  }
  if (run.Project.empty())
    throw TUsageError("run: no project given");
  if (!run.Affected.empty() && run.FailedFirst)
    throw TUsageError("--affected and --failed-first do not go together");
  if (run.Filter)
    CheckFilter(*run.Filter);
  if (!run.JUnitFile.empty())
    CheckReportFile(run.JUnitFile);
  return Run(run);
}

const char *RunCommandUsage() { return RunUsage; }

} // namespace Console
