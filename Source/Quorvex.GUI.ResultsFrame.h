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
#include "Vcl/ActnList.h"
#include "Vcl/Classes.h"
#include "Vcl/Clipbrd.h"
#include "Vcl/ComCtrls.h"
#include "Vcl/Dialogs.h"
#include "Vcl/ExtCtrls.h"
#include "Vcl/Forms.h"
#include "Vcl/ImgList.h"
#include "Vcl/Menus.h"
#include "Vcl/StdCtrls.h"
#include "VirtualTrees/VirtualTrees.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Quorvex {

enum class TNodeKind : std::uint8_t { nkContainer = 0, nkTest = 1, nkMessage = 2 };

// A test result that the nodes showing it share: copying the handle shares the record, reading goes through
// -> or Get(), and writing through Mutate(), which first gives this handle a copy of its own while another
// handle holds the record too, so a change never shows in another node. An empty handle reads as the
// zeroed record and allocates one on its first Mutate(). The count is not atomic: main thread only, like
// the frame.
class TSharedResult {
public:
  TSharedResult() noexcept = default;
  explicit TSharedResult(const TTestResult &value) : FBlock(new TBlock{1, value}) {}
  TSharedResult(const TSharedResult &other) noexcept : FBlock(other.FBlock) {
    if (FBlock)
      ++FBlock->Refs;
  }
  TSharedResult(TSharedResult &&other) noexcept : FBlock(other.FBlock) { other.FBlock = nullptr; }
  TSharedResult &operator=(TSharedResult other) noexcept {
    std::swap(FBlock, other.FBlock);
    return *this;
  }
  ~TSharedResult() { Release(); }

  const TTestResult &Get() const noexcept { return FBlock ? FBlock->Value : Zeroed(); }
  const TTestResult &operator*() const noexcept { return Get(); }
  const TTestResult *operator->() const noexcept { return &Get(); }

  // The record for writing, held by this handle alone.
  TTestResult &Mutate() {
    if (!FBlock)
      FBlock = new TBlock{};
    else if (FBlock->Refs > 1) {
      TBlock *own = new TBlock{1, FBlock->Value};
      --FBlock->Refs;
      FBlock = own;
    }
    return FBlock->Value;
  }

  // Handles holding this record, this one included; 0 for an empty handle.
  std::size_t UseCount() const noexcept { return FBlock ? FBlock->Refs : 0; }
  // Whether both hold the same record (empty handles share nothing).
  bool SharesWith(const TSharedResult &other) const noexcept { return FBlock && FBlock == other.FBlock; }

private:
  struct TBlock {
    std::size_t Refs = 1;
    TTestResult Value;
  };
  static const TTestResult &Zeroed() noexcept {
    static const TTestResult zeroed;
    return zeroed;
  }
  void Release() noexcept {
    if (FBlock && --FBlock->Refs == 0)
      delete FBlock;
    FBlock = nullptr;
  }

  TBlock *FBlock = nullptr;
};

// The data of every node of both trees.
struct TNodeInfo {
  TNodeKind Kind = TNodeKind::nkContainer;
  // Test: the latest accepted result, shared with the test's node in the other tree while both hold the same
  // one. Message: its test's result as it was when the message node was made. Group: its own zeroed record,
  // the duration holding the sum last shown. Fixture: its own record; the test name holds the path segment,
  // the result type the aggregate of its children, the duration the sum last shown.
  TSharedResult Result;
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
// Sorting drops the order-dependent tables; moves and deletions (Freed) make the next lookup rebuild the
// index from the tree.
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
  std::uint64_t FParentVersion = 0;
  bool FDirty = false;
};

// The progress bar of the status line, counting the steps of a run.
class TProgressBar : public Vcl::TProgressBar {
public:
  int StepCount = 0;  // steps taken in this run
  int TotalCount = 0; // steps expected

  // Position 0, no steps taken.
  void Reset();
  // One step: the position follows StepCount / TotalCount of the range; it only moves forward, and past the
  // expected count it stays at the maximum. Each move writes the position one above its target first, so a
  // view that animates towards a new position shows the target at once.
  void Step();
};

// What ParseAssertMessage finds in an assertion's message.
struct TAssertLocation {
  std::string FileName;
  int Line = 0;
};

// The place a failed assertion names: the line is the text after the last blank without its last two
// characters (0 when that is no number); the file is what follows the first "(" up to the last ",".
// Any text gives an answer; nothing here throws for the shape of the text.
TAssertLocation ParseAssertMessage(std::string_view message);

// The duration cell: empty for Skipped and Running; otherwise the milliseconds, taken as an unsigned 32-bit
// number, as "<1ms", "%dms" up to 2000, "%ds %dms" up to 120000, else "%dmin %ds %dms".
std::string FormatDuration(TResultType type, std::int32_t duration);

class TTestResultsFrame : public Vcl::TFrame {
public:
  using TNode = VirtualTrees::TVirtualNode;
  using TShowInEditorEvent = std::function<void(const std::string &text)>;
  using TOpenSourceEvent = std::function<void(const std::string &unitOrFile, int line, int column,
                                              const std::string &className, const std::string &methodName)>;

  // loop, dialogs and clipboard must outlive the frame.
  TTestResultsFrame(Vcl::TMainLoop &loop, Vcl::TDialogService &dialogs, Vcl::TClipboard &clipboard);
  ~TTestResultsFrame() override;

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
  // Width of the duration column of both trees.
  void SetDurationWidth(int width);
  void CopyToClipboard();
  // -1 clears the status picture; otherwise it shows that image of TreeImages.
  void SetStatusImage(int index);
  // Opens the source of the visible tree's focused test, or with parseAssertion the place its failed
  // assertion names.
  void ShowTestSource(bool parseAssertion);

  // --- components ---
  Vcl::TEdit &FilterEdit() { return FFilterEdit; }
  TResultsTreeControl &ResultsTree() { return FResultsTree; }
  TResultsTreeControl &FixturesTree() { return FFixturesTree; }
  const TResultsTreeControl &ResultsTree() const { return FResultsTree; }
  const TResultsTreeControl &FixturesTree() const { return FFixturesTree; }
  Vcl::TPanel &StatusPanel() { return FStatusPanel; }
  Vcl::TImage &StatusImage() { return FStatusImage; }
  Vcl::TImage &ProgressImage() { return FProgressImage; }
  Vcl::TLabel &StatusLabel() { return FStatusLabel; }
  TProgressBar &TestProgress() { return FTestProgress; }
  Vcl::TImageList &TreeImages() { return FTreeImages; }
  Vcl::TPopupMenu &PopupMenu() { return FPopupMenu; }
  Vcl::TActionList &ActionList() { return FActionList; }
  Vcl::TTimer &StatusTimer() { return FStatusTimer; }
  Vcl::TTimer &AnimationTimer() { return FAnimationTimer; }
  // The popup's actions; the owner assigns OnExecute of actRunSelectedTest.
  Vcl::TAction &actRunSelectedTest() { return *FActRunSelectedTest; }
  Vcl::TAction &actSelectAll() { return *FActSelectAll; }
  Vcl::TAction &actSelectInvert() { return *FActSelectInvert; }
  Vcl::TAction &actSelectNone() { return *FActSelectNone; }
  Vcl::TAction &actExpandAll() { return *FActExpandAll; }
  Vcl::TAction &actCollapseAll() { return *FActCollapseAll; }
  Vcl::TAction &actShowInEditor() { return *FActShowInEditor; }

  // The visible tree: FixturesTree when grouping by fixture, else ResultsTree.
  TResultsTreeControl &ActiveTree() { return FGroupBy != 0 ? FFixturesTree : FResultsTree; }
  const TResultsTreeControl &ActiveTree() const { return FGroupBy != 0 ? FFixturesTree : FResultsTree; }
  // The group node of a result type in ResultsTree.
  TNode *GroupNode(TResultType type) const { return FGroupNodes[Ord(type)]; }
  // How FixturesTree finds fixtures and tests without searching subtrees.
  TFixturesIndex &FixturesIndex() { return FFixturesIndex; }
  // The ResultsTree node of a test by full name, or nullptr.
  TNode *FindResultNode(std::string_view fullName);
  int AnimationFrame() const { return FAnimationFrame; }
  bool Running() const { return FRunning; }
  double LastRunTime() const { return FLastRunTime; }
  const std::string &StatusText() const { return FStatusText; }

  static TNodeInfo &Data(TNode *node) { return TResultsTreeControl::GetNodeData(node); }
  static const TNodeInfo &Data(const TNode *node) { return TResultsTreeControl::GetNodeData(node); }

  TShowInEditorEvent OnShowInEditor;
  TOpenSourceEvent OnOpenSource;

  // Offsets of the status line's parts, as the view lays them out.
  static constexpr int ProgressBarGap = 176;

protected:
  void Resized(int oldWidth, int oldHeight) override;

private:
  using TTypeCounts = std::array<std::uint32_t, ResultTypeCount>;

  void SetupTree(TResultsTreeControl &tree);
  void SetupComponents();
  // A duration change of one incoming result to a record both trees held: the second tree's node takes the
  // copy the first one made, so the two still share one record.
  struct TRetimed {
    TSharedResult From, To;
  };

  void AddResultGroupedByType(const TSharedResult &result, TRetimed &retimed);
  void AddResultGroupedByFixture(const TSharedResult &result, TRetimed &retimed);
  static void Retime(TSharedResult &stored, std::int32_t duration, TRetimed &retimed);
  void UpdateMessageNode(TResultsTreeControl &tree, TNode *node, const TSharedResult &result);
  void StoreFixtureResult(TNode *node, const TSharedResult &result);
  void SetFixtureType(TNode *node, TResultType type);
  TResultType AggregateType(const TNode *fixture) const;
  void HandleSkippedTests();
  void RecomputeCheckState(TResultsTreeControl &tree, TNode *node);
  void RecomputeContainerCheckState(TResultsTreeControl &tree, TNode *node);
  void ApplyFilter();
  void UpdateFixturesVisibility();
  bool MatchesFilter(std::string_view text) const;
  void FilterEditChange();
  void SetHideResultType(TResultType type, bool hide);
  TResultsTreeControl &OtherTree(const VirtualTrees::TBaseVirtualTree &tree);
  std::int32_t SumDurations(const TResultsTreeControl &tree, TNode *node) const;

  // tree handlers
  void TreeChecking(VirtualTrees::TBaseVirtualTree &tree, TNode *node, VirtualTrees::TCheckState &state, bool &allowed);
  void TreeChecked(VirtualTrees::TBaseVirtualTree &tree, TNode *node);
  void TreeStateChange(VirtualTrees::TBaseVirtualTree &tree, VirtualTrees::TTreeStates enter,
                       VirtualTrees::TTreeStates leave);
  void TreeFreeNode(VirtualTrees::TBaseVirtualTree &tree, TNode *node);
  void TreeMouseDown(VirtualTrees::TBaseVirtualTree &tree, VirtualTrees::TMouseButton button,
                     const VirtualTrees::THitInfo &hit);
  void TreeDblClick(VirtualTrees::TBaseVirtualTree &tree);
  void TreeGetHint(VirtualTrees::TBaseVirtualTree &tree, TNode *node, VirtualTrees::THintLineBreakStyle &style,
                   std::string &hint);
  void TreeMeasureItem(VirtualTrees::TBaseVirtualTree &tree, TNode *node, int &height);
  void TreeHeaderClick(VirtualTrees::TBaseVirtualTree &tree, int column, VirtualTrees::TMouseButton button);
  void TreeHeaderDblClick(VirtualTrees::TBaseVirtualTree &tree, int column, VirtualTrees::TMouseButton button);
  void TreeColumnResize(VirtualTrees::TBaseVirtualTree &tree, int column);
  void ResultsTreeInitNode(TNode *node);
  void FixturesTreeInitNode(TNode *node);
  void ResultsTreeCompareNodes(TNode *a, TNode *b, int column, int &result);
  void FixturesTreeCompareNodes(TNode *a, TNode *b, int column, int &result);
  void ResultsTreeGetText(TNode *node, int column, std::string &text);
  void FixturesTreeGetText(TNode *node, int column, std::string &text);
  void TreePaintText(VirtualTrees::TBaseVirtualTree &tree, Vcl::TFont &font, TNode *node, int column);
  void TreeGetImageIndex(VirtualTrees::TBaseVirtualTree &tree, TNode *node, VirtualTrees::TImageKind kind, int column,
                         int &index);
  void PopupMenuPopup();
  void StatusTimerTimer();
  void AnimationTimerTimer();
  void ShowRunSummary();
  void ShowError(const std::string &prefix, const std::exception &e);

  Vcl::TMainLoop &FLoop;         // not owned
  Vcl::TDialogService &FDialogs; // not owned
  Vcl::TClipboard &FClipboard;   // not owned

  Vcl::TEdit FFilterEdit;
  TResultsTreeControl FResultsTree;
  TResultsTreeControl FFixturesTree;
  Vcl::TPanel FStatusPanel;
  Vcl::TImage FStatusImage;
  Vcl::TImage FProgressImage;
  Vcl::TLabel FStatusLabel;
  TProgressBar FTestProgress;
  Vcl::TImageList FTreeImages;
  Vcl::TActionList FActionList;
  Vcl::TPopupMenu FPopupMenu;
  Vcl::TTimer FStatusTimer;
  Vcl::TTimer FAnimationTimer;
  Vcl::TAction *FActRunSelectedTest, *FActSelectAll, *FActSelectInvert, *FActSelectNone, *FActExpandAll,
      *FActCollapseAll, *FActShowInEditor; // owned by FActionList

  TFixturesIndex FFixturesIndex{FFixturesTree};
  // Full name -> ResultsTree node; the full name is the node's own.
  Detail::TFlatTable<TNode *> FNodeMap;
  // Fixture node -> how many of its direct children have each result type.
  std::unordered_map<const TNode *, TTypeCounts> FFixtureChildTypes;
  TNode *FLastFixture = nullptr;         // fixture of the last result entered, for FLastPath and FLastClass
  std::uint64_t FLastFixtureVersion = 0; // the tree's parent version when FLastFixture was found
  std::string FLastPath, FLastClass;
  std::array<TNode *, ResultTypeCount> FGroupNodes{};
  std::array<bool, ResultTypeCount> FHidden{};
  bool FFilterActive = false;
  std::optional<System::TRegEx> FFilterRegEx;
  bool FShowFilter = false;
  int FGroupBy = 0;
  bool FSyncingChecks = false;
  bool FRunning = false;
  double FLastRunTime = 0;
  std::string FStatusText;
  int FAnimationFrame = 10;
  bool FSkipHeaderClick = false;
  bool FSyncingColumns = false;
  mutable std::string FScratch; // filter subjects, to spare an allocation per node
};

} // namespace Quorvex
