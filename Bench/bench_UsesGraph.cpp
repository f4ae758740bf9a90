// The uses graph over the sources of the Free Pascal packages (some 3 700 units and 3 000 include files, with their
// own fpcunit tests): building the whole graph, the memory it keeps, and what a save costs under watch, an update of
// one unit followed by the affected-tests query. Goals: the build under 2 s on one core, update and query under
// 10 ms. The sources come from the Debian package fpc-source (scripts/bootstrap installs it); without them
// the benchmark says so and is skipped.
#include "Quorvex.UsesGraph.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Quorvex::UsesGraph;

// The packages directory of the newest Free Pascal source tree, or empty. FPC_PACKAGES_DIR names another one.
fs::path PackagesDirectory() {
  if (const char *dir = std::getenv("FPC_PACKAGES_DIR"); dir && *dir)
    return fs::is_directory(dir) ? fs::path(dir) : fs::path();
  std::error_code ec;
  std::vector<fs::path> versions;
  for (fs::directory_iterator it("/usr/share/fpcsrc", ec), end; !ec && it != end; it.increment(ec))
    if (fs::is_directory(it->path() / "packages"))
      versions.push_back(it->path() / "packages");
  std::sort(versions.begin(), versions.end());
  return versions.empty() ? fs::path() : versions.back();
}

// Every source of the packages as one project: the files in path order, their directories as the search path.
TUsesGraphSources PackageSources(const fs::path &packages) {
  TUsesGraphSources sources;
  std::set<std::string> dirs;
  for (fs::recursive_directory_iterator it(packages), end; it != end; ++it) {
    if (!it->is_regular_file())
      continue;
    const std::string extension = it->path().extension().string();
    if (extension == ".pas" || extension == ".pp" || extension == ".lpr") {
      sources.Files.push_back(it->path().string());
      dirs.insert(it->path().parent_path().string());
    }
  }
  std::sort(sources.Files.begin(), sources.Files.end());
  sources.SearchPath.assign(dirs.begin(), dirs.end());
  sources.FreePascal = true;
  return sources;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_UsesGraph(benchmark::State &state) {
  const fs::path packages = PackagesDirectory();
  if (packages.empty()) {
    state.SkipWithError("no Free Pascal package sources (install fpc-source: scripts/bootstrap)");
    return;
  }
  const TUsesGraphSources sources = PackageSources(packages);
  // The unit saved: fcl-json's core, which the JSON package's own tests reach.
  const std::string changed = (packages / "fcl-json/src/fpjson.pp").string();
  const std::string original = ReadFile(changed);
  if (original.empty()) {
    state.SkipWithError(("cannot read " + changed).c_str());
    return;
  }
  const std::string edited = original + "\n{ edited }\n";

  double buildMs = 0, memoryMb = 0, updateQueryMs = 0;
  std::size_t selected = 0;
  TUsesGraph::TStats stats;
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t before = Bench::ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    TUsesGraph graph(sources);
    const auto built = std::chrono::steady_clock::now();
    buildMs = std::chrono::duration<double, std::milli>(built - start).count();
    const std::size_t after = Bench::ResidentBytes();
    memoryMb = after > before ? static_cast<double>(after - before) / (1 << 20) : 0;

    constexpr int Saves = 50;
    const auto saving = std::chrono::steady_clock::now();
    for (int i = 0; i < Saves; ++i) {
      const TUpdateResult update = graph.Update(changed, i % 2 == 0 ? edited : original);
      benchmark::DoNotOptimize(update);
      const TAffectedTests affected = graph.AffectedTests({changed});
      selected = affected.Tests.size();
      benchmark::DoNotOptimize(affected);
    }
    updateQueryMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - saving).count() / Saves;
    stats = graph.Stats();
  }
  state.counters["build_ms"] = buildMs;
  state.counters["memory_mb"] = memoryMb;
  state.counters["update_query_ms"] = updateQueryMs;
  state.counters["sources"] = static_cast<double>(stats.Sources);
  state.counters["includes"] = static_cast<double>(stats.Includes);
  state.counters["missing"] = static_cast<double>(stats.Missing);
  state.counters["test_units"] = static_cast<double>(stats.TestUnits);
  state.counters["selected_tests"] = static_cast<double>(selected);
}
BENCHMARK(BM_UsesGraph)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
