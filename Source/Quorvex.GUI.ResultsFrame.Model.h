// The model half of the results frame: the two trees over the test results (one grouped by result type, one
// by fixture), how a batch of results is entered and a result that arrives again replaces the old one, the
// aggregated types of fixtures, the run phases, the hide flags and the text filter, the check boxes and their
// mirroring between the trees, the lists of tests handed back for runs, the group-by mode and the sort order.
// How the nodes are drawn, the status line and the progress bar belong to the frame.
//
// Ownership: the model owns both trees and the indexes over them; the frame places the trees and draws them.
// Threads: main thread only. Depth: a fixture path is as deep as a test process makes it; entering a result
// costs its path's length, and no walk of a tree recurses per level.
#pragma once

#include "Quorvex.GUI.ResultsFrame.Index.h"
#include "Quorvex.TestResult.h"
#include "System/RegularExpressions.h"
#include "VirtualTrees/VirtualTrees.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvex {

// Which tree is shown. Values beyond these (from a stored setting) show neither.
enum class TGroupBy : int { gbType = 0, gbFixture = 1 };

class TResultsModel {
public:
  using TNode = VirtualTrees::TVirtualNode;

  TResultsModel();
  TResultsModel(const TResultsModel &) = delete;
  TResultsModel &operator=(const TResultsModel &) = delete;

  // A batch: everything but Skipped first, then Skipped, each into both trees (Running into the fixture tree
  // only), with both trees in update mode for the whole batch.
  void AddResults(const TTestResults &results);
  // Clears Executed in every test of both trees: the next result of each test replaces the stored one.
  void ResetResults();
  // Every Running test of the fixture tree becomes Skipped; the fixtures above keep their type.
  void EndRunningTests();
  // The records of the tests shown as running, in tree order.
  TTestResults RunningTests() const;
  // The end of a run: group visibility and check states, top-level fixture types, the filter, a repaint.
  void FinishRun();
  // Both trees emptied (selection and check marks of the results tree cleared first), the map with them.
  void ClearTrees();

  std::vector<std::string> GetCheckedTests() const;
  bool HasCheckedTests() const;
  std::vector<std::string> GetFocusedTests() const;
  void SelectAll();
  void SelectInvert();
  void SelectNone();

  TGroupBy GroupBy() const { return FGroupBy; }
  void SetGroupBy(TGroupBy value);
  bool Hidden(TResultType type) const { return FHidden[Ord(type)]; }
  void SetHideResultType(TResultType type, bool hide);

  // The text filter: the text without surrounding blanks as a regular expression (ignoring case, empty
  // matches not counting); an empty or invalid text switches it off. Then ApplyFilter.
  void SetFilterText(std::string_view text);
  // Switches the text filter off without forgetting it (the caller applies).
  void SwitchFilterOff() { FFilterActive = false; }
  bool FilterActive() const { return FFilterActive; }
  // Every test of the results tree shown by "fixture.test", then the fixture tree's visibility afresh.
  void ApplyFilter();
  bool MatchesFilter(std::string_view text) const;

  TResultsTreeControl &ResultsTree() { return FResultsTree; }
  TResultsTreeControl &FixturesTree() { return FFixturesTree; }
  const TResultsTreeControl &ResultsTree() const { return FResultsTree; }
  const TResultsTreeControl &FixturesTree() const { return FFixturesTree; }
  // The visible tree: FixturesTree unless grouping by type.
  TResultsTreeControl &ActiveTree() { return FGroupBy != TGroupBy::gbType ? FFixturesTree : FResultsTree; }
  const TResultsTreeControl &ActiveTree() const { return FGroupBy != TGroupBy::gbType ? FFixturesTree : FResultsTree; }
  TResultsTreeControl &OtherTree(const VirtualTrees::TBaseVirtualTree &tree) {
    return &tree == &FResultsTree ? FFixturesTree : FResultsTree;
  }
  // The group node of a result type in ResultsTree.
  TNode *GroupNode(TResultType type) const { return FGroupNodes[Ord(type)]; }
  // The result type whose group node this is, if it is one.
  std::optional<TResultType> GroupType(const TNode *node) const;
  TFixturesIndex &FixturesIndex() { return FFixturesIndex; }
  // The ResultsTree node of a test by full name, or nullptr.
  TNode *FindResultNode(std::string_view fullName) { return FNodeMap.Find(fullName); }
  // The durations of the tests below node, hidden ones included, wrapping as the 32-bit field does.
  std::int32_t SumDurations(const TResultsTreeControl &tree, const TNode *node) const;

  static TNodeInfo &Data(TNode *node) { return TResultsTreeControl::GetNodeData(node); }
  static const TNodeInfo &Data(const TNode *node) { return TResultsTreeControl::GetNodeData(node); }

  // Before each result of a batch is entered.
  std::function<void(const TTestResult &)> OnEnteringResult;

private:
  using TTypeCounts = std::array<std::uint32_t, ResultTypeCount>;
  // A duration change of one incoming result to a record both trees held: the second tree's node takes the
  // copy the first one made, so the two still share one record.
  struct TRetimed {
    TSharedResult From, To;
  };
  // A container whose children's check states are being counted.
  struct TCheckFrame {
    TNode *Node;
    TNode *Next; // the next child to count
    std::size_t Unchecked = 0, Checked = 0, Mixed = 0;
    void Count(VirtualTrees::TCheckState s) {
      if (VirtualTrees::IsChecked(s))
        ++Checked;
      else if (s == VirtualTrees::TCheckState::csMixedNormal)
        ++Mixed;
      else if (VirtualTrees::IsUnchecked(s))
        ++Unchecked;
    }
    // Mixed when any child is mixed or children are both checked and unchecked, checked when all are.
    VirtualTrees::TCheckState State() const {
      if (Mixed > 0 || (Checked > 0 && Unchecked > 0))
        return VirtualTrees::TCheckState::csMixedNormal;
      return Checked > 0 ? VirtualTrees::TCheckState::csCheckedNormal : VirtualTrees::TCheckState::csUncheckedNormal;
    }
  };

  void SetupTree(TResultsTreeControl &tree);
  void AddResultGroupedByType(const TSharedResult &result, TRetimed &retimed);
  void AddResultGroupedByFixture(const TSharedResult &result, TRetimed &retimed);
  TNode *FixtureOf(const TTestResult &result);
  static void Retime(TSharedResult &stored, std::int32_t duration, TRetimed &retimed);
  void UpdateMessageNode(TResultsTreeControl &tree, TNode *node, const TSharedResult &result);
  void StoreFixtureResult(TNode *node, const TSharedResult &result);
  void SetFixtureType(TNode *node, TResultType type);
  TResultType AggregateType(const TNode *fixture) const;
  void HandleSkippedTests();
  // The check state of node and of every container below it, from their children's states.
  void RecomputeCheckState(TResultsTreeControl &tree, TNode *node);
  void UpdateFixturesVisibility();

  // tree handlers
  void TreeChecking(VirtualTrees::TBaseVirtualTree &tree, TNode *node, VirtualTrees::TCheckState &state, bool &allowed);
  void TreeChecked(VirtualTrees::TBaseVirtualTree &tree, TNode *node);
  void TreeStateChange(VirtualTrees::TBaseVirtualTree &tree, VirtualTrees::TTreeStates enter,
                       VirtualTrees::TTreeStates leave);
  void TreeFreeNode(VirtualTrees::TBaseVirtualTree &tree, TNode *node);
  void ResultsTreeInitNode(TNode *node);
  void FixturesTreeInitNode(TNode *node);
  void ResultsTreeCompareNodes(TNode *a, TNode *b, int column, int &result);
  void FixturesTreeCompareNodes(TNode *a, TNode *b, int column, int &result);

  TResultsTreeControl FResultsTree;
  TResultsTreeControl FFixturesTree;
  TFixturesIndex FFixturesIndex{FFixturesTree};
  TResultNodeMap FNodeMap;
  // Fixture node -> how many of its direct children have each result type.
  boost::unordered_flat_map<const TNode *, TTypeCounts> FFixtureChildTypes;
  TNode *FLastFixture = nullptr;         // fixture of the last result entered, for FLastPath and FLastClass
  std::uint64_t FLastFixtureVersion = 0; // the tree's parent version when FLastFixture was found
  std::string FLastPath, FLastClass;
  std::array<TNode *, ResultTypeCount> FGroupNodes{};
  std::array<bool, ResultTypeCount> FHidden{};
  bool FFilterActive = false;
  std::optional<System::TRegEx> FFilterRegEx;
  TGroupBy FGroupBy = TGroupBy::gbType;
  bool FSyncingChecks = false;
  // A check state changed since the trees were last cleared; until then every node is unchecked, and recomputing
  // the check states would change nothing.
  bool FChecksTouched = false;
  mutable std::string FScratch;         // filter subjects, to spare an allocation per node
  std::vector<TCheckFrame> FCheckStack; // RecomputeCheckState's, to spare an allocation per call
};

} // namespace Quorvex
