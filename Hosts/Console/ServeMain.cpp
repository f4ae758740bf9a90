// quorvex-serve: the listener in a terminal (ServeProgram.h), the program that `quorvex serve` grew from. Scripts
// and benchmarks call it by this name, so it keeps its exit statuses and its answers to --help and a wrong
// command line.
#include <iostream>
#include <malloc.h>
#include <string>
#include <vector>

#include "ServeProgram.h"
#include "TerminalText.h"

namespace {

constexpr int ExitFailed = 1; // the listener did not start, or the configuration could not be written
constexpr int ExitUsage = 2;  // also for --help: the usage goes to standard error
constexpr int ExitTimedOut = 3;
constexpr const char *Name = "quorvex-serve";

} // namespace

int main(int argc, char **argv) {
  // Every connection thread would otherwise get a malloc arena of its own, which glibc never gives back: after a
  // flood of results the process would keep hundreds of megabytes it no longer uses.
  mallopt(M_ARENA_MAX, 4);
  Console::TServeOptions options;
  try {
    options = Console::ParseServeOptions({argv + 1, argv + argc});
  } catch (const Console::EServeUsage &e) {
    std::cerr << Name << ": " << QuorvexServe::TerminalText(e.what()) << "\n" << Console::ServeUsage(Name);
    return ExitUsage;
  }
  if (options.Help) {
    std::cerr << Console::ServeUsage(Name);
    return ExitUsage;
  }
  try {
    return Console::Serve(options, {Name, ExitFailed, ExitTimedOut});
  } catch (const std::exception &e) {
    std::cerr << Name << ": " << QuorvexServe::TerminalText(e.what()) << std::endl;
    return ExitFailed;
  }
}
