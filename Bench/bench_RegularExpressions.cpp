// The results window's text filter: one pattern tried against every test name.
#include "System/RegularExpressions.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> &TestNames() {
  // Built once, on the first call, which the benchmark makes before its timed loop.
  static const std::vector<std::string> names = [] {
    static const char *const Units[] = {"Quorvex.Tests.Parser", "Billing.Core.Tests", "App.Ünicode.Tests"};
    std::vector<std::string> v;
    v.reserve(80000);
    for (int i = 0; i < 80000; ++i) {
      std::string name = Units[i % 3];
      name.append(".TFixture").append(std::to_string(i / 50)).append(".Test");
      name.append(i % 2 ? "CalculatesInvoice_" : "RejectsOrder_").append(std::to_string(i % 50));
      v.push_back(std::move(name));
    }
    return v;
  }();
  return names;
}

void BM_RegExFilterTestNames(benchmark::State &state) {
  const std::vector<std::string> &names = TestNames();
  // The pattern is compiled once, outside the timing. It matches the first unit (i % 3 == 0) with
  // an odd i whose i % 50 is 41, 43, 45, 47 or 49, for instance i = 45. That is five names in
  // every 150, 2 666 in all.
  const System::TRegEx filter("parser.*invoice_4", System::roIgnoreCase | System::roNotEmpty);
  std::size_t matches = 0;
  for (auto _ : state) {
    // Reset for each pass, so the counter reports the matches of one pass and not a running total.
    matches = 0;
    for (const std::string &name : names)
      matches += filter.IsMatch(name);
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_RegExFilterTestNames)->Unit(benchmark::kMillisecond);

} // namespace
