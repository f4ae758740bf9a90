/*
 * Drives TRunHistory, a store of test runs kept in a SQLite file, through its own calls and
 * through raw SQLite connections to the same file. The fixture gives each test a fresh temporary
 * directory; runs go in with RecordRun and come back through TestRuns, TestHistory and
 * ProjectHistory. Dump and Sql bypass the store, the one to compare its rows before and after a
 * refused write, the other to plant triggers that make a chosen statement fail or kill the
 * process. The last tests add a second process or an open reader, where the order of fork, open
 * and close matters.
 */
#include "Quorvex.History.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Quorvex {
// Readable failures.
void PrintTo(const TTestRun &r, std::ostream *os) {
  *os << "{" << r.Project << ", " << r.When << ", " << r.Configuration << ", " << ResultTypeNames[Ord(r.Outcome)]
      << ", " << r.Duration << "ms, " << r.SourceHash << "}";
}
// GoogleTest finds these overloads by argument-dependent lookup, so they have to stay in the
// namespace of the types they print.
void PrintTo(const TTestHistory &h, std::ostream *os) {
  *os << "{" << h.FullName << (h.Flaky ? ", flaky" : "") << ",";
  for (const TResultType t : h.Recent)
    *os << " " << ResultTypeNames[Ord(t)];
  *os << "}";
}
} // namespace Quorvex

using Quorvex::EHistoryError;
using Quorvex::TResultType;
using Quorvex::TRunHistory;
using Quorvex::TRunRecord;
using Quorvex::TTestHistory;
using Quorvex::TTestRecord;
using Quorvex::TTestRun;
using testing::HasSubstr;

namespace {

// One letter per outcome keeps the tables of runs below readable. Inside Fork the template
// parameter F hides the constant of that name.
constexpr TResultType P = TResultType::Passed, W = TResultType::Warning, F = TResultType::Failed,
                      E = TResultType::Error, S = TResultType::Skipped, R = TResultType::Running;

// GoogleTest builds a new fixture object for every test, so no test sees another's store. The file
// at FStore does not exist until something opens it. The destructor runs after the test body has
// ended, when the body's local TRunHistory objects are already gone.
class HistoryTest : public testing::Test {
protected:
  HistoryTest() {
    // mkdtemp replaces the X's in place, so the pattern must be a writable string; afterwards it
    // holds the name of the directory that was made.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-history-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("cannot make a temporary directory from " + pattern);
    FDir = pattern;
    FStore = (FDir / "history.db").string();
  }
  ~HistoryTest() override {
    // The overload with an error code does not throw, which matters because an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }

  // Every row of every table, in order: what a failed write must leave as it was.
  std::string Dump() {
    // The ORDER BY clauses make two dumps of equal tables equal as strings. The function returns a
    // value, so it can only use EXPECT; if a prepare fails, query stays null, the step returns no
    // row and the loop ends.
    std::string dump;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(FStore.c_str(), &db), SQLITE_OK);
    for (const char *sql :
         {"SELECT id, name FROM projects ORDER BY id",
          "SELECT id, project, started, configuration FROM runs ORDER BY id", "SELECT id, name FROM tests ORDER BY id",
          "SELECT test, run, outcome, duration, source_hash FROM results ORDER BY test, run"}) {
      dump += std::string(sql) + "\n";
      sqlite3_stmt *query = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &query, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      while (sqlite3_step(query) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(query); ++i) {
          // SQLite gives a null pointer for an SQL NULL, and a std::string must not be built from
          // one. Writing NULL also keeps it apart from an empty text.
          const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(query, i));
          dump += std::string(text ? text : "NULL") + "|";
        }
        dump += "\n";
      }
      sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return dump;
  }

  // Runs statements on a connection of its own. What it creates is part of the file's schema, so a
  // trigger made here acts on connections opened later, until it is dropped. A failed ASSERT
  // leaves only this function, not the calling test.
  void Sql(const std::string &sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(FStore.c_str(), &db), SQLITE_OK);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    // The message is allocated by SQLite and must go back through sqlite3_free, which does nothing
    // on null.
    sqlite3_free(error);
    sqlite3_close(db);
  }

  std::filesystem::path FDir;
  std::string FStore;
};

// The project comes first here, but TRunRecord starts with the date, so the arguments are
// reordered on the way in.
TRunRecord Record(std::string project, double when, std::vector<TTestRecord> tests,
                  std::string configuration = "Debug") {
  return TRunRecord{when, std::move(project), std::move(configuration), std::move(tests)};
}

// Keeps the order of the runs, so comparing the result checks the sorting as well as the
// selection.
std::vector<double> Times(const std::vector<TTestRun> &runs) {
  std::vector<double> times;
  for (const TTestRun &run : runs)
    times.push_back(run.When);
  return times;
}

// Catches EHistoryError alone: any other exception escapes and fails the test. When nothing is
// thrown, the text returned contains none of the messages the tests look for.
std::string Message(const std::function<void()> &action) {
  try {
    action();
  } catch (const EHistoryError &e) {
    return e.what();
  }
  return "(no error)";
}

// The inner block closes the first connection before the second one opens, so everything compared
// below has been through the file.
TEST_F(HistoryTest, RunsReadBackPerTestAndProjectAcrossConnections) {
  // Names that would break SQL built from text, and a hash beyond the signed range, go through unchanged.
  const std::string odd = "Calc.T'Tests\".Test\xC3\xA9'); DROP TABLE runs; --";
  const std::uint64_t high = 0xFEDCBA9876543210ull;
  {
    TRunHistory history(FStore);
    EXPECT_EQ(history.StorePath(), FStore);
    history.RecordRun(Record("/p/Calc.dproj", 46023.375,
                             {{"Calc.TTests.TestAdd", P, 12, 7}, {odd, F, 0, high}, {"Calc.TTests.TestSub", S, 0, 7}}));
    history.RecordRun(Record("/p/Other.lpi", 46023.4, {{"Calc.TTests.TestAdd", E, 3, 9}}, "Release"));
    // A test named twice in one run keeps its most severe record; of two equal ones, the later.
    history.RecordRun(Record("/p/Calc.dproj", 46023.5,
                             {{"Calc.TTests.TestAdd", R, 0, 8},
                              {"Calc.TTests.TestAdd", W, 5, 8},
                              {odd, P, 1, high},
                              {"Calc.TTests.TestAdd", P, 6, 8},
                              {odd, P, 2, high}},
                             ""));
  }
  TRunHistory history(FStore);
  // In the run at 46023.5 TestAdd was running, warned and passed; the warning with its 5 ms is the
  // record that stays. The odd name passed twice there, and the later record with 2 ms wins.
  EXPECT_EQ(history.TestRuns("Calc.TTests.TestAdd", "/p/Calc.dproj"),
            (std::vector<TTestRun>{{"/p/Calc.dproj", 46023.375, "Debug", P, 12, 7},
                                   {"/p/Calc.dproj", 46023.5, "", W, 5, 8}}));
  // Without a project the runs of both are merged by date, so the one from Other.lpi lands between
  // the two from Calc.dproj.
  EXPECT_EQ(history.TestRuns("Calc.TTests.TestAdd"),
            (std::vector<TTestRun>{{"/p/Calc.dproj", 46023.375, "Debug", P, 12, 7},
                                   {"/p/Other.lpi", 46023.4, "Release", E, 3, 9},
                                   {"/p/Calc.dproj", 46023.5, "", W, 5, 8}}));
  EXPECT_EQ(history.TestRuns(odd), (std::vector<TTestRun>{{"/p/Calc.dproj", 46023.375, "Debug", F, 0, high},
                                                          {"/p/Calc.dproj", 46023.5, "", P, 2, high}}));
  EXPECT_TRUE(history.TestRuns("calc.ttests.testadd").empty()) << "names are compared exactly";
  // The project has to match as a whole too: this is only the beginning of a recorded name.
  EXPECT_TRUE(history.TestRuns("Calc.TTests.TestAdd", "/p/Calc").empty());

  // The limit shortens the strip but not the evidence for the mark: the odd name shows one pass,
  // yet is flaky because it failed on the same hash in the run before. TestSub was not in the
  // latest run and is still listed with its last outcome.
  EXPECT_EQ(history.ProjectHistory("/p/Calc.dproj", 1),
            (std::vector<TTestHistory>{
                {odd, true, {P}}, {"Calc.TTests.TestAdd", false, {W}}, {"Calc.TTests.TestSub", false, {S}}}));
  EXPECT_EQ(history.TestHistory("/p/Other.lpi", "Calc.TTests.TestAdd", 5),
            (TTestHistory{"Calc.TTests.TestAdd", false, {E}}));
  // A test the project never ran comes back under the name asked for, with an empty strip and no
  // mark, rather than as an error.
  EXPECT_EQ(history.TestHistory("/p/Other.lpi", "Calc.TTests.TestSub", 5),
            (TTestHistory{"Calc.TTests.TestSub", false, {}}));
  EXPECT_TRUE(history.ProjectHistory("/p/None.dproj", 5).empty());
}

// The rule is to take the hash of the latest run and look at all runs with that hash: the test is
// flaky if one of them passed or warned and another failed or had an error. Skipped and running
// count for neither side, but a skipped run can still be the latest and so choose the hash. For
// P1, F2, F1 the hash is 1, its runs are P and F, and the test is flaky.
TEST_F(HistoryTest, FlakyMeansPassedAndFailedOnTheCodeOfTheLatestRun) {
  struct TCase {
    const char *Name;
    std::vector<std::pair<TResultType, std::uint64_t>> Runs; // oldest first
    bool Flaky;
  };
  const std::vector<TCase> cases = {
      {"one failed run", {{F, 1}}, false},
      {"one passed run", {{P, 1}}, false},
      {"passed then failed on the same code", {{P, 1}, {F, 1}}, true},
      {"failed then passed on the same code", {{F, 1}, {P, 1}}, true},
      {"passed then failed after a change", {{P, 1}, {F, 2}}, false},
      {"skipped in between does not break a flip", {{P, 1}, {S, 1}, {S, 1}, {F, 1}}, true},
      {"skipped is no flip", {{P, 1}, {S, 1}, {P, 1}}, false},
      {"only skipped", {{S, 1}, {S, 1}}, false},
      {"a test that did not finish is no flip", {{R, 1}, {P, 1}, {R, 1}}, false},
      {"an error counts as failed", {{E, 1}, {P, 1}}, true},
      {"a warning counts as passed", {{W, 1}, {F, 1}}, true},
      {"errors and failures are no flip", {{E, 1}, {F, 1}}, false},
      {"a change after the flip clears the mark", {{P, 1}, {F, 1}, {P, 2}}, false},
      {"a skipped run on changed code clears it too", {{P, 1}, {F, 1}, {S, 2}}, false},
      {"back on code that flipped before", {{P, 1}, {F, 1}, {P, 2}, {F, 1}}, true},
      {"not next to each other, still the same code", {{P, 1}, {F, 2}, {F, 1}}, true},
      {"flips elsewhere, steady now", {{P, 1}, {F, 1}, {P, 2}, {P, 2}, {P, 2}}, false},
      {"hashes beyond the signed range", {{P, 0xFFFFFFFFFFFFFFFFull}, {F, 0xFFFFFFFFFFFFFFFFull}}, true},
  };
  TRunHistory history(FStore);
  // One project per case, all in one file: the mark belongs to the test in its project.
  double when = 46000;
  for (const TCase &c : cases)
    for (const auto &[outcome, hash] : c.Runs) {
      history.RecordRun(Record(c.Name, when, {{"T", outcome, 1, hash}}));
      // Dates count in days, so each run is about 14 minutes after the one before and no two runs
      // tie in the ordering.
      when += 0.01;
    }
  for (const TCase &c : cases) {
    std::vector<TResultType> lastThree;
    // The size is unsigned, so subtracting 3 from a shorter list would wrap around. With five runs
    // the strip starts at index 2; with two it starts at 0.
    for (std::size_t i = c.Runs.size() > 3 ? c.Runs.size() - 3 : 0; i < c.Runs.size(); ++i)
      lastThree.push_back(c.Runs[i].first);
    const TTestHistory expected{"T", c.Flaky, lastThree};
    // The store's two queries and IsFlaky over the plain runs must agree. The case P1, F1, P2, F1
    // also shows that the mark looks past the strip: its last three runs hold no pass on hash 1,
    // only the first run does.
    EXPECT_EQ(history.TestHistory(c.Name, "T", 3), expected) << c.Name;
    EXPECT_EQ(history.ProjectHistory(c.Name, 3), std::vector<TTestHistory>{expected}) << c.Name;
    EXPECT_EQ(Quorvex::IsFlaky(history.TestRuns("T", c.Name)), c.Flaky) << c.Name;
  }
}

// With a limit of 3, A's runs at 1, 3, 4, 6 and 7 shrink to 4, 6 and 7, and B's at 2, 5, 8 and 9
// to 5, 8 and 9.
TEST_F(HistoryTest, EachProjectKeepsItsLastRunsWithTheNamesTheyUse) {
  TRunHistory history(FStore, 3);
  // Interleaved: pruning one project must leave the other alone.
  for (const auto &[project, when] : std::vector<std::pair<std::string, double>>{
           {"A", 1}, {"B", 2}, {"A", 3}, {"A", 4}, {"B", 5}, {"A", 6}, {"A", 7}, {"B", 8}, {"B", 9}}) {
    // A name that occurs in one run only, such as OnlyA4, tells whether that run's names went away
    // with it.
    const std::string own = "Only" + project + std::to_string(static_cast<int>(when));
    history.RecordRun(Record(project, when, {{"Shared", P, 1, 1}, {own, P, 1, 1}}));
  }
  EXPECT_EQ(Times(history.TestRuns("Shared", "A")), (std::vector<double>{4, 6, 7}));
  EXPECT_EQ(Times(history.TestRuns("Shared", "B")), (std::vector<double>{5, 8, 9}));
  EXPECT_EQ(Times(history.TestRuns("Shared")), (std::vector<double>{4, 5, 6, 7, 8, 9}));
  // The names of tests that only pruned runs had are gone from the file as well.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(FStore.c_str(), &db), SQLITE_OK);
  sqlite3_stmt *names = nullptr;
  // Test names belong to a project, so Shared has one row under A and another under B. Joining the
  // project's name in makes both visible.
  ASSERT_EQ(sqlite3_prepare_v2(
                db, "SELECT p.name || ':' || t.name AS n FROM tests t JOIN projects p ON p.id = t.project ORDER BY n",
                -1, &names, nullptr),
            SQLITE_OK);
  std::vector<std::string> kept;
  while (sqlite3_step(names) == SQLITE_ROW)
    kept.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(names, 0)));
  sqlite3_finalize(names);
  sqlite3_close(db);
  // OnlyA1, OnlyA3 and OnlyB2 are gone with their runs, while Shared stays because the runs that
  // were kept still use it.
  EXPECT_EQ(kept, (std::vector<std::string>{"A:OnlyA4", "A:OnlyA6", "A:OnlyA7", "A:Shared", "B:OnlyB5", "B:OnlyB8",
                                            "B:OnlyB9", "B:Shared"}));
}

// 203 runs are three too many, so the dates 1 to 3 drop out and 4 to 203 remain. The run of B is
// the oldest of all and survives, since the limit counts per project.
TEST_F(HistoryTest, TheDefaultKeepsExactlyTheLast200RunsOfAProject) {
  TRunHistory history(FStore);
  history.RecordRun(Record("B", 0, {{"T", P, 1, 1}}));
  for (int i = 1; i <= 203; ++i)
    history.RecordRun(Record("A", i, {{"T", i % 2 ? P : F, 1, static_cast<std::uint64_t>(i)}}));
  std::vector<double> expected;
  for (int i = 4; i <= 203; ++i)
    expected.push_back(i);
  EXPECT_EQ(Times(history.TestRuns("T", "A")), expected);
  EXPECT_EQ(Times(history.TestRuns("T", "B")), std::vector<double>{0});
}

TEST_F(HistoryTest, AFailureAtAnyStepOfARecordLeavesTheHistoryAsItWas) {
  {
    TRunHistory history(FStore, 1);
    history.RecordRun(Record("Old", 1, {{"Gone", P, 1, 1}, {"Kept", P, 1, 1}}));
  }
  // Each step of recording a run fails once, through a trigger; the run of "Old" prunes its last one.
  struct TCase {
    // Pasted into the CREATE TRIGGER statement after BEFORE, so it has to read as an event and a
    // table.
    const char *Step;
    const char *Project;
  };
  // A project not seen before is what needs a new row in projects, hence Fresh. For Old with a
  // limit of 1, the test New needs a new name, and pruning the first run leaves Gone unused, which
  // reaches the deletes.
  for (const TCase &c :
       {TCase{"INSERT ON projects", "Fresh"}, TCase{"INSERT ON runs", "Old"}, TCase{"INSERT ON tests", "Old"},
        TCase{"INSERT ON results", "Old"}, TCase{"DELETE ON tests", "Old"}, TCase{"DELETE ON results", "Old"},
        TCase{"DELETE ON runs", "Old"}}) {
    const std::string before = Dump();
    // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction
    // open. The rows written by earlier steps disappear only if the whole run is rolled back,
    // which is what the comparison of the dumps checks.
    Sql(std::string("CREATE TRIGGER injected BEFORE ") + c.Step + " BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
    {
      TRunHistory history(FStore, 1);
      EXPECT_THAT(Message([&] {
                    history.RecordRun(Record(c.Project, 2, {{"Kept", F, 1, 1}, {"New", F, 1, 1}}));
                  }),
                  HasSubstr("injected fault"))
          << c.Step;
    }
    EXPECT_EQ(Dump(), before) << c.Step;
    Sql("DROP TRIGGER injected");
  }
  // After all the failed attempts the store still records: the run at 3 replaces the one at 1, and
  // nothing of the runs at 2 shows up.
  TRunHistory history(FStore, 1);
  history.RecordRun(Record("Old", 3, {{"Kept", F, 1, 1}}));
  EXPECT_EQ(history.TestRuns("Kept"), (std::vector<TTestRun>{{"Old", 3, "Debug", F, 1, 1}}));
  EXPECT_TRUE(history.TestRuns("Gone").empty());
}

TEST_F(HistoryTest, BadInputIsRefusedBeforeAnythingIsWritten) {
  TRunHistory history(FStore);
  history.RecordRun(Record("P", 1, {{"T", P, 1, 1}}));
  const std::string before = Dump();
  const std::string longName(Quorvex::MaxNameBytes + 1, 'x');
  struct TCase {
    TRunRecord Record;
    const char *Says;
  };
  // Each record breaks one rule, and the messages count tests from 0, so the third test is test 2.
  // In the third case the configuration has 65537 bytes, one more than allowed. A date of 3e6 days
  // lies beyond the year 9999.
  const std::vector<TCase> cases = {
      {Record("", 2, {{"T", P, 1, 1}}), "the project name is empty"},
      {Record(longName, 2, {{"T", P, 1, 1}}), "the project name 'xxxxx"},
      {Record("P", 2, {{"T", P, 1, 1}}, longName), "65537 bytes, more than the 65536 a name may have"},
      {Record("P", 2, {{"T", P, 1, 1}, {"", P, 1, 1}}), "test 1's name is empty"},
      {Record("P", 2, {{"T", P, 1, 1}, {"U", P, 1, 1}, {longName, P, 1, 1}}), "test 2's name 'xxxx"},
      {Record("P", 2, {{"T", P, -5, 1}}), "test 0 'T' has the negative duration -5 ms"},
      {Record("P", 2, {{"T", static_cast<TResultType>(9), 1, 1}}), "test 0 'T' has the unknown outcome 9"},
      {Record("P", std::nan(""), {{"T", P, 1, 1}}), "is no date"},
      {Record("P", -1, {{"T", P, 1, 1}}), "is no date"},
      {Record("P", 3e6, {{"T", P, 1, 1}}), "is no date"},
  };
  for (const TCase &c : cases)
    EXPECT_THAT(Message([&] { history.RecordRun(c.Record); }), HasSubstr(c.Says)) << c.Says;
  EXPECT_EQ(Dump(), before);
  // The longest name there may be is taken.
  const std::string longest(Quorvex::MaxNameBytes, 'y');
  history.RecordRun(Record("P", 2, {{longest, P, 1, 1}}));
  EXPECT_EQ(history.TestRuns(longest, "P").size(), 1u);
  // The directory does not exist either, so getting the message about the limit shows that the
  // limit is checked before the file is opened.
  EXPECT_THAT(Message([] { TRunHistory(std::string("/nonexistent/h.db"), 0); }),
              HasSubstr("a project must keep at least one run"));
}

TEST_F(HistoryTest, AFileItCannotReadIsRefusedNamingTheFileAndWhatToDo) {
  const std::string path = (FDir / "other.db").string();
  struct TCase {
    const char *Name;
    std::function<void()> Make;
    std::vector<std::string> Says;
  };
  // The returned closure outlives this call, so it copies sql; path is held by reference and lives
  // as long as the test.
  const auto withSql = [&](std::string sql) {
    return [&, sql] {
      sqlite3 *db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
      sqlite3_close(db);
    };
  };
  // A new SQLite file has user_version 0, so the foreign case is told from an empty file only by
  // the table it holds.
  const std::vector<TCase> cases = {
      {"newer",
       withSql("CREATE TABLE future (x); PRAGMA user_version = 2"),
       {"schema version 2, newer than the 1 this Quorvex reads", "use that one, or move the file away"}},
      {"negative", withSql("PRAGMA user_version = -1"), {"unknown schema version -1", "move the file away"}},
      {"foreign",
       withSql("CREATE TABLE notes (text)"),
       {"holds tables but no schema version, so it is no run history"}},
      {"garbage",
       [&] { std::ofstream(path) << std::string(8192, 'x'); },
       {"file is not a database", "move the file away to start a new history"}},
  };
  for (const TCase &c : cases) {
    // Each case starts without a file, otherwise the tables and version of the case before would
    // still be there.
    std::filesystem::remove(path);
    c.Make();
    const auto size = std::filesystem::file_size(path);
    EXPECT_THAT(Message([&] { TRunHistory history(path); }), HasSubstr("'" + path + "'")) << c.Name;
    for (const std::string &says : c.Says)
      EXPECT_THAT(Message([&] { TRunHistory history(path); }), HasSubstr(says)) << c.Name;
    // By now the file has been opened and refused several times, so anything those attempts had
    // added to its length would show.
    EXPECT_EQ(std::filesystem::file_size(path), size) << c.Name << ": the file is left as it was";
  }
}

TEST_F(HistoryTest, ADamagedFileGivesAnErrorOnReadAndWrite) {
  {
    TRunHistory history(FStore);
    for (int i = 0; i < 20; ++i) {
      std::vector<TTestRecord> tests;
      for (int t = 0; t < 50; ++t)
        tests.push_back({"Unit.TFixture.Test" + std::to_string(t), P, t, 1});
      history.RecordRun(Record("P", i, tests));
    }
  }
  // The last connection has closed, so everything is in the main file; scribble over its pages past the first.
  const auto size = std::filesystem::file_size(FStore);
  // There must be several pages after the first, or the junk below would have little to damage.
  ASSERT_GT(size, 4 * 4096u);
  {
    std::fstream file(FStore, std::ios::in | std::ios::out | std::ios::binary);
    // The first page, 4096 bytes at SQLite's default size, holds the file header and the start of
    // the schema. Left intact, it keeps the file recognizable as a database, so the damage is met
    // in the pages behind it.
    file.seekp(4096);
    const std::string junk(size - 4096, '\x5A');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  // Opening and use both happen inside Message, so an error from either one counts.
  const auto damaged = [&](const std::function<void(TRunHistory &)> &use) {
    return Message([&] {
      TRunHistory history(FStore);
      use(history);
    });
  };
  for (const std::string &message :
       {damaged([](TRunHistory &h) { h.TestRuns("Unit.TFixture.Test3"); }),
        damaged([](TRunHistory &h) { h.ProjectHistory("P", 5); }), damaged([](TRunHistory &h) {
          h.RecordRun(Record("P", 99, {{"Unit.TFixture.Test3", P, 1, 1}}));
        })}) {
    EXPECT_THAT(message, HasSubstr("'" + FStore + "'"));
    EXPECT_THAT(message, HasSubstr("move the file away to start a new history"));
  }
}

TEST_F(HistoryTest, DefaultStoreFollowsXdgDataHomeThenHomeInAPrivateDirectory) {
  struct TSavedEnv {
    const char *Name;
    std::optional<std::string> Value;
  };
  // The values are copied because the pointer from getenv may not survive a setenv. The optional
  // keeps a variable that was not set apart from one that was empty.
  std::vector<TSavedEnv> saved;
  for (const char *name : {"XDG_DATA_HOME", "HOME"}) {
    const char *value = std::getenv(name);
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  setenv("XDG_DATA_HOME", (FDir / "data").c_str(), 1);
  EXPECT_EQ(TRunHistory::DefaultStorePath(), (FDir / "data/quorvex/history.db").string());
  { TRunHistory history; }
  // Nothing made the data directory beforehand, so opening the default store has to create the
  // whole path.
  EXPECT_TRUE(std::filesystem::exists(FDir / "data/quorvex/history.db"));
  EXPECT_EQ(std::filesystem::status(FDir / "data/quorvex").permissions(), std::filesystem::perms::owner_all);

  // A relative XDG_DATA_HOME is passed over, and the path comes from HOME just as when the
  // variable is not set.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", (FDir / "home").c_str(), 1);
  EXPECT_EQ(TRunHistory::DefaultStorePath(), (FDir / "home/.local/share/quorvex/history.db").string());
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(TRunHistory::DefaultStorePath(), (FDir / "home/.local/share/quorvex/history.db").string());

  // The environment belongs to the whole process. The checks above are EXPECTs so that a failed
  // one still gets here; an ASSERT would return early and leave the changed variables to later
  // tests.
  for (const TSavedEnv &env : saved)
    if (env.Value)
      setenv(env.Name, env.Value->c_str(), 1);
    else
      unsetenv(env.Name);
}

// Runs body in a child process that ends with 0 when body returns true.
template <class F> pid_t Fork(F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = body() ? 0 : 1;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
      code = 2;
    }
    // _exit ends the child without running exit handlers or unwinding into the copy of the test
    // runner it inherited. The parent learns only the exit code: 0 for true, 1 for false, 2 for an
    // exception.
    _exit(code);
  }
  return pid;
}

// A run of count tests that all share one outcome and one duration, the run's number.
TRunRecord Uniform(int number, int count) {
  // Odd runs pass and even ones fail. Date and duration are both the number, so a result that
  // ended up in the wrong run gives itself away: run 4 is dated 4 and all its tests failed in 4
  // ms.
  std::vector<TTestRecord> tests;
  for (int t = 0; t < count; ++t)
    tests.push_back({"Unit.TFixture.Test" + std::to_string(t), number % 2 ? P : F, number, 1});
  return Record("P", number, tests);
}

// In the child that records, every connection gets die(), which kills the process where a trigger calls it, and a
// page cache so small that a run's pages go to the log before its commit: the kill leaves uncommitted frames there.
void KillProcess(sqlite3_context *, int, sqlite3_value **) { raise(SIGKILL); }
// Has the signature of an SQLite extension's entry point, since it is registered as one; a result
// other than SQLITE_OK would make opening the connection fail.
int WithDie(sqlite3 *db, char **, const void *) {
  sqlite3_create_function(db, "die", 0, SQLITE_UTF8, nullptr, KillProcess, nullptr, nullptr);
  return sqlite3_exec(db, "PRAGMA cache_size = 1", nullptr, nullptr, nullptr);
}

TEST_F(HistoryTest, AProcessKilledInTheMiddleOfARunLeavesTheRunsBeforeItWhole) {
  // The store is created and closed first because the trigger needs the results table, and because
  // no connection may be open across the fork.
  constexpr int Tests = 400;
  { TRunHistory create(FStore); }
  // The ninth run dies after three quarters of its results (runs and tests are numbered from 1 in a new file).
  Sql("CREATE TRIGGER die_mid_run AFTER INSERT ON results WHEN NEW.run = 9 AND NEW.test > 300 BEGIN SELECT die(); END");
  const pid_t child = Fork([&] {
    // Registered in the child only, and before the store opens, since it applies to connections
    // opened afterwards.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(WithDie));
    TRunHistory history(FStore, 5);
    // The loop is meant to end at 9. Should the trigger not fire, the child returns false and
    // exits normally, which the check for SIGKILL reports.
    for (int i = 1; i <= 20; ++i)
      history.RecordRun(Uniform(i, Tests));
    return false;
  });
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was to die in its ninth run";
  // Has to go before the parent records: its connections have no function die, so an insert into
  // results could not be prepared.
  Sql("DROP TRIGGER die_mid_run");

  TRunHistory history(FStore, 5);
  // Eight runs were committed with a limit of 5. The ninth was not, so run 4 is still there and 9
  // is missing.
  const std::vector<double> expected{4, 5, 6, 7, 8};
  const std::vector<TTestHistory> tests = history.ProjectHistory("P", 10);
  ASSERT_EQ(tests.size(), static_cast<std::size_t>(Tests));
  for (const TTestHistory &test : tests) {
    const std::vector<TTestRun> runs = history.TestRuns(test.FullName, "P");
    ASSERT_EQ(Times(runs), expected) << test.FullName;
    for (const TTestRun &run : runs)
      ASSERT_EQ(run.Duration, static_cast<int>(run.When)) << test.FullName;
  }
  // Recording goes on as usual after the kill: the new run 9 has a single test and pushes out run
  // 4.
  history.RecordRun(Uniform(9, 1));
  EXPECT_EQ(Times(history.TestRuns("Unit.TFixture.Test0", "P")), (std::vector<double>{5, 6, 7, 8, 9}));

  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(FStore.c_str(), &db), SQLITE_OK);
  sqlite3_stmt *check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

TEST_F(HistoryTest, AnOpenReaderDoesNotHoldUpAWriterAndKeepsItsState) {
  TRunHistory writer(FStore);
  writer.RecordRun(Uniform(1, 3));
  // A reader in the middle of a read transaction: with a rollback journal the writer's commit would wait for it.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(FStore.c_str(), &db), SQLITE_OK);
  sqlite3_stmt *count = nullptr;
  // A plain BEGIN takes no snapshot yet; the first step of the count below does, and that fixes
  // the state this reader sees.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM runs", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 1);
  // Resetting lets the same query run again without ending the transaction, so the second count
  // reads from the same snapshot.
  sqlite3_reset(count);

  writer.RecordRun(Uniform(2, 3));
  // A connection opened now sees both runs, while the older reader still counts one.
  EXPECT_EQ(Times(TRunHistory(FStore).TestRuns("Unit.TFixture.Test2")), (std::vector<double>{1, 2}));
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 1) << "the reader keeps the state it began with";
  // The statement must be finalized before the close, which SQLite refuses while one is left.
  sqlite3_finalize(count);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

TEST_F(HistoryTest, ReadsWhileAnotherProcessRecordsSeeEveryRunWhole) {
  // No connection is open here while the child starts: SQLite's locks do not survive a fork.
  const pid_t child = Fork([&] {
    TRunHistory history(FStore, 10);
    for (int i = 1; i <= 40; ++i)
      history.RecordRun(Uniform(i, 200));
    return true;
  });
  // Nothing waits for the child, so both processes may be opening and creating the store at the
  // same moment.
  TRunHistory reader(FStore);
  // The tests of one run share their outcome, so a half-seen run would show as strips that differ.
  bool childDone = false;
  int status = 0;
  while (!childDone) {
    // WNOHANG returns 0 while the child runs. The flag is set before the read, so one more read
    // follows after the child has ended. Until the first run is committed the list is empty and
    // the loop checks nothing.
    childDone = waitpid(child, &status, WNOHANG) == child;
    const std::vector<TTestHistory> tests = reader.ProjectHistory("P", 10);
    for (const TTestHistory &test : tests)
      ASSERT_EQ(test.Recent, tests.front().Recent) << test.FullName;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Of 40 runs the limit of 10 leaves 31 to 40, and the last of the 200 tests has to be in each of
  // them.
  EXPECT_EQ(Times(reader.TestRuns("Unit.TFixture.Test199")),
            (std::vector<double>{31, 32, 33, 34, 35, 36, 37, 38, 39, 40}));
}

} // namespace
