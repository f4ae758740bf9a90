/*
 * Turns SQLite's C calls into objects that own their handles and raise EDatabaseError when
 * opening, executing, preparing, binding or stepping fails. A database readies its connection in
 * the constructor; statements borrow that connection and report errors through its Fail, so it
 * must outlive them. A statement is bound, stepped, read while Step has returned true, and Reset
 * before it is bound again.
 */
#include "System/Sqlite.h"

#include "System/SysUtils.h"

#include <algorithm>
#include <filesystem>
#include <sqlite3.h>

namespace System {

namespace {

// The start of a statement, to say which one failed.
std::string FirstWords(std::string_view sql) {
  // Without a line break find gives npos, so the minimum falls back to 40 bytes; substr shortens
  // that for a smaller text.
  sql = Trim(sql);
  return std::string(sql.substr(0, std::min<std::size_t>(sql.find('\n'), 40)));
}

} // namespace

// An extended code keeps its primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
// 0xFF is 11, SQLITE_CORRUPT.
bool EDatabaseError::Damaged() const noexcept {
  return (FCode & 0xFF) == SQLITE_NOTADB || (FCode & 0xFF) == SQLITE_CORRUPT;
}

TSqliteDatabase::TSqliteDatabase(std::string path, std::string storeName)
    : FPath(std::move(path)), FStoreName(std::move(storeName)) {
  std::error_code ec;
  const std::filesystem::path directory = std::filesystem::path(FPath).parent_path();
  if (!directory.empty() && !std::filesystem::is_directory(directory, ec)) {
    std::filesystem::create_directories(directory, ec);
    if (ec)
      throw EDatabaseError(FStoreName + ": cannot create the directory '" + directory.string() + "': " + ec.message(),
                           0);
    // Reached only when the directory was missing, so an existing one keeps its permissions.
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, ec);
  }
  const int rc =
      sqlite3_open_v2(FPath.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Until the connection is ready, an error closes what was opened (sqlite3_close takes a null handle too).
  TScopeGuard close([this] { sqlite3_close(FDb); });
  // A failed open usually still yields a handle carrying the message; without one only the code's
  // general text is left.
  if (rc != SQLITE_OK)
    throw EDatabaseError(
        FStoreName + " '" + FPath + "': cannot open: " + (FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc)), rc);
  // From here on results may carry extra bits above the primary code, hence the mask in the loop
  // below.
  sqlite3_extended_result_codes(FDb, 1);
  sqlite3_busy_timeout(FDb, 10000);
  // Switching a new file to WAL takes a lock that the busy timeout does not wait for; retry for a while.
  for (int attempt = 0;; ++attempt) {
    const int rc = sqlite3_exec(FDb, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
      break;
    // 2000 pauses of 5 ms give about 10 seconds, in line with the busy timeout; any other error
    // raises at once.
    if ((rc & 0xFF) != SQLITE_BUSY || attempt == 2000)
      Fail("switching to WAL");
    sqlite3_sleep(5);
  }
  Exec("PRAGMA synchronous=NORMAL");
  // From here the destructor owns the closing; it would not run if the constructor threw.
  close.Dismiss();
}

TSqliteDatabase::~TSqliteDatabase() { sqlite3_close(FDb); }

// Message and code come from the connection's last error, so call this before another SQLite call
// replaces them.
void TSqliteDatabase::Fail(std::string_view what) const {
  throw EDatabaseError(FStoreName + " '" + FPath + "': " + sqlite3_errmsg(FDb) + " (" + std::string(what) + ")",
                       sqlite3_extended_errcode(FDb));
}

void TSqliteDatabase::Exec(const char *sql) {
  char *error = nullptr;
  if (const int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, &error); rc != SQLITE_OK) {
    // Copied first, because the next line frees SQLite's buffer.
    const std::string message = error ? error : sqlite3_errmsg(FDb);
    sqlite3_free(error);
    throw EDatabaseError(FStoreName + " '" + FPath + "': " + message + " (" + FirstWords(sql) + ")",
                         sqlite3_extended_errcode(FDb));
  }
}

std::int64_t TSqliteDatabase::UserVersion() {
  TSqliteStatement query(*this, "PRAGMA user_version");
  if (!query.Step())
    Fail("reading the schema version");
  return query.Int64(0);
}

std::int64_t TSqliteDatabase::LastInsertRowId() const noexcept { return sqlite3_last_insert_rowid(FDb); }

// Never raises: it runs while an error unwinds. Without a transaction open (a failed COMMIT may have ended it)
// it does nothing.
void TSqliteDatabase::Rollback() noexcept {
  // Autocommit is off exactly while a transaction is open.
  if (!sqlite3_get_autocommit(FDb))
    sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
}

TSqliteStatement::TSqliteStatement(TSqliteDatabase &db, std::string_view sql) : FDb(db), FFirstWords(FirstWords(sql)) {
  // The length is passed along, so the text needs no terminating zero. Only the first statement in
  // it is compiled.
  if (sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &FStmt, nullptr) != SQLITE_OK)
    db.Fail("preparing " + FFirstWords);
}

TSqliteStatement::~TSqliteStatement() { sqlite3_finalize(FStmt); }

// SQLITE_TRANSIENT makes SQLite copy the text, so the view may die right after the call.
TSqliteStatement &TSqliteStatement::Bind(int index, std::string_view text) {
  // A view without data (a default one) is the empty text: SQLite would take a null pointer for NULL.
  if (sqlite3_bind_text64(FStmt, index, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    FDb.Fail("binding parameter " + std::to_string(index) + " of " + FFirstWords);
  return *this;
}

TSqliteStatement &TSqliteStatement::Bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(FStmt, index, value) != SQLITE_OK)
    FDb.Fail("binding parameter " + std::to_string(index) + " of " + FFirstWords);
  return *this;
}

TSqliteStatement &TSqliteStatement::Bind(int index, double value) {
  if (sqlite3_bind_double(FStmt, index, value) != SQLITE_OK)
    FDb.Fail("binding parameter " + std::to_string(index) + " of " + FFirstWords);
  return *this;
}

bool TSqliteStatement::Step() {
  const int rc = sqlite3_step(FStmt);
  if (rc == SQLITE_ROW)
    return true;
  if (rc != SQLITE_DONE)
    FDb.Fail(FFirstWords);
  return false;
}

// The result is ignored: it only repeats an error that Step has already raised.
void TSqliteStatement::Reset() { sqlite3_reset(FStmt); }

std::int64_t TSqliteStatement::Int64(int column) const { return sqlite3_column_int64(FStmt, column); }

double TSqliteStatement::Double(int column) const { return sqlite3_column_double(FStmt, column); }

std::string TSqliteStatement::Text(int column) const {
  // The text is fetched before its size, since fetching may convert the value and change its byte
  // count. NULL gives a null pointer and size 0, hence an empty string.
  const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(FStmt, column));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(FStmt, column)));
}

} // namespace System
