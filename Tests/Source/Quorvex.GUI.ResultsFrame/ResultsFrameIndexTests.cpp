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
