// quorvex run PROJECT: one run of all tests; the exit status says how it went.
#include <iostream>
#include <optional>

#include "Commands.h"
#include "ConsoleHost.h"
#include "Vcl/Classes.h"

namespace Console {

namespace {

constexpr const char *RunUsage = "usage: quorvex run PROJECT [--plugin LIBRARY]\n"
                                 "  PROJECT  a .dproj, .groupproj or Lazarus .lpi file\n"
                                 "  LIBRARY  the plug-in (default: libQuorvex290.so beside this program or in ../lib)\n"
                                 "Exit status: 0 nothing failed, 1 a test failed or raised, 2 the build failed,\n"
                                 "3 a usage or project error, 4 the test process crashed or did not finish its run.\n";

struct TRunArgs {
  std::string Project, Plugin;
};

int Run(const TRunArgs &args) {
  TSession session(args.Project, args.Plugin);
  Vcl::TAction &runAll = session.Action("actRunAllTests");
  if (!runAll.Enabled())
    throw TUsageError(args.Project + " is no test project (its base configuration does not define QUORVEX)");
  session.ProgressOnForSession();

  Host::THostIde &ide = session.Ide();
  Vcl::TAsioLoop &loop = session.Loop();
  Vcl::TLabel &status = session.Status();
  bool buildFailed = false;
  std::optional<Host::TTestProcess> ended;
  std::uint64_t endedAt = 0;
  ide.Build().OnCompiled = [&](const Host::TCompileResult &result) {
    for (const auto &m : result.Messages)
      std::cerr << Escaped(m.FileName) << "(" << m.Line << "," << m.Column << ") " << Host::KindText(m.Kind) << ": "
                << Escaped(m.Text) << "\n";
    if (!result.Succeeded) {
      buildFailed = true;
      if (!result.Error.empty())
        std::cerr << "quorvex: " << Escaped(result.Error) << "\n";
      loop.Stop();
    }
  };
  ide.Build().OnProcessEnded = [&](const Host::TTestProcess &process) {
    ended = process;
    endedAt = loop.Clock().GetTickCount64();
  };
  std::string lastStatus;
  Vcl::TTimer watch(loop);
  watch.SetInterval(50);
  watch.OnTimer = [&] {
    if (status.Caption() != lastStatus) {
      lastStatus = status.Caption();
      if (!lastStatus.empty())
        std::cout << Escaped(lastStatus) << std::endl;
    }
    // The run is over when the process has gone and what it sent is on screen (or a while has passed without it).
    if (ended && (ParseSummary(lastStatus) || loop.Clock().GetTickCount64() - endedAt > 2000))
      loop.Stop();
  };
  runAll.Execute();
  loop.Run();

  if (buildFailed) {
    std::cout << "quorvex: the build failed\n";
    return ExitBuildFailed;
  }
  PrintFailures(session.ResultsTree());
  const auto summary = ParseSummary(status.Caption());
  const bool crashed = !ended || (ended->Exit && ended->Exit->Kind == Host::TProcessExit::TKind::Signaled) ||
                       !summary || status.Caption().find("crashed") != std::string::npos;
  if (crashed) {
    std::cout << "quorvex: the test process "
              << (ended && ended->Exit ? Host::DescribeExit(*ended->Exit) : std::string("did not end"))
              << " without finishing its run\n";
    return ExitCrashed;
  }
  return summary->Failed > 0 ? ExitFailed : ExitPassed;
}

} // namespace

int RunCommand(const std::vector<std::string> &args) {
  TRunArgs run;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--plugin" && i + 1 < args.size())
      run.Plugin = args[++i];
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
  return Run(run);
}

const char *RunCommandUsage() { return RunUsage; }

} // namespace Console
