/*
 * Pins down the text helpers and the scope guard by their edge cases. Comparison, search, hashing
 * and wildcards ignore ASCII case, number parsing accepts the whole text or nothing, and UTF-16 in
 * either byte order becomes UTF-8 with U+FFFD for broken pairs. The guard test checks that changes
 * are undone while an exception unwinds the stack.
 */
#include "System/ScopeGuard.h"
#include "System/SysUtils.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace System;

TEST(SysUtils, TextComparisonsFoldAsciiOnly) {
  EXPECT_TRUE(SameText("QUORVEX", "quorvex"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  // Bytes above ASCII are compared as they are: "Ä" and "ä" differ.
  EXPECT_FALSE(SameText("\xC3\x84", "\xC3\xA4"));
  // By byte value 'B' (66) sorts before 'a' (97); folding the case puts apple first.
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
  // The hash has to fold case just as the equality does. Otherwise "DEFINES" could land in another
  // bucket than "Defines" and never be compared with it.
  std::unordered_set<std::string, TextHash, TextEqual> set{"Defines"};
  EXPECT_TRUE(set.contains("DEFINES"));
  EXPECT_FALSE(set.contains("Define"));
}

TEST(SysUtils, Utf16ConvertsPairsAndReplacesLoneSurrogates) {
  struct Case {
    std::string LittleEndian;
    std::string Expected;
  };
  // Explicit lengths keep the zero bytes that a plain C string would end at. For the pair D83D
  // DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  const Case cases[] = {
      {std::string("A\0", 2), "A"},
      {std::string("\xE4\x00", 2), "\xC3\xA4"},                 // U+00E4
      {std::string("\xAC\x20", 2), "\xE2\x82\xAC"},             // U+20AC
      {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"}, // U+1F600 as a surrogate pair
      {std::string("\x3D\xD8"
                   "A\0",
                   4),
       "\xEF\xBF\xBD"
       "A"},                                        // high surrogate without its low half
      {std::string("\x00\xDE", 2), "\xEF\xBF\xBD"}, // low surrogate alone
      {std::string("A\0B", 3), "A"},                // odd last byte dropped
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.LittleEndian, false), c.Expected);
    std::string big = c.LittleEndian;
    // Swaps whole pairs only, so an odd last byte keeps its place and must be dropped in
    // big-endian order too.
    for (std::size_t i = 0; i + 1 < big.size(); i += 2)
      std::swap(big[i], big[i + 1]);
    EXPECT_EQ(Utf16ToUtf8(big, true), c.Expected);
  }
}

TEST(SysUtils, TryParseIntTakesTheWholeTextOrNothing) {
  struct Case {
    std::string_view Text;
    std::optional<std::int32_t> Expected;
  };
  // 2147483648 is one above the largest 32-bit value and gives no result instead of wrapping. A
  // plus sign is accepted only directly before digits, so "+" and "+-1" fail.
  const Case cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"12x", std::nullopt},
      {" 1", std::nullopt},
      {"0", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(TryParseInt<std::int32_t>(c.Text), c.Expected) << c.Text;
  // The range follows the requested type: 65536 is one too many for 16 bits.
  EXPECT_EQ(TryParseInt<std::uint16_t>("65536"), std::nullopt);
  EXPECT_EQ(TryParseInt<std::uint16_t>("-1"), std::nullopt);
  EXPECT_EQ(TryParseInt<std::uint32_t>("ff", 16), 255u);
}

TEST(SysUtils, WildcardsMatchRunsAndSingleCharactersIgnoringCase) {
  // "abcabd" against "*abd" needs a second try: the "ab" at index 0 is followed by c, so the star
  // must grow to cover "abc" before the rest fits.
  const struct {
    const char *Name, *Pattern;
    bool Fits;
  } cases[] = {
      {"Calculator.pas", "*.pas", true},
      {"Calculator.pas", "calc*", true},
      {"Calc", "C?lc", true},
      {"Calc", "C?l", false},
      {"", "*", true},
      {"", "?", false},
      {"#project", "#proj*", true},
      {"abcabd", "*abd", true},
      {"abcab", "*abd", false},
      {"unit.PAS", "*.pas", true},
      {"a", "", false},
      {"aXbXc", "a*b*c", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(System::MatchesWildcard(c.Name, c.Pattern), c.Fits) << c.Name << " ~ " << c.Pattern;
}

TEST(ScopeGuard, RestoresWhenAnExceptionPassesAndNotWhenDismissed) {
  int depth = 0;
  bool flag = false;
  try {
    ++depth;
    // Both guards run while the exception unwinds, the later one first, so flag and depth are
    // restored before the catch block is entered.
    TScopeGuard leave([&] { --depth; });
    auto restore = SaveAndSet(flag, true);
    EXPECT_TRUE(flag);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error &) {
  }
  EXPECT_EQ(depth, 0);
  EXPECT_FALSE(flag);
  {
    TScopeGuard never([&] { depth = 99; });
    // After Dismiss the guard's end does nothing; otherwise depth would become 99.
    never.Dismiss();
  }
  EXPECT_EQ(depth, 0);
}
