// The record that the nodes of both result trees share, the data of every node, and the indexes that find
// nodes of the trees without searching them: tests by full name in the results tree, fixtures by path
// segment and tests by name within a fixture in the fixture tree.
//
// Threads: main thread only, like the trees. Depth: no lookup walks a subtree per question; keeping the
// index up to date costs a test's depth at most.
#pragma once

#include "Quorvex.TestResult.h"
#include "VirtualTrees/VirtualTrees.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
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

// A set of small items (node pointers, or an owner and a node) with their hashes, unique by a key that lives
// in the node an item points to: the table stores no texts, and a lookup names the key by its hash and a
// test of an item. The hash is kept beside the item, so that growing never reads the nodes.
// Boost's flat set does the probing: against the open-addressing table written for this before, with the
// frame otherwise the same, it entered 80 000 results in 67 ms against 71 (1 000 fixtures) and 58 against 73
// (one fixture), sorted ones in 101 against 117, and took no more memory per test (bench_ResultsFrame,
// release, best of six), for less code of our own.
// The table grows step by step: a full table becomes the old one, a new one of twice the room takes every
// insert, and each insert moves two old items across, so the old one is empty before the new one is full. A
// rehash all at once cost a result 2 ms per table at 50 000 tests, and the three of a run grow together.
template <class TItem> class THashedSet {
public:
  THashedSet() = default;
  // Moving keeps the place of the next item to move, which lies in the moved table; a copy would not.
  THashedSet(THashedSet &&) noexcept = default;
  THashedSet &operator=(THashedSet &&) noexcept = default;
  template <class TEq> TItem *Find(std::size_t hash, TEq &&equal) {
    const TProbe<std::remove_reference_t<TEq>> probe{hash, &equal};
    if (auto it = FSet.find(probe); it != FSet.end())
      return &it->Item;
    if (FOld.empty())
      return nullptr;
    auto it = FOld.find(probe);
    return it == FOld.end() ? nullptr : &it->Item;
  }
  // The caller has looked first: item's key is not in the table.
  void Insert(std::size_t hash, const TItem &item) {
    if (FSet.size() >= FSet.max_load())
      Grow();
    FSet.insert(TSlot{hash, item});
    for (int i = 0; i < MovesPerInsert && !FOld.empty(); ++i)
      MoveOld();
  }
  void Clear() {
    TSet().swap(FSet);
    TSet().swap(FOld);
  }
  std::size_t Size() const { return FSet.size() + FOld.size(); }

private:
  struct TSlot {
    std::size_t Hash;
    mutable TItem Item; // the key lies in what Item points to, not in Item itself
  };
  template <class TEq> struct TProbe {
    std::size_t Hash;
    TEq *Equal;
  };
  struct THasher {
    using is_transparent = void;
    std::size_t operator()(const TSlot &s) const noexcept { return s.Hash; }
    template <class TEq> std::size_t operator()(const TProbe<TEq> &p) const noexcept { return p.Hash; }
  };
  struct TEqual {
    using is_transparent = void;
    // Two slots are one only when they are the same item; Insert is never asked to store a key twice.
    bool operator()(const TSlot &a, const TSlot &b) const noexcept { return a.Hash == b.Hash && a.Item == b.Item; }
    template <class TEq> bool operator()(const TProbe<TEq> &p, const TSlot &s) const {
      return p.Hash == s.Hash && (*p.Equal)(s.Item);
    }
    template <class TEq> bool operator()(const TSlot &s, const TProbe<TEq> &p) const {
      return p.Hash == s.Hash && (*p.Equal)(s.Item);
    }
  };
  using TSet = boost::unordered_flat_set<TSlot, THasher, TEqual>;

  // With n items the new table has room for 2n: moving two per insert, the old one is empty at 1.5n.
  static constexpr int MovesPerInsert = 2;
  void Grow() {
    while (!FOld.empty()) // not reached by the sizes above; a swap must never drop items
      MoveOld();
    const std::size_t room = std::max<std::size_t>(2 * FSet.size(), 16);
    FOld.swap(FSet);
    FSet.reserve(room);
    FNextOld = FOld.begin();
  }
  void MoveOld() {
    FSet.insert(*FNextOld);
    FOld.erase(FNextOld++);
    if (FOld.empty())
      TSet().swap(FOld); // its room goes now, not at the next growth
  }

  TSet FSet;                             // takes every insert
  TSet FOld;                             // the full table while its items move across; empty otherwise
  typename TSet::iterator FNextOld = {}; // the next item of FOld to move
};

} // namespace Detail

// Full name -> the results tree's node of that test (the map of the results tree). The key is the node's own
// full name; entries go only all at once.
class TResultNodeMap {
public:
  using TNode = VirtualTrees::TVirtualNode;
  TNode *Find(std::string_view fullName);
  // node's full name is not in the map yet.
  void Insert(TNode *node);
  void Clear() { FTable.Clear(); }
  std::size_t Size() const { return FTable.Size(); }

private:
  Detail::THashedSet<TNode *> FTable;
};

// Finds, in the fixture tree, what a search of a subtree would find, without walking subtrees:
// - the fixture child of a node with a given name;
// - the first test, in pre-order, of a fixture's subtree with a given test name and full name: a test in a
//   deeper fixture is found only when it is the same test (another full name is another test, even when the
//   test names agree);
// - the first test, in pre-order, of the whole tree with a given full name.
// A fixture without inner fixtures answers from its direct tests. A fixture with inner fixtures gets, on its
// first question, a table of the first test of each name in its subtree, kept up to date as tests arrive.
// Appended nodes are entered by Added; a node's names never change once entered. Sorting drops the
// order-dependent tables; moves and deletions (Freed) make the next lookup rebuild the index from the tree.
class TFixturesIndex {
public:
  explicit TFixturesIndex(TResultsTreeControl &tree) : FTree(tree) {}

  VirtualTrees::TVirtualNode *FindFixture(VirtualTrees::TVirtualNode *parent, std::string_view name);
  VirtualTrees::TVirtualNode *FindTest(VirtualTrees::TVirtualNode *fixture, std::string_view testName,
                                       std::string_view fullName);
  VirtualTrees::TVirtualNode *FindByFullName(std::string_view fullName);

  // node was just appended and has its kind and names.
  void Added(VirtualTrees::TVirtualNode *node);
  // From the tree's OnFreeNode.
  void Freed(VirtualTrees::TVirtualNode *node);

private:
  using TNode = VirtualTrees::TVirtualNode;
  struct TEntry {
    const TNode *Owner = nullptr;
    TNode *Node = nullptr; // its names are the key, with Owner
    bool operator==(const TEntry &) const = default;
  };
  using TEntryTable = Detail::THashedSet<TEntry>;

  bool Sync();
  void Rebuild();
  void Enter(TNode *node);
  void EnterTest(TNode *test, std::size_t fullNameHash);
  void BuildSubtreeTable(const TNode *fixture);
  // Enters (owner, node) unless an entry of the same names is there; an earlier node in pre-order replaces it.
  void EnterFirstFixture(TEntryTable &table, const TNode *owner, TNode *node);
  void EnterFirstTest(TEntryTable &table, const TNode *owner, TNode *node, std::size_t fullNameHash);

  TResultsTreeControl &FTree; // not owned
  TEntryTable FFixtures;      // (parent, segment) -> fixture
  TEntryTable FDirect;        // (fixture, test name and full name) -> its test child of those names
  TEntryTable FSubtree;       // (fixture with inner fixtures, test name and full name) -> first such test below
  boost::unordered_flat_set<const TNode *> FSubtreeBuilt;                 // fixtures that FSubtree covers
  boost::unordered_flat_map<const TNode *, std::uint32_t> FInnerFixtures; // fixture -> number of fixture children
  // Tests by full name: the first one entered of each name, and the others of that name beside it (names
  // shared by several tests are rare, since the full name is a test's identity).
  Detail::THashedSet<TNode *> FFullNames;
  boost::unordered_flat_map<const TNode *, std::vector<TNode *>> FSameFullName;
  std::uint64_t FOrderVersion = 0;
  std::uint64_t FParentVersion = 0;
  bool FDirty = false;
  // Two nodes with the same key (only nodes moved by someone else make these): which comes first depends on
  // the order of siblings too, so a sort rebuilds everything.
  bool FDuplicates = false;
};

} // namespace Quorvex
