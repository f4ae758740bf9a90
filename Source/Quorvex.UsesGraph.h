// The uses graph of a project: which units and include files every source reads, so that a change to some files
// selects the tests that can see it, without running anything.
//
// Nodes are the project's sources, the units they use that are found on the search path (read in turn), the include
// files they read, and the units found nowhere (the run-time library, packages outside the paths), which are
// leaves. Edges run from a source to every unit its uses clauses name (program, library, interface and
// implementation alike; a package's "contains") and to every include file the lexer read for it, nested ones
// included: an include file is an edge of the unit it is read into. A unit name stands for the first file found for
// it: "Name in 'path'" (relative to the using file), the project's files, then the search path (see
// Quorvex.UsesGraph.Files.h).
//
// Test units are the sources that register fixtures (fpcunit's and DUnit's RegisterTest and RegisterTests, DUnitX's
// RegisterTestFixture) and do not declare those routines themselves. Their fixtures are the classes the calls name,
// looked up in the unit and then in the units it uses; the tests are the test methods of the class and of its
// ancestors up to TTestCase or TObject (Quorvex.UsesGraph.Scan.h says which methods count). Fixtures and tests are
// named as the test process reports them and as "SelectedTests" lists them: "Unit.Class" and "Unit.Class.Method",
// the unit being the one that declares the registered class.
//
// Errors lose nothing: a source that cannot be read or scanned while the graph is built keeps the edges read before
// the error; on Update it keeps all its previous edges (and a test unit that no longer parses its previous tests),
// and the result names the file, the line and what was wrong.
//
// Threads: the graph touches no shared state; it may be built on a worker thread and handed to the main thread,
// after which one thread at a time uses it. GetUsesGraphSources reads the IDE and runs on the main thread.
#pragma once

#include "Quorvex.UsesGraph.Scan.h"

#include "ToolsAPI/ToolsAPI.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvex::UsesGraph {

// What a graph is built from.
struct TUsesGraphSources {
  std::vector<std::string> Files;      // the project's files; Pascal sources (.pas .pp .p .dpr .lpr .dpk) are read
  std::vector<std::string> SearchPath; // directories for units not among Files and for include files, in order
  std::vector<std::string> Defines;    // conditional symbols besides the compiler's own
  bool FreePascal = false;             // Free Pascal's predefined symbols, else Delphi's
};

// The project's files, its directory followed by the active configuration's "DCC_UnitSearchPath" (as
// GetProjectUnitSearchPath resolves it), its "Defines", and Free Pascal's symbols for a ".lpi" project. Empty for
// null. Raises what resolving the search path raises.
TUsesGraphSources GetUsesGraphSources(const std::shared_ptr<ToolsAPI::IOTAProject> &project);

struct TFixture {
  std::string Name;               // "Unit.Class"
  std::vector<std::string> Tests; // "Unit.Class.Method"
};

struct TTestUnit {
  std::string FileName;
  std::string UnitName;
  // False when its tests could not be listed (the unit does not parse, or no registered class was found): a caller
  // that must not miss a test runs everything for it.
  bool Listed = false;
  std::vector<TFixture> Fixtures;
};

struct TUpdateResult {
  // False when some source of the update could not be read: it kept its previous edges (Diagnostics say why).
  bool Accepted = true;
  // Some edge, or the fixtures or tests of some test unit, changed.
  bool Changed = false;
  std::vector<TDiagnostic> Diagnostics;
};

struct TAffectedTests {
  std::vector<std::string> TestUnits; // files of the test units that reach a changed file, sorted
  std::vector<std::string> Fixtures;  // their fixtures, sorted, each once
  std::vector<std::string> Tests;     // their tests, sorted, each once: what "SelectedTests" is to hold
  std::vector<std::string> Unlisted;  // files of reached test units whose tests could not be listed
  std::vector<std::string> Unknown;   // changed names that are neither a file nor a unit of the graph
};

class TUsesGraph {
public:
  // Reads every source (see above). The graph's own problems are in Diagnostics().
  explicit TUsesGraph(TUsesGraphSources sources);
  ~TUsesGraph();
  TUsesGraph(TUsesGraph &&) noexcept;
  TUsesGraph &operator=(TUsesGraph &&) noexcept;

  // A file was saved: its source is read again from disk (or Text, an editor's buffer) and only its edges change;
  // for an include file, every unit that reads it is read again. Units that it now uses for the first time are added
  // and read. A source that is not in the graph yet joins it; a file that is neither a source nor a known include
  // file changes nothing.
  TUpdateResult Update(const std::string &fileName);
  TUpdateResult Update(const std::string &fileName, std::string_view text);

  // The test units that reach any of Changed (file names, or unit names without a directory), the changed units
  // themselves included, and their fixtures and tests.
  TAffectedTests AffectedTests(const std::vector<std::string> &changed) const;
  // Every file that FileOrUnit reaches, itself included, sorted; empty when the graph does not know it.
  std::vector<std::string> ReachableFiles(std::string_view fileOrUnit) const;
  // Every test unit, by file name.
  std::vector<TTestUnit> TestUnits() const;
  // The problems of the graph's sources as they stand (read again on Update), by file name.
  std::vector<TDiagnostic> Diagnostics() const;

  struct TStats {
    std::size_t Sources = 0, Includes = 0, Missing = 0, Edges = 0, TestUnits = 0;
  };
  TStats Stats() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace Quorvex::UsesGraph
