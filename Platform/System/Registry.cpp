/*
 * Keeps a registry-like tree of keys with integer and string values in an SQLite file that several
 * processes can share. Key paths are resolved against the current path into components and stored
 * joined by "\" without a leading one, the root being the empty path. The store is opened on first
 * use, and value methods work on the current key. Changes go through TStore::Write, which runs
 * them in a transaction of their own or, between BeginUpdate and the matching EndUpdate, joins the
 * open one. Failures in SQLite surface as ERegistryException.
 */
#include "System/Registry.h"

#include "System/ScopeGuard.h"
#include "System/SysUtils.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

namespace System {

namespace {

// These two numbers also stand as literals in the schema's CHECK and in the INSERT statements of
// WriteInteger and WriteString; all must agree, and files already written depend on them.
constexpr int IntegerType = 1;
constexpr int StringType = 2;

// Names compare with SQLite's NOCASE, which folds ASCII letters only, as SameText does. The CHECK makes any
// value other than a 32-bit integer or a text impossible, whoever writes the file.
constexpr const char *Schema = R"(
CREATE TABLE IF NOT EXISTS registry_keys (
  path TEXT NOT NULL PRIMARY KEY COLLATE NOCASE
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS registry_values (
  key TEXT NOT NULL COLLATE NOCASE,
  name TEXT NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL,
  data NOT NULL,
  PRIMARY KEY (key, name),
  CHECK ((type = 1 AND typeof(data) = 'integer' AND data BETWEEN -2147483648 AND 2147483647)
         OR (type = 2 AND typeof(data) = 'text'))
) WITHOUT ROWID;
INSERT OR IGNORE INTO registry_keys (path) VALUES ('');
)";

// Splits "\A\B" (absolute) or "A\B" (relative to base) into the components of the full path. False for an
// empty component; one trailing "\" is allowed.
bool ResolveKey(std::string_view base, std::string_view key, std::vector<std::string> &components) {
  // With base "A\B", the key "C\" gives A, B, C, while "\C" gives only C. An empty key gives the
  // base itself and "\" gives no components, which is the root. "C\\D" is refused for its empty
  // middle part.
  components.clear();
  if (key.starts_with('\\')) {
    key.remove_prefix(1);
  } else if (!base.empty()) {
    // The base is a path that was resolved earlier, so its parts need no check for emptiness.
    std::string_view rest = base;
    while (true) {
      const std::size_t slash = rest.find('\\');
      components.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos)
        break;
      rest.remove_prefix(slash + 1);
    }
  }
  if (key.ends_with('\\'))
    key.remove_suffix(1);
  if (key.empty())
    return true;
  while (true) {
    const std::size_t slash = key.find('\\');
    const std::string_view part = key.substr(0, slash);
    if (part.empty())
      return false;
    components.emplace_back(part);
    if (slash == std::string_view::npos)
      return true;
    key.remove_prefix(slash + 1);
  }
}

// Joins the first count components, so a caller can also build the path of an ancestor: count 2 of
// A, B, C gives "A\B".
std::string JoinKey(const std::vector<std::string> &components, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0)
      path += '\\';
    path += components[i];
  }
  return path;
}

// The start of a statement, to say which one failed.
std::string FirstWords(std::string_view sql) {
  // Trimming comes first because the schema text starts with a line break, which would leave an
  // empty first line. Without any line break, find gives npos and the limit of 40 applies; the
  // schema is reported as "CREATE TABLE IF NOT EXISTS registry_keys".
  sql = Trim(sql);
  return std::string(sql.substr(0, std::min<std::size_t>(sql.find('\n'), 40)));
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

} // namespace

// One open connection together with its transaction state. The nested statements use the
// connection and must be gone before the store is.
struct TRegistry::TStore {
  sqlite3 *Db = nullptr; // owned
  std::string Path;

  explicit TStore(std::string path) : Path(std::move(path)) {
    std::error_code ec;
    const std::filesystem::path directory = std::filesystem::path(Path).parent_path();
    // Only a directory created here has its permissions set; one that already exists keeps its
    // own.
    if (!directory.empty() && !std::filesystem::is_directory(directory, ec)) {
      std::filesystem::create_directories(directory, ec);
      if (ec)
        throw ERegistryException("Cannot create the registry directory '" + directory.string() + "': " + ec.message());
      std::filesystem::permissions(directory, std::filesystem::perms::owner_all, ec);
    }
    const int rc =
        sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Until the store is ready, an error closes what was opened (sqlite3_close takes a null handle too).
    TScopeGuard close([this] { sqlite3_close(Db); });
    // SQLite may leave the handle null when it has no memory for it, and then only the result code
    // can supply the message.
    if (rc != SQLITE_OK)
      throw ERegistryException("Cannot open the registry store '" + Path +
                               "': " + (Db ? sqlite3_errmsg(Db) : sqlite3_errstr(rc)));
    sqlite3_busy_timeout(Db, 10000);
    // WAL lets readers go on while another process writes; NORMAL sync keeps every commit whole across a
    // crash of the process (only a power loss may drop the last commits, never tear them).
    // Switching a new file to WAL takes a lock that the busy timeout does not wait for; retry for a while.
    for (int attempt = 0;; ++attempt) {
      const int rc = sqlite3_exec(Db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK)
        break;
      // The low byte is the primary result code, so extended forms of SQLITE_BUSY are retried as
      // well. 2000 pauses of 5 ms make about 10 seconds, in line with the busy timeout above.
      if ((rc & 0xFF) != SQLITE_BUSY || attempt == 2000)
        Fail("PRAGMA journal_mode=WAL");
      sqlite3_sleep(5);
    }
    Exec("PRAGMA synchronous=NORMAL");
    // Most opens find the tables there; only a new store takes a write lock to create them.
    if (!HasSchema())
      Write([this] { Exec(Schema); });
    // From here the destructor closes the handle. It would not have run for an exception thrown in
    // this constructor, which is why the guard was needed.
    close.Dismiss();
  }
  ~TStore() { sqlite3_close(Db); }

  // Both tables must be present, hence the count of 2. Another process may create them right after
  // a false answer; the schema's IF NOT EXISTS and OR IGNORE make running it again harmless.
  bool HasSchema() {
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(Db, "SELECT count(*) FROM sqlite_master WHERE name IN ('registry_keys', 'registry_values')",
                           -1, &query, nullptr) != SQLITE_OK)
      Fail("reading the schema");
    const int rc = sqlite3_step(query);
    const bool complete = rc == SQLITE_ROW && sqlite3_column_int(query, 0) == 2;
    sqlite3_finalize(query);
    if (rc != SQLITE_ROW)
      Fail("reading the schema");
    return complete;
  }

  [[noreturn]] void Fail(const std::string &what) const {
    throw ERegistryException("Registry store '" + Path + "': " + what + ": " + sqlite3_errmsg(Db));
  }

  void Exec(const char *sql) {
    char *error = nullptr;
    if (sqlite3_exec(Db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      // The message is copied before SQLite's buffer is freed, as the exception needs it
      // afterwards.
      const std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw ERegistryException("Registry store '" + Path + "': " + message + " (" + FirstWords(sql) + ")");
    }
  }

  // A prepared statement, finalized at the end of its scope. Inside a Write body that scope ends
  // before COMMIT runs.
  class TStatement {
  public:
    TStatement(TStore &store, const char *sql) : FStore(store) {
      if (sqlite3_prepare_v2(store.Db, sql, -1, &FStmt, nullptr) != SQLITE_OK)
        store.Fail("prepare");
    }
    ~TStatement() { sqlite3_finalize(FStmt); }
    TStatement &Bind(int index, std::string_view text) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the text need not outlive
      // it. Indexes count from 1, like ?1 in the SQL.
      sqlite3_bind_text(FStmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      return *this;
    }
    TStatement &Bind(int index, std::int64_t value) {
      sqlite3_bind_int64(FStmt, index, value);
      return *this;
    }
    // True while a row is there.
    bool Step() {
      // For an INSERT or DELETE the first call does the whole work and returns false; an error
      // such as a violated CHECK raises.
      const int rc = sqlite3_step(FStmt);
      if (rc == SQLITE_ROW)
        return true;
      if (rc != SQLITE_DONE)
        FStore.Fail("step");
      return false;
    }
    sqlite3_stmt *Get() const { return FStmt; }

  private:
    TStore &FStore;
    sqlite3_stmt *FStmt = nullptr;
  };

  int UpdateDepth = 0; // BeginUpdate calls not yet ended; inside an update writes join its transaction

  // One write transaction, taken at once so that two writers wait for each other instead of failing.
  template <class F> void Write(F &&body) {
    // Inside an update an exception from body passes through without a rollback here; the
    // transaction stays open until EndUpdate or CancelUpdate settles it.
    if (UpdateDepth > 0) {
      body();
      return;
    }
    Exec("BEGIN IMMEDIATE");
    // Armed only after BEGIN has succeeded, and dismissed only after COMMIT has, so a failing
    // commit is rolled back too.
    TScopeGuard rollback([this] { Rollback(); });
    body();
    Exec("COMMIT");
    rollback.Dismiss();
  }

  // Never raises: it runs while an error unwinds.
  void Rollback() noexcept { sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr); }

  bool KeyExists(const std::string &path) {
    TStatement query(*this, "SELECT 1 FROM registry_keys WHERE path = ?1");
    return query.Bind(1, path).Step();
  }

  // Inserts each ancestor before the key itself: A, B, C gives the rows "A", "A\B" and "A\B\C",
  // all in one transaction. Rows already there are ignored and keep their spelling. For the root
  // the loop does nothing.
  void CreateKeys(const std::vector<std::string> &components) {
    Write([&] {
      TStatement insert(*this, "INSERT OR IGNORE INTO registry_keys (path) VALUES (?1)");
      for (std::size_t count = 1; count <= components.size(); ++count) {
        // A statement that has been stepped must be reset before it accepts new bindings; on the
        // first pass this has no effect.
        sqlite3_reset(insert.Get());
        insert.Bind(1, JoinKey(components, count)).Step();
      }
    });
  }
};

TRegistry::TRegistry() : TRegistry(DefaultStorePath()) {}
TRegistry::TRegistry(std::string storePath) : FStorePath(std::move(storePath)) {}
TRegistry::~TRegistry() = default;

// A relative XDG_CONFIG_HOME is ignored. HOME comes next, then the home directory in the user
// database for the effective user.
std::string TRegistry::DefaultStorePath() {
  std::string base;
  if (const char *config = getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    base = config;
  } else {
    const char *home = getenv("HOME");
    if (!home || !*home) {
      const passwd *entry = getpwuid(geteuid());
      home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || !*home)
      throw ERegistryException("Cannot find the registry store: neither XDG_CONFIG_HOME nor HOME is set");
    base = std::string(home) + "/.config";
  }
  return base + "/quorvex/registry.db";
}

const std::string &TRegistry::StorePath() const noexcept { return FStorePath; }

// Opens the file on first use, so constructing a TRegistry touches no disk. If opening raises,
// FStore stays null and the next call tries again.
TRegistry::TStore &TRegistry::Store() {
  if (!FStore)
    FStore = std::make_unique<TStore>(FStorePath);
  return *FStore;
}

// The current path changes only on success, so after false or an exception the previous key is
// still current. A relative key starts from the current path.
bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
  std::vector<std::string> components;
  if (!ResolveKey(FCurrentPath, key, components))
    return false;
  const std::string path = JoinKey(components, components.size());
  if (canCreate)
    Store().CreateKeys(components);
  else if (!Store().KeyExists(path))
    return false;
  FCurrentPath = path;
  return true;
}

// Goes back to the root key; the store stays open, and so does any update in progress.
void TRegistry::CloseKey() { FCurrentPath.clear(); }

std::string TRegistry::CurrentPath() const { return FCurrentPath; }

// Resolves the key as OpenKey does but leaves the current path alone.
bool TRegistry::KeyExists(std::string_view key) {
  std::vector<std::string> components;
  if (!ResolveKey(FCurrentPath, key, components))
    return false;
  return Store().KeyExists(JoinKey(components, components.size()));
}

TRegDataType TRegistry::GetDataType(std::string_view name) {
  TStore::TStatement query(Store(), "SELECT type FROM registry_values WHERE key = ?1 AND name = ?2");
  if (!query.Bind(1, FCurrentPath).Bind(2, name).Step())
    return TRegDataType::rdUnknown;
  // The schema's CHECK admits only the two types, so whatever is not an integer is a string.
  return sqlite3_column_int(query.Get(), 0) == IntegerType ? TRegDataType::rdInteger : TRegDataType::rdString;
}

bool TRegistry::ValueExists(std::string_view name) { return GetDataType(name) != TRegDataType::rdUnknown; }

bool TRegistry::DeleteValue(std::string_view name) {
  bool deleted = false;
  TStore &store = Store();
  store.Write([&] {
    TStore::TStatement remove(store, "DELETE FROM registry_values WHERE key = ?1 AND name = ?2");
    remove.Bind(1, FCurrentPath).Bind(2, name).Step();
    // Must be read straight after the DELETE, on the same connection, since it counts the rows of
    // the latest change. Deleting a missing value is no error and gives false.
    deleted = sqlite3_changes(store.Db) > 0;
  });
  return deleted;
}

namespace {

// Adds the leading "\" that stored paths lack, so the root shows as '\' in messages.
std::string KeyText(const std::string &path) { return Quoted("\\" + path); }

} // namespace

// A missing value and a value of the other type both raise; nothing is converted and there is no
// default.
std::int32_t TRegistry::ReadInteger(std::string_view name) {
  TStore::TStatement query(Store(), "SELECT type, data FROM registry_values WHERE key = ?1 AND name = ?2");
  if (!query.Bind(1, FCurrentPath).Bind(2, name).Step())
    throw ERegistryException("Value " + Quoted(name) + " does not exist in key " + KeyText(FCurrentPath));
  if (sqlite3_column_int(query.Get(), 0) != IntegerType)
    throw ERegistryException("Invalid data type for " + Quoted(name) + " in key " + KeyText(FCurrentPath) +
                             ": a string read as an integer");
  // The cast loses nothing, because the CHECK keeps stored integers within 32 bits.
  return static_cast<std::int32_t>(sqlite3_column_int64(query.Get(), 1));
}

std::string TRegistry::ReadString(std::string_view name) {
  TStore::TStatement query(Store(), "SELECT type, data FROM registry_values WHERE key = ?1 AND name = ?2");
  if (!query.Bind(1, FCurrentPath).Bind(2, name).Step())
    throw ERegistryException("Value " + Quoted(name) + " does not exist in key " + KeyText(FCurrentPath));
  if (sqlite3_column_int(query.Get(), 0) != StringType)
    throw ERegistryException("Invalid data type for " + Quoted(name) + " in key " + KeyText(FCurrentPath) +
                             ": an integer read as a string");
  // The text is fetched before its length, since sqlite3_column_bytes reports the size of the form
  // last produced. Passing the length keeps any zero bytes inside the value.
  const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(query.Get(), 1));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(query.Get(), 1)));
}

// Stored as an integer, so a string value raises here, even "1".
bool TRegistry::ReadBool(std::string_view name) { return ReadInteger(name) != 0; }

// Replaces any value of that name, whichever type it had. The key's row is added in the same
// transaction when it is missing, so both are committed together.
void TRegistry::WriteInteger(std::string_view name, std::int32_t value) {
  TStore &store = Store();
  store.Write([&] {
    TStore::TStatement key(store, "INSERT OR IGNORE INTO registry_keys (path) VALUES (?1)");
    key.Bind(1, FCurrentPath).Step();
    TStore::TStatement write(store,
                             "INSERT OR REPLACE INTO registry_values (key, name, type, data) VALUES (?1, ?2, 1, ?3)");
    write.Bind(1, FCurrentPath).Bind(2, name).Bind(3, static_cast<std::int64_t>(value)).Step();
  });
}

// The data column declares no type, so SQLite stores the text "42" as text and the CHECK for type
// 2 holds.
void TRegistry::WriteString(std::string_view name, std::string_view value) {
  TStore &store = Store();
  store.Write([&] {
    TStore::TStatement key(store, "INSERT OR IGNORE INTO registry_keys (path) VALUES (?1)");
    key.Bind(1, FCurrentPath).Step();
    TStore::TStatement write(store,
                             "INSERT OR REPLACE INTO registry_values (key, name, type, data) VALUES (?1, ?2, 2, ?3)");
    write.Bind(1, FCurrentPath).Bind(2, name).Bind(3, value).Step();
  });
}

void TRegistry::WriteBool(std::string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }

// Updates nest, and only the outermost one starts a transaction, taking the write lock at once.
// The depth grows after BEGIN has succeeded, so a failure leaves no update open.
void TRegistry::BeginUpdate() {
  TStore &store = Store();
  if (store.UpdateDepth == 0)
    store.Exec("BEGIN IMMEDIATE");
  ++store.UpdateDepth;
}

// Inner calls only lower the depth; the outermost one commits. If that commit fails, the guard
// rolls everything back and sets the depth to 0 before the exception leaves. A call without an
// open update does nothing.
void TRegistry::EndUpdate() {
  TStore &store = Store();
  if (store.UpdateDepth == 0)
    return;
  if (store.UpdateDepth == 1) {
    TScopeGuard rollback([&store] {
      store.Rollback();
      store.UpdateDepth = 0;
    });
    store.Exec("COMMIT");
    rollback.Dismiss();
  }
  --store.UpdateDepth;
}

// Discards the changes of all nested levels at once, not just the innermost. EndUpdate calls still
// due from outer levels then find depth 0 and do nothing.
void TRegistry::CancelUpdate() {
  TStore &store = Store();
  if (store.UpdateDepth == 0)
    return;
  store.Rollback();
  store.UpdateDepth = 0;
}

} // namespace System
