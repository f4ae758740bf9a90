// The listener in a terminal: what `quorvex serve` and the program quorvex-serve run. Both take the same options and
// show the same picture; they differ in their name (in the usage text and before every message), in how they
// answer --help and a usage error, and in their exit statuses (TServeProgram), since each keeps its own.
//
// Serve starts the listener on the configured port range, writes QuorvexSettings.ini into the directory given on
// the command line, and shows what arrives -- the results by type and by fixture, the status line and the progress
// -- as plain text that refreshes as results come in, until it is interrupted (SIGINT, SIGTERM). On a terminal the
// picture is redrawn in place at most ten times a second; otherwise the status line is printed whenever it changes
// and the whole picture after every finished run. Drawing happens only on the redraw timer, so a burst of results
// costs one drawing per tick whatever its size.
//
// Settings come from the registry store ($XDG_CONFIG_HOME/quorvex/registry.db), key
// "\Software\Quorvex\Console\Quorvex"; the options override them for this run.
//
// Serve blocks SIGINT and SIGTERM in the calling thread before it starts any thread of its own: it must be called
// before the process has started others, so that every thread inherits the mask.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Console {

// A command line that serve cannot take: says what was wrong.
struct EServeUsage : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct TServeOptions {
  std::string Directory;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> Ports;
  std::optional<std::string> Host;
  bool Progress = false;
  bool ExitAfterFinished = false;
  unsigned TimeoutSeconds = 0;
  bool Quiet = false;
  bool Help = false; // --help or -h: nothing else is checked
};

// The options of a command line (without the program's name). Throws EServeUsage.
TServeOptions ParseServeOptions(const std::vector<std::string> &args);

// How a program presents serve.
struct TServeProgram {
  std::string Name;     // "quorvex serve", "quorvex-serve"
  int ExitFailed = 1;   // the listener did not start
  int ExitTimedOut = 3; // --exit-after-finished, and the time ran out first
};

// "usage: <name> [options] DIRECTORY" and what the options are.
std::string ServeUsage(const std::string &name);

// Listens and shows until stopped; 0 when stopped by a signal, the time-out, or (with --exit-after-finished) the end
// of a run. Other errors (the directory cannot be made, the settings cannot be read) are thrown.
int Serve(const TServeOptions &options, const TServeProgram &program);

} // namespace Console
