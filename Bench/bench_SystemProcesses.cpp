// One poll of "is a process with this image path running" on a busy machine: a snapshot of every process, then
// the image path of those whose executable name matches. 500 idle processes of another program are added to
// what the machine runs.
#include "System/Processes.h"
#include "System/SysUtils.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <unistd.h>
#include <vector>

namespace {

class TIdleProcesses {
public:
  explicit TIdleProcesses(int count) {
    for (int i = 0; i < count; ++i)
      FPids.push_back(System::LaunchProcess("/bin/sleep", {"3600"}, true));
  }
  ~TIdleProcesses() {
    for (pid_t pid : FPids)
      kill(pid, SIGKILL);
    for (pid_t pid : FPids)
      System::WaitForProcess(pid);
  }

private:
  std::vector<pid_t> FPids;
};

void EnsureIdleProcesses() { static TIdleProcesses idle(500); }

void BM_ProcessSnapshot(benchmark::State &state) {
  EnsureIdleProcesses();
  std::size_t count = 0;
  for (auto _ : state) {
    auto entries = System::CreateProcessSnapshot();
    count = entries.size();
    benchmark::DoNotOptimize(entries.data());
  }
  state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(BM_ProcessSnapshot)->Unit(benchmark::kMillisecond);

// The path is not running; only this benchmark shares its file name, so one image path is read.
void BM_IsImagePathRunning(benchmark::State &state) {
  EnsureIdleProcesses();
  const std::string self = System::GetProcessImagePath(getpid());
  const std::string wanted = self + ".elsewhere/" + self.substr(self.rfind('/') + 1);
  const std::string name = wanted.substr(wanted.rfind('/') + 1);
  for (auto _ : state) {
    bool running = false;
    for (const System::TProcessEntry &entry : System::CreateProcessSnapshot())
      if (System::SameText(entry.ExeFile, name) &&
          System::SameText(System::GetProcessImagePath(entry.ProcessId), wanted)) {
        running = true;
        break;
      }
    benchmark::DoNotOptimize(running);
  }
}
BENCHMARK(BM_IsImagePathRunning)->Unit(benchmark::kMillisecond);

} // namespace
