/*
 * Picks the tests that a run should take first or alone, and runs such a set through the explorer
 * window. AffectedTests gets its names from the uses graph of the active project, LastFailedTests
 * from the stored run history. RunTests then looks for names of that form in the fixture tree,
 * checks the matching nodes and executes "Run selected". FlakyLines reads the same history store
 * but needs no session.
 */
#include "RunSelection.h"

#include <filesystem>
#include <iostream>

#include "Quorvex.History.Text.h"
#include "Quorvex.History.h"
#include "Quorvex.UsesGraph.h"
#include "RunView.h"

namespace Console {

namespace {

using VirtualTrees::TBaseVirtualTree;
using VirtualTrees::TVirtualNode;

// Throws instead of returning null, so the callers use the result without testing it. A missing
// group counts the same as a group without an active project.
std::shared_ptr<ToolsAPI::IOTAProject> ActiveProject(TSession &session) {
  const auto &group = session.Ide().Group();
  const auto project = group ? group->GetActiveProject() : nullptr;
  if (!project)
    throw TUsageError("no active project");
  return project;
}

// Checks the tests of `names` in the fixture tree (the check marks cleared first); the number checked.
std::size_t CheckTests(TBaseVirtualTree &tree, const std::set<std::string> &names) {
  // Marks that were already there would otherwise join the run.
  tree.ClearChecked();
  std::size_t checked = 0;
  std::vector<std::string> path; // the fixture names above the node being visited
  WalkTree(tree, [&](TVirtualNode *node, int depth) {
    // Only containers are entered and each pushes one name, so this never grows the path; it drops
    // the fixtures of a branch already left. With {A, B} and a next node at depth 1, {A} remains.
    path.resize(static_cast<std::size_t>(depth));
    switch (ShownKind(tree, node)) {
    case TShownKind::Container:
      path.push_back(tree.GetText(node, 0));
      return true;
    case TShownKind::Test: {
      std::string name;
      for (const std::string &segment : path)
        name.append(segment).append(".");
      // The tree may show a test's name with its fixture's prefix or without it.
      const std::string shown = tree.GetText(node, 0);
      // Below CalcTests and TCalcTests, both "TCalcTests.TestAdd" and "TestAdd" become
      // CalcTests.TCalcTests.TestAdd.
      const bool prefixed = !path.empty() && shown.starts_with(path.back() + ".");
      name += prefixed ? shown.substr(path.back().size() + 1) : shown;
      if (names.contains(name)) {
        tree.SetCheckState(node, VirtualTrees::TCheckState::csCheckedNormal);
        ++checked;
      }
      return false;
    }
    case TShownKind::Message:
      return false;
    }
    return false;
  });
  return checked;
}

} // namespace

TAffected AffectedTests(TSession &session, const std::vector<std::string> &files) {
  Quorvex::UsesGraph::TUsesGraph graph(Quorvex::UsesGraph::GetUsesGraphSources(ActiveProject(session)));
  const Quorvex::UsesGraph::TAffectedTests affected = graph.AffectedTests(files);
  TAffected result;
  // In both fallback cases Tests stays empty, so a caller has to look at RunAll before it takes an
  // empty set for "nothing to run".
  if (!affected.Unknown.empty()) {
    result.RunAll = true;
    result.Reason = affected.Unknown.front() + " is no source of the project";
  } else if (!affected.Unlisted.empty()) {
    result.RunAll = true;
    result.Reason = "the tests of " + affected.Unlisted.front() + " cannot be listed";
  } else {
    result.Tests.insert(affected.Tests.begin(), affected.Tests.end());
    if (result.Tests.empty())
      result.Reason = "no test reaches the files changed";
  }
  return result;
}

std::set<std::string> LastFailedTests(TSession &session) {
  std::set<std::string> failed;
  const std::string store = Quorvex::TRunHistory::DefaultStorePath();
  std::error_code ec;
  // With the error code overload, a store that cannot be examined counts as absent and does not
  // throw.
  if (!std::filesystem::exists(store, ec))
    return failed;
  Quorvex::TRunHistory history(store);
  for (const Quorvex::TTestHistory &test : history.ProjectHistory(ActiveProject(session)->GetFileName(), 1))
    if (!test.Recent.empty() &&
        (test.Recent.back() == Quorvex::TResultType::Failed || test.Recent.back() == Quorvex::TResultType::Error))
      failed.insert(test.FullName);
  return failed;
}

std::string ProjectFileName(TSession &session) { return ActiveProject(session)->GetFileName(); }

std::vector<std::string> FlakyLines(const std::string &projectFile) {
  std::vector<std::string> lines;
  const std::string store = Quorvex::TRunHistory::DefaultStorePath();
  std::error_code ec;
  if (!std::filesystem::exists(store, ec))
    return lines;
  Quorvex::TRunHistory history(store);
  for (const Quorvex::TTestHistory &test : history.ProjectHistory(projectFile, 10))
    if (test.Flaky)
      lines.push_back(Quorvex::HistoryHint(test) + "  " + test.FullName);
  return lines;
}

std::optional<TRunOutcome> RunTests(TSession &session, const std::set<std::string> &names) {
  TBaseVirtualTree &tree = session.FixturesTree();
  Vcl::TAction &runSelected = session.Action("actRunSelectedTests");
  if (!tree.GetFirst()) {
    // Nothing checked and nothing known: "Run selected" lists the tests without running them.
    std::cout << "quorvex: the tests are listed first" << std::endl;
    const TRunOutcome listed = RunToEnd(session, [&] { runSelected.Execute(); });
    // A failed build while listing is returned as the outcome, so the caller can tell it from
    // nullopt.
    if (listed.BuildFailed)
      return listed;
  }
  // With nothing checked, "Run selected" would list the tests again and run none of them.
  if (CheckTests(tree, names) == 0)
    return std::nullopt;
  const TRunOutcome outcome = RunToEnd(session, [&] { runSelected.Execute(); });
  tree.ClearChecked();
  return outcome;
}

} // namespace Console
