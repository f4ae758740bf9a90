// Per-user settings store with the shape of the current user's registry hive.
//
// Keys are paths of components separated by "\" ("\Software\Vendor\App"); a path that starts with "\" is
// absolute, any other path is relative to the key that is open (absolute when none is). Key and value names
// compare ignoring ASCII case. A value is either a 32-bit integer or a string; no other type can be stored.
//
// The store is an SQLite database, by default `$XDG_CONFIG_HOME/quorvex/registry.db` (or
// `~/.config/quorvex/registry.db`). It runs in WAL mode with a busy timeout and every write is one
// transaction, so several processes may write at once and a crash leaves either the old or the new value.
// One TRegistry object is meant for one thread at a time; separate objects may be used from separate threads.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace System {

class ERegistryException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class TRegDataType { rdUnknown, rdString, rdInteger };

class TRegistry {
public:
  // Uses DefaultStorePath(), evaluated now.
  TRegistry();
  // Uses the given database file (created with its missing directory on first use).
  explicit TRegistry(std::string storePath);
  ~TRegistry();
  TRegistry(const TRegistry &) = delete;
  TRegistry &operator=(const TRegistry &) = delete;

  // `$XDG_CONFIG_HOME/quorvex/registry.db`, falling back to `$HOME/.config/quorvex/registry.db`.
  static std::string DefaultStorePath();
  const std::string &StorePath() const noexcept;

  // Opens the key; with canCreate the key and its missing parents are created. False when the key does not
  // exist (and was not to be created) or the path is malformed (an empty component). Errors of the store raise.
  bool OpenKey(std::string_view key, bool canCreate);
  // Back to the root of the hive (HKEY_CURRENT_USER).
  void CloseKey();
  // "\"-joined path of the open key, without leading "\"; empty at the root.
  std::string CurrentPath() const;
  bool KeyExists(std::string_view key);

  // Value operations act on the open key (the root when none is open).
  bool ValueExists(std::string_view name);
  TRegDataType GetDataType(std::string_view name);
  // True when a value was deleted.
  bool DeleteValue(std::string_view name);
  // A missing value or one of the other type raises ERegistryException naming the value.
  std::int32_t ReadInteger(std::string_view name);
  std::string ReadString(std::string_view name);
  // Booleans are stored as integers 0 / 1; any non-zero integer reads as true.
  bool ReadBool(std::string_view name);
  void WriteInteger(std::string_view name, std::int32_t value);
  void WriteString(std::string_view name, std::string_view value);
  void WriteBool(std::string_view name, bool value);

  // Makes every read and write until the matching EndUpdate one transaction: other processes see all of its writes
  // or none, and its reads see one state (a second process's update waits for this one). Calls nest; the outermost
  // EndUpdate commits. CancelUpdate drops the writes of the whole update (use it when an error ends an update).
  void BeginUpdate();
  void EndUpdate();
  void CancelUpdate();

private:
  struct TStore;
  TStore &Store();
  std::string FStorePath;
  std::string FCurrentPath;
  std::unique_ptr<TStore> FStore; // owned, opened on first use
};

} // namespace System
