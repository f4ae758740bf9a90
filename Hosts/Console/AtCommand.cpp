// quorvex at FILE:LINE PROJECT: the test at that line, under the debugger, as the explorer window's "Debug test at
// cursor" does it: the file opens in the host's editor with the cursor on the line, and the window's action finds
// the test method there, runs that one test under gdb and shows its result; a crash carries gdb's backtrace.
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "Commands.h"
#include "ConsoleHost.h"
#include "System/ScopeGuard.h"
#include "System/SysUtils.h"
#include "Vcl/Classes.h"

namespace Console {

namespace {

namespace fs = std::filesystem;

constexpr const char *AtUsage =
    "usage: quorvex at FILE:LINE PROJECT [--plugin LIBRARY]\n"
    "  Runs the test whose method holds LINE of FILE under the debugger (gdb), as the window's\n"
    "  \"Debug test at cursor\" does, and shows its result; a crash shows the debugger's backtrace.\n"
    "  FILE     a unit of the project's tests; LINE counts from 1\n"
    "  PROJECT  a .dproj, .groupproj or Lazarus .lpi file\n"
    "  LIBRARY  the plug-in (default: libQuorvex290.so beside this program or in ../lib)\n"
    "Exit status: 0 the test passed, 1 it failed or raised, 2 the build failed, 3 a usage or project error\n"
    "(also when no test method holds the line), 4 the test process crashed or did not finish its run.\n";

struct TAtArgs {
  std::string File;
  int Line = 0;
  std::string Project, Plugin;
};

// "FILE:LINE", split at its last colon (a file name may hold colons of its own).
void ReadLocation(const std::string &location, TAtArgs &at) {
  const std::size_t colon = location.rfind(':');
  const auto line = colon == std::string::npos ? std::nullopt
                                               : System::TryParseInt<int>(std::string_view(location).substr(colon + 1));
  if (!line || *line < 1 || colon == 0)
    throw TUsageError("expected FILE:LINE with a line from 1 on, got \"" + location + "\"");
  at.File = location.substr(0, colon);
  at.Line = *line;
}

std::size_t LineCount(const std::string &text) {
  std::size_t lines = 0;
  for (const char c : text)
    lines += c == '\n';
  return lines + (!text.empty() && text.back() != '\n');
}

// Every result the by-type tree holds, under its group ("Success (1)"), with its message line by line.
void PrintResults(VirtualTrees::TBaseVirtualTree &tree) {
  for (VirtualTrees::TVirtualNode *group = tree.GetFirst(); group; group = group->NextSibling) {
    if (!group->FirstChild)
      continue;
    std::cout << Escaped(tree.GetText(group, 0)) << "\n";
    for (VirtualTrees::TVirtualNode *test = group->FirstChild; test; test = test->NextSibling) {
      std::cout << "  " << Escaped(tree.GetText(test, 0)) << "\n";
      for (VirtualTrees::TVirtualNode *message = test->FirstChild; message; message = message->NextSibling) {
        std::string text = tree.GetText(message, 0);
        while (text.ends_with('\n') || text.ends_with('\r'))
          text.pop_back();
        for (std::size_t start = 0; start <= text.size();) {
          std::size_t end = text.find('\n', start);
          if (end == std::string::npos)
            end = text.size();
          std::string_view line = std::string_view(text).substr(start, end - start);
          if (line.ends_with('\r'))
            line.remove_suffix(1);
          std::cout << "      " << Escaped(std::string(line)) << "\n";
          start = end + 1;
        }
      }
    }
  }
}

int At(const TAtArgs &args) {
  TSession session(args.Project, args.Plugin);
  Host::THostIde &ide = session.Ide();
  // The plug-in hears the file close while it is still loaded.
  const System::TScopeGuard closeFiles([&] {
    try {
      ide.Editor().CloseAll();
    } catch (...) {
      // A notifier that fails while the session ends has nobody to tell.
    }
  });
  Vcl::TAction &debugAtCursor = session.Action("actDebugTestAtCursor");
  if (!debugAtCursor.Enabled())
    throw TUsageError(args.Project + " is no test project (its base configuration does not define QUORVEX)");

  std::shared_ptr<Host::THostModule> module;
  try {
    module = ide.Editor().OpenModule(fs::absolute(args.File).lexically_normal().string());
  } catch (const Host::EHostEditorError &e) {
    throw TUsageError(e.what());
  }
  if (const std::size_t lines = LineCount(module->Text()); static_cast<std::size_t>(args.Line) > lines)
    throw TUsageError(args.File + " has " + std::to_string(lines) + " lines, not " + std::to_string(args.Line));
  ide.Editor().ShowModule(module);
  module->View()->SetCursorPos({1, args.Line});
  session.ProgressOnForSession();

  const TRunOutcome outcome = RunToEnd(session, [&] {
    debugAtCursor.Execute();
    // The window starts a build only when it found a test method at the cursor; a file it could not parse it has
    // said so already, through the host's message boxes. Exit status 3, as for a project error.
    if (!ide.Build().IsCompiling())
      throw std::runtime_error(args.File + ":" + std::to_string(args.Line) +
                               " is in no test method (the window found no test at the cursor)");
  });
  if (!outcome.BuildFailed)
    PrintResults(session.ResultsTree());
  return RunExitStatus(session, outcome);
}

} // namespace

int AtCommand(const std::vector<std::string> &args) {
  TAtArgs at;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--plugin" && i + 1 < args.size())
      at.Plugin = args[++i];
    else if (args[i] == "--help" || args[i] == "-h") {
      std::cout << AtUsage;
      return ExitPassed;
    } else if (!args[i].starts_with("-") && positional.size() < 2)
      positional.push_back(args[i]);
    else
      throw TUsageError("unexpected argument \"" + args[i] + "\"");
  }
  if (positional.size() < 2)
    throw TUsageError(positional.empty() ? "no FILE:LINE given" : "no project given");
  ReadLocation(positional[0], at);
  at.Project = positional[1];
  return At(at);
}

const char *AtCommandUsage() { return AtUsage; }

} // namespace Console
