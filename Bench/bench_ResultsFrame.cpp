// Entering results into the two result trees, filtering them, and the memory they take.
#include "BenchSupport.h"
#include "Quorvex.GUI.ResultsFrame.h"
#include "Vcl/Classes.h"
#include "Vcl/Clipbrd.h"
#include "Vcl/Dialogs.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvex;

namespace {

// n results spread over `fixtures` fixtures, in the order a test process reports them: 90% passed, 5% failed
// with a message, 5% skipped.
TTestResults MakeResults(int n, int fixtures) {
  TTestResults results;
  results.reserve(static_cast<std::size_t>(n));
  int perFixture = n / fixtures;
  char buf[64];
  for (int i = 0; i < n; ++i) {
    TTestResult r;
    int f = i / perFixture;
    std::snprintf(buf, sizeof buf, "TFixture%04d", f);
    r.FixtureName = buf;
    r.ClassName = buf;
    r.Path = "MyProject.Tests." + r.FixtureName;
    std::snprintf(buf, sizeof buf, "Test%05d", i % perFixture);
    r.TestName = buf;
    r.MethodName = buf;
    r.UnitName = "MyProject.Tests";
    r.FullName = r.Path + "." + r.TestName;
    r.Duration = i % 250;
    r.LineNumber = 10 + i % perFixture;
    r.Executed = true;
    if (i % 20 == 7) {
      r.ResultType = TResultType::Failed;
      r.ExceptionMessage = "Expected: 1 but was: 2";
    } else if (i % 20 == 13) {
      r.ResultType = TResultType::Skipped;
    } else {
      r.ResultType = TResultType::Passed;
    }
    results.push_back(std::move(r));
  }
  return results;
}

// Delivers the results in batches of 100, as a test process posts them.
void AddInBatches(TTestResultsFrame &frame, const TTestResults &all) {
  constexpr std::size_t Batch = 100;
  for (std::size_t i = 0; i < all.size(); i += Batch) {
    TTestResults batch(all.begin() + static_cast<std::ptrdiff_t>(i),
                       all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), i + Batch)));
    frame.AddResults(batch);
  }
}

std::vector<TTestResults> SplitBatches(const TTestResults &all) {
  std::vector<TTestResults> batches;
  for (std::size_t i = 0; i < all.size(); i += 100)
    batches.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(i),
                         all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), i + 100)));
  return batches;
}

void BM_AddResults(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const int fixtures = static_cast<int>(state.range(1));
  const auto batches = SplitBatches(MakeResults(n, fixtures));
  Vcl::TDeterministicLoop loop;
  Vcl::TScriptedDialogService dialogs;
  Vcl::TClipboard clipboard;
  double bytesPerTest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    std::size_t before = Bench::ResidentBytes();
    auto frame = std::make_unique<TTestResultsFrame>(loop, dialogs, clipboard);
    state.ResumeTiming();
    for (const auto &batch : batches)
      frame->AddResults(batch);
    state.PauseTiming();
    std::size_t after = Bench::ResidentBytes();
    if (after > before)
      bytesPerTest = static_cast<double>(after - before) / n;
    frame.reset();
    state.ResumeTiming();
  }
  state.counters["tests"] = n;
  state.counters["resident_bytes_per_test"] = bytesPerTest;
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AddResults)
    ->ArgNames({"", "fixtures"})
    ->ArgsProduct({{10000, 20000, 40000, 80000}, {1000, 1}})
    ->Unit(benchmark::kMillisecond);

// A second run over a full frame: every test is reset and reported again. The memory is that of the frame
// after the second run, per test, so records that stop being shared between the trees would show here.
void BM_RerunResults(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const auto batches = SplitBatches(MakeResults(n, 1000));
  Vcl::TDeterministicLoop loop;
  Vcl::TScriptedDialogService dialogs;
  Vcl::TClipboard clipboard;
  double bytesPerTest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    std::size_t before = Bench::ResidentBytes();
    auto frame = std::make_unique<TTestResultsFrame>(loop, dialogs, clipboard);
    for (const auto &batch : batches)
      frame->AddResults(batch);
    state.ResumeTiming();
    frame->ResetResults();
    for (const auto &batch : batches)
      frame->AddResults(batch);
    state.PauseTiming();
    malloc_trim(0);
    std::size_t after = Bench::ResidentBytes();
    if (after > before)
      bytesPerTest = static_cast<double>(after - before) / n;
    frame.reset();
    state.ResumeTiming();
  }
  state.counters["tests"] = n;
  state.counters["resident_bytes_per_test"] = bytesPerTest;
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RerunResults)->Arg(40000)->Unit(benchmark::kMillisecond);

// The same with both trees sorted by duration, as a user may leave them: new tests are sorted in per batch.
void BM_AddResultsSorted(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const auto batches = SplitBatches(MakeResults(n, 1000));
  Vcl::TDeterministicLoop loop;
  Vcl::TScriptedDialogService dialogs;
  Vcl::TClipboard clipboard;
  for (auto _ : state) {
    state.PauseTiming();
    auto frame = std::make_unique<TTestResultsFrame>(loop, dialogs, clipboard);
    frame->ResultsTree().Header().SetSortColumn(1);
    frame->FixturesTree().Header().SetSortColumn(1);
    state.ResumeTiming();
    for (const auto &batch : batches)
      frame->AddResults(batch);
    state.PauseTiming();
    frame.reset();
    state.ResumeTiming();
  }
  state.counters["tests"] = n;
}
BENCHMARK(BM_AddResultsSorted)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_ApplyFilter(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Vcl::TDeterministicLoop loop;
  Vcl::TScriptedDialogService dialogs;
  Vcl::TClipboard clipboard;
  TTestResultsFrame frame(loop, dialogs, clipboard);
  AddInBatches(frame, MakeResults(n, 1000));
  frame.FinishRun();
  frame.SetShowFilter(true);
  const char *texts[] = {"Test0001", "fixture00[0-4]", "", "Test.*9$"};
  std::size_t i = 0;
  for (auto _ : state)
    frame.FilterEdit().SetText(texts[i++ % std::size(texts)]);
  state.counters["tests"] = n;
}
BENCHMARK(BM_ApplyFilter)->Arg(80000)->Unit(benchmark::kMillisecond);

// Every visible cell of both trees, both columns, once: what a view asks when it paints everything.
void BM_CellText(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Vcl::TDeterministicLoop loop;
  Vcl::TScriptedDialogService dialogs;
  Vcl::TClipboard clipboard;
  TTestResultsFrame frame(loop, dialogs, clipboard);
  AddInBatches(frame, MakeResults(n, 1000));
  frame.SetHideSkipped(false);
  frame.ResultsTree().FullExpand();
  frame.FixturesTree().FullExpand();
  std::size_t cells = 0, bytes = 0;
  for (auto _ : state) {
    cells = 0;
    for (TResultsTreeControl *tree : {&frame.ResultsTree(), &frame.FixturesTree()})
      for (auto *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node))
        for (int column = 0; column < 2; ++column) {
          bytes += tree->GetText(node, column).size();
          ++cells;
        }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_CellText)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

// The end of a run over a full frame: visibility, check states, filter, summary.
void BM_FinishRun(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Vcl::TDeterministicLoop loop;
  Vcl::TScriptedDialogService dialogs;
  Vcl::TClipboard clipboard;
  TTestResultsFrame frame(loop, dialogs, clipboard);
  AddInBatches(frame, MakeResults(n, 1000));
  frame.SelectAll();
  for (auto _ : state) {
    frame.StartRun(n);
    frame.FinishRun();
  }
  state.counters["tests"] = n;
}
BENCHMARK(BM_FinishRun)->Arg(20000)->Arg(40000)->Arg(80000)->Arg(160000)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// One result whose fixture path has n segments, and its neighbour in the deepest fixture: entering it costs
// the path's length (one fixture node per segment), as do finishing the run, a check click on the top fixture
// and clearing. The figure per segment should stay flat as n grows.
void BM_AddDeepPath(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  TTestResult r;
  for (std::size_t i = 0; i < n; ++i)
    r.Path += i == 0 ? "S0" : ".S" + std::to_string(i % 10);
  r.ClassName = r.FixtureName = "S";
  r.TestName = "A";
  r.FullName = r.Path + ".A";
  r.ResultType = TResultType::Failed;
  r.ExceptionMessage = "m";
  r.Executed = true;
  TTestResult second = r;
  second.TestName = "B";
  second.FullName = r.Path + ".B";
  second.ResultType = TResultType::Passed;
  Vcl::TDeterministicLoop loop;
  Vcl::TScriptedDialogService dialogs;
  Vcl::TClipboard clipboard;
  TTestResultsFrame frame(loop, dialogs, clipboard);
  frame.SetGroupBy(TGroupBy::gbFixture);
  for (auto _ : state) {
    frame.StartRun(2);
    frame.AddResults({r, second});
    frame.ClearProgress();
    frame.FinishRun();
    frame.FixturesTree().ClickCheckBox(frame.FixturesTree().GetFirst());
    frame.ClearResults();
  }
  state.SetComplexityN(static_cast<benchmark::IterationCount>(n));
  state.counters["ns_per_segment"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddDeepPath)
    ->RangeMultiplier(4)
    ->Range(1000, 256000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace
