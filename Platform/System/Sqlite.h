// A connection to an SQLite database file set up the way every store of ours uses one: the file's missing
// directory is created private to the user, the journal is a write-ahead log (readers go on while a writer
// commits), synchronous=NORMAL (a crash of the process never loses or tears a commit; only a power loss may drop
// the last ones) and a busy timeout lets writers of several processes wait for each other.
//
// Every error raises EDatabaseError naming the store, its file and what failed ("Run history '/x/history.db':
// file is not a database (reading the schema version)"). One connection is for one thread at a time.
#pragma once

#include "System/ScopeGuard.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace System {

class EDatabaseError : public std::runtime_error {
public:
  EDatabaseError(const std::string &message, int code) : std::runtime_error(message), FCode(code) {}
  // SQLite's extended result code; 0 when the error did not come from SQLite (a directory that cannot be made).
  int Code() const noexcept { return FCode; }
  // The file is no database or a damaged one (SQLITE_NOTADB, SQLITE_CORRUPT).
  bool Damaged() const noexcept;

private:
  int FCode;
};

class TSqliteDatabase {
public:
  // Opens the file, creating it and its missing directories (the last one with owner-only permissions).
  // storeName names the store in messages ("Run history").
  TSqliteDatabase(std::string path, std::string storeName);
  ~TSqliteDatabase();
  TSqliteDatabase(const TSqliteDatabase &) = delete;
  TSqliteDatabase &operator=(const TSqliteDatabase &) = delete;

  const std::string &Path() const noexcept { return FPath; }

  // Runs one or more statements without parameters (schema, pragmas).
  void Exec(const char *sql);
  // PRAGMA user_version.
  std::int64_t UserVersion();
  // The row id of the last row this connection inserted.
  std::int64_t LastInsertRowId() const noexcept;

  // Runs body in one write transaction, taken at once (BEGIN IMMEDIATE) so that two writers wait for each other
  // instead of failing halfway. A throw from body rolls everything back and goes on.
  template <class F> void Write(F &&body) { Transaction("BEGIN IMMEDIATE", body); }
  // Runs body in one read transaction: all of its statements see the same state.
  template <class F> void Read(F &&body) { Transaction("BEGIN", body); }

  // The message of the last error with the store's name, its file and what was being done.
  [[noreturn]] void Fail(std::string_view what) const;

  sqlite3 *Handle() const noexcept { return FDb; } // owned by this

private:
  template <class F> void Transaction(const char *begin, F &body) {
    Exec(begin);
    TScopeGuard rollback([this] { Rollback(); });
    body();
    Exec("COMMIT");
    rollback.Dismiss();
  }
  void Rollback() noexcept;

  std::string FPath;
  std::string FStoreName;
  sqlite3 *FDb = nullptr; // owned
};

// A prepared statement; parameters are bound, never spliced into the text. Columns and parameters count from 0 and
// 1 as SQLite's do.
class TSqliteStatement {
public:
  TSqliteStatement(TSqliteDatabase &db, std::string_view sql);
  ~TSqliteStatement();
  TSqliteStatement(const TSqliteStatement &) = delete;
  TSqliteStatement &operator=(const TSqliteStatement &) = delete;

  TSqliteStatement &Bind(int index, std::string_view text);
  TSqliteStatement &Bind(int index, std::int64_t value);
  TSqliteStatement &Bind(int index, double value);
  // True while a row is there; false once the statement is done. Errors raise, naming the statement.
  bool Step();
  // Ready to run again with new parameters (the old ones are kept until bound anew).
  void Reset();

  std::int64_t Int64(int column) const;
  double Double(int column) const;
  std::string Text(int column) const;

private:
  TSqliteDatabase &FDb;
  sqlite3_stmt *FStmt = nullptr; // owned
  std::string FFirstWords;       // the statement's start, for messages
};

} // namespace System
