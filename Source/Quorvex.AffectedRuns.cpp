/*
 * Picks the tests that saved files affect and hashes the sources behind each test, using a uses
 * graph built in the background. Build reads the sources on the calling thread, a worker turns
 * them into a graph, and a call queued to the main loop hands it to GraphBuilt. Two things guard
 * that handover: FToken tells whether the object still lives, FGeneration whether the result is
 * still wanted. IndexTests maps test names to unit files and has to run again when the graph
 * changes, since SourceHashes looks units up there.
 */
#include "Quorvex.AffectedRuns.h"

#include "System/SysUtils.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace Quorvex {

TAffectedRuns::TAffectedRuns(Vcl::TMainLoop &loop) : FLoop(loop), FToken(std::make_shared<TToken>(TToken{this})) {}

TAffectedRuns::~TAffectedRuns() {
  FToken.reset(); // a graph queued meanwhile finds nobody
  FBuilder = {};
}

// Assigning an empty jthread requests a stop and joins, so this blocks until a running build ends.
// A graph already queued carries the old number: one built as generation 2 is dropped by
// GraphBuilt once this has made it 3.
void TAffectedRuns::Clear() {
  ++FGeneration; // whatever the running build gives is not wanted any more
  FBuilder = {};
  FBuilding = false;
  FGraph.reset();
  FTestUnits.clear();
  FBuildError.clear();
  FSaved.clear();
  FSavedWhileBuilding.clear();
}

void TAffectedRuns::SetProject(const std::shared_ptr<ToolsAPI::IOTAProject> &project) {
  Clear();
  FProject = project;
}

void TAffectedRuns::Build() {
  Clear();
  if (!FProject)
    return;
  UsesGraph::TUsesGraphSources sources;
  try {
    sources = UsesGraph::GetUsesGraphSources(FProject);
  } catch (const std::exception &e) {
    FBuildError = e.what();
    return;
  }
  FBuilding = true;
  // The worker gets copies and a weak token instead of this. The token is locked inside the queued
  // call, so the check is made when the graph is delivered, not when it is finished.
  FBuilder = std::jthread([&loop = FLoop, token = std::weak_ptr<TToken>(FToken), generation = FGeneration,
                           sources = std::move(sources)](std::stop_token stop) mutable {
    std::shared_ptr<UsesGraph::TUsesGraph> graph;
    std::string error;
    try {
      graph = std::make_shared<UsesGraph::TUsesGraph>(std::move(sources));
    } catch (const std::exception &e) {
      error = e.what();
    }
    if (stop.stop_requested())
      return;
    loop.Queue([token, generation, graph = std::move(graph), error = std::move(error)]() mutable {
      if (const auto alive = token.lock())
        alive->Self->GraphBuilt(generation, std::move(graph), std::move(error));
    });
  });
}

void TAffectedRuns::GraphBuilt(std::uint64_t generation, std::shared_ptr<UsesGraph::TUsesGraph> graph,
                               std::string error) {
  if (generation != FGeneration)
    return;
  FBuilder = {}; // it has done its work: joins at once
  FBuilding = false;
  FBuildError = std::move(error);
  FGraph = std::move(graph);
  if (!FGraph)
    return;
  // The build may have read these files before or after they were saved.
  for (const std::string &file : std::exchange(FSavedWhileBuilding, {}))
    FGraph->Update(file);
  IndexTests();
}

void TAffectedRuns::IndexTests() {
  // The index is rebuilt whole, so tests that are gone leave no entry. When a name occurs twice,
  // emplace keeps the first unit.
  FTestUnits.clear();
  if (!FGraph)
    return;
  for (const UsesGraph::TTestUnit &unit : FGraph->TestUnits())
    for (const UsesGraph::TFixture &fixture : unit.Fixtures)
      for (const std::string &test : fixture.Tests)
        FTestUnits.emplace(System::LowerCase(test), unit.FileName);
}

void TAffectedRuns::Saved(const std::string &fileName) {
  if (fileName.empty())
    return;
  FSaved.push_back(fileName);
  if (FBuilding) {
    FSavedWhileBuilding.push_back(fileName);
    return;
  }
  if (!FGraph)
    return;
  // A source that no longer parses keeps its edges (the graph says so); the selection goes on from them.
  if (FGraph->Update(fileName).Changed)
    IndexTests();
}

std::vector<std::string> TAffectedRuns::TakeSelection() {
  // The list is emptied before the graph is checked, so saves made without a graph do not pile up
  // for a later selection.
  const std::vector<std::string> saved = std::exchange(FSaved, {});
  if (!FGraph || saved.empty())
    return {};
  UsesGraph::TAffectedTests affected = FGraph->AffectedTests(saved);
  if (!affected.Unknown.empty() || !affected.Unlisted.empty())
    return {};
  return std::move(affected.Tests);
}

std::vector<std::uint64_t> TAffectedRuns::SourceHashes(const std::vector<std::string> &testFullNames) {
  std::vector<std::uint64_t> hashes;
  hashes.reserve(testFullNames.size());
  std::unordered_map<std::string, std::uint64_t> unitHashes;
  std::optional<std::uint64_t> projectHash;
  const auto projectFiles = [this] {
    std::vector<std::string> files;
    try {
      files = FProject ? FProject->GetCompleteFileList() : std::vector<std::string>{};
    } catch (...) {
      // No file list: the hash of nothing, one value for every run then.
    }
    // Sorted so that the order in which the project lists its files does not change the hash.
    std::sort(files.begin(), files.end());
    return files;
  };
  for (const std::string &test : testFullNames) {
    const auto unit = FGraph ? FTestUnits.find(System::LowerCase(test)) : FTestUnits.end();
    if (unit == FTestUnits.end()) {
      if (!projectHash)
        projectHash = FHashes.FilesHash(projectFiles());
      hashes.push_back(*projectHash);
      continue;
    }
    // Tests of one unit share a hash: two tests of one unit and one unindexed test make two
    // FilesHash calls but three results.
    auto [it, added] = unitHashes.try_emplace(unit->second, 0);
    if (added)
      it->second = FHashes.FilesHash(FGraph->ReachableFiles(unit->second));
    hashes.push_back(it->second);
  }
  return hashes;
}

} // namespace Quorvex
