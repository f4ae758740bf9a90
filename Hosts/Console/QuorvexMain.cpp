// quorvex: the plug-in in a terminal. It loads the plug-in library like any IDE host, stands in for the IDE with the
// services of Hosts/Common (real project files, Free Pascal builds, the debugger, editor buffers over files), and
// drives the plug-in only through those services and the explorer window's actions.
//
//   quorvex run PROJECT [--plugin LIBRARY]    one run of all tests; the exit status says how it went
//
// Exit status of run: 0 nothing failed or raised, 1 a test failed or raised, 2 the build failed, 3 a usage or
// project error, 4 the test process crashed or ended without finishing its run.
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "HostIde.h"
#include "System/ScopeGuard.h"
#include "TerminalText.h"
#include "ToolsAPI/DockForm.h"
#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/ActnList.h"
#include "Vcl/ComCtrls.h"
#include "Vcl/StdCtrls.h"
#include "VirtualTrees/VirtualTrees.h"

namespace {

namespace fs = std::filesystem;

constexpr int ExitPassed = 0, ExitFailed = 1, ExitBuildFailed = 2, ExitUsage = 3, ExitCrashed = 4;

constexpr const char *Usage = "usage: quorvex run PROJECT [--plugin LIBRARY]\n"
                              "  PROJECT  a .dproj, .groupproj or Lazarus .lpi file\n"
                              "  LIBRARY  the plug-in (default: libQuorvex290.so beside this program or in ../lib)\n";

struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Escaped(const std::string &text) { return QuorvexServe::TerminalText(text); }

// The plug-in library: given, else beside this program, else where an installation or the build tree keeps it.
std::string FindPlugin(const std::string &given) {
  if (!given.empty())
    return given;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec).parent_path();
  for (const fs::path &candidate : {self / "libQuorvex290.so", self / ".." / "lib" / "libQuorvex290.so",
                                    self / ".." / ".." / "Source" / "libQuorvex290.so"})
    if (fs::exists(candidate, ec))
      return candidate.lexically_normal().string();
  throw TUsageError("the plug-in library libQuorvex290.so was not found beside " + self.string() +
                    " (give it with --plugin)");
}

// The loaded plug-in: started through its wizard entry point, ended through the terminate procedure it handed back.
class TPlugin {
public:
  explicit TPlugin(const std::string &path) : FHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!FHandle)
      throw TUsageError(std::string("cannot load the plug-in: ") + dlerror());
    auto init = reinterpret_cast<ToolsAPI::TWizardInitProc>(dlsym(FHandle, ToolsAPI::WizardEntryPoint));
    if (!init || !init(nullptr, nullptr, &FTerminate) || !FTerminate)
      throw TUsageError(path + ": the plug-in did not start");
  }
  ~TPlugin() {
    if (FTerminate)
      FTerminate();
    dlclose(FHandle);
  }
  TPlugin(const TPlugin &) = delete;
  TPlugin &operator=(const TPlugin &) = delete;

private:
  void *FHandle;
  ToolsAPI::TWizardTerminateProc FTerminate = nullptr;
};

// The controls of a window, depth first.
template <class F> void ForEachControl(Vcl::TControl &control, F &&visit) {
  visit(control);
  if (auto *container = dynamic_cast<Vcl::TWinControl *>(&control))
    for (std::size_t i = 0; i < container->ControlCount(); ++i)
      ForEachControl(container->Controls(i), visit);
}

template <class T> T *FindControl(Vcl::TControl &root, const std::string &name) {
  T *found = nullptr;
  ForEachControl(root, [&](Vcl::TControl &c) {
    if (!found && c.Name() == name)
      found = dynamic_cast<T *>(&c);
  });
  return found;
}

// A window's action, found as a user finds it: on a tool button.
Vcl::TAction *FindAction(Vcl::TControl &root, const std::string &name) {
  Vcl::TAction *found = nullptr;
  ForEachControl(root, [&](Vcl::TControl &c) {
    if (auto *button = dynamic_cast<Vcl::TToolButton *>(&c);
        button && !found && button->Action() && button->Action()->Name() == name)
      found = button->Action();
  });
  return found;
}

struct TSummary {
  int Tests = 0, Passed = 0, Failed = 0, Skipped = 0;
};

std::optional<TSummary> ParseSummary(const std::string &status) {
  static const std::regex summary(R"(^(\d+) tests \((\d+) passed, (\d+) failed, (\d+) skipped\))");
  std::smatch m;
  if (!std::regex_search(status, m, summary))
    return std::nullopt;
  return TSummary{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// The failed and erroneous tests with their messages, from the by-type tree as it shows them.
void PrintFailures(VirtualTrees::TBaseVirtualTree &tree) {
  for (VirtualTrees::TVirtualNode *group = tree.GetFirst(); group; group = group->NextSibling) {
    const std::string caption = tree.GetText(group, 0);
    if (!(caption.starts_with("Error") || caption.starts_with("Failed")) || !group->FirstChild)
      continue;
    std::cout << Escaped(caption) << "\n";
    for (VirtualTrees::TVirtualNode *test = group->FirstChild; test; test = test->NextSibling) {
      std::cout << "  " << Escaped(tree.GetText(test, 0)) << "\n";
      for (VirtualTrees::TVirtualNode *line = test->FirstChild; line; line = line->NextSibling)
        std::cout << "      " << Escaped(tree.GetText(line, 0)) << "\n";
    }
  }
}

int Run(const std::string &project, const std::string &pluginPath) {
  Host::THostIde ide("Console",
                     [](const std::string &message) { std::cerr << "quorvex: " << Escaped(message) << "\n"; });
  ide.Publish();
  TPlugin plugin(FindPlugin(pluginPath));
  try {
    ide.OpenProject(project);
  } catch (const std::exception &e) {
    throw TUsageError(e.what());
  }
  ToolsAPI::TDockableForm *form = ide.FindForm("QuorvexForm");
  if (!form)
    throw TUsageError("the plug-in made no explorer window");
  Vcl::TAction *runAll = FindAction(*form, "actRunAllTests");
  auto *status = FindControl<Vcl::TLabel>(*form, "StatusLabel");
  auto *tree = FindControl<VirtualTrees::TBaseVirtualTree>(*form, "ResultsTree");
  if (!runAll || !status || !tree)
    throw TUsageError("the explorer window lacks its run command, status line or results tree");
  if (!runAll->Enabled())
    throw TUsageError(project + " is no test project (its base configuration does not define QUORVEX)");
  // Results one by one, so that a process that dies mid-run has reported what it ran; the user's own choice comes
  // back before the window saves its state.
  Vcl::TAction *showProgress = FindAction(*form, "actShowProgress");
  const bool progressWas = showProgress && showProgress->Checked();
  if (showProgress && !progressWas)
    showProgress->Execute();
  const System::TScopeGuard restoreProgress([&] {
    if (showProgress && showProgress->Checked() != progressWas)
      showProgress->Execute();
  });

  Vcl::TAsioLoop &loop = ide.Loop();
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
    if (status->Caption() != lastStatus) {
      lastStatus = status->Caption();
      if (!lastStatus.empty())
        std::cout << Escaped(lastStatus) << std::endl;
    }
    // The run is over when the process has gone and what it sent is on screen (or a while has passed without it).
    if (ended && (ParseSummary(lastStatus) || loop.Clock().GetTickCount64() - endedAt > 2000))
      loop.Stop();
  };
  runAll->Execute();
  loop.Run();

  if (buildFailed) {
    std::cout << "quorvex: the build failed\n";
    return ExitBuildFailed;
  }
  PrintFailures(*tree);
  const auto summary = ParseSummary(status->Caption());
  const bool crashed = !ended || (ended->Exit && ended->Exit->Kind == Host::TProcessExit::TKind::Signaled) ||
                       !summary || status->Caption().find("crashed") != std::string::npos;
  if (crashed) {
    std::cout << "quorvex: the test process "
              << (ended && ended->Exit ? Host::DescribeExit(*ended->Exit) : std::string("did not end"))
              << " without finishing its run\n";
    return ExitCrashed;
  }
  return summary->Failed > 0 ? ExitFailed : ExitPassed;
}

} // namespace

int main(int argc, char **argv) {
  mallopt(M_ARENA_MAX, 4); // connection threads' arenas are never given back
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
      std::cout << Usage;
      return args.empty() ? ExitUsage : ExitPassed;
    }
    if (args[0] != "run")
      throw TUsageError("unknown command \"" + args[0] + "\"");
    std::string project, plugin;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--plugin" && i + 1 < args.size())
        plugin = args[++i];
      else if (args[i] == "--help" || args[i] == "-h") {
        std::cout << Usage;
        return ExitPassed;
      } else if (!args[i].starts_with("-") && project.empty())
        project = args[i];
      else
        throw TUsageError("unexpected argument \"" + args[i] + "\"");
    }
    if (project.empty())
      throw TUsageError("run: no project given");
    return Run(project, plugin);
  } catch (const TUsageError &e) {
    std::cerr << "quorvex: " << Escaped(e.what()) << "\n" << Usage;
    return ExitUsage;
  } catch (const std::exception &e) {
    std::cerr << "quorvex: " << Escaped(e.what()) << "\n";
    return ExitUsage;
  }
}
