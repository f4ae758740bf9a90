// The engine's poll of "is the test executable running" (the window's running timer and the continuous-run timers
// call it) on a machine with 500 extra idle processes. Only processes whose executable file name matches the test
// executable's are inspected further, so the cost is one process snapshot.
#include "Quorvex.Utils.h"

#include "System/Processes.h"
#include "System/SysUtils.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 500 idle processes started from a copy of sleep, and one more started from the test executable's path.
class TBusyMachine {
public:
  TBusyMachine() : FDir(fs::temp_directory_path() / ("quorvex-bench-engine-" + std::to_string(getpid()))) {
    fs::remove_all(FDir);
    fs::create_directories(FDir / "idle");
    fs::create_directories(FDir / "project");
    fs::copy_file("/bin/sleep", FDir / "idle" / "quorvex-idle");
    fs::copy_file("/bin/sleep", FDir / "project" / "Tests");
    for (int i = 0; i < 500; ++i)
      FPids.push_back(System::LaunchProcess((FDir / "idle" / "quorvex-idle").string(), {"3600"}, true));
    FPids.push_back(System::LaunchProcess(RunningTarget(), {"3600"}, true));
  }
  ~TBusyMachine() {
    for (int pid : FPids)
      System::TerminateProcess(pid);
    for (int pid : FPids)
      System::WaitForProcess(pid);
    fs::remove_all(FDir);
  }
  std::string RunningTarget() const { return (FDir / "project" / "Tests").string(); }
  // Same file name as the running target, another directory: matches by name, not by path.
  std::string OtherTarget() const { return (FDir / "elsewhere" / "Tests").string(); }
  // A target whose file name no process has.
  std::string IdleTarget() const { return (FDir / "project" / "NotStarted").string(); }

private:
  fs::path FDir;
  std::vector<int> FPids;
};

TBusyMachine &Machine() {
  static TBusyMachine machine;
  return machine;
}

// Arg 0: nothing of that name runs; 1: the target runs; 2: a process of that name runs from another path.
void BM_IsProcessRunning(benchmark::State &state) {
  const TBusyMachine &machine = Machine();
  const std::string target = state.range(0) == 0   ? machine.IdleTarget()
                             : state.range(0) == 1 ? machine.RunningTarget()
                                                   : machine.OtherTarget();
  bool running = false;
  for (auto _ : state) {
    running = Quorvex::IsProcessRunning(target);
    benchmark::DoNotOptimize(running);
  }
  if (running != (state.range(0) == 1))
    state.SkipWithError("IsProcessRunning gave the wrong answer");
  // Processes whose image path a poll reads: those that match by file name.
  const std::string name = fs::path(target).filename().string();
  std::size_t inspected = 0;
  std::size_t processes = 0;
  for (const auto &entry : System::CreateProcessSnapshot()) {
    ++processes;
    inspected += System::SameText(entry.ExeFile, name) ? 1 : 0;
  }
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["inspected"] = static_cast<double>(inspected);
}
BENCHMARK(BM_IsProcessRunning)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
