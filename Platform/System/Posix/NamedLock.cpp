/*
 * Implements a per-user lock between processes with flock() on one file per lock name. Control
 * runs from choosing a directory, through opening and checking it, to opening the lock file
 * relative to that checked directory and locking it without waiting. The resulting object owns the
 * locked descriptor, and destroying it gives the lock up. A busy lock is reported as nullptr,
 * while any other failure raises ENamedLockError.
 */
#include "System/NamedLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace System {

namespace {

// Limit in bytes for the escaped name, so a byte written as %XX counts three times.
constexpr std::size_t MaxFileName = 255;

std::string ErrorText(int error) { return std::strerror(error); }

std::string HomeDirectory() {
  if (const char *home = getenv("HOME"); home && *home)
    return home;
  if (const passwd *entry = getpwuid(geteuid()); entry && entry->pw_dir)
    return entry->pw_dir;
  throw ENamedLockError("Cannot find a directory for named locks: neither XDG_RUNTIME_DIR nor HOME is set");
}

// A relative path counts as unset, since it would name different directories in processes with
// different working directories. On false, value is left untouched.
bool IsAbsoluteVariable(const char *name, std::string &value) {
  const char *text = getenv(name);
  if (!text || text[0] != '/')
    return false;
  value = text;
  return true;
}

// Creates the directory when missing and opens it, refusing one that is a link, not ours, or writable by others:
// whoever can write there could take or fake our locks.
int OpenPrivateDirectory(const std::string &directory) {
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    throw ENamedLockError("Cannot create the lock directory '" + directory + "': " + ErrorText(errno));
  // The checks below use this descriptor rather than the path, so they describe the very directory
  // the lock file is later opened in.
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    throw ENamedLockError("Cannot open the lock directory '" + directory + "': " + ErrorText(errno));
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    // Saved first, because close() may change errno.
    const int error = errno;
    close(fd);
    throw ENamedLockError("Cannot inspect the lock directory '" + directory + "': " + ErrorText(error));
  }
  if (info.st_uid != geteuid()) {
    close(fd);
    throw ENamedLockError("The lock directory '" + directory + "' belongs to another user");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    throw ENamedLockError("The lock directory '" + directory + "' is writable by other users");
  }
  return fd;
}

} // namespace

std::string TNamedLock::DefaultDirectory() {
  std::string base;
  if (IsAbsoluteVariable("XDG_RUNTIME_DIR", base))
    return base + "/quorvex";
  if (!IsAbsoluteVariable("XDG_CACHE_HOME", base))
    base = HomeDirectory() + "/.cache";
  return base + "/quorvex/locks";
}

// The escape character itself is escaped ("%" becomes "%25"), so two different names never share a
// file. "a/b" becomes "a%2Fb", and "." becomes "%2E", so no name can leave the directory.
std::string TNamedLock::FileNameFor(std::string_view name) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(name.size());
  for (const char c : name) {
    // Unsigned, so that bytes above 127 still give table indexes from 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == ':') {
      result += c;
    } else {
      result += '%';
      result += Hex[byte >> 4];
      result += Hex[byte & 15];
    }
  }
  return result;
}

std::unique_ptr<TNamedLock> TNamedLock::TryAcquire(std::string_view name) {
  // For "/run/user/1000/quorvex" the loop tries "/run", "/run/user" and "/run/user/1000"; the last
  // component is left to OpenPrivateDirectory. Errors of mkdir are ignored here, since existing
  // parents give one too and a parent that is really missing makes the later steps fail.
  const std::string directory = DefaultDirectory();
  // The cache fallback may not exist yet; missing parents are created private.
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos; slash = directory.find('/', slash + 1))
    mkdir(directory.substr(0, slash).c_str(), 0700);
  return TryAcquire(name, directory);
}

std::unique_ptr<TNamedLock> TNamedLock::TryAcquire(std::string_view name, const std::string &directory) {
  if (name.empty())
    throw ENamedLockError("A named lock needs a name");
  const std::string fileName = FileNameFor(name);
  if (fileName.size() > MaxFileName)
    throw ENamedLockError("The lock name '" + std::string(name) + "' is too long");
  const int directoryFd = OpenPrivateDirectory(directory);
  const int fd = openat(directoryFd, fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int openError = errno;
  close(directoryFd);
  const std::string path = directory + "/" + fileName;
  if (fd < 0)
    throw ENamedLockError("Cannot open the lock file '" + path + "': " + ErrorText(openError));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(fd);
    throw ENamedLockError("The lock file '" + path + "' is not a file of this user");
  }
  // A flock belongs to the open file description, and each call opens its own, so a second attempt
  // within this process is refused like one from another process.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR)
      continue;
    close(fd);
    if (error == EWOULDBLOCK)
      return nullptr;
    throw ENamedLockError("Cannot lock '" + path + "': " + ErrorText(error));
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<TNamedLock>(new TNamedLock(std::string(name), path, fd));
}

// Takes over fd, which must already hold the lock.
TNamedLock::TNamedLock(std::string name, std::string path, int fd)
    : FName(std::move(name)), FPath(std::move(path)), FFd(fd) {}

// Closing the only descriptor releases the flock; the file stays, so a waiting process never locks a file that
// is about to be unlinked.
TNamedLock::~TNamedLock() { close(FFd); }

} // namespace System
