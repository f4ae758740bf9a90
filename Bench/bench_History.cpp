// The run history: recording a run of 10 000 tests into a project that is at its limit (so each record also prunes
// the oldest run and the names only it used), and reading every test's flaky mark and strip back in one query.
#include "Quorvex.History.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int Tests = 10000;
constexpr std::size_t Kept = 20;

class TBenchDir {
public:
  TBenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-bench-history-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      std::abort();
    FPath = pattern;
  }
  ~TBenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  std::string Store() const { return (FPath / "history.db").string(); }

private:
  std::filesystem::path FPath;
};

// Names as a project's tests have them; a fifth fail every other run, so some of them are flaky.
Quorvex::TRunRecord RunOf(int number) {
  Quorvex::TRunRecord run{
      46023.375 + number / 1440.0, "/home/dev/Projects/Billing/Tests/BillingTests.dproj", "Debug", {}};
  run.Tests.reserve(Tests);
  for (int t = 0; t < Tests; ++t) {
    const bool flips = t % 5 == 0 && number % 2 == 1;
    run.Tests.push_back({"Billing.Core.Tests.TInvoiceTests" + std::to_string(t / 40) + ".TestCalculatesInvoice_" +
                             std::to_string(t % 40),
                         flips ? Quorvex::TResultType::Failed : Quorvex::TResultType::Passed, t % 500,
                         0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(t / 400 + 1)});
  }
  return run;
}

void BM_HistoryRecordRun(benchmark::State &state) {
  TBenchDir dir;
  Quorvex::TRunHistory history(dir.Store(), Kept);
  int number = 0;
  while (number < static_cast<int>(Kept))
    history.RecordRun(RunOf(++number));
  for (auto _ : state) {
    state.PauseTiming();
    const Quorvex::TRunRecord run = RunOf(++number);
    state.ResumeTiming();
    history.RecordRun(run);
  }
  state.counters["tests"] = Tests;
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(dir.Store())) / (1024.0 * 1024.0);
}
BENCHMARK(BM_HistoryRecordRun)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HistoryProjectHistory(benchmark::State &state) {
  TBenchDir dir;
  Quorvex::TRunHistory history(dir.Store(), Kept);
  for (int number = 1; number <= static_cast<int>(Kept); ++number)
    history.RecordRun(RunOf(number));
  std::size_t flaky = 0;
  for (auto _ : state) {
    flaky = 0;
    for (const Quorvex::TTestHistory &test :
         history.ProjectHistory("/home/dev/Projects/Billing/Tests/BillingTests.dproj", 10))
      flaky += test.Flaky ? 1 : 0;
  }
  state.counters["rows"] = static_cast<double>(Tests * Kept);
  state.counters["flaky"] = static_cast<double>(flaky);
}
BENCHMARK(BM_HistoryProjectHistory)->Unit(benchmark::kMillisecond);

} // namespace
