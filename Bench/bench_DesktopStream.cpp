// A whole run streamed into the explorer window while it is rendered and visible (Qt's offscreen platform unless
// the environment names another): the window, its listener and its results frame on Qt's event loop, drawn by the
// desktop renderer, 100 000 tests posted one result per request over 8 keep-alive connections with "Show progress"
// on, then "tests/finished", as in the headless BM_StreamRun.
//
// items_per_second: from the first post until both trees hold every result and every visible tree view has painted
// after its model's last change (paint events of the views' viewports, counted by an event filter).
// longest_stall_ms, p99_stall_ms: the gaps between two ticks of a precise 1 ms QTimer, wall clock. This is what a
// user sees: everything the loop does between two ticks (queued procedures, layout, painting, input) is in it, and
// so is time the shared machine gives other processes.
// longest_event_ms, p99_event_ms: the main thread's CPU time of each outermost Qt event (a queued procedure, a
// timer, a paint, ...), apart from the machine's noise; longest_task_ms is the longest queued procedure alone, as
// the headless benchmark counts it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include "QtLoop.h"
#include "Quorvex.GUI.ExplorerForm.h"
#include "Quorvex.Listener.Rest.h"
#include "Renderer.h"
#include "StreamSupport.h"
#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/Clipbrd.h"
#include "Vcl/Dialogs.h"

namespace {

using namespace Bench;
using Ms = std::chrono::duration<double, std::milli>;

// Times every outermost event the application delivers on the main thread, as the main thread's CPU time.
class TTimedApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject *receiver, QEvent *event) override {
    if (!Timing || FDepth > 0)
      return QApplication::notify(receiver, event);
    ++FDepth;
    const auto start = ThreadCpuTime();
    const bool handled = QApplication::notify(receiver, event);
    Durations.push_back(ThreadCpuTime() - start);
    --FDepth;
    return handled;
  }
  bool Timing = false;
  std::vector<Clock::duration> Durations; // main thread only

private:
  int FDepth = 0;
};

// A tree view's model changes and its viewport's paints, in order: Painted is the change count a paint began with.
struct TPaintWatch : QObject {
  explicit TPaintWatch(QTreeView &view) : View(&view) {
    QAbstractItemModel *m = view.model();
    auto changed = [this] { ++Changes; };
    connect(m, &QAbstractItemModel::rowsInserted, this, changed);
    connect(m, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(m, &QAbstractItemModel::rowsMoved, this, changed);
    connect(m, &QAbstractItemModel::dataChanged, this, changed);
    connect(m, &QAbstractItemModel::layoutChanged, this, changed);
    connect(m, &QAbstractItemModel::modelReset, this, changed);
    view.viewport()->installEventFilter(this);
  }
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint) {
      ++Paints;
      Painted = Changes;
      LastPaint = Clock::now();
    }
    return false;
  }
  // Nothing left to show: hidden, or painted since the last change.
  bool UpToDate() const { return !View->isVisible() || Painted == Changes; }

  QTreeView *View; // not owned
  long Changes = 0, Painted = -1, Paints = 0;
  Clock::time_point LastPaint;
};

double Percentile99(std::vector<Clock::duration> durations) {
  if (durations.empty())
    return 0;
  std::sort(durations.begin(), durations.end());
  return Ms(durations[durations.size() * 99 / 100]).count();
}
double Longest(const std::vector<Clock::duration> &durations) {
  return durations.empty() ? 0 : Ms(*std::max_element(durations.begin(), durations.end())).count();
}

TTimedApplication *App = nullptr; // made by main, for the benchmark's run

void BM_DesktopStreamRun(benchmark::State &state) {
  constexpr int Tests = 100'000;
  constexpr int Connections = 8;
  const std::filesystem::path config = std::filesystem::temp_directory_path() / "quorvex-bench-desktop-stream";
  auto registry = std::make_shared<ToolsAPI::TServiceRegistry>();
  registry->Add<ToolsAPI::IOTAServices>(std::make_shared<TBenchServices>());
  auto application = std::make_shared<TBenchApplication<Desktop::TQtLoop>>();
  registry->Add<ToolsAPI::INTAApplicationServices>(application);
  ToolsAPI::BorlandIDEServices = registry;
  PrepareStreamSettings(config);

  double itemsPerSecond = 0, longestStall = 0, p99Stall = 0, longestEvent = 0, p99Event = 0, longestTask = 0;
  double paints = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto form = std::make_unique<Quorvex::TQuorvexForm>(nullptr, Quorvex::TIdeFeatures{true});
    form->LoadState();
    form->Show();
    auto renderer = std::make_unique<Desktop::TRenderer>();
    std::unique_ptr<QWidget> window(renderer->Render(*form));
    window->resize(900, 700);
    window->show();
    auto &listener = static_cast<Quorvex::TQuorvexRestListener &>(*form->Listeners().front());
    if (!listener.Active()) {
      state.SkipWithError("no port free in the benchmark's range");
      break;
    }
    std::vector<std::unique_ptr<TPaintWatch>> watches;
    for (auto *tree : {&form->ResultsFrame().ResultsTree(), &form->ResultsFrame().FixturesTree()})
      if (auto *view = qobject_cast<QTreeView *>(renderer->WidgetOf(*tree)))
        watches.push_back(std::make_unique<TPaintWatch>(*view));
    if (watches.size() != 2) {
      state.SkipWithError("the trees were not rendered as tree views");
      break;
    }
    QApplication::processEvents(); // the first paint, before the run

    const std::uint16_t port = listener.Port();
    TTimedLoop<Desktop::TQtLoop> &loop = application->Loop;
    loop.Durations.clear();
    App->Durations.clear();
    std::atomic<bool> failed{false};
    std::atomic<bool> started{false};
    Clock::time_point start, end;
    std::vector<std::thread> senders;
    std::thread run([&] {
      Post(port, "/tests/started", "totalcount=" + std::to_string(Tests));
      start = Clock::now();
      started = true;
      for (int c = 0; c < Connections; ++c)
        senders.emplace_back(PostResults, port, c * (Tests / Connections), Tests / Connections, std::ref(failed));
      for (auto &t : senders)
        t.join();
      Post(port, "/tests/finished");
    });
    // The loop runs here until the run has finished on screen; every tick of the watch is a stall sample.
    std::vector<Clock::duration> gaps;
    Clock::time_point lastTick = Clock::now();
    const Clock::time_point deadline = lastTick + std::chrono::minutes(2);
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    watch.setInterval(1);
    bool timedOut = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      const Clock::time_point now = Clock::now();
      gaps.push_back(now - lastTick);
      lastTick = now;
      const bool shown = started && !form->ResultsFrame().Running() &&
                         form->ResultsFrame().FindResultNode("Stream.Tests.TFixture0.Test0") &&
                         form->ResultsFrame().ResultsTree().TotalCount() >= static_cast<std::size_t>(Tests) &&
                         form->ResultsFrame().FixturesTree().TotalCount() >= static_cast<std::size_t>(Tests);
      const bool painted = std::all_of(watches.begin(), watches.end(), [](const auto &w) { return w->UpToDate(); });
      if ((shown && painted) || now > deadline) {
        timedOut = !(shown && painted);
        end = Clock::time_point::min();
        for (const auto &w : watches)
          if (w->View->isVisible())
            end = std::max(end, w->LastPaint);
        QCoreApplication::exit();
      }
    });
    App->Timing = true;
    state.ResumeTiming();
    watch.start();
    QApplication::exec();
    state.PauseTiming();
    App->Timing = false;
    watch.stop();
    run.join();
    if (failed) {
      state.SkipWithError("a post was refused or timed out");
      break;
    }
    if (timedOut) {
      state.SkipWithError("the window did not show and paint every result within two minutes");
      break;
    }
    itemsPerSecond = Tests / std::chrono::duration<double>(end - start).count();
    longestStall = std::max(longestStall, Longest(gaps));
    p99Stall = std::max(p99Stall, Percentile99(gaps));
    longestEvent = std::max(longestEvent, Longest(App->Durations));
    p99Event = std::max(p99Event, Percentile99(App->Durations));
    longestTask = std::max(longestTask, Longest(loop.Durations));
    paints = 0;
    for (const auto &w : watches)
      paints += static_cast<double>(w->Paints);
    watches.clear();
    window.reset();
    renderer.reset();
    form.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  ToolsAPI::BorlandIDEServices.reset();
  std::error_code ignored;
  std::filesystem::remove_all(config, ignored);
  state.counters["items_per_second"] = itemsPerSecond;
  state.counters["longest_stall_ms"] = longestStall;
  state.counters["p99_stall_ms"] = p99Stall;
  state.counters["longest_event_ms"] = longestEvent;
  state.counters["p99_event_ms"] = p99Event;
  state.counters["longest_task_ms"] = longestTask;
  state.counters["paints"] = paints;
}
BENCHMARK(BM_DesktopStreamRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv) {
  // Visible without a display: Qt's offscreen platform, unless the caller chose one.
  if (!std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  TTimedApplication app(argc, argv);
  App = &app;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  App = nullptr;
  return 0;
}
