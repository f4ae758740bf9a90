// The run history: every run of a project's tests, kept in an SQLite file under the user's data directory, and
// what it tells about a test: its last outcomes, its runs, and whether it is flaky.
//
// A run holds when it started, the project (its file name, as the caller gives it: the key of the project's
// history), the configuration, and per test its full name, outcome, duration and the hash of the source files
// the test can reach (the caller computes it; equal hashes mean the test ran on unchanged code).
//
// Flaky. A test is flaky when, among its runs with the source hash of its latest run (the code as it was last
// run), one passed and one failed. Passed and Warning count as passed, Failed and Error as failed (as the status
// line counts them); Skipped and Running (a test that did not finish) carry no verdict and neither make nor break
// a flip. So a flip on unchanged code marks the test, a flip across a change does not, and the next change that
// reaches the test (its fix, say) clears the mark until it flips again on the new code.
//
// Bounded: a project keeps its last RunsKept runs; older ones go in the same transaction that records a new one,
// with the names of tests no run refers to any more. Runs are ordered as they were recorded, whatever their time.
//
// Crashes: every RecordRun is one transaction in a write-ahead log with synchronous=NORMAL, so a process killed
// mid-write leaves the history as it was before that run; only a power loss may drop the last runs recorded, never
// tear one (a history is worth less than an fsync per run). Readers never wait for a writer; writers of several
// processes wait for each other.
//
// Errors raise EHistoryError saying what was wrong and where: bad input (an empty or too long name, a negative
// duration) before anything is written; a file that is no database, a damaged one or one of a newer schema
// version (PRAGMA user_version) when it is opened, naming the file and what to do. SQL takes every name as a
// bound parameter.
//
// One TRunHistory is for one thread at a time; separate objects (or processes) may share the file.
#pragma once

#include "Quorvex.TestResult.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace System {
class TSqliteDatabase;
}

namespace Quorvex {

class EHistoryError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TTestRecord {
  std::string FullName; // the test's identity, as in TTestResult
  TResultType Outcome = TResultType::Passed;
  std::int32_t Duration = 0;    // milliseconds, not negative
  std::uint64_t SourceHash = 0; // of the source files the test can reach
};

struct TRunRecord {
  double When = 0; // local date and time as Vcl's clock gives it (days since 1899-12-30)
  std::string Project;
  std::string Configuration;
  // A test named twice keeps its most severe record (the lowest ordinal; the later one of two equal ones).
  std::vector<TTestRecord> Tests;
};

// One run of one test, as `quorvex history TEST` lists it.
struct TTestRun {
  std::string Project;
  double When = 0;
  std::string Configuration;
  TResultType Outcome = TResultType::Passed;
  std::int32_t Duration = 0;
  std::uint64_t SourceHash = 0;

  bool operator==(const TTestRun &) const = default;
};

// What the terminal and the trees show of a test.
struct TTestHistory {
  std::string FullName;
  bool Flaky = false;
  std::vector<TResultType> Recent; // its last outcomes, oldest first

  bool operator==(const TTestHistory &) const = default;
};

// The flaky rule over one test's runs in one project, oldest first (as TestRuns gives them for a project).
bool IsFlaky(const std::vector<TTestRun> &runs);

class TRunHistory {
public:
  static constexpr std::size_t DefaultRunsKept = 200;

  // Opens (creating) the history file; runsKept (at least 1) is how many runs each project keeps.
  explicit TRunHistory(std::string storePath = DefaultStorePath(), std::size_t runsKept = DefaultRunsKept);
  ~TRunHistory();
  TRunHistory(const TRunHistory &) = delete;
  TRunHistory &operator=(const TRunHistory &) = delete;

  // `$XDG_DATA_HOME/quorvex/history.db`, falling back to `$HOME/.local/share/quorvex/history.db`.
  static std::string DefaultStorePath();
  const std::string &StorePath() const noexcept;

  // Records the run and drops the project's runs beyond RunsKept, all or nothing.
  void RecordRun(const TRunRecord &run);

  // The test's flaky mark and its last recentCount outcomes in the project (no runs: not flaky, nothing recent).
  TTestHistory TestHistory(std::string_view project, std::string_view fullName, std::size_t recentCount);
  // The same for every test the project's history knows, ordered by name; one read for all of them.
  std::vector<TTestHistory> ProjectHistory(std::string_view project, std::size_t recentCount);
  // Every kept run of the test, oldest first: in the project, or in every project when project is empty.
  std::vector<TTestRun> TestRuns(std::string_view fullName, std::string_view project = {});

private:
  std::unique_ptr<System::TSqliteDatabase> FDb; // owned
  std::size_t FRunsKept;
};

} // namespace Quorvex
