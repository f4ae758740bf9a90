// What a save-triggered run selects when the user asked for the affected tests first, and the source hash of each
// test for the run history: both from the uses graph of the test project.
//
// The graph is built on a worker thread that this object owns: Build reads the project's sources (main thread) and
// starts the build; the graph is handed to the main loop when it is ready. A new project, Clear or the
// destructor stops waiting for a build under way and joins it (a build cannot be interrupted, so that join waits
// for it to end; its graph is dropped). Saves update the ready graph on the main thread; saves that arrive while it
// is built are read into it when it arrives, so none is lost.
//
// Selection. TakeSelection gives the tests that the files saved since the last selection can affect. It gives
// nothing, meaning "run all tests, as without the setting", whenever the graph cannot answer for sure: no graph yet
// (or its build failed), a saved file or unit the graph does not know, a reached test unit whose tests could not be
// listed, or no test affected at all (a save the graph sees no test for still deserves a run, and all tests is what
// the user got before).
//
// Source hashes. A test's hash covers every file its unit reaches in the graph. Without a graph (the setting is off,
// the build is under way, or the graph does not know the test's unit) it covers the project's own files instead: a
// coarser view, but an honest one for the flaky rule, which then treats any change to the project as a change to
// the test rather than calling a flip across edited code flaky. Only a change in a unit found on the search path
// alone goes unseen then.
//
// Lifetimes: the main loop outlives this object. Main thread only, but for the worker, which touches nothing here.
#pragma once

#include "Quorvex.SourceHash.h"
#include "Quorvex.UsesGraph.h"

#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/Classes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Quorvex {

class TAffectedRuns {
public:
  explicit TAffectedRuns(Vcl::TMainLoop &loop);
  ~TAffectedRuns();
  TAffectedRuns(const TAffectedRuns &) = delete;
  TAffectedRuns &operator=(const TAffectedRuns &) = delete;

  // The project whose graph to build and whose files to hash; drops the graph (Clear).
  void SetProject(const std::shared_ptr<ToolsAPI::IOTAProject> &project);
  // Drops the graph and starts building the project's afresh (nothing without a project).
  void Build();
  // No graph and no build, and the saves not yet selected are forgotten; the project is kept.
  void Clear();
  bool Ready() const { return FGraph != nullptr; }
  bool Building() const { return FBuilding; }
  // What went wrong when the last build failed; empty otherwise.
  const std::string &BuildError() const { return FBuildError; }

  // A source of the project was saved (its file name, as the IDE gives it).
  void Saved(const std::string &fileName);
  // The affected tests of the files saved since the last call ("Unit.Class.Method"), or nothing for "run all" (see
  // above). Forgets those saves either way.
  std::vector<std::string> TakeSelection();
  // The saves so far count for no selection (the graph keeps what they changed).
  void ForgetSaves() { FSaved.clear(); }

  // The hash of the sources each test (by full name) can reach, in the order given: one call per run, so that each
  // test unit's files are looked at once.
  std::vector<std::uint64_t> SourceHashes(const std::vector<std::string> &testFullNames);

private:
  struct TToken {
    TAffectedRuns *Self;
  };
  void GraphBuilt(std::uint64_t generation, std::shared_ptr<UsesGraph::TUsesGraph> graph, std::string error);
  void IndexTests();

  Vcl::TMainLoop &FLoop; // not owned
  std::shared_ptr<TToken> FToken;
  std::shared_ptr<ToolsAPI::IOTAProject> FProject;
  std::shared_ptr<UsesGraph::TUsesGraph> FGraph;
  std::uint64_t FGeneration = 0; // of the build whose graph is wanted
  bool FBuilding = false;
  std::string FBuildError;
  std::vector<std::string> FSaved; // since the last selection
  std::vector<std::string> FSavedWhileBuilding;
  // Test (lower case, as the test process may spell it otherwise) -> its test unit's file.
  std::unordered_map<std::string, std::string> FTestUnits;
  TSourceHashCache FHashes;
  std::jthread FBuilder; // last: joined before the rest goes
};

} // namespace Quorvex
