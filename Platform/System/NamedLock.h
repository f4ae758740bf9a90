// A lock shared by all processes of the user under one name, standing in for a named mutex.
//
// Each name is a lock file held with flock() in a directory only the user can write: `$XDG_RUNTIME_DIR/quorvex`,
// or, without a runtime directory, `$XDG_CACHE_HOME/quorvex/locks` (`~/.cache/quorvex/locks`). The lock is
// released when the object is destroyed or the process ends in any way. Lock files are left in place.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace System {

class ENamedLockError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TNamedLock {
public:
  // The lock, or nullptr when another holder (this process included) has it. Raises ENamedLockError for an
  // empty or overlong name, or a directory not owned by the user or writable by group or others.
  static std::unique_ptr<TNamedLock> TryAcquire(std::string_view name);
  // The same in the given directory (created 0700 when missing).
  static std::unique_ptr<TNamedLock> TryAcquire(std::string_view name, const std::string &directory);
  static std::string DefaultDirectory();
  // File name used for a lock name: letters, digits, "_", "-" and ":" stay, every other byte becomes %XX.
  static std::string FileNameFor(std::string_view name);

  ~TNamedLock();
  TNamedLock(const TNamedLock &) = delete;
  TNamedLock &operator=(const TNamedLock &) = delete;

  const std::string &Name() const noexcept { return FName; }
  const std::string &Path() const noexcept { return FPath; }

private:
  TNamedLock(std::string name, std::string path, int fd);
  std::string FName;
  std::string FPath;
  int FFd;
};

} // namespace System
