// A whole run streamed into the explorer window at full speed: the window, its listener and its results frame on the
// Asio loop, 100 000 tests posted one result per request over 8 keep-alive connections with "Show progress" on,
// then "tests/finished". Measures results per second from the first post until both trees hold every result, and
// how long the main loop's tasks take (the longest one and the 99th percentile): a window fed at full speed must
// not freeze a frame.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Quorvex.GUI.ExplorerForm.h"
#include "Quorvex.Listener.Rest.h"
#include "StreamSupport.h"
#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/Classes.h"
#include "Vcl/Clipbrd.h"
#include "Vcl/Dialogs.h"
#include <benchmark/benchmark.h>

namespace {

using namespace Bench;

void BM_StreamRun(benchmark::State &state) {
  constexpr int Tests = 100'000;
  constexpr int Connections = 8;
  // The window keeps its settings in the registry: a store of this benchmark's own.
  const std::filesystem::path config = std::filesystem::temp_directory_path() / "quorvex-bench-stream";
  auto registry = std::make_shared<ToolsAPI::TServiceRegistry>();
  registry->Add<ToolsAPI::IOTAServices>(std::make_shared<TBenchServices>());
  auto application = std::make_shared<TBenchApplication<Vcl::TAsioLoop>>();
  registry->Add<ToolsAPI::INTAApplicationServices>(application);
  ToolsAPI::BorlandIDEServices = registry;
  PrepareStreamSettings(config);

  double itemsPerSecond = 0, longestMs = 0, p99Ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto form = std::make_unique<Quorvex::TQuorvexForm>(nullptr, Quorvex::TIdeFeatures{true});
    form->LoadState();
    auto &listener = static_cast<Quorvex::TQuorvexRestListener &>(*form->Listeners().front());
    if (!listener.Active()) {
      state.SkipWithError("no port free in 29300-29399");
      break;
    }
    const std::uint16_t port = listener.Port();
    TTimedLoop<Vcl::TAsioLoop> &loop = application->Loop;
    loop.Durations.clear();
    std::atomic<bool> failed{false};
    Clock::time_point start, end;
    std::vector<std::thread> senders;
    std::thread run([&] {
      Post(port, "/tests/started", "totalcount=" + std::to_string(Tests));
      start = Clock::now();
      for (int c = 0; c < Connections; ++c)
        senders.emplace_back(PostResults, port, c * (Tests / Connections), Tests / Connections, std::ref(failed));
      for (auto &t : senders)
        t.join();
      Post(port, "/tests/finished");
    });
    // The main loop runs here until the run has finished on screen.
    Vcl::TTimer watch(loop);
    watch.SetInterval(1);
    watch.OnTimer = [&] {
      if (!form->ResultsFrame().Running() && form->ResultsFrame().FindResultNode("Stream.Tests.TFixture0.Test0")) {
        end = Clock::now();
        loop.Stop();
      }
    };
    state.ResumeTiming();
    loop.Run();
    state.PauseTiming();
    run.join();
    if (failed) {
      state.SkipWithError("a post was refused or timed out");
      break;
    }
    auto durations = loop.Durations;
    std::sort(durations.begin(), durations.end());
    using Ms = std::chrono::duration<double, std::milli>;
    longestMs = std::max(longestMs, Ms(durations.back()).count());
    p99Ms = std::max(p99Ms, Ms(durations[durations.size() * 99 / 100]).count());
    itemsPerSecond = Tests / std::chrono::duration<double>(end - start).count();
    const std::size_t shown = form->ResultsFrame().ResultsTree().TotalCount();
    if (shown < static_cast<std::size_t>(Tests))
      state.SkipWithError("not every result reached the trees");
    form.reset();
    state.ResumeTiming();
  }
  ToolsAPI::BorlandIDEServices.reset();
  std::error_code ignored;
  std::filesystem::remove_all(config, ignored);
  state.counters["items_per_second"] = itemsPerSecond;
  state.counters["longest_task_ms"] = longestMs;
  state.counters["p99_task_ms"] = p99Ms;
}
BENCHMARK(BM_StreamRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
