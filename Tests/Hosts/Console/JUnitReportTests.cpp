// The JUnit report of quorvex run: the document a CI server reads, parsed back as such a reader does, and the
// window's duration texts read back into milliseconds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <pugixml.hpp>

#include "JUnitReport.h"
#include "System/AtomicFile.h"

namespace {

using namespace Console::JUnit;
namespace fs = std::filesystem;

// U+FFFD, the replacement character, in UTF-8.
const std::string Fffd = "\xEF\xBF\xBD";

// The document is returned together with the nodes it owns, so a caller must keep it in a variable
// while it uses their handles. EXPECT is used because ASSERT cannot return from a function with a
// result; after a parse error the caller goes on with whatever was read, and null nodes simply
// give empty values.
pugi::xml_document Parsed(const std::string &xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_string(xml.c_str());
  EXPECT_TRUE(result) << result.description() << " at offset " << result.offset << "\n" << xml;
  return doc;
}

// XmlSafe replaces characters but does not escape markup: <, & and ]]> pass unchanged. A sequence
// that is complete in form but encodes a forbidden value gives one replacement, as the surrogate
// ED A0 80 does. Bytes that form no sequence are replaced one by one: C0 AF gives two, and so does
// E4 B8 when cut short. A byte after a broken start is kept if it is valid itself, like the "a"
// after E4.
TEST(JUnitXmlSafe, KeepsWhatXmlAllowsAndReplacesTheRest) {
  // Hides the TCase of Console::JUnit inside this test; the JUnitXml tests use that one.
  struct TCase {
    std::string In, Out;
  };
  const TCase cases[] = {
      {"plain <&> \"quoted\" 'single' ]]>", "plain <&> \"quoted\" 'single' ]]>"},
      {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
      {std::string("nul\0end", 7), "nul" + Fffd + "end"},
      {"bell\x07 escape\x1b[31m unit\x1f", "bell" + Fffd + " escape" + Fffd + "[31m unit" + Fffd},
      {"delete\x7f and C1 \xC2\x85", "delete\x7f and C1 \xC2\x85"},
      {"umlaut \xC3\xA4, CJK \xE4\xB8\xAD, emoji \xF0\x9F\x98\x80",
       "umlaut \xC3\xA4, CJK \xE4\xB8\xAD, emoji \xF0\x9F\x98\x80"},
      {"noncharacters \xEF\xBF\xBE\xEF\xBF\xBF", "noncharacters " + Fffd + Fffd},
      {"lone \xFF byte", "lone " + Fffd + " byte"},
      {"overlong \xC0\xAF slash", "overlong " + Fffd + Fffd + " slash"},
      {"overlong \xE0\x80\xAF three", "overlong " + Fffd + " three"},
      {"surrogate \xED\xA0\x80 half", "surrogate " + Fffd + " half"},
      {"past the end \xF4\x90\x80\x80", "past the end " + Fffd},
      {"cut short \xE4\xB8", "cut short " + Fffd + Fffd},
      {"broken \xE4"
       "a sequence",
       "broken " + Fffd + "a sequence"},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(XmlSafe(c.In), c.Out) << c.In;
}

TEST(JUnitXml, HostileNamesAndMessagesComeBackAsTextThroughAParser) {
  // The length 23 counts the NUL and the z behind it; without it the string would end before the
  // NUL.
  const std::string hostile = std::string("T\x01<x>\"a\"&'b' ]]> \x1b[2J\0z", 23);
  const std::string hostileSafe = "T" + Fffd + "<x>\"a\"&'b' ]]> " + Fffd + "[2J" + Fffd + "z";
  TCase failed{
      hostile, hostile + ".Class", TOutcome::Failed, "expected ]]> got \x02\nsecond line", TLocation{"a&b.pas", 7},
      0.25};
  TCase skipped{"TestSkip", "C", TOutcome::Skipped, "reason with \"quotes\"\tand <tags>", std::nullopt, 0};
  // The same hostile text serves as suite name, test name and part of the class name, so each of
  // these attributes has to be cleaned and escaped.
  const TReport report{"Project \x03 <1>", {{hostile, {failed, skipped}}}};

  const pugi::xml_document doc = Parsed(JUnitXml(report));
  const pugi::xml_node root = doc.child("testsuites");
  EXPECT_EQ(std::string(root.attribute("name").value()), "Project " + Fffd + " <1>");
  const pugi::xml_node suite = root.child("testsuite");
  EXPECT_EQ(suite.attribute("name").value(), hostileSafe);
  const pugi::xml_node first = suite.child("testcase");
  EXPECT_EQ(first.attribute("name").value(), hostileSafe);
  EXPECT_EQ(first.attribute("classname").value(), hostileSafe + ".Class");
  const pugi::xml_node failure = first.child("failure");
  ASSERT_TRUE(failure);
  EXPECT_EQ(std::string(failure.attribute("message").value()), "expected ]]> got " + Fffd)
      << "the message attribute is the message's first line";
  // The element's text is the full message, then the location as file:line on a line of its own.
  // The & in the file name must come back unescaped.
  EXPECT_EQ(std::string(failure.text().get()), "expected ]]> got " + Fffd + "\nsecond line\na&b.pas:7");
  const pugi::xml_node second = first.next_sibling("testcase");
  // A parser turns a raw tab in an attribute into a space, so the tab survives only if it is
  // written as a character reference.
  EXPECT_EQ(std::string(second.child("skipped").attribute("message").value()), "reason with \"quotes\"\tand <tags>");
}

// The first suite's time is 0.001 + 0.002 + 0.5 + 1.25 = 1.753. In the second, the durations -1
// and NaN count as zero, both in their own cases and in the sum, which stays at 0.000. The root
// adds up the suites: 4 + 3 + 0 tests and 1 + 1 errors.
TEST(JUnitXml, SuitesCountTheirCasesAndTheRootCountsAll) {
  const TReport report{
      "Calc",
      {{"Unit1.TFirst",
        {{"TestPass", "Unit1.TFirst", TOutcome::Passed, "", std::nullopt, 0.001},
         {"TestWarn", "Unit1.TFirst", TOutcome::Passed, "careful", std::nullopt, 0.002},
         {"TestFail", "Unit1.TFirst", TOutcome::Failed, "1 <> 2", TLocation{"Unit1.pas", 42}, 0.5},
         {"TestRaise", "Unit1.TFirst", TOutcome::Error, "EFoo: bar", std::nullopt, 1.25}}},
       {"Unit2.TSecond",
        {{"TestSkip", "Unit2.TSecond", TOutcome::Skipped, "", std::nullopt, 0},
         {"TestBad", "Unit2.TSecond", TOutcome::Error, "", TLocation{"Unit2.pas", 3}, -1},
         {"TestNan", "Unit2.TSecond", TOutcome::Passed, "", std::nullopt, std::numeric_limits<double>::quiet_NaN()}}},
       {"Empty", {}}}};
  const pugi::xml_document doc = Parsed(JUnitXml(report));
  const pugi::xml_node root = doc.child("testsuites");
  ASSERT_TRUE(root);

  struct TExpected {
    const char *Suite;
    int Tests, Failures, Errors, Skipped;
    const char *Time;
  };
  const TExpected expected[] = {
      {"Unit1.TFirst", 4, 1, 1, 0, "1.753"}, {"Unit2.TSecond", 3, 0, 1, 1, "0.000"}, {"Empty", 0, 0, 0, 0, "0.000"}};
  pugi::xml_node suite = root.child("testsuite");
  for (const TExpected &e : expected) {
    ASSERT_TRUE(suite) << e.Suite;
    EXPECT_STREQ(suite.attribute("name").value(), e.Suite);
    // The default -1 tells a missing attribute from a count of 0.
    EXPECT_EQ(suite.attribute("tests").as_int(-1), e.Tests) << e.Suite;
    EXPECT_EQ(suite.attribute("failures").as_int(-1), e.Failures) << e.Suite;
    EXPECT_EQ(suite.attribute("errors").as_int(-1), e.Errors) << e.Suite;
    EXPECT_EQ(suite.attribute("skipped").as_int(-1), e.Skipped) << e.Suite;
    // Compared as text, which also fixes the format: three decimals, even for zero.
    EXPECT_STREQ(suite.attribute("time").value(), e.Time) << e.Suite;
    suite = suite.next_sibling("testsuite");
  }
  // The loop has stepped past the last expected suite, so a node here would be one too many.
  EXPECT_FALSE(suite);
  EXPECT_EQ(root.attribute("tests").as_int(-1), 7);
  EXPECT_EQ(root.attribute("failures").as_int(-1), 1);
  EXPECT_EQ(root.attribute("errors").as_int(-1), 2);
  EXPECT_EQ(root.attribute("skipped").as_int(-1), 1);

  const pugi::xml_node first = root.child("testsuite");
  // Searches the first suite. An unknown name gives a null node, which has no children either, so
  // the time check on TestPass is what shows that the case is there.
  auto testcase = [&](const char *name) { return first.find_child_by_attribute("testcase", "name", name); };
  EXPECT_FALSE(testcase("TestPass").first_child()) << "a passed test holds nothing";
  EXPECT_STREQ(testcase("TestPass").attribute("time").value(), "0.001");
  // A passed test with a message keeps it in system-out, where it does not count as a failure or
  // an error.
  EXPECT_STREQ(testcase("TestWarn").child("system-out").text().get(), "careful");
  EXPECT_STREQ(testcase("TestFail").child("failure").attribute("type").value(), "Failed");
  EXPECT_STREQ(testcase("TestFail").child("failure").text().get(), "1 <> 2\nUnit1.pas:42");
  EXPECT_STREQ(testcase("TestRaise").child("error").attribute("message").value(), "EFoo: bar");
  EXPECT_STREQ(testcase("TestRaise").child("error").text().get(), "EFoo: bar");
  const pugi::xml_node second = first.next_sibling("testsuite");
  EXPECT_TRUE(second.find_child_by_attribute("testcase", "name", "TestSkip").child("skipped"));
  EXPECT_STREQ(second.find_child_by_attribute("testcase", "name", "TestBad").child("error").text().get(), "Unit2.pas:3")
      << "a place without a message is the whole text";
  EXPECT_STREQ(second.find_child_by_attribute("testcase", "name", "TestBad").attribute("time").value(), "0.000");
  EXPECT_STREQ(second.find_child_by_attribute("testcase", "name", "TestNan").attribute("time").value(), "0.000");
}

TEST(JUnitXml, WritesTheFileWholeAndSaysWhenItCannot) {
  std::string pattern = (fs::temp_directory_path() / "quorvex-junit-XXXXXX").string();
  // mkdtemp replaces the six X in place, which is why the pattern is a writable string and is
  // turned into a path only afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const TReport report{"R", {{"S", {{"T", "S", TOutcome::Passed, "", std::nullopt, 0}}}}};
  const std::string file = (dir / "report.xml").string();
  WriteJUnitReport(report, file);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), JUnitXml(report));
  // The directory "missing" does not exist and is not created for the report; the failure must
  // reach the caller as an exception.
  EXPECT_THROW(WriteJUnitReport(report, (dir / "missing" / "report.xml").string()), System::EFileWriteError);
  fs::remove_all(dir);
}

// The milliseconds are required, and minutes need the seconds between them, so "5s" and "1min 2ms"
// give nothing. Seconds may exceed 59: "120s 0ms" is 120000. The largest value is 71582 * 60000 +
// 47 * 1000 + 295 = 4294967295, the top of 32 unsigned bits. Signs, doubled blanks and hours are
// refused.
TEST(ShownDuration, ReadsTheWindowsFormatsBack) {
  struct TCase {
    const char *Text;
    std::optional<std::uint64_t> Ms;
  };
  const TCase cases[] = {
      {"<1ms", 0},
      {"1ms", 1},
      {"2000ms", 2000},
      {"2s 1ms", 2001},
      {"120s 0ms", 120000},
      {"2min 0s 1ms", 120001},
      {"71582min 47s 295ms", 4294967295u},
      {"", std::nullopt},
      {"5s", std::nullopt},
      {"ms", std::nullopt},
      {"1min 2ms", std::nullopt},
      {"-1ms", std::nullopt},
      {"+1ms", std::nullopt},
      {"1 ms", std::nullopt},
      {"2s  1ms", std::nullopt},
      {"1h 2min 3s 4ms", std::nullopt},
      {"0x10ms", std::nullopt},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(ShownDurationMilliseconds(c.Text), c.Ms) << '"' << c.Text << '"';
}

} // namespace
