// The record the nodes share and the tables that find nodes without searching.
#include "Quorvex.GUI.ResultsFrame.Index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quorvex;
using T = TResultType;

namespace {

TTestResult R(T type, std::string path, std::string test, int duration = 0, std::string message = {}) {
  TTestResult r;
  r.ResultType = type;
  r.Path = std::move(path);
  r.TestName = std::move(test);
  r.FullName = r.Path + "." + r.TestName;
  r.Duration = duration;
  r.ExceptionMessage = std::move(message);
  r.Executed = true;
  return r;
}

} // namespace

TEST(SharedResult, CopiesShareTheRecordUntilOneIsChanged) {
  TSharedResult empty;
  EXPECT_EQ(*empty, TTestResult{}) << "an empty handle reads as the zeroed record";
  TSharedResult other = empty;
  other.Mutate().TestName = "own";
  EXPECT_EQ(empty->TestName, "") << "writing through a copy of an empty handle leaves the original empty";

  TSharedResult a(R(T::Failed, "U.A", "X", 5, "boom"));
  TSharedResult b = a, c = b;
  EXPECT_TRUE(a.SharesWith(c));
  EXPECT_EQ(a.UseCount(), 3u);
  b.Mutate().Duration = 9;
  EXPECT_EQ(b->Duration, 9);
  EXPECT_EQ(a->Duration, 5);
  EXPECT_EQ(c->Duration, 5);
  EXPECT_FALSE(b.SharesWith(a));
  EXPECT_EQ(a.UseCount(), 2u);
  EXPECT_EQ(b->ExceptionMessage, "boom") << "the copy starts as the shared record was";

  const TTestResult *before = &b.Get();
  b.Mutate().Duration = 10;
  EXPECT_EQ(&b.Get(), before) << "a record held alone is changed in place";
  a = std::move(c);
  EXPECT_EQ(a.UseCount(), 1u);
  EXPECT_EQ(a->Duration, 5);
}

// The table keeps only hashes beside its items: items whose hashes collide must still be told apart by their
// keys, and a key that is not there is not found, however full the table.
TEST(HashedSet, TellsItemsApartByKeyWhenHashesCollide) {
  std::vector<std::string> keys;
  for (int i = 0; i < 2000; ++i)
    keys.push_back("key" + std::to_string(i));
  Detail::THashedSet<const std::string *> table;
  auto hashOf = [](const std::string &k) { return std::hash<std::string>()(k) % 7; }; // heavy collisions
  for (const std::string &k : keys)
    table.Insert(hashOf(k), &k);
  EXPECT_EQ(table.Size(), keys.size());
  for (const std::string &k : keys) {
    const std::string **found = table.Find(hashOf(k), [&](const std::string *x) { return *x == k; });
    ASSERT_NE(found, nullptr) << k;
    EXPECT_EQ(*found, &k);
  }
  const std::string missing = "key-missing";
  EXPECT_EQ(table.Find(hashOf(missing), [&](const std::string *x) { return *x == missing; }), nullptr);
  table.Clear();
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_EQ(table.Find(hashOf(keys[0]), [&](const std::string *x) { return *x == keys[0]; }), nullptr);
}

// The table grows step by step, its items moving from the full table to a larger one over later inserts: while
// they move, every item is found, none twice, in whichever table it is; a Clear in the middle loses the old ones
// only.
TEST(HashedSet, EveryItemIsFoundWhileTheTableGrows) {
  std::vector<std::string> keys;
  for (int i = 0; i < 20000; ++i)
    keys.push_back("Unit.TFixture" + std::to_string(i / 100) + ".Test" + std::to_string(i));
  auto find = [](Detail::THashedSet<const std::string *> &table, const std::string &k) {
    const std::string **found = table.Find(std::hash<std::string>()(k), [&](const std::string *x) { return *x == k; });
    return found ? *found : nullptr;
  };
  Detail::THashedSet<const std::string *> table;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(find(table, keys[i]), nullptr) << keys[i];
    table.Insert(std::hash<std::string>()(keys[i]), &keys[i]);
    ASSERT_EQ(table.Size(), i + 1);
    ASSERT_EQ(find(table, keys[i]), &keys[i]);
    if (i % 331 == 0 || i + 1 == keys.size()) {
      for (std::size_t j = 0; j <= i; ++j)
        ASSERT_EQ(find(table, keys[j]), &keys[j]) << "after " << i + 1 << " inserts";
    }
  }

  Detail::THashedSet<const std::string *> cleared;
  for (std::size_t i = 0; i < 1000; ++i) // past a growth, so that items are moving
    cleared.Insert(std::hash<std::string>()(keys[i]), &keys[i]);
  cleared.Clear();
  EXPECT_EQ(cleared.Size(), 0u);
  for (std::size_t i = 0; i < 1000; ++i)
    EXPECT_EQ(find(cleared, keys[i]), nullptr) << keys[i];
  for (std::size_t i = 500; i < 3000; ++i)
    cleared.Insert(std::hash<std::string>()(keys[i]), &keys[i]);
  EXPECT_EQ(cleared.Size(), 2500u);
  for (std::size_t i = 0; i < 3000; ++i)
    EXPECT_EQ(find(cleared, keys[i]), i < 500 ? nullptr : &keys[i]) << keys[i];
}
