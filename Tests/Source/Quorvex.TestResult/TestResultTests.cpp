/*
 * Checks how a JSON body of test results becomes records, and how lists of names are written back
 * as JSON. Most cases sit in two tables, one of valid bodies with the record each must give and
 * one of bad bodies with the message each must cause. Both tables also run through the reader for
 * parsed documents, which has to agree with the streaming reader. Small encoders build UTF-16 and
 * UTF-32 bodies from UTF-8 texts. The remaining tests cover batches, streams, display texts and
 * memory accounting.
 */
#include "Quorvex.TestResult.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

using namespace Quorvex;
using ::testing::HasSubstr;

namespace {

constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();

// A body with one element made of the given members.
std::string One(const std::string &members) { return "[{" + members + "}]"; }

// Reads through a parsed document instead of the streaming reader; must agree with it.
TTestResults ReadThroughDocument(std::string_view body) {
  boost::json::value doc = boost::json::parse(boost::json::string_view(body.data(), body.size()));
  return TestResultsFromJson(&doc.as_array());
}

// Catches just ETestResultError. Another exception type passes through and fails the test, and a
// call that succeeds gives a text that matches none of the expected messages.
std::string ErrorOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const ETestResultError &e) {
    return e.what();
  }
  return "(no error)";
}

// Code points of a UTF-8 text, for writing it in other encodings.
std::u32string CodePoints(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte alone decides the length, and nothing checks the bytes after it, so the text
    // has to be valid UTF-8. For C3 A9, n is 2, the lead byte gives 3, and 3 * 64 + 0x29 makes
    // 0xE9.
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp;
    i += n;
  }
  return out;
}

void PutUnit(std::string &out, std::uint32_t u, int width, bool bigEndian) {
  for (int k = 0; k < width; ++k) {
    // Picks which byte goes out next. With width 2 and 0xFEFF, big-endian shifts by 8 and then 0
    // and writes FE FF, while little-endian shifts by 0 and then 8 and writes FF FE.
    const int shift = 8 * (bigEndian ? width - 1 - k : k);
    out += static_cast<char>((u >> shift) & 0xFF);
  }
}

std::string Utf16(std::string_view utf8, bool bigEndian) {
  std::string out;
  // The mark goes through the same byte order as the text, so it always announces the order that
  // follows.
  PutUnit(out, 0xFEFF, 2, bigEndian);
  for (char32_t cp : CodePoints(utf8)) {
    if (cp >= 0x10000) {
      // Code points from 0x10000 up need two units. For 0x1F600 the rest is 0xF600: its upper bits
      // give 0x3D and so D83D, its lower ten bits give 0x200 and so DE00.
      PutUnit(out, 0xD800 + ((cp - 0x10000) >> 10), 2, bigEndian);
      PutUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), 2, bigEndian);
    } else {
      PutUnit(out, cp, 2, bigEndian);
    }
  }
  return out;
}

std::string Utf32(std::string_view utf8, bool bigEndian) {
  std::string out;
  // In little-endian order this mark is FF FE 00 00, which begins with the UTF-16 mark FF FE. A
  // reader has to look at four bytes before it settles on UTF-16.
  PutUnit(out, 0xFEFF, 4, bigEndian);
  for (char32_t cp : CodePoints(utf8))
    PutUnit(out, cp, 4, bigEndian);
  return out;
}

TTestResult Expected(TResultType type, std::string testName, std::string path = "") {
  TTestResult r;
  r.ResultType = type;
  r.TestName = std::move(testName);
  r.Path = std::move(path);
  // The dot is there even when the path is empty, so a test "T" without a path has the full name
  // ".T".
  r.FullName = r.Path + "." + r.TestName;
  r.Executed = true;
  return r;
}

} // namespace

TEST(ReadTestResults, ReadsEveryMemberOfAResult) {
  const std::string body = R"([{"resulttype":"Failed","testname":"TestAdd","fixturename":"TCalcTests",
    "duration":125,"unitname":"Calc.Tests","classname":"TCalcTests","methodname":"TestAdd",
    "path":"Calc.Tests.TCalcTests","linenumber":42,"exceptionmessage":"Expected: <3> but was: <4>",
    "status":"done"},{"resulttype":"Passed","testname":"TestSub","path":"Calc.Tests.TCalcTests"}])";
  const TTestResults results = ReadTestResults(body);
  ASSERT_EQ(results.size(), 2u);
  const TTestResult &r = results[0];
  EXPECT_EQ(r.ResultType, TResultType::Failed);
  EXPECT_EQ(r.TestName, "TestAdd");
  EXPECT_EQ(r.FixtureName, "TCalcTests");
  // The body has no member for the full name; it is put together from path and testname.
  EXPECT_EQ(r.FullName, "Calc.Tests.TCalcTests.TestAdd");
  EXPECT_EQ(r.Duration, 125);
  EXPECT_EQ(r.UnitName, "Calc.Tests");
  EXPECT_EQ(r.ClassName, "TCalcTests");
  EXPECT_EQ(r.MethodName, "TestAdd");
  EXPECT_EQ(r.Path, "Calc.Tests.TCalcTests");
  EXPECT_EQ(r.LineNumber, 42);
  EXPECT_EQ(r.ExceptionMessage, "Expected: <3> but was: <4>");
  EXPECT_EQ(r.Status, "done");
  EXPECT_TRUE(r.Executed);
  // Compares the whole record, so members missing from the second element are also shown to stay
  // at their initial values and not to take over those of the first.
  EXPECT_EQ(results[1], Expected(TResultType::Passed, "TestSub", "Calc.Tests.TCalcTests"));
}

// Valid bodies and the one record each must give. Every case also goes through the parsed-document
// reader, which must give the same record.
struct TConversionCase {
  const char *Name;
  std::string Body;
  std::function<void(TTestResult &)> Change; // applied to Expected(Passed, "T")
};

// GoogleTest finds this overload by the type of its argument and prints the short name in place of
// the record, whose body can run to hundreds of kilobytes.
void PrintTo(const TConversionCase &c, std::ostream *os) { *os << c.Name; }

class Conversion : public ::testing::TestWithParam<TConversionCase> {};

TEST_P(Conversion, GivesTheRecord) {
  const TConversionCase &c = GetParam();
  TTestResult want = Expected(TResultType::Passed, "T");
  c.Change(want);
  // Built again after Change, so a case that sets Path or TestName need not care for FullName.
  want.FullName = want.Path + "." + want.TestName;
  const TTestResults streamed = ReadTestResults(c.Body);
  // Stops the test here on a wrong count, since the next line reads element 0.
  ASSERT_EQ(streamed.size(), 1u) << c.Body;
  EXPECT_EQ(streamed[0], want) << c.Body;
  EXPECT_EQ(ReadThroughDocument(c.Body), streamed) << c.Body;
}

const std::string Long10k(10000, 'x');
// Exactly as long as a name may be. The tables use it as it is for the accepted limit and with one
// more character for the first refused length.
const std::string Long64k(MaxNameBytes, 'n');

// A path of n segments: "s.s.s".
std::string Dotted(std::size_t n) {
  // The first segment has no dot before it, so n segments take 2n - 1 bytes and n must be at least
  // 1. Dotted(1000) is 1999 bytes long, far below the byte limit, so it tests the segment count
  // alone.
  std::string path = "s";
  for (std::size_t i = 1; i < n; ++i)
    path += ".s";
  return path;
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores. LastDuplicateWins shows that a member can't be judged when it is read: "Bogus"
// and the object given as duration are replaced later in the element, and the final null takes
// back the bad linenumber. Numbers beyond 32 bits stop at the nearest limit, whether written as
// integers, fractions or texts.
INSTANTIATE_TEST_SUITE_P(
    ReadTestResults, Conversion,
    ::testing::Values(
        TConversionCase{"OnlyTypeAndName", One(R"("resulttype":"Passed","testname":"T")"), [](TTestResult &) {}},
        TConversionCase{"TypeInLowerCase", One(R"("resulttype":"passed","testname":"T")"), [](TTestResult &) {}},
        TConversionCase{"TypeInUpperCase", One(R"("resulttype":"PASSED","testname":"T")"), [](TTestResult &) {}},
        TConversionCase{"TypeRunning", One(R"("resulttype":"rUNNING","testname":"T")"),
                        [](TTestResult &r) { r.ResultType = TResultType::Running; }},
        TConversionCase{"TypeError", One(R"("resulttype":"Error","testname":"T")"),
                        [](TTestResult &r) { r.ResultType = TResultType::Error; }},
        TConversionCase{"LineAsText", One(R"("resulttype":"Passed","testname":"T","linenumber":"42")"),
                        [](TTestResult &r) { r.LineNumber = 42; }},
        TConversionCase{"LineFractionTruncated", One(R"("resulttype":"Passed","testname":"T","linenumber":42.9)"),
                        [](TTestResult &r) { r.LineNumber = 42; }},
        TConversionCase{"NegativeFractionTowardZero", One(R"("resulttype":"Passed","testname":"T","linenumber":-3.7)"),
                        [](TTestResult &r) { r.LineNumber = -3; }},
        // No test takes less than no time, however the duration is written.
        TConversionCase{"NegativeDurationIsZero", One(R"("resulttype":"Passed","testname":"T","duration":-5)"),
                        [](TTestResult &) {}},
        TConversionCase{"NegativeDurationTextIsZero", One(R"("resulttype":"Passed","testname":"T","duration":"-3.7")"),
                        [](TTestResult &) {}},
        TConversionCase{"HugeNegativeDurationIsZero",
                        One(R"("resulttype":"Passed","testname":"T","duration":-9223372036854775808)"),
                        [](TTestResult &) {}},
        // The bounds of names are inclusive; messages and status are no names.
        TConversionCase{"PathOf1000Segments",
                        One(R"("resulttype":"Passed","testname":"T","path":")" + Dotted(1000) + "\""),
                        [](TTestResult &r) { r.Path = Dotted(1000); }},
        TConversionCase{"NamesOf64KiB",
                        One(R"("resulttype":"Passed","testname":")" + Long64k + R"(","methodname":")" + Long64k +
                            R"(","exceptionmessage":")" + Long64k + "x" + R"(","status":")" + Long64k + "y\""),
                        [](TTestResult &r) {
                          // Both names are exactly at the limit of 65536 bytes, while message and
                          // status are one byte over it and still accepted.
                          r.TestName = r.MethodName = Long64k;
                          r.ExceptionMessage = Long64k + "x";
                          r.Status = Long64k + "y";
                        }},
        TConversionCase{"TextFractionAndBlanks",
                        One(R"("resulttype":"Passed","testname":"T","duration":" 12.9 ","linenumber":"1e3")"),
                        [](TTestResult &r) { r.Duration = 12, r.LineNumber = 1000; }},
        TConversionCase{"EmptyTextIsZero", One(R"("resulttype":"Passed","testname":"T","duration":"")"),
                        [](TTestResult &) {}},
        TConversionCase{"DurationBeyondRangeHeld",
                        One(R"("resulttype":"Passed","testname":"T","duration":1e12,"linenumber":-1e12)"),
                        [](TTestResult &r) { r.Duration = Int32Max, r.LineNumber = Int32Min; }},
        TConversionCase{"HugeIntegersHeld",
                        One(R"("resulttype":"Passed","testname":"T","duration":18446744073709551615,)"
                            R"("linenumber":-9223372036854775808)"),
                        [](TTestResult &r) { r.Duration = Int32Max, r.LineNumber = Int32Min; }},
        TConversionCase{"HugeTextsHeld",
                        One(R"("resulttype":"Passed","testname":"T","duration":"99999999999999999999",)"
                            R"("linenumber":"-1e400")"),
                        [](TTestResult &r) { r.Duration = Int32Max, r.LineNumber = Int32Min; }},
        TConversionCase{"Int32Edges",
                        One(R"("resulttype":"Passed","testname":"T","duration":2147483647,)"
                            R"("linenumber":-2147483648)"),
                        [](TTestResult &r) { r.Duration = Int32Max, r.LineNumber = Int32Min; }},
        TConversionCase{
            "NumbersAsTexts", One(R"("resulttype":"Passed","testname":12345,"path":42.5,"status":-7,"unitname":1e21)"),
            [](TTestResult &r) { r.TestName = "12345", r.Path = "42.5", r.Status = "-7", r.UnitName = "1e+21"; }},
        TConversionCase{"BooleansAsTexts", One(R"("resulttype":"Passed","testname":"T","status":true)"),
                        [](TTestResult &r) { r.Status = "true"; }},
        TConversionCase{"NullIsAbsent",
                        One(R"("resulttype":"Passed","testname":"T","path":null,"duration":null,"status":null)"),
                        [](TTestResult &) {}},
        TConversionCase{"UnknownAndMiscasedKeysIgnored",
                        One(R"("resulttype":"Passed","testname":"T","TestName":"no","extra":{"a":[1,{"b":[]}]},)"
                            R"("more":[{"testname":"nested"}],"Duration":5)"),
                        [](TTestResult &) {}},
        TConversionCase{"LastDuplicateWins",
                        One(R"("resulttype":"Bogus","testname":"A","duration":{},"linenumber":"x",)"
                            R"("testname":"T","resulttype":"Passed","duration":7,"linenumber":null)"),
                        [](TTestResult &r) { r.Duration = 7; }},
        TConversionCase{"EscapesAndNonAscii",
                        One(R"("resulttype":"Passed","testname":"T","exceptionmessage":"a\"b\\c\n\u00e9\ud83d\ude00",)"
                            R"("path":"Ünïcødé.Tests")"),
                        [](TTestResult &r) {
                          r.ExceptionMessage = "a\"b\\c\n\xC3\xA9\xF0\x9F\x98\x80";
                          r.Path = "Ünïcødé.Tests";
                        }},
        // Long texts and keys with escapes reach the reader in several pieces.
        TConversionCase{"PiecesOfLongTexts",
                        One(R"("resulttype":"Passed","testname":"T","exceptionmessage":")" + std::string(3000, 'a') +
                            R"(\"\u00e9)" + Long10k + R"(","pa\u0074h":")" + std::string(5000, 'p') + R"(\n","u)" +
                            std::string(6000, 'k') + R"(\u0041":1)"),
                        [](TTestResult &r) {
                          // The escapes sit between long runs, so the pieces have to be joined in
                          // order. The key is recognised as "path" only after its escape is
                          // decoded, and the 6000-letter key must be put together and then
                          // ignored.
                          r.ExceptionMessage = std::string(3000, 'a') + "\"\xC3\xA9" + Long10k;
                          r.Path = std::string(5000, 'p') + "\n";
                        }}),
    [](const ::testing::TestParamInfo<TConversionCase> &info) { return std::string(info.param.Name); });

TEST(ReadTestResults, EmptyArrayAndNullArrayGiveNoRecords) {
  EXPECT_TRUE(ReadTestResults(" [ ] ").empty());
  // A null pointer counts as an array without elements, whereas an empty body is an error because
  // it holds no JSON value at all.
  EXPECT_TRUE(TestResultsFromJson(nullptr).empty());
  EXPECT_EQ(ErrorOf([] { ReadTestResults(std::string_view()); }),
            "invalid JSON at byte 0 (line 1, column 1): incomplete JSON");
}

// Malformed bodies: each must fail as a whole, with a message that names the place.
struct TMalformedCase {
  const char *Name;
  std::string Body;
  std::string Message; // expected message, or a part of it
};

void PrintTo(const TMalformedCase &c, std::ostream *os) { *os << c.Name; }

class Malformed : public ::testing::TestWithParam<TMalformedCase> {};

// Runs the streaming reader first and uses its message as the yardstick for the other reader, so
// the table states each message once.
TEST_P(Malformed, FailsNamingThePlace) {
  const TMalformedCase &c = GetParam();
  const std::string streamed = ErrorOf([&] { ReadTestResults(c.Body); });
  EXPECT_THAT(streamed, HasSubstr(c.Message)) << c.Body;
  // Where the body is a well-formed array, the parsed-document reader must fail the same way.
  boost::json::error_code ec;
  // Takes the error code so that a body with bad syntax does not throw here. Such bodies skip the
  // comparison below, as do objects and texts at the top level, which can't be passed on as an
  // array.
  boost::json::value doc = boost::json::parse(boost::json::string_view(c.Body.data(), c.Body.size()), ec);
  if (!ec && doc.is_array()) {
    // Compares the full messages, which is stricter than the part of the text that the table asks
    // for.
    EXPECT_EQ(ErrorOf([&] { TestResultsFromJson(&doc.as_array()); }), streamed);
  }
}

// Exactly 38 bytes long, and the byte offsets in the table below count on it. After an opening
// bracket it fills bytes 1 to 38, so in "[" + Good + ",]" the comma is byte 39 and the offending
// bracket byte 40. A change to this text shifts those offsets.
const std::string Good = R"({"resulttype":"Passed","testname":"T"})";

// Where One(...).substr(1) appears, it drops the opening bracket so that the element can follow
// others in an array already begun. Bytes count from 0, lines and columns from 1. In SecondLine
// the third line begins at byte 42, so byte 57 is column 16. In ColumnCountsCodePoints two letters
// take two bytes each, so byte 8 is column 7. The path of 100000 segments is also longer than
// 65536 bytes, yet the message must name the segments, so that check takes precedence.
INSTANTIATE_TEST_SUITE_P(
    ReadTestResults, Malformed,
    ::testing::Values(
        TMalformedCase{"TopLevelObject", Good, "expected a JSON array at the top level, got an object"},
        TMalformedCase{"TopLevelText", R"("x")", "expected a JSON array at the top level, got a text"},
        TMalformedCase{"ElementNumber", "[" + Good + ",1]", "element 1: expected an object, got a number"},
        TMalformedCase{"ElementArray", "[[" + Good + "]]", "element 0: expected an object, got an array"},
        TMalformedCase{"ElementNull", "[" + Good + "," + Good + ",null]", "element 2: expected an object, got null"},
        TMalformedCase{"ObjectForNumber", One(R"("resulttype":"Passed","duration":{"ms":3})"),
                       R"(element 0, key "duration": expected a number, got an object)"},
        TMalformedCase{"WordForNumber", "[" + Good + "," + One(R"("resulttype":"Passed","linenumber":"abc")").substr(1),
                       R"(element 1, key "linenumber": expected a number, got the text "abc")"},
        TMalformedCase{"HexForNumber", One(R"("resulttype":"Passed","linenumber":"0x10")"),
                       R"(key "linenumber": expected a number, got the text "0x10")"},
        TMalformedCase{"BooleanForNumber", One(R"("resulttype":"Passed","duration":true)"),
                       R"(element 0, key "duration": expected a number, got a boolean)"},
        TMalformedCase{"ArrayForText", One(R"("resulttype":"Passed","testname":["T"])"),
                       R"(element 0, key "testname": expected a text, got an array)"},
        TMalformedCase{"MissingType", "[" + Good + "," + Good + R"(,{"testname":"T"}])",
                       R"(element 2, key "resulttype": missing (expected one of Error, Failed, Warning, Passed, )"
                       R"(Skipped, Running))"},
        TMalformedCase{"NullType", One(R"("resulttype":null)"), R"(element 0, key "resulttype": missing)"},
        TMalformedCase{"UnknownType", One(R"("resulttype":"Crashed","testname":"T")"),
                       R"(element 0, key "resulttype": unknown result type "Crashed" (expected one of)"},
        TMalformedCase{"NumberType", One(R"("resulttype":3)"), R"(unknown result type "3")"},
        TMalformedCase{"ObjectType", One(R"("resulttype":{})"),
                       R"(element 0, key "resulttype": expected a text, got an object)"},
        TMalformedCase{"EscapedTypeTextQuoted", One(R"("resulttype":"a\"b\n")"), R"(unknown result type "a\"b\u000a")"},
        // The first bad member in member order is reported, wherever it stands in the body.
        TMalformedCase{"FirstFieldReported", One(R"("status":{},"linenumber":"x","duration":[])"),
                       R"(element 0, key "resulttype": missing)"},
        TMalformedCase{"FirstFieldReportedAfterType", One(R"("resulttype":"Passed","linenumber":"x","duration":[])"),
                       R"(element 0, key "duration": expected a number, got an array)"},
        TMalformedCase{"TrailingComma", "[" + Good + ",]", "invalid JSON at byte 40 (line 1, column 41): syntax error"},
        TMalformedCase{"SecondLine", "[\n" + Good + ",\n {\"resulttype\" \"Passed\"}]",
                       "invalid JSON at byte 57 (line 3, column 16): syntax error"},
        TMalformedCase{"ColumnCountsCodePoints", "[\"\xC3\xA9\xC3\xA9\" x]", "byte 8 (line 1, column 7)"},
        TMalformedCase{"Truncated", "[" + Good, "invalid JSON at byte 39 (line 1, column 40): incomplete JSON"},
        TMalformedCase{"Empty", "", "invalid JSON at byte 0 (line 1, column 1): incomplete JSON"},
        TMalformedCase{"TrailingData", "[] []", "invalid JSON at byte 3 (line 1, column 4): extra data"},
        TMalformedCase{"InvalidUtf8",
                       One(R"("resulttype":"Passed","testname":"T)"
                           "\xC3(\""),
                       "invalid JSON at byte 37 (line 1, column 38): invalid UTF-8 sequence"},
        TMalformedCase{"Latin1WithoutMark",
                       One(R"("resulttype":"Passed","testname":"caf)"
                           "\xE9\""),
                       "invalid JSON at byte 39 (line 1, column 40): invalid UTF-8 sequence"},
        TMalformedCase{"OverlongUtf8", "[\"ab\xC0\x80\"]", "byte 4 (line 1, column 5): invalid UTF-8"},
        TMalformedCase{"OverlongThreeBytes", "[\"\xE0\x9F\xBF\"]", "byte 2 (line 1, column 3): invalid UTF-8"},
        TMalformedCase{"SurrogateInUtf8", "[\"\xED\xA0\x80\"]", "byte 2 (line 1, column 3): invalid UTF-8"},
        TMalformedCase{"BeyondUnicode", "[\"\xF4\x90\x80\x80\"]", "byte 2 (line 1, column 3): invalid UTF-8"},
        TMalformedCase{"StrayContinuation", "[\"\xC3\xA9\x80\"]", "byte 4 (line 1, column 4): invalid UTF-8"},
        TMalformedCase{"CutAtTheEnd", "[\"\xF0\x9F\x98", "byte 2 (line 1, column 3): invalid UTF-8"},
        // Past sixteen ASCII bytes, the check runs in blocks; a bad byte deep in a block is still found.
        TMalformedCase{
            "BadByteInABlock",
            One(R"("resulttype":"Passed","testname":")" + std::string(40, 'x') + "\xFF" + std::string(40, 'y') + "\""),
            "byte 76 (line 1, column 77): invalid UTF-8"},
        TMalformedCase{"LoneHighSurrogateEscape", One(R"("resulttype":"Passed","testname":"\ud800x")"),
                       "invalid JSON at byte 42 (line 1, column 43): syntax error"},
        TMalformedCase{"LoneLowSurrogateEscape", One(R"("resulttype":"Passed","testname":"\udc00")"),
                       "illegal trailing surrogate"},
        TMalformedCase{"TooDeep", One(R"("resulttype":"Passed","x":)" + std::string(40, '[') + std::string(40, ']')),
                       "too deep"},
        // Names whose size or depth the results window would have to walk are refused.
        TMalformedCase{"PathOf1001Segments",
                       "[" + Good + "," + One(R"("resulttype":"Passed","path":")" + Dotted(1001) + "\"").substr(1),
                       R"(element 1, key "path": 1001 segments, more than the 1000 a path may have)"},
        TMalformedCase{"PathOf100000Segments", One(R"("resulttype":"Passed","path":")" + Dotted(100000) + "\""),
                       R"(element 0, key "path": 100000 segments, more than the 1000 a path may have)"},
        TMalformedCase{"PathOfEmptySegments", One(R"("resulttype":"Passed","path":")" + std::string(1000, '.') + "\""),
                       R"(key "path": 1001 segments)"},
        TMalformedCase{"LongPath", One(R"("resulttype":"Passed","path":")" + Long64k + "p\""),
                       R"(element 0, key "path": 65537 bytes, more than the 65536 a name may have)"},
        TMalformedCase{"LongTestName", One(R"("resulttype":"Passed","testname":")" + Long64k + "t\""),
                       R"(element 0, key "testname": 65537 bytes, more than the 65536 a name may have)"},
        TMalformedCase{"LongFixtureName", One(R"("resulttype":"Passed","fixturename":")" + Long64k + "\\u0041\""),
                       R"(element 0, key "fixturename": 65537 bytes)"},
        TMalformedCase{"LongUnitName", One(R"("resulttype":"Passed","unitname":")" + Long64k + "u\""),
                       R"(element 0, key "unitname": 65537 bytes)"},
        TMalformedCase{"LongClassName", One(R"("resulttype":"Passed","classname":")" + Long64k + "c\""),
                       R"(element 0, key "classname": 65537 bytes)"},
        TMalformedCase{"LongMethodName", One(R"("resulttype":"Passed","methodname":")" + Long64k + "m\""),
                       R"(element 0, key "methodname": 65537 bytes)"},
        // A syntax error later in the body wins over a conversion error before it.
        TMalformedCase{"SyntaxAfterBadMember", "[" + One(R"("duration":{})").substr(1, 15) + ",", "incomplete JSON"}),
    [](const ::testing::TestParamInfo<TMalformedCase> &info) { return std::string(info.param.Name); });

// Short elements outnumber the room made up front, and braces inside texts inflate the count the
// room is taken from; neither may change what is read.
TEST(ReadTestResults, KeepsOrderWhateverTheRoomMadeUpFront) {
  const struct {
    // The second case puts 300 braces into each of 3000 names: 900,000 braces that open no
    // element, beside the 3000 that do.
    const char *Name;
    std::string Padding; // appended to each test name
  } cases[] = {{"short elements", ""}, {"braces in texts", std::string(300, '{')}};
  for (const auto &c : cases) {
    std::string body = "[";
    for (int i = 0; i < 3000; ++i)
      body += std::string(i ? "," : "") + R"({"resulttype":"Error","testname":"T)" + std::to_string(i) + c.Padding +
              R"("})";
    body += "]";
    const TTestResults results = ReadTestResults(body);
    // Has to stop on a mismatch, because the loop below indexes up to 2999.
    ASSERT_EQ(results.size(), 3000u) << c.Name;
    for (int i = 0; i < 3000; ++i)
      ASSERT_EQ(results[i].TestName, "T" + std::to_string(i) + c.Padding) << c.Name;
  }
}

TEST(ReadTestResults, ABadLastElementFailsTheWholeBody) {
  std::string body = "[";
  for (int i = 0; i < 1000; ++i)
    body += Good + ",";
  // Cutting the first bracket leaves the closing one, which ends the array begun above. The bad
  // element follows 1000 good ones and so has the index 1000, counted from 0.
  body += One(R"("resulttype":"Passed","duration":"soon")").substr(1);
  EXPECT_EQ(ErrorOf([&] { ReadTestResults(body); }),
            R"(element 1000, key "duration": expected a number, got the text "soon")");
}

TEST(ReadTestResults, LongOffendingTextsAreCutInMessages) {
  const std::string message =
      ErrorOf([] { ReadTestResults(One(R"("resulttype":")" + std::string(500, 'z') + R"(")")); });
  // 500 letters go in and 60 come out, followed by three dots inside the quotes. The bound on the
  // whole message below also catches a text that is repeated elsewhere in full.
  EXPECT_THAT(message, HasSubstr("\"" + std::string(60, 'z') + "...\""));
  EXPECT_LT(message.size(), 200u);
}

// Every byte-order mark selects its encoding; the records equal those of the UTF-8 body.
TEST(ReadTestResults, ByteOrderMarksSelectTheEncoding) {
  // The mix is deliberate in its effect: letters of two bytes, an emoji that needs a surrogate
  // pair in UTF-16, and an escape that remains plain ASCII in the body and is decoded by the JSON
  // reader instead.
  const std::string utf8 =
      R"([{"resulttype":"Warning","testname":"Tëst😀","path":"Ω.Fix","exceptionmessage":"a\u00e9"}])";
  const TTestResults want = ReadTestResults(utf8);
  ASSERT_EQ(want.size(), 1u);
  // Pins one value of the reference itself. Otherwise all encodings could agree with a UTF-8
  // reading that was wrong.
  EXPECT_EQ(want[0].FullName, "Ω.Fix.Tëst😀");
  const struct {
    const char *Name;
    std::string Body;
  } cases[] = {
      {"UTF-8", "\xEF\xBB\xBF" + utf8},  {"UTF-16 LE", Utf16(utf8, false)}, {"UTF-16 BE", Utf16(utf8, true)},
      {"UTF-32 LE", Utf32(utf8, false)}, {"UTF-32 BE", Utf32(utf8, true)},
  };
  for (const auto &c : cases) {
    // Adds the name of the encoding to a failure, since the comparison alone would not tell which
    // body was read.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReadTestResults(c.Body), want);
  }
}

TEST(ReadTestResults, BadlyEncodedBodiesFailWithTheByteOffset) {
  using namespace std::string_literals;
  const std::string le16 = Utf16("[]", false); // FF FE 5B 00 5D 00
  const std::string be32 = Utf32("[]", true);  // 00 00 FE FF 00 00 00 5B 00 00 00 5D
  // Literals with zero bytes carry the s suffix, because a plain literal would end at the first
  // zero. The offsets include the mark: in UTF-16 the mark and the bracket take bytes 0 to 3, so
  // the unpaired surrogate is at byte 4. 00 11 00 00 is 0x110000, one past the last code point.
  // Columns leave the mark out: after the UTF-8 mark, "[1,]" has its bad bracket at byte 6 but in
  // column 4.
  const struct {
    std::string Body;
    std::string Message;
  } cases[] = {
      {le16 + "\x20", "invalid UTF-16 LE text at byte 6: the text ends inside a code unit"},
      {"\xFF\xFE[\x00\x00\xD8]\x00"s, "invalid UTF-16 LE text at byte 4: unpaired high surrogate"},
      {"\xFE\xFF\x00[\xD8\x00"s, "invalid UTF-16 BE text at byte 4: unpaired high surrogate"},
      {"\xFE\xFF\x00[\xDC\x00\x00]"s, "invalid UTF-16 BE text at byte 4: unpaired low surrogate"},
      {be32.substr(0, 8) + "\x00\x11\x00\x00"s, "invalid UTF-32 BE text at byte 8: not a Unicode scalar value"},
      {"\xFF\xFE\x00\x00[\x00\x00\x00\x00\xD8\x00\x00"s, "invalid UTF-32 LE text at byte 8: not a Unicode scalar"},
      {be32 + "\x00"s, "invalid UTF-32 BE text at byte 12: the text ends inside a code unit"},
      // Syntax errors count bytes of the body as sent, mark included: "[😀 x" in UTF-16 has x at byte 14.
      {Utf16("[\"😀\" x]", false), "invalid JSON at byte 14 (line 1, column 6): syntax error"},
      {Utf32("[1,]", false), "invalid JSON at byte 16 (line 1, column 4): syntax error"},
      {"\xEF\xBB\xBF[1,]", "invalid JSON at byte 6 (line 1, column 4): syntax error"},
  };
  for (const auto &c : cases)
    EXPECT_THAT(ErrorOf([&] { ReadTestResults(c.Body); }), HasSubstr(c.Message));
}

TEST(ReadTestResults, StreamIsReadFromItsPositionToTheEnd) {
  std::istringstream stream("ignored " + One(R"("resulttype":"Skipped","testname":"T")"));
  // Skips the eight characters of "ignored ", which are not JSON. A reader that went back to the
  // start of the stream would fail on them.
  stream.seekg(8);
  EXPECT_EQ(ReadTestResults(stream), TTestResults{Expected(TResultType::Skipped, "T")});

  // Fails on the first attempt to fetch data, as a connection lost in the middle of a body would.
  struct TBrokenBuffer : std::streambuf {
    int_type underflow() override { throw std::runtime_error("connection reset"); }
  } broken;
  std::istream bad(&broken);
  // As ErrorOf catches a single type, this also shows that the failure of the stream arrives as
  // ETestResultError and not as the exception thrown by the buffer.
  EXPECT_THAT(ErrorOf([&] { ReadTestResults(bad); }), HasSubstr("could not read the results body"));
}

// The limit counts code points and not bytes: 2000 two-byte letters are 4000 bytes and stay whole.
// The dots come on top of the 2000 and appear only when something was cut.
TEST(TTestResult, DisplayMessageCutsAfter2000CodePoints) {
  const std::string e = "\xC3\xA9";             // 2 bytes
  const std::string smile = "\xF0\x9F\x98\x80"; // 4 bytes
  auto repeat = [](const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += s;
    return out;
  };
  // The cases with 1999 letters put a four-byte character at position 2000. It must be kept whole,
  // with the dots if "bc" follows and without them if it is the last.
  const struct {
    std::string Message;
    std::string Display;
  } cases[] = {
      {"", ""},
      {std::string(2000, 'a'), std::string(2000, 'a')},
      {std::string(2001, 'a'), std::string(2000, 'a') + " ..."},
      {repeat(e, 2000), repeat(e, 2000)},
      {repeat(e, 2001), repeat(e, 2000) + " ..."},
      {std::string(1999, 'a') + smile + "bc", std::string(1999, 'a') + smile + " ..."},
      {std::string(1999, 'a') + smile, std::string(1999, 'a') + smile},
  };
  for (const auto &c : cases) {
    TTestResult r;
    r.ExceptionMessage = c.Message;
    EXPECT_EQ(r.DisplayMessage(), c.Display) << "message of " << c.Message.size() << " bytes";
  }
}

TEST(StringsToJson, WritesACompactEscapedArrayInOrder) {
  const struct {
    std::vector<std::string> Values;
    std::string Json;
  } cases[] = {
      {{}, "[]"},
      {{"Fix.TestA"}, R"(["Fix.TestA"])"},
      {{"b", "a", ""}, R"(["b","a",""])"},
      {{"say \"hi\"", "back\\slash", "line\nbreak\t\x01"}, R"(["say \"hi\"","back\\slash","line\nbreak\t\u0001"])"},
      {{"Ünï.😀"}, R"(["Ünï.😀"])"},
  };
  for (const auto &c : cases) {
    const std::string json = StringsToJson(c.Values);
    EXPECT_EQ(json, c.Json);
    // Reads the text back with a JSON parser, so the escapes are shown to restore the values and
    // not just to match the expected spelling.
    const boost::json::array back = boost::json::parse(json).as_array();
    // Checked before the loop, which uses the index of one list on the other.
    ASSERT_EQ(back.size(), c.Values.size());
    for (std::size_t i = 0; i < back.size(); ++i)
      EXPECT_EQ(std::string_view(back[i].as_string()), c.Values[i]);
  }
}

// The size is that of the memory held and not of the text in use, so the expectations are built
// from capacities.
TEST(TTestResults, AllocatedSizeCountsRecordsAndTheTextsTheyKeepOutside) {
  TTestResults batch(2);
  const std::size_t records = 2 * sizeof(TTestResult);
  EXPECT_EQ(AllocatedSize(batch), records);
  // Short texts live in the string object's own buffer, which sizeof(TTestResult) already
  // includes. Counting them again would make the total too large.
  batch[0].TestName = "short"; // held inside its string object
  EXPECT_EQ(AllocatedSize(batch), records);
  // Too long for the string object's own buffer, so the text moves to the heap. The expectation
  // takes the capacity, which may exceed 1000, plus one byte for the terminating zero.
  batch[1].ExceptionMessage.assign(1000, 'x');
  batch[1].Path.assign(100, 'p');
  EXPECT_EQ(AllocatedSize(batch), records + batch[1].ExceptionMessage.capacity() + 1 + batch[1].Path.capacity() + 1);
  // Raises the capacity while the number of records stays at 2. The unused slots take memory as
  // well, so the expected size changes from two records to batch.capacity() of them.
  batch.reserve(10);
  EXPECT_EQ(AllocatedSize(batch), batch.capacity() * sizeof(TTestResult) + batch[1].ExceptionMessage.capacity() + 1 +
                                      batch[1].Path.capacity() + 1);
}
