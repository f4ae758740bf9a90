/*
 * Stores test runs in an SQLite file and answers questions about them from it. The constructor
 * opens the file and creates or checks its schema, so the other methods can rely on the tables.
 * RecordRun checks and deduplicates its input first, then inserts the run and prunes old ones in
 * one write. The reading methods return a test's runs by run id, oldest first, which the flaky
 * rule depends on because it takes the last element as the latest run. Database errors leave as
 * EHistoryError through Guarded.
 */
#include "Quorvex.History.h"

#include "System/Sqlite.h"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cmath>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace Quorvex {

using System::TSqliteDatabase;
using System::TSqliteStatement;

namespace {

// Must equal the user_version that the last statement of Schema sets. With 2 here and 1 there, a
// new file would be accepted when created and refused at the next open.
constexpr std::int64_t SchemaVersion = 1;

// A project's test names live once in `tests`; a run's results refer to them, so 200 runs of 10 000 tests hold each
// name once, and a project's history reads in the order of keys: its names (sorted), then each name's runs.
// Run ids rise with every run recorded (the newest run is never the one pruned, so no id comes back): they are the
// order of runs. Hashes are stored as the signed 64-bit integers SQLite has, bit for bit.
constexpr const char *Schema = R"(
CREATE TABLE projects (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  project INTEGER NOT NULL REFERENCES projects (id),
  started REAL NOT NULL,
  configuration TEXT NOT NULL
);
CREATE INDEX runs_by_project ON runs (project, id);
CREATE TABLE tests (
  id INTEGER PRIMARY KEY,
  project INTEGER NOT NULL REFERENCES projects (id),
  name TEXT NOT NULL,
  UNIQUE (project, name)
);
CREATE TABLE results (
  test INTEGER NOT NULL REFERENCES tests (id),
  run INTEGER NOT NULL REFERENCES runs (id),
  outcome INTEGER NOT NULL CHECK (outcome BETWEEN 0 AND 5),
  duration INTEGER NOT NULL CHECK (duration >= 0),
  source_hash INTEGER NOT NULL,
  PRIMARY KEY (test, run)
) WITHOUT ROWID;
PRAGMA user_version = 1;
)";

// 9999-12-31 is the last day a date shows in four digits.
constexpr double LastDay = 2958465;

// Store errors say what to do about a file that is no database or a damaged one.
template <class F> decltype(auto) Guarded(F &&body) {
  // Only EDatabaseError is translated. An EHistoryError thrown inside the body passes through
  // unchanged, so its own advice is not added to.
  try {
    return body();
  } catch (const System::EDatabaseError &e) {
    std::string message = e.what();
    if (e.Damaged())
      message += "; move the file away to start a new history";
    throw EHistoryError(message);
  }
}

bool IsPass(TResultType t) { return t == TResultType::Passed || t == TResultType::Warning; }
bool IsFail(TResultType t) { return t == TResultType::Failed || t == TResultType::Error; }

// The two columns the flaky rule needs, so that the summaries need not load the project and
// configuration texts of a TTestRun.
struct TVerdict {
  TResultType Outcome;
  std::uint64_t SourceHash;
};

// Runs oldest first; anything with an Outcome and a SourceHash.
template <class TRun> bool FlakyRuns(const std::vector<TRun> &runs) {
  if (runs.empty())
    return false;
  // The last run picks the hash even when it was skipped. With (7, Passed), (9, Failed), (9,
  // Skipped) the hash is 9 and only a failure counts, so the test is not flaky; one more (9,
  // Passed) makes it so.
  const std::uint64_t latest = runs.back().SourceHash;
  bool passed = false, failed = false;
  // Matching runs need not be adjacent: when code goes back to an earlier state, as in hashes 7,
  // 9, 7, the first and third runs are compared.
  for (const TRun &run : runs)
    if (run.SourceHash == latest) {
      passed = passed || IsPass(run.Outcome);
      failed = failed || IsFail(run.Outcome);
    }
  return passed && failed;
}

TTestHistory Summarize(std::string fullName, const std::vector<TVerdict> &runs, std::size_t recentCount) {
  TTestHistory history{std::move(fullName), FlakyRuns(runs), {}};
  // With 5 runs and a recentCount of 3 this starts at index 2. The count limits only Recent; the
  // flaky mark above was taken from all the runs.
  const std::size_t first = runs.size() > recentCount ? runs.size() - recentCount : 0;
  for (std::size_t i = first; i < runs.size(); ++i)
    history.Recent.push_back(runs[i].Outcome);
  return history;
}

TResultType OutcomeOf(const TSqliteDatabase &db, std::int64_t value) {
  // Checked before the cast because outcomes are later used as array indexes, as HistoryLines does
  // with ResultTypeNames.
  if (value < 0 || value >= static_cast<std::int64_t>(ResultTypeCount))
    throw EHistoryError("Run history '" + db.Path() + "': a result holds the unknown outcome " + std::to_string(value) +
                        "; move the file away to start a new history");
  return static_cast<TResultType>(value);
}

// The start of a name for a message: at most 40 bytes, never a cut UTF-8 sequence.
std::string Excerpt(std::string_view name) {
  if (name.size() <= 40)
    return "'" + std::string(name) + "'";
  std::size_t end = 40;
  // Byte 40 exists, as the name is longer than that. If a three-byte character fills bytes 39 to
  // 41, byte 40 is a continuation byte, end moves back to the lead byte at 39, and the 39 bytes
  // before it are kept.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
    --end;
  return "'" + std::string(name.substr(0, end)) + "...'";
}

void CheckName(std::string_view what, std::string_view name, bool mayBeEmpty) {
  if (name.empty() && !mayBeEmpty)
    throw EHistoryError("Cannot record the run: " + std::string(what) + " is empty");
  // The limit is in bytes, not characters. The message quotes only an excerpt, so it stays short
  // however long the name is.
  if (name.size() > MaxNameBytes)
    throw EHistoryError("Cannot record the run: " + std::string(what) + " " + Excerpt(name) + " is " +
                        std::to_string(name.size()) + " bytes, more than the " + std::to_string(MaxNameBytes) +
                        " a name may have");
}

void Validate(const TRunRecord &run) {
  // NaN needs the isfinite test, since both comparisons are false for it. The upper bound is
  // exclusive, one day past LastDay, so a time within the last day passes: 2958465.75 is accepted,
  // 2958466 is not.
  if (!std::isfinite(run.When) || run.When < 0 || run.When >= LastDay + 1)
    throw EHistoryError("Cannot record the run: its time " + std::to_string(run.When) +
                        " is no date between 1899-12-30 and 9999-12-31");
  CheckName("the project name", run.Project, false);
  CheckName("the configuration", run.Configuration, true);
  // The first bad record refuses the whole run. Messages give its zero-based position as well as
  // its name, as a name can occur twice.
  for (std::size_t i = 0; i < run.Tests.size(); ++i) {
    const TTestRecord &test = run.Tests[i];
    const std::string where = "test " + std::to_string(i);
    CheckName(where + "'s name", test.FullName, false);
    if (Ord(test.Outcome) >= ResultTypeCount)
      throw EHistoryError("Cannot record the run: " + where + " " + Excerpt(test.FullName) +
                          " has the unknown outcome " + std::to_string(Ord(test.Outcome)));
    if (test.Duration < 0)
      throw EHistoryError("Cannot record the run: " + where + " " + Excerpt(test.FullName) +
                          " has the negative duration " + std::to_string(test.Duration) + " ms");
  }
}

// One record per name, in the order names first appear; the most severe outcome wins, the later of two equal ones.
std::vector<const TTestRecord *> Deduplicate(const std::vector<TTestRecord> &tests) {
  // Pointers and the map's keys refer into the caller's records, so tests must outlive the result
  // and stay unchanged. One record per name is required: results has the key (test, run) and would
  // refuse a second row.
  std::vector<const TTestRecord *> kept;
  kept.reserve(tests.size());
  boost::unordered_flat_map<std::string_view, std::size_t> index;
  index.reserve(tests.size());
  for (const TTestRecord &test : tests) {
    // The map holds a name's position in kept, and try_emplace leaves an existing entry alone. For
    // one name with ordinals 3, 1, 3 the second record replaces the first and the third is
    // ignored, all in the slot of the first.
    const auto [it, added] = index.try_emplace(test.FullName, kept.size());
    if (added)
      kept.push_back(&test);
    else if (Ord(test.Outcome) <= Ord(kept[it->second]->Outcome))
      kept[it->second] = &test;
  }
  return kept;
}

std::string DataHome() {
  // A relative path is ignored, so the store's place does not depend on the working directory.
  if (const char *data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
    return data;
  const char *home = std::getenv("HOME");
  if (!home || !*home) {
    // With HOME unset or empty, the home directory comes from the user database entry of the
    // effective user.
    const passwd *entry = getpwuid(geteuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  if (!home || !*home)
    throw EHistoryError("Cannot find the run history: neither XDG_DATA_HOME nor HOME is set");
  return std::string(home) + "/.local/share";
}

} // namespace

bool IsFlaky(const std::vector<TTestRun> &runs) { return FlakyRuns(runs); }

TRunHistory::TRunHistory(std::string storePath, std::size_t runsKept) : FRunsKept(runsKept) {
  // With zero, the pruning in RecordRun would select the very run it had just added.
  if (runsKept == 0)
    throw EHistoryError("Run history '" + storePath + "': a project must keep at least one run");
  Guarded([&] {
    FDb = std::make_unique<TSqliteDatabase>(std::move(storePath), "Run history");
    TSqliteDatabase &db = *FDb;
    // Most opens find the schema there; only a new file takes a write lock to create it.
    std::int64_t version = db.UserVersion();
    if (version == 0) {
      db.Write([&] {
        // Read again under the write lock: another process may have created the schema since the
        // first read, and creating the tables twice would fail. The return leaves only this
        // lambda; the version checks below still run.
        version = db.UserVersion();
        if (version != 0)
          return;
        // Version 0 means either a new, empty file or a database of some other program. Only the
        // first may receive the schema.
        TSqliteStatement tables(db, "SELECT count(*) FROM sqlite_master");
        if (tables.Step() && tables.Int64(0) > 0)
          throw EHistoryError("Run history '" + db.Path() +
                              "': the file holds tables but no schema version, so it is no run history");
        // Tables and version number are written in one transaction, so another process sees both
        // or neither.
        db.Exec(Schema);
        version = SchemaVersion;
      });
    }
    if (version > SchemaVersion)
      throw EHistoryError("Run history '" + db.Path() + "' has schema version " + std::to_string(version) +
                          ", newer than the " + std::to_string(SchemaVersion) +
                          " this Quorvex reads: a later Quorvex wrote it; use that one, or move the file away to "
                          "start a new history");
    // Zero and newer versions are dealt with above, so while SchemaVersion is 1 only a negative
    // number ends here.
    if (version != SchemaVersion)
      throw EHistoryError("Run history '" + db.Path() + "' has the unknown schema version " + std::to_string(version) +
                          "; move the file away to start a new history");
  });
}

// Defined here because the header only declares TSqliteDatabase, and the unique_ptr needs the
// complete type to delete it.
TRunHistory::~TRunHistory() = default;

std::string TRunHistory::DefaultStorePath() { return DataHome() + "/quorvex/history.db"; }

const std::string &TRunHistory::StorePath() const noexcept { return FDb->Path(); }

void TRunHistory::RecordRun(const TRunRecord &run) {
  // Runs before Deduplicate, so a bad record refuses the run even if a duplicate would have
  // replaced it.
  Validate(run);
  const std::vector<const TTestRecord *> tests = Deduplicate(run.Tests);
  TSqliteDatabase &db = *FDb;
  Guarded([&] {
    db.Write([&] {
      std::int64_t project = 0;
      TSqliteStatement findProject(db, "SELECT id FROM projects WHERE name = ?1");
      if (findProject.Bind(1, run.Project).Step()) {
        project = findProject.Int64(0);
      } else {
        TSqliteStatement(db, "INSERT INTO projects (name) VALUES (?1)").Bind(1, run.Project).Step();
        project = db.LastInsertRowId();
      }

      TSqliteStatement(db, "INSERT INTO runs (project, started, configuration) VALUES (?1, ?2, ?3)")
          .Bind(1, project)
          .Bind(2, run.When)
          .Bind(3, run.Configuration)
          .Step();
      // Taken now, because adding a test below changes the last inserted row id.
      const std::int64_t runId = db.LastInsertRowId();

      // Prepared once and reused for each test of the run.
      TSqliteStatement findTest(db, "SELECT id FROM tests WHERE project = ?1 AND name = ?2");
      TSqliteStatement addTest(db, "INSERT INTO tests (project, name) VALUES (?1, ?2)");
      TSqliteStatement addResult(
          db, "INSERT INTO results (test, run, outcome, duration, source_hash) VALUES (?1, ?2, ?3, ?4, ?5)");
      for (const TTestRecord *test : tests) {
        std::int64_t testId = 0;
        // SQLite refuses new bindings on a statement that was stepped and not reset, so each use
        // in the loop starts with a Reset.
        findTest.Reset();
        if (findTest.Bind(1, project).Bind(2, test->FullName).Step()) {
          testId = findTest.Int64(0);
        } else {
          addTest.Reset();
          addTest.Bind(1, project).Bind(2, test->FullName).Step();
          testId = db.LastInsertRowId();
        }
        // A hash with the top bit set is stored as a negative number, all ones as -1 for instance;
        // the readers cast it back to the same unsigned value.
        addResult.Reset();
        addResult.Bind(1, testId)
            .Bind(2, runId)
            .Bind(3, static_cast<std::int64_t>(Ord(test->Outcome)))
            .Bind(4, static_cast<std::int64_t>(test->Duration))
            .Bind(5, static_cast<std::int64_t>(test->SourceHash))
            .Step();
      }

      // The project's runs beyond the newest FRunsKept, with the names only they still used.
      std::vector<std::int64_t> pruned;
      // OFFSET needs a LIMIT in SQLite, and -1 means no limit. With 200 kept and 201 present, the
      // newest 200 are skipped and the oldest id is returned. Several come back when the store is
      // opened with a smaller bound than before.
      TSqliteStatement old(db, "SELECT id FROM runs WHERE project = ?1 ORDER BY id DESC LIMIT -1 OFFSET ?2");
      old.Bind(1, project).Bind(2, static_cast<std::int64_t>(FRunsKept));
      while (old.Step())
        pruned.push_back(old.Int64(0));
      // Results have no index by run (it would cost a third of the file): a run's results are found through the
      // project's names, one seek each.
      TSqliteStatement dropResults(
          db, "DELETE FROM results WHERE run = ?1 AND test IN (SELECT id FROM tests WHERE project = ?2)");
      TSqliteStatement dropRun(db, "DELETE FROM runs WHERE id = ?1");
      // The ids were collected first, so no row is deleted under the open query. Results go before
      // the run they refer to, which keeps the references valid at each step.
      for (const std::int64_t id : pruned) {
        dropResults.Reset();
        dropResults.Bind(1, id).Bind(2, project).Step();
        dropRun.Reset();
        dropRun.Bind(1, id).Step();
      }
      // Only pruning can take a test's last result, so without it the search for orphaned names is
      // skipped. The tests just recorded have a result and stay.
      if (!pruned.empty())
        TSqliteStatement(db, "DELETE FROM tests WHERE project = ?1 AND "
                             "NOT EXISTS (SELECT 1 FROM results r WHERE r.test = tests.id)")
            .Bind(1, project)
            .Step();
    });
  });
}

TTestHistory TRunHistory::TestHistory(std::string_view project, std::string_view fullName, std::size_t recentCount) {
  TSqliteDatabase &db = *FDb;
  return Guarded([&] {
    TSqliteStatement query(db, "SELECT r.outcome, r.source_hash FROM projects p JOIN tests t ON t.project = p.id "
                               "JOIN results r ON r.test = t.id WHERE t.name = ?1 AND p.name = ?2 ORDER BY r.run");
    // The name is parameter 1 and the project parameter 2, the reverse of the method's own
    // arguments.
    query.Bind(1, fullName).Bind(2, project);
    std::vector<TVerdict> runs;
    while (query.Step())
      runs.push_back({OutcomeOf(db, query.Int64(0)), static_cast<std::uint64_t>(query.Int64(1))});
    // An unknown project or test gives no rows, hence a history that is not flaky and has no
    // recent outcomes.
    return Summarize(std::string(fullName), runs, recentCount);
  });
}

std::vector<TTestHistory> TRunHistory::ProjectHistory(std::string_view project, std::size_t recentCount) {
  TSqliteDatabase &db = *FDb;
  return Guarded([&] {
    // In the order of the keys: the project's names, then each name's runs; nothing is sorted.
    TSqliteStatement query(db, "SELECT t.id, t.name, r.outcome, r.source_hash FROM projects p "
                               "CROSS JOIN tests t ON t.project = p.id CROSS JOIN results r ON r.test = t.id "
                               "WHERE p.name = ?1 ORDER BY t.name, r.run");
    query.Bind(1, project);
    std::vector<TTestHistory> histories;
    std::int64_t test = 0;
    std::string name;
    std::vector<TVerdict> runs;
    while (query.Step()) {
      // A new id starts a new group; runs.empty() catches the first row whatever its id. For rows
      // with ids 5, 5, 8 the third one closes test 5 with two runs and opens test 8, which the
      // code after the loop closes.
      if (const std::int64_t next = query.Int64(0); next != test || runs.empty()) {
        if (!runs.empty())
          histories.push_back(Summarize(std::move(name), runs, recentCount));
        // Clearing runs and assigning name also makes both usable again after name was moved from.
        runs.clear();
        test = next;
        name = query.Text(1);
      }
      runs.push_back({OutcomeOf(db, query.Int64(2)), static_cast<std::uint64_t>(query.Int64(3))});
    }
    // No later row closes the last group, so it is added here; without any rows there is none.
    if (!runs.empty())
      histories.push_back(Summarize(std::move(name), runs, recentCount));
    return histories;
  });
}

std::vector<TTestRun> TRunHistory::TestRuns(std::string_view fullName, std::string_view project) {
  TSqliteDatabase &db = *FDb;
  return Guarded([&] {
    // Through each project's names (a seek each; CROSS JOIN keeps SQLite to that order, which it would otherwise trade
    // for a scan of every result), then sorted by run here.
    static constexpr std::string_view Select =
        "SELECT r.run, p.name, u.started, u.configuration, r.outcome, r.duration, r.source_hash "
        "FROM projects p CROSS JOIN tests t ON t.project = p.id CROSS JOIN results r ON r.test = t.id "
        "CROSS JOIN runs u ON u.id = r.run WHERE t.name = ?1";
    // An empty project can stand for all projects because Validate refuses to record one with an
    // empty name.
    TSqliteStatement query(db, project.empty() ? std::string(Select) : std::string(Select) + " AND p.name = ?2");
    query.Bind(1, fullName);
    if (!project.empty())
      query.Bind(2, project);
    // The run id travels beside the run because TTestRun has no field for it and the sort needs
    // it.
    std::vector<std::pair<std::int64_t, TTestRun>> runs;
    while (query.Step())
      runs.emplace_back(query.Int64(0),
                        TTestRun{query.Text(1), query.Double(2), query.Text(3), OutcomeOf(db, query.Int64(4)),
                                 static_cast<std::int32_t>(query.Int64(5)),
                                 static_cast<std::uint64_t>(query.Int64(6))});
    // Sorted by id, not by When, so a clock set back does not reorder runs. Ids do not repeat
    // here: a run belongs to one project and holds a test once.
    std::sort(runs.begin(), runs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<TTestRun> ordered;
    ordered.reserve(runs.size());
    for (auto &run : runs)
      ordered.push_back(std::move(run.second));
    return ordered;
  });
}

} // namespace Quorvex
