/*
 * Checks TRegEx as a search engine for UTF-8 text, through tables of pattern, options and subject
 * run in loops. The other tests cover subjects at the edges of size: views with a null address and
 * runs of 20000 letters. Compile errors must carry an offset and a reason in their text, and
 * copies of one compiled pattern must work on several threads at once.
 */
#include "System/RegularExpressions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace System;
using ::testing::HasSubstr;

TEST(TRegEx, IsMatchSearchesWithTheOptions) {
  // In the row with an invalid byte the literal is split after \xFF because the letter b is also a
  // hex digit and would otherwise be read as part of the escape.
  const struct {
    const char *Pattern;
    TRegExOptions Options;
    const char *Subject;
    bool Match;
  } cases[] = {
      {"Parser", roNone, "Quorvex.Tests.TParserTests.TestUnit", true}, // a search, not an anchored match
      {"^Tests", roNone, "Quorvex.Tests", false},
      {"Tests$", roNone, "Quorvex.Tests", true},
      {"parser", roNone, "TParserTests", false},
      {"parser", roIgnoreCase, "TParserTests", true},
      {"ÉTÉ", roIgnoreCase, "test.été", true}, // case folding beyond ASCII
      {"ÉTÉ", roNone, "test.été", false},
      {"^.$", roNone, "é", true}, // one code point, two bytes
      {"^..$", roNone, "é", false},
      {"x*", roNone, "abc", true}, // the empty match counts...
      {"x*", roNotEmpty, "abc", false},
      {"x*", roNotEmpty, "axc", true},
      {"", roNone, "", true},
      {"", roNotEmpty, "anything", false},
      {"b", roNone,
       "a\xFF"
       "b",
       true}, // an invalid byte does not stop the search
      {".", roNone, "\xFF", false},
      {"Test(Add|Sub)\\d+", roIgnoreCase | roNotEmpty, "Fix.testsub12", true},
  };
  for (const auto &c : cases) {
    const TRegEx re(c.Pattern, c.Options);
    EXPECT_EQ(re.IsMatch(c.Subject), c.Match) << "/" << c.Pattern << "/ options " << c.Options << " on " << c.Subject;
    // The repeat catches state left over from the first search that would change the answer of the
    // next one.
    EXPECT_EQ(re.IsMatch(c.Subject), c.Match) << "second search with the same scratch";
  }
}

TEST(TRegEx, EmptyViewsWithoutAnAddressWork) {
  EXPECT_TRUE(TRegEx(std::string_view()).IsMatch(std::string_view()));
  EXPECT_FALSE(TRegEx("a").IsMatch(std::string_view()));
}

TEST(TRegEx, LongSubjectsBeyondTheJitStackStillAnswer) {
  // The group inside the repetition captures once per letter, so the matcher has to keep state for
  // 20000 rounds.
  const TRegEx re("(?:(a)|b)*$");
  EXPECT_TRUE(re.IsMatch(std::string(20000, 'a')));
  // The final c makes the anchored pattern fail only after all 20000 letters were taken. The
  // answer must then be a plain false, not an exception.
  EXPECT_FALSE(TRegEx("^(?:(a)|b)*$").IsMatch(std::string(20000, 'a') + "c"));
}

TEST(TRegEx, BadPatternsNameTheOffsetAndTheReason) {
  // Offsets count from zero: "Test(" has five characters, so offset 5 is its end, while the bad
  // byte in "ab\xFF" sits at offset 2.
  const struct {
    const char *Pattern;
    const char *Message;
  } cases[] = {
      {"Test(", "invalid regular expression \"Test(\" at offset 5: missing closing parenthesis"},
      {"[a-", "at offset 3: missing terminating ] for character class"},
      {"a{2,1}", "at offset 5: numbers out of order in {} quantifier"},
      {"ab\xFF", "at offset 2: UTF-8 error"},
  };
  for (const auto &c : cases) {
    try {
      TRegEx re(c.Pattern);
      ADD_FAILURE() << c.Pattern << " compiled";
    } catch (const ERegularExpressionError &e) {
      EXPECT_THAT(e.what(), HasSubstr(c.Message));
    }
  }
}

TEST(TRegEx, CopiesOutliveTheOriginalAndSearchInParallel) {
  std::vector<TRegEx> copies;
  {
    // The inner scope destroys this object before a thread starts, so the copies can't lean on it.
    TRegEx original("^Fix\\.Test\\d+$", roIgnoreCase);
    copies.assign(4, original);
    TRegEx assigned("other");
    assigned = original;
    copies.push_back(std::move(assigned));
  }
  std::vector<std::thread> threads;
  // One slot per copy: each thread writes only its own element, so no lock is needed, and the
  // results are read after the joins.
  std::vector<int> matches(copies.size());
  for (std::size_t t = 0; t < copies.size(); ++t)
    threads.emplace_back([&, t] {
      // Each round adds 1 for the name that ends in digits and 0 for the one with a trailing x, so
      // a copy ends at 2000.
      for (int i = 0; i < 2000; ++i)
        matches[t] +=
            copies[t].IsMatch("fix.test" + std::to_string(i)) + copies[t].IsMatch("fix.test" + std::to_string(i) + "x");
    });
  for (auto &th : threads)
    th.join();
  for (std::size_t t = 0; t < copies.size(); ++t)
    EXPECT_EQ(matches[t], 2000) << "copy " << t;
  EXPECT_EQ(copies.back().Pattern(), "^Fix\\.Test\\d+$");
}
