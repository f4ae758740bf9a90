#include "System/SysUtils.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace System;

TEST(SysUtils, TextComparisonsFoldAsciiOnly) {
  EXPECT_TRUE(SameText("QUORVEX", "quorvex"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  // Bytes above ASCII are compared as they are: "Ä" and "ä" differ.
  EXPECT_FALSE(SameText("\xC3\x84", "\xC3\xA4"));
  EXPECT_EQ(CompareText("apple", "Banana"), -1);
  EXPECT_EQ(CompareText("ab", "AB"), 0);
  EXPECT_EQ(CompareText("ab", "abc"), -1);
  EXPECT_EQ(FindText("Hello World", "WORLD"), 6u);
  EXPECT_EQ(FindText("Hello", "xyz"), std::string_view::npos);
  EXPECT_TRUE(StartsText("tests/", "TESTS/results"));
  EXPECT_TRUE(EndsText(".PAS", "unit1.pas"));
  EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
}

TEST(SysUtils, CaseInsensitiveHashMatchesEquality) {
  std::unordered_set<std::string, TextHash, TextEqual> set{"Defines"};
  EXPECT_TRUE(set.contains("DEFINES"));
  EXPECT_FALSE(set.contains("Define"));
}
