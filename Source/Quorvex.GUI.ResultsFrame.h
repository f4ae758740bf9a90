// The results frame: two trees over the same test results, one grouped by result type, one by fixture,
// with hide flags, a text filter, check boxes mirrored between the trees, sorting, a status line, a progress
// bar and a running animation.
//
// Ownership: the frame owns its trees, widgets and timers. The main loop, the dialog service and the
// clipboard are handed in by the owner and must outlive the frame (not owned). The frame talks back to its
// owner only through OnShowInEditor and OnOpenSource.
//
// Threads: main thread only.
#pragma once

#include "Quorvex.TestResult.h"
#include "System/RegularExpressions.h"
#include "VirtualTrees/VirtualTrees.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Vcl {
class TMainLoop;
class TDialogService;
} // namespace Vcl

namespace Quorvex {

enum class TNodeKind : std::uint8_t { nkContainer = 0, nkTest = 1, nkMessage = 2 };

// The data of every node of both trees.
struct TNodeInfo {
  TNodeKind Kind = TNodeKind::nkContainer;
  // Test: the latest accepted result. Message: a copy of its test's result. Group: the zeroed record, the
  // duration holding the sum last shown. Fixture: the test name holds the path segment, the result type the
  // aggregate of its children, the duration the sum last shown.
  TTestResult Result;
};

using TResultsTreeControl = VirtualTrees::TVirtualStringTree<TNodeInfo>;

namespace Detail {

// An open-addressing table of small items (node pointers, or an owner and a node) with their hashes. The key
// an item stands for lives in the node it points to, so the table stores no texts. Equal keys may repeat;
// callers that want a set look before they insert.
template <class TItem> class TFlatTable {
public:
  static std::size_t Normal(std::size_t hash) noexcept { return hash < 2 ? hash + 2 : hash; }

  template <class TEq> TItem *Find(std::size_t hash, TEq &&equal) {
    if (FSlots.empty())
      return nullptr;
    hash = Normal(hash);
    for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      TSlot &s = FSlots[i];
      if (s.Hash == Empty)
        return nullptr;
      if (s.Hash == hash && equal(s.Item))
        return &s.Item;
    }
  }
  // Calls f with every item stored under hash (the caller checks the key).
  template <class TF> void ForEach(std::size_t hash, TF &&f) {
    if (FSlots.empty())
      return;
    hash = Normal(hash);
    for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      TSlot &s = FSlots[i];
      if (s.Hash == Empty)
        return;
      if (s.Hash == hash)
        f(s.Item);
    }
  }
  void Insert(std::size_t hash, const TItem &item) {
    if ((FCount + FDeleted + 1) * 4 > FSlots.size() * 3)
      Grow();
    hash = Normal(hash);
    for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      TSlot &s = FSlots[i];
      if (s.Hash == Empty || s.Hash == Deleted) {
        if (s.Hash == Deleted)
          --FDeleted;
        s.Hash = hash;
        s.Item = item;
        ++FCount;
        return;
      }
    }
  }
  template <class TEq> bool Erase(std::size_t hash, TEq &&equal) {
    if (FSlots.empty())
      return false;
    hash = Normal(hash);
    for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      TSlot &s = FSlots[i];
      if (s.Hash == Empty)
        return false;
      if (s.Hash == hash && equal(s.Item)) {
        s.Hash = Deleted;
        --FCount;
        ++FDeleted;
        return true;
      }
    }
  }
  void Clear() {
    FSlots.clear();
    FSlots.shrink_to_fit();
    FCount = FDeleted = 0;
  }
  std::size_t Size() const { return FCount; }

private:
  static constexpr std::size_t Empty = 0, Deleted = 1;
  struct TSlot {
    std::size_t Hash = Empty;
    TItem Item{};
  };
  std::size_t Mask() const { return FSlots.size() - 1; }
  void Grow() {
    std::size_t size = FSlots.empty() ? 16 : FSlots.size();
    while ((FCount + 1) * 2 > size)
      size *= 2;
    std::vector<TSlot> old(size);
    old.swap(FSlots);
    FCount = FDeleted = 0;
    for (const TSlot &s : old)
      if (s.Hash != Empty && s.Hash != Deleted)
        Insert(s.Hash, s.Item);
  }

  std::vector<TSlot> FSlots; // size 0 or a power of two
  std::size_t FCount = 0, FDeleted = 0;
};

} // namespace Detail

// Finds, in the fixture tree, what a subtree search would find, without walking subtrees:
// - the fixture child of a node with a given name (children have unique fixture names);
// - the first test, in pre-order, of a node's subtree with a given test name;
// - the first test, in pre-order, with a given full name.
// A fixture without inner fixtures answers from its direct tests. A fixture with inner fixtures gets, on its
// first question, a table of the first test of each name in its subtree, kept up to date as tests arrive.
// Appended nodes are entered by Added; results whose full name changes go through FullNameChanging/Changed.
// Reordering (sorting, moves) drops the order-dependent tables; deletions (Freed) make the next lookup
// rebuild the index from the tree.
class TFixturesIndex {
public:
  explicit TFixturesIndex(TResultsTreeControl &tree) : FTree(tree) {}

  VirtualTrees::TVirtualNode *FindFixture(VirtualTrees::TVirtualNode *parent, std::string_view name);
  VirtualTrees::TVirtualNode *FindTest(VirtualTrees::TVirtualNode *fixture, std::string_view testName);
  VirtualTrees::TVirtualNode *FindByFullName(std::string_view fullName);

  // node was just appended and has its kind and names.
  void Added(VirtualTrees::TVirtualNode *node);
  void FullNameChanging(VirtualTrees::TVirtualNode *node);
  void FullNameChanged(VirtualTrees::TVirtualNode *node);
  // From the tree's OnFreeNode.
  void Freed(VirtualTrees::TVirtualNode *node);

private:
  using TNode = VirtualTrees::TVirtualNode;
  struct TEntry {
    const TNode *Owner = nullptr;
    TNode *Node = nullptr; // its test name (fixture: segment) is the key, with Owner
  };
  using TEntryTable = Detail::TFlatTable<TEntry>;

  bool Sync();
  void Rebuild();
  void Enter(TNode *node);
  void EnterTest(TNode *test);
  void BuildSubtreeTable(const TNode *fixture);
  // Enters (owner, node) unless an entry of that name is there; an earlier node in pre-order replaces it.
  static void EnterFirst(TEntryTable &table, const TNode *owner, TNode *node);
  static TNode *Lookup(TEntryTable &table, const TNode *owner, std::string_view name);

  TResultsTreeControl &FTree; // not owned
  TEntryTable FFixtures;      // (parent, segment) -> fixture
  TEntryTable FDirect;        // (fixture, test name) -> its test child of that name
  TEntryTable FSubtree;       // (fixture with inner fixtures, test name) -> first such test below it
  std::unordered_set<const TNode *> FSubtreeBuilt;                 // fixtures that FSubtree covers
  std::unordered_map<const TNode *, std::uint32_t> FInnerFixtures; // fixture -> number of fixture children
  Detail::TFlatTable<TNode *> FFullNames;                          // tests by full name
  std::uint64_t FOrderVersion = 0;
  bool FDirty = false;
};

class TTestResultsFrame {
public:
  using TNode = VirtualTrees::TVirtualNode;
  using TShowInEditorEvent = std::function<void(const std::string &text)>;
  using TOpenSourceEvent = std::function<void(const std::string &unitOrFile, int line, int column,
                                              const std::string &className, const std::string &methodName)>;

  TTestResultsFrame(Vcl::TMainLoop &loop, Vcl::TDialogService &dialogs);
  ~TTestResultsFrame();
  TTestResultsFrame(const TTestResultsFrame &) = delete;
  TTestResultsFrame &operator=(const TTestResultsFrame &) = delete;

  // --- what the explorer window calls ---
  void ClearResults();
  void ResetResults();
  void StartRun(int totalCount);
  void AddResults(const TTestResults &results);
  void ClearProgress();
  void FinishRun();
  void StopProgressAnimation();
  std::vector<std::string> GetCheckedTests() const;
  bool HasCheckedTests() const;
  std::vector<std::string> GetFocusedTests() const;
  void SelectAll();
  void SelectInvert();
  void SelectNone();
  void ExpandAll();
  void CollapseAll();
  int GroupBy() const { return FGroupBy; }
  void SetGroupBy(int value);
  bool ShowFilter() const { return FShowFilter; }
  void SetShowFilter(bool value);
  bool HidePassed() const { return FHidden[Ord(TResultType::Passed)]; }
  bool HideSkipped() const { return FHidden[Ord(TResultType::Skipped)]; }
  bool HideWarnings() const { return FHidden[Ord(TResultType::Warning)]; }
  void SetHidePassed(bool value) { SetHideResultType(TResultType::Passed, value); }
  void SetHideSkipped(bool value) { SetHideResultType(TResultType::Skipped, value); }
  void SetHideWarnings(bool value) { SetHideResultType(TResultType::Warning, value); }
  void SetDurationWidth(int width);

  // The filter edit's text; setting it runs the edit's change handler.
  const std::string &FilterText() const { return FFilterText; }
  void SetFilterText(std::string text);

  TResultsTreeControl &ResultsTree() { return FResultsTree; }
  TResultsTreeControl &FixturesTree() { return FFixturesTree; }
  const TResultsTreeControl &ResultsTree() const { return FResultsTree; }
  const TResultsTreeControl &FixturesTree() const { return FFixturesTree; }
  // The visible tree: FixturesTree when grouping by fixture, else ResultsTree.
  TResultsTreeControl &ActiveTree() { return FGroupBy != 0 ? FFixturesTree : FResultsTree; }
  const TResultsTreeControl &ActiveTree() const { return FGroupBy != 0 ? FFixturesTree : FResultsTree; }
  // The group node of a result type in ResultsTree.
  TNode *GroupNode(TResultType type) const { return FGroupNodes[Ord(type)]; }
  // How FixturesTree finds fixtures and tests without searching subtrees.
  TFixturesIndex &FixturesIndex() { return FFixturesIndex; }
  // The ResultsTree node of a test by full name, or nullptr.
  TNode *FindResultNode(std::string_view fullName);

  static TNodeInfo &Data(TNode *node) { return TResultsTreeControl::GetNodeData(node); }
  static const TNodeInfo &Data(const TNode *node) { return TResultsTreeControl::GetNodeData(node); }

  TShowInEditorEvent OnShowInEditor;
  TOpenSourceEvent OnOpenSource;

private:
  using TTypeCounts = std::array<std::uint32_t, ResultTypeCount>;

  void SetupTree(TResultsTreeControl &tree);
  void AddResultGroupedByType(const TTestResult &result);
  void AddResultGroupedByFixture(const TTestResult &result);
  void UpdateMessageNode(TResultsTreeControl &tree, TNode *node, const TTestResult &result);
  void StoreFixtureResult(TNode *node, const TTestResult &result);
  void SetFixtureType(TNode *node, TResultType type);
  TResultType AggregateType(const TNode *fixture) const;
  void HandleSkippedTests();
  void RecomputeCheckState(TResultsTreeControl &tree, TNode *node);
  void ApplyFilter();
  void UpdateFixturesVisibility();
  bool MatchesFilter(std::string_view text) const;
  void FilterEditChange();
  void SetHideResultType(TResultType type, bool hide);
  TResultsTreeControl &OtherTree(const VirtualTrees::TBaseVirtualTree &tree);

  // tree handlers
  void TreeChecking(VirtualTrees::TBaseVirtualTree &tree, TNode *node, VirtualTrees::TCheckState &state, bool &allowed);
  void TreeChecked(VirtualTrees::TBaseVirtualTree &tree, TNode *node);
  void TreeStateChange(VirtualTrees::TBaseVirtualTree &tree, VirtualTrees::TTreeStates enter,
                       VirtualTrees::TTreeStates leave);
  void TreeFreeNode(VirtualTrees::TBaseVirtualTree &tree, TNode *node);
  void TreeMouseDown(VirtualTrees::TBaseVirtualTree &tree, VirtualTrees::TMouseButton button,
                     const VirtualTrees::THitInfo &hit);
  void ResultsTreeInitNode(TNode *node);
  void FixturesTreeInitNode(TNode *node);
  void ResultsTreeCompareNodes(TNode *a, TNode *b, int column, int &result);
  void FixturesTreeCompareNodes(TNode *a, TNode *b, int column, int &result);

  // presentation seams
  void ProgressStep();
  void ShowProgressBar();
  void ResetAndHideProgressBar();
  void ShowRunSummary();
  void ClearStatus();

  Vcl::TMainLoop &FLoop;         // not owned
  Vcl::TDialogService &FDialogs; // not owned
  TResultsTreeControl FResultsTree;
  TResultsTreeControl FFixturesTree;
  TFixturesIndex FFixturesIndex{FFixturesTree};
  // Full name -> ResultsTree node; the full name is the node's own.
  Detail::TFlatTable<TNode *> FNodeMap;
  // Fixture node -> how many of its direct children have each result type.
  std::unordered_map<const TNode *, TTypeCounts> FFixtureChildTypes;
  TNode *FLastFixture = nullptr; // fixture of the last result entered, for FLastPath and FLastClass
  std::string FLastPath, FLastClass;
  std::array<TNode *, ResultTypeCount> FGroupNodes{};
  std::array<bool, ResultTypeCount> FHidden{};
  bool FFilterActive = false;
  std::optional<System::TRegEx> FFilterRegEx;
  std::string FFilterText;
  bool FShowFilter = false;
  int FGroupBy = 0;
  bool FSyncingChecks = false;
  mutable std::string FScratch; // filter subjects, to spare an allocation per node
};

} // namespace Quorvex
