// quorvex: the plug-in in a terminal. It loads the plug-in library like any IDE host, stands in for the IDE with the
// services of Hosts/Common (real project files, Free Pascal builds, the debugger, editor buffers over files), and
// drives the plug-in only through those services and the explorer window's actions. Only serve is different: it
// is the listener and the window themselves, linked in, showing what test processes started elsewhere report.
//
//   quorvex run PROJECT      one run of all tests; the exit status says how it went
//   quorvex serve DIRECTORY  listen and show what test processes report
//   quorvex at FILE:LINE PROJECT  the test at that line, under the debugger
//   quorvex COMMAND --help   what a command takes
#include <csignal>
#include <iostream>
#include <malloc.h>
#include <string>
#include <vector>

#include "Commands.h"
#include "ConsoleHost.h"

namespace {

struct TCommand {
  const char *Name;
  int (*Main)(const std::vector<std::string> &);
  const char *(*Usage)();
};

const TCommand Commands[] = {
    {"run", Console::RunCommand, Console::RunCommandUsage},
    {"serve", Console::ServeCommand, Console::ServeCommandUsage},
    {"at", Console::AtCommand, Console::AtCommandUsage},
    {"watch", Console::WatchCommand, Console::WatchCommandUsage},
    {"history", Console::HistoryCommand, Console::HistoryCommandUsage},
};

void PrintUsage(std::ostream &out) {
  out << "usage: quorvex COMMAND [ARGUMENTS]   (quorvex COMMAND --help: what it takes)\n";
  for (const TCommand &command : Commands)
    out << "\n" << command.Usage();
}

} // namespace

int main(int argc, char **argv) {
  mallopt(M_ARENA_MAX, 4); // connection threads' arenas are never given back
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    PrintUsage(args.empty() ? std::cerr : std::cout);
    return args.empty() ? Console::ExitUsage : Console::ExitPassed;
  }
  const TCommand *command = nullptr;
  for (const TCommand &c : Commands)
    if (args[0] == c.Name)
      command = &c;
  if (!command) {
    std::cerr << "quorvex: unknown command \"" << Console::Escaped(args[0]) << "\"\n";
    PrintUsage(std::cerr);
    return Console::ExitUsage;
  }
  try {
    return command->Main({args.begin() + 1, args.end()});
  } catch (const Console::TUsageError &e) {
    std::cerr << "quorvex " << command->Name << ": " << Console::Escaped(e.what()) << "\n" << command->Usage();
    return Console::ExitUsage;
  } catch (const std::exception &e) {
    std::cerr << "quorvex " << command->Name << ": " << Console::Escaped(e.what()) << "\n";
    return Console::ExitUsage;
  }
}
