// quorvex run's report options on a real project: the Calculator example built with fpc in its Base configuration
// (a run that finishes: one test fails, one raises, two are skipped), the failures printed by type and by fixture,
// the window's filter, and the JUnit file read by a parser as a CI server reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <pugixml.hpp>

#include "ChildProcess.h"
#include "QuorvexSandbox.h"
#include "System/Registry.h"

namespace {

namespace fs = std::filesystem;

// Runs the Calculator project with each report option and checks the result from two sides: the
// printed text as blocks of whole lines, the JUnit file as parsed XML. SetUp stores the
// configuration under this key in a registry file that the child finds through its private XDG
// directories, so it must be written before Run. CheckShape recounts the report and returns its
// cases by suite and name for the detailed checks. Those cases are handles into the parsed
// document, which must outlive them.
constexpr const char *SettingsKey = "\\Software\\Quorvex\\Console\\Quorvex";
// The printed total counts the failed assertion and the raised exception together as 2 failed. The
// JUnit file keeps them apart, as one failure and one error.
constexpr const char *Summary = "10 tests (6 passed, 2 failed, 2 skipped)";

// Matched as one block, so the order, the indentation and the absence of lines in between are all
// part of the expectation.
const std::vector<std::string> ByType = {
    "Error (1)",  "  TParserTests.TestEvaluateProduct", "      EConvertError: \"2*3\" is an invalid integer",
    "Failed (1)", "  TArithmeticTests.TestAverage",     "      \"average of 1, 2 and 2\" expected: <2> but was: <1>",
};
// The levels are unit, class, test and message. Kept apart from the parser's block so that the
// filter test can expect this one alone.
const std::vector<std::string> ArithmeticByFixture = {
    "ArithmeticTests",
    "  TArithmeticTests",
    "    TestAverage",
    "        \"average of 1, 2 and 2\" expected: <2> but was: <1>",
};
const std::vector<std::string> ParserByFixture = {
    "ParserTests",
    "  TParserTests",
    "    TestEvaluateProduct",
    "        EConvertError: \"2*3\" is an invalid integer",
};

// getline drops the line ends, and a final one adds no empty line: "a\nb\n" gives a and b.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// True when block stands in output as consecutive whole lines.
bool HasBlock(const std::string &output, const std::vector<std::string> &block) {
  const std::vector<std::string> lines = Lines(output);
  return std::search(lines.begin(), lines.end(), block.begin(), block.end()) != lines.end();
}

// Whole lines only: "  TArithmeticTests" does not match "  TArithmeticTests.TestAverage". The
// checks that a heading is absent depend on this.
bool HasLine(const std::string &output, const std::string &line) { return HasBlock(output, {line}); }

// A time attribute as JUnit readers take it: a decimal number of seconds, not negative.
void ExpectSeconds(const pugi::xml_node &node) {
  // A missing attribute reads as an empty string, which the *text test below rejects.
  const char *text = node.attribute("time").value();
  char *end = nullptr;
  // strtod stops at the first character it cannot use, so end must be at the terminator: "0.012"
  // passes, "12 ms" does not. It also accepts "inf" and "nan", hence isfinite.
  const double seconds = std::strtod(text, &end);
  EXPECT_TRUE(*text && *end == '\0' && std::isfinite(seconds) && seconds >= 0)
      << node.name() << " " << node.attribute("name").value() << " time=\"" << text << "\"";
}

// The default of -1 keeps a missing count from passing as a correct 0.
int CountAttribute(const pugi::xml_node &node, const char *name) { return node.attribute(name).as_int(-1); }

// The document's shape: <testsuites> of <testsuite>s whose counts agree with their <testcase>s and add up to the
// root's. Returns the test cases by suite and name.
std::map<std::string, std::map<std::string, pugi::xml_node>> CheckShape(const pugi::xml_document &doc) {
  // The nodes stored here are handles, not copies. They are valid only while the caller keeps doc
  // alive and loaded.
  std::map<std::string, std::map<std::string, pugi::xml_node>> cases;
  const pugi::xml_node root = doc.document_element();
  EXPECT_STREQ(root.name(), "testsuites");
  // Summed from the cases actually found, never from the suites' own attributes, so a wrong suite
  // count cannot hide behind a root that repeats it.
  int tests = 0, failures = 0, errors = 0, skipped = 0;
  for (const pugi::xml_node &suite : root.children()) {
    EXPECT_STREQ(suite.name(), "testsuite");
    const std::string name = suite.attribute("name").value();
    int suiteTests = 0, suiteFailures = 0, suiteErrors = 0, suiteSkipped = 0;
    for (const pugi::xml_node &c : suite.children()) {
      EXPECT_STREQ(c.name(), "testcase") << name;
      EXPECT_EQ(c.attribute("classname").value(), name) << "a case's class is its fixture";
      ExpectSeconds(c);
      ++suiteTests;
      // The outcome of a case is told by its child element. A passed case has none of the three
      // and adds to the tests count alone.
      suiteFailures += c.child("failure") ? 1 : 0;
      suiteErrors += c.child("error") ? 1 : 0;
      suiteSkipped += c.child("skipped") ? 1 : 0;
      cases[name][c.attribute("name").value()] = c;
    }
    // EXPECT and not ASSERT, so one wrong count does not stop the check of the remaining suites.
    // ASSERT would not compile either, as this function returns a value.
    EXPECT_EQ(CountAttribute(suite, "tests"), suiteTests) << name;
    EXPECT_EQ(CountAttribute(suite, "failures"), suiteFailures) << name;
    EXPECT_EQ(CountAttribute(suite, "errors"), suiteErrors) << name;
    EXPECT_EQ(CountAttribute(suite, "skipped"), suiteSkipped) << name;
    ExpectSeconds(suite);
    tests += suiteTests;
    failures += suiteFailures;
    errors += suiteErrors;
    skipped += suiteSkipped;
  }
  EXPECT_EQ(CountAttribute(root, "tests"), tests);
  EXPECT_EQ(CountAttribute(root, "failures"), failures);
  EXPECT_EQ(CountAttribute(root, "errors"), errors);
  EXPECT_EQ(CountAttribute(root, "skipped"), skipped);
  ExpectSeconds(root);
  return cases;
}

// Run always passes the project, so a test names only the options it is about. The configuration
// comes from the stored setting instead of the command line.
class QuorvexReport : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvex-report-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    E2E::CopyCalculator(QUORVEX_SOURCE_DIR, FDir);
    // These names must match those in PrivateXdg, which the child is started with.
    fs::create_directories(FDir / "config");
    fs::create_directories(FDir / "runtime");
    // The user's choice of configuration: Base, where the Calculator's aborting test is skipped.
    System::TRegistry registry(Store());
    // The second argument allows the key to be created, since the registry file starts out without
    // it.
    ASSERT_TRUE(registry.OpenKey(SettingsKey, true));
    // In the Test configuration the aborting test would crash the process and the status would be
    // 4. Under Base the run finishes, and the tests below can expect 1.
    registry.WriteString("Configuration", "Base");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
  }
  // Must lie under the XDG_CONFIG_HOME given to the child, or the child would not see the setting.
  std::string Store() const { return (FDir / "config" / "quorvex" / "registry.db").string(); }
  std::string Project() const { return (FDir / "Examples" / "Calculator" / "CalculatorTests.dproj").string(); }
  std::string Report() const { return (FDir / "report.xml").string(); }
  int Run(const std::vector<std::string> &args, std::string &output) {
    std::vector<std::string> argv = {QUORVEX_COMMAND, "run", Project()};
    argv.insert(argv.end(), args.begin(), args.end());
    E2E::TChild child(argv, E2E::PrivateXdg(FDir));
    const int status = child.Finish(E2E::Clock::now() + std::chrono::seconds(90));
    output = child.Output;
    return status;
  }
  // The line of the example's unit that holds text (1-based), 0 when none does.
  int LineOf(const char *unit, const std::string &text) const {
    // A unit that cannot be opened gives no lines, so the result is 0, as for text that is not
    // found.
    std::ifstream in(FDir / "Examples" / "Calculator" / unit);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      if (line.find(text) != std::string::npos)
        return number;
    }
    return 0;
  }
  // The last line of a failure's text is its place, "file:line".
  void ExpectPlace(const pugi::xml_node &problem, const char *unit, int line) const {
    const std::string text = problem.text().get();
    // For a text of one line rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken
    // as the place.
    const std::string place = text.substr(text.rfind('\n') + 1);
    // The last colon separates the line number, so a colon inside the path does no harm.
    const std::size_t colon = place.rfind(':');
    // A fatal failure leaves only this helper. The calling test goes on with its next check.
    ASSERT_NE(colon, std::string::npos) << text;
    EXPECT_EQ(fs::path(place.substr(0, colon)), FDir / "Examples" / "Calculator" / unit) << text;
    EXPECT_EQ(place.substr(colon + 1), std::to_string(line)) << text;
  }
  fs::path FDir;
};

TEST_F(QuorvexReport, PrintsTheFailuresByTypeAndWritesTheRunAsJUnit) {
  std::string output;
  // Status 1 means that the run was completed and some tests did not pass.
  EXPECT_EQ(Run({"--group-by", "type", "--junit", Report()}, output), 1) << output;
  EXPECT_TRUE(HasLine(output, Summary)) << output;
  EXPECT_TRUE(HasBlock(output, ByType)) << output;
  EXPECT_FALSE(HasLine(output, "  TArithmeticTests")) << "by type, no fixture picture:\n" << output;

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(Report().c_str())) << output;
  auto cases = CheckShape(doc);
  // Collected from the document because the map sorts its keys: it would put AbortTests first and
  // lose the order in the file.
  std::vector<std::string> suites;
  for (const pugi::xml_node &suite : doc.document_element().children())
    suites.push_back(suite.attribute("name").value());
  EXPECT_EQ(suites, (std::vector<std::string>{"ArithmeticTests.TArithmeticTests", "ParserTests.TParserTests",
                                              "AbortTests.TAbortTests"}));

  // A case missing from the report yields an empty node whose child is empty too, so the ASSERT
  // below reports it without a crash.
  const pugi::xml_node failure = cases["ArithmeticTests.TArithmeticTests"]["TestAverage"].child("failure");
  ASSERT_TRUE(failure);
  EXPECT_STREQ(failure.attribute("message").value(), "\"average of 1, 2 and 2\" expected: <2> but was: <1>");
  // The expected line is looked up in the copied source, so editing the example does not break the
  // test as long as the text occurs first at the assertion.
  ExpectPlace(failure, "ArithmeticTests.pas", LineOf("ArithmeticTests.pas", "'average of 1, 2 and 2'"));
  // A raised exception is reported as error, a failed assertion as failure. The message starts
  // with the exception's class.
  const pugi::xml_node error = cases["ParserTests.TParserTests"]["TestEvaluateProduct"].child("error");
  ASSERT_TRUE(error);
  EXPECT_STREQ(error.attribute("message").value(), "EConvertError: \"2*3\" is an invalid integer");
  ExpectPlace(error, "ParserTests.pas", LineOf("ParserTests.pas", "Evaluate('2*3')"));
  EXPECT_STREQ(
      cases["ParserTests.TParserTests"]["TestEvaluateParentheses"].child("skipped").attribute("message").value(),
      "parentheses are not supported yet");
  EXPECT_TRUE(cases["AbortTests.TAbortTests"]["TestAbortProcess"].child("skipped"));
  for (const char *passed : {"TestAdd", "TestSubtract", "TestMultiply", "TestDivide", "TestDivideByZero"})
    EXPECT_FALSE(cases["ArithmeticTests.TArithmeticTests"][passed].first_child()) << passed << " passed";
  EXPECT_FALSE(cases["ParserTests.TParserTests"]["TestEvaluateSum"].first_child());
}

TEST_F(QuorvexReport, PrintsTheFailuresByFixture) {
  std::string output;
  EXPECT_EQ(Run({"--group-by", "fixture"}, output), 1) << output;
  EXPECT_TRUE(HasLine(output, Summary)) << output;
  // The two pictures must follow each other directly, the arithmetic one first and without a blank
  // line between them.
  std::vector<std::string> both = ArithmeticByFixture;
  both.insert(both.end(), ParserByFixture.begin(), ParserByFixture.end());
  EXPECT_TRUE(HasBlock(output, both)) << output;
  EXPECT_FALSE(HasLine(output, "Failed (1)")) << "by fixture, no type picture:\n" << output;
}

TEST_F(QuorvexReport, TheFilterDecidesWhatIsPrintedNotWhatRunsOrIsReported) {
  std::string output;
  // The filter is given in capitals with spaces around it and still has to find TestAverage, so
  // neither case nor outer blanks may count. Status and summary stay those of the full run.
  EXPECT_EQ(Run({"--group-by", "fixture", "--filter", " AVERAGE ", "--junit", Report()}, output), 1) << output;
  EXPECT_TRUE(HasLine(output, Summary)) << output;
  EXPECT_TRUE(HasBlock(output, ArithmeticByFixture)) << output;
  EXPECT_FALSE(HasLine(output, "ParserTests")) << "filtered out:\n" << output;

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(Report().c_str())) << output;
  auto cases = CheckShape(doc);
  // The report holds the whole run, the tests that the filter hides with their messages too.
  EXPECT_STREQ(cases["ParserTests.TParserTests"]["TestEvaluateProduct"].child("error").attribute("message").value(),
               "EConvertError: \"2*3\" is an invalid integer");
  EXPECT_TRUE(cases["ArithmeticTests.TArithmeticTests"]["TestAverage"].child("failure"));

  // The filter edit was shown for the run only: the user's setting stays as it was.
  System::TRegistry registry(Store());
  // Opened without permission to create. SetUp made the key, so failing to open it means that the
  // child lost the settings.
  ASSERT_TRUE(registry.OpenKey(SettingsKey, false));
  // ValueExists guards the read. A setting that is absent and one that is false both count as the
  // filter not being shown.
  EXPECT_FALSE(registry.ValueExists("ShowFilter") && registry.ReadBool("ShowFilter"));
}

TEST_F(QuorvexReport, BadReportArgumentsExitWith3BeforeAnythingRuns) {
  struct TCase {
    std::vector<std::string> Args;
    const char *Says;
  };
  // Covers each option without its value and with one it cannot use: an unknown grouping, an
  // unclosed parenthesis, a report in a directory that does not exist.
  const TCase cases[] = {
      {{"--group-by", "name"}, "--group-by takes \"type\" or \"fixture\", not \"name\""},
      {{"--group-by"}, "--group-by needs"},
      {{"--filter", "Test("}, "--filter \"Test(\" is no regular expression"},
      {{"--filter"}, "--filter needs a regular expression"},
      {{"--junit"}, "--junit needs the file"},
      {{"--junit", (fs::path("/nonexistent") / "report.xml").string()}, "there is no directory /nonexistent"},
  };
  for (const TCase &c : cases) {
    std::string output;
    EXPECT_EQ(Run(c.Args, output), 3) << output;
    EXPECT_NE(output.find(c.Says), std::string::npos) << output;
    // The cases share one directory, so anything built by an earlier case would still be found by
    // the later ones.
    EXPECT_FALSE(fs::exists(FDir / "Examples" / "Calculator" / "CalculatorTests")) << "nothing was built";
  }
}

} // namespace
